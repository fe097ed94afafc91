// The desktop window after a sign-in that expired while the Movies grid was
// loading its posters: the server refuses the expired token on pictures as on
// every call, and after a new sign-in through the form every poster shows,
// none keeps the failure glyph. And one poster refused while the sign-in
// otherwise works: it shows the failure glyph, is asked for once, and loads
// after the next sign-in. Screenshots of the grids are kept for a person to
// look at.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "api/session/images.hpp"
#include "api/read_json.hpp"
#include "app/app.hpp"
#include "http.hpp"
#include "signed_in_walk.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"

namespace sign_in_again_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Movies list's posters in the image cache, as the window's latest frame left them.
struct Posters {
  std::size_t movies = 0, absent = 0, pending = 0, ready = 0, failed = 0;
  [[nodiscard]] std::string text() const {
    return fmt::format("{} movies: {} ready, {} pending, {} absent, {} failed", movies, ready, pending, absent,
                       failed);
  }
};

Posters posters_of(const app::App& a) {
  Posters p;
  const auto* movies = a.library.movies.value();
  if (movies == nullptr) return p;
  p.movies = movies->size();
  for (const auto& m : *movies) {
    const auto* s = a.images.get(api::movie_poster_path(m));
    if (s == nullptr) ++p.absent;
    else if (s->pending()) ++p.pending;
    else if (s->ready() != nullptr) ++p.ready;
    else ++p.failed;
  }
  return p;
}

// The statuses the server answered poster requests with, by path, oldest first.
std::vector<std::pair<std::string, std::uint64_t>> poster_replies(const std::string& base_url,
                                                                  std::string_view token) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  auto log = api::testkit::http_request("GET", base_url + "/__control/log", token);
  if (!log) return out;
  auto value = api::read_json<api::JsonValue>(log->body);
  const auto* entries = value ? std::get_if<api::JsonArray>(&value->v) : nullptr;
  for (const auto& e : entries ? *entries : api::JsonArray{}) {
    const auto* fields = std::get_if<api::JsonObject>(&e.v);
    if (fields == nullptr || !fields->contains("path") || !fields->contains("status")) continue;
    const auto* path = std::get_if<std::string>(&fields->at("path").v);
    const auto* status = std::get_if<std::uint64_t>(&fields->at("status").v);
    const auto* signed_status = std::get_if<std::int64_t>(&fields->at("status").v);
    if (path && (status || signed_status) && path->starts_with("/media/movies/") && path->ends_with("/poster.avif"))
      out.emplace_back(*path, status ? *status : static_cast<std::uint64_t>(*signed_status));
  }
  return out;
}

class SignInAgainWalk : public walk::SignedInWalk {
protected:
  SignInAgainWalk() : SignedInWalk("zuvfe-sign-in-again") {
    options_.synthetic = 20;  // 23 movies: more posters than the three image workers fetch at once
  }
};

TEST_F(SignInAgainWalk, PostersRefusedForAnExpiredSignInAllLoadAfterANewSignInThroughTheForm) {
  // The window's client holds its own sign-in, saved in the account store by the fixture; the
  // test's control calls go under another, which stays valid.
  auto control = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(control) << control.error().text();
  std::mutex mutex;
  Posters seen;
  auto started = walk::WindowInProcess::start(home().string(), {{"TMPDIR", tmp().string()}},
                                              [&](const app::AppRuntime& rt) {
                                                const Posters now = posters_of(rt.app);
                                                std::lock_guard lock(mutex);
                                                seen = now;
                                              });
  ASSERT_TRUE(started) << started.error().text();
  const auto& w = **started;
  const auto posters = [&] {
    std::lock_guard lock(mutex);
    return seen;
  };
  const auto posters_until = [&](auto done) {
    return testkit::wait_until([&] { return done(posters()); }, walk::patience);
  };
  auto see = [&](std::string_view text) {
    auto r = w.wait_contains(text);
    EXPECT_TRUE(r) << r.error().text();
  };
  see("Continue watching");

  // The first three poster requests of the grid take 5 s at the server, which checks the token after
  // that: the sign-in expires while they wait.
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *control,
                                      R"({"path_prefix": "/media/movies/", "delay_ms": 5000, "times": 3})"));
  ASSERT_TRUE(w.key("ctrl+3"));
  see("Movies (23)");
  ASSERT_TRUE(posters_until([](const Posters& p) { return p.movies == 23 && p.pending >= 3 && p.absent == 0; }))
      << posters().text();
  ASSERT_TRUE(api::testkit::expire_token(server_->base_url(), *control, token_));

  // The statistics, asked for as their page opens, are refused: the form comes back with the account's names.
  ASSERT_TRUE(w.key("ctrl+6"));
  see("session expired — sign in again");
  ASSERT_TRUE(w.keep(walk::artefacts("sign-in-again") / "expired.png"));
  // The three slow posters come back refused too.
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        std::size_t refused = 0;
        for (const auto& [path, status] : poster_replies(server_->base_url(), *control)) refused += status == 401;
        return refused == 3;
      },
      walk::patience));
  ASSERT_TRUE(posters_until([](const Posters& p) { return p.pending == 0; })) << posters().text();
  EXPECT_EQ(posters().failed, 0u) << posters().text();

  // The new sign-in through the form: its names are filled in; the password goes in after the name.
  ASSERT_TRUE(w.key("Tab"));
  ASSERT_TRUE(w.type(options_.admin_password));
  ASSERT_TRUE(w.key("Return"));
  ASSERT_TRUE(testkit::wait_until([&] { return walk::has_token(home()); }, walk::patience));
  ASSERT_TRUE(w.wait_for([](const walk::Frame& f) { return f.signed_in; })) << w.frame().dump();
  see("movie hours");
  ASSERT_TRUE(w.key("ctrl+3"));
  see("Movies (23)");
  ASSERT_TRUE(posters_until([](const Posters& p) { return p.ready == 23; })) << posters().text();
  EXPECT_EQ(posters().failed, 0u);
  EXPECT_FALSE(w.frame().contains("session expired — sign in again")) << w.frame().dump();

  // Every card on screen draws its picture, not a placeholder or the failure glyph.
  ASSERT_TRUE(w.wait_for([&](const walk::Frame& f) {
    std::size_t cards = 0, drawn = 0;
    for (std::size_t i = 1; i <= 20; ++i) {
      const std::string title = fmt::format("Synthetic Movie {:05d}", i);
      const auto box = f.boxes.find(ui::element::key_id(std::string_view("card"), std::string_view(title),
                                                        std::string_view(fmt::format("{}", 1950 + i % 75))));
      if (box == f.boxes.end() || box->second.w <= 0 || box->second.h <= 0) continue;
      ++cards;
      const auto& r = box->second;
      for (const auto& image : f.images)
        if (image.x < r.x + r.w && r.x < image.x + image.w && image.y < r.y + r.h && r.y < image.y + image.h) {
          ++drawn;
          break;
        }
    }
    return cards > 3 && drawn == cards;
  })) << w.frame().dump();
  ASSERT_TRUE(w.keep(walk::artefacts("sign-in-again") / "posters-after-sign-in.png"));
}

// What the views draw for a picture that failed.
constexpr std::string_view failure_glyph = "M12 2A10 10 0 1012 22 10 10 0 0012 2zM15 9l-6 6M9 9l6 6";

class RefusedPosterWalk : public walk::SignedInWalk {
protected:
  RefusedPosterWalk() : SignedInWalk("zuvfe-refused-poster") {}
};

TEST_F(RefusedPosterWalk, APosterRefusedWhileTheSignInWorksShowsItsFailureUntilTheNextSignInLoadsIt) {
  auto control = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(control) << control.error().text();
  const std::string key = "movies/Harbor Lights (2019)/poster.avif";
  const std::string path =
      api::media_url(api::ServerAuth{server_->base_url(), ""}, key).substr(server_->base_url().size());
  // That poster is refused once, as the server refuses a token it does not take; every other call works.
  ASSERT_TRUE(api::testkit::add_fault(
      server_->base_url(), *control,
      fmt::format(R"({{"path": "{}", "status": 401, "body": "missing or invalid token"}})", path)));

  // The refused poster's state in the image cache, the other posters' loaded, and the poster steps taken.
  struct Seen {
    std::string refused = "absent";
    std::size_t others_ready = 0;
    std::size_t steps = 0;
    base::Instant stepped_at{};
  };
  std::mutex mutex;
  Seen seen;
  auto started = walk::WindowInProcess::start(
      home().string(), {{"TMPDIR", tmp().string()}}, [&](const app::AppRuntime& rt) {
        const auto* s = rt.app.images.get(key);
        std::string state = !s ? "absent" : s->pending() ? "pending" : s->ready() ? "ready" : "failed: ";
        if (const auto* failed = s ? std::get_if<api::ImageState::Failed>(&s->v) : nullptr) state += failed->error;
        std::size_t others = 0;
        if (const auto* movies = rt.app.library.movies.value())
          for (const auto& m : *movies)
            if (const auto* p = rt.app.images.get(api::movie_poster_path(m));
                api::movie_poster_path(m) != key && p && p->ready())
              ++others;
        std::lock_guard lock(mutex);
        seen.refused = std::move(state);
        seen.others_ready = others;
        if (rt.app.discover_stepped_at != seen.stepped_at) {
          seen.stepped_at = rt.app.discover_stepped_at;
          ++seen.steps;
        }
      });
  ASSERT_TRUE(started) << started.error().text();
  const auto& w = **started;
  const auto now_seen = [&] {
    std::lock_guard lock(mutex);
    return seen;
  };
  auto see = [&](std::string_view text) {
    auto r = w.wait_contains(text);
    EXPECT_TRUE(r) << r.error().text();
  };
  const auto replies = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& [p, status] : poster_replies(server_->base_url(), *control))
      if (p == path) out.push_back(status);
    return out;
  };
  const auto card = ui::element::key_id(std::string_view("card"), std::string_view("Harbor Lights"),
                                        std::string_view("2019"));
  const auto drawn_over = [](const walk::Frame& f, const gfx::Rect& r) {
    for (const auto& image : f.images)
      if (image.x < r.x + r.w && r.x < image.x + image.w && image.y < r.y + r.h && r.y < image.y + image.h)
        return true;
    return false;
  };
  see("Continue watching");
  ASSERT_TRUE(w.key("ctrl+3"));
  see("Movies (3)");

  // The card shows the failure glyph, not a picture, while the other cards show theirs.
  ASSERT_TRUE(testkit::wait_until(
      [&] { return now_seen().refused.starts_with("failed") && now_seen().others_ready == 2; }, walk::patience))
      << now_seen().refused << ", others ready: " << now_seen().others_ready;
  EXPECT_EQ(now_seen().refused, "failed: HTTP 401");
  ASSERT_TRUE(w.wait_for([&](const walk::Frame& f) {
    const auto box = f.boxes.find(card);
    return box != f.boxes.end() && f.draws_icon(failure_glyph, box->second) && !drawn_over(f, box->second);
  })) << w.frame().dump();
  ASSERT_TRUE(w.keep(walk::artefacts("refused-poster") / "failed.png"));

  // Three more poster steps ask for nothing: the poster was asked for once, and the sign-in goes on.
  const std::size_t steps = now_seen().steps;
  ASSERT_TRUE(testkit::wait_until([&] { return now_seen().steps >= steps + 3; }, walk::patience));
  EXPECT_EQ(replies(), std::vector<std::uint64_t>{401});
  EXPECT_TRUE(now_seen().refused.starts_with("failed")) << now_seen().refused;
  const walk::Frame later = w.frame();
  EXPECT_TRUE(later.signed_in);
  EXPECT_FALSE(later.contains("session expired")) << later.dump();
  ASSERT_TRUE(later.boxes.contains(card)) << later.dump();
  EXPECT_TRUE(later.draws_icon(failure_glyph, later.boxes.at(card)));

  // The window's sign-in expires and is noticed on the statistics page; a new one through the form.
  ASSERT_TRUE(api::testkit::expire_token(server_->base_url(), *control, token_));
  ASSERT_TRUE(w.key("ctrl+6"));
  see("session expired — sign in again");
  ASSERT_TRUE(w.key("Tab"));
  ASSERT_TRUE(w.type(options_.admin_password));
  ASSERT_TRUE(w.key("Return"));
  ASSERT_TRUE(w.wait_for([](const walk::Frame& f) { return f.signed_in; })) << w.frame().dump();
  see("movie hours");
  ASSERT_TRUE(w.key("ctrl+3"));
  see("Movies (3)");

  // The poster is asked for again and its picture shows in place of the glyph.
  ASSERT_TRUE(testkit::wait_until([&] { return now_seen().refused == "ready"; }, walk::patience))
      << now_seen().refused;
  const auto again = replies();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], 401u);
  EXPECT_EQ(again[1], 200u);
  ASSERT_TRUE(w.wait_for([&](const walk::Frame& f) {
    const auto box = f.boxes.find(card);
    return box != f.boxes.end() && drawn_over(f, box->second) && !f.draws_icon(failure_glyph, box->second);
  })) << w.frame().dump();
  ASSERT_TRUE(w.keep(walk::artefacts("refused-poster") / "after-sign-in.png"));
}

}  // namespace
}  // namespace sign_in_again_walk_test
