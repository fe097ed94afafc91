// Posters: the image cache's limits, which keys a selection wants, what a full
// queue, a missing session and a session's end do, and real posters from the
// stand-in server.
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/records.hpp"
#include "api/session/images.hpp"
#include "app/app.hpp"
#include "app/images.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "poster_bomb.hpp"
#include "server_fixture.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"

namespace images_test {

namespace {

using api::ImageCache;
using app::App;

gfx::bitmap::Bitmap square(std::uint32_t side) {
  return *gfx::bitmap::Bitmap::from_rgba_vec(side, side, std::vector<std::uint8_t>(side * side * 4, 200), false);
}
base::Result<gfx::bitmap::Bitmap> failure(std::string text) { return base::fail("{}", text); }
// How many of the keys "p/0" … "p/<n - 1>" the views find ready.
std::size_t ready_among(const ImageCache& cache, int n) {
  std::size_t ready = 0;
  for (int i = 0; i < n; ++i)
    if (const auto* s = cache.get("p/" + std::to_string(i)); s != nullptr && s->ready() != nullptr) ++ready;
  return ready;
}

TEST(ImageCacheLimits, EvictsOldestReadyImagesOverTheByteAndImageLimits) {
  struct Case {
    const char* what;
    std::uint32_t side;
    int inserted;
    int failed_before;
    std::size_t ready_after;
    bool first_evicted;
  };
  const Case cases[] = {
      {"113 full posters fit in 64 MiB", 384, 113, 0, 113, false},
      {"the 114th pushes out the oldest", 384, 114, 0, 113, true},
      {"512 small images fit", 4, 512, 0, 512, false},
      {"the 513th pushes out exactly one", 4, 513, 0, 512, true},
      {"600 failed keys do not count against the 512", 4, 1, 600, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageCache cache;
    for (int i = 0; i < c.failed_before; ++i) {
      const std::string key = "bad/" + std::to_string(i);
      ASSERT_TRUE(cache.mark_requested(key));
      cache.insert(key, failure("HTTP 404"));
    }
    for (int i = 0; i < c.inserted; ++i) cache.insert("p/" + std::to_string(i), square(c.side));
    EXPECT_EQ(ready_among(cache, c.inserted), c.ready_after);
    EXPECT_EQ(cache.get("p/0") == nullptr, c.first_evicted);
    EXPECT_EQ(cache.bytes(), std::uint64_t{c.side} * c.side * 4 * c.ready_after);
    // Failed keys are never evicted.
    for (int i = 0; i < c.failed_before; ++i) {
      const auto* s = cache.get("bad/" + std::to_string(i));
      ASSERT_TRUE(s != nullptr && s->failed()) << i;
    }
  }
}

TEST(ImageCacheLimits, PendingAndFailedStayAndAreNotRequestedAgain) {
  ImageCache cache;
  EXPECT_TRUE(cache.mark_requested("a"));
  EXPECT_FALSE(cache.mark_requested("a"));
  cache.insert("a", failure("decode failed: malformed"));
  EXPECT_FALSE(cache.mark_requested("a")) << "a failed image is final";
  cache.remove("a");
  EXPECT_TRUE(cache.mark_requested("a")) << "until it is removed";
  cache.remove("never-seen");
  EXPECT_EQ(cache.size(), 1u);

  // Pending keys survive eviction rounds that push ready images out.
  for (int i = 0; i < 600; ++i) cache.insert("p/" + std::to_string(i), square(2));
  EXPECT_TRUE(cache.get("a")->pending());
  EXPECT_EQ(ready_among(cache, 600), 512u);
}

TEST(ImageCacheLimits, TouchKeepsAnImageAndRemoveForgetsIt) {
  ImageCache cache;
  for (int i = 0; i < 512; ++i) cache.insert("p/" + std::to_string(i), square(2));
  cache.touch("p/0");
  cache.touch("nothing");  // absent: no change
  cache.insert("new", square(2));
  EXPECT_NE(cache.get("p/0"), nullptr) << "touched, so not the oldest";
  EXPECT_EQ(cache.get("p/1"), nullptr);
  // Inserted twice: the first occurrence evicts it, the second finds nothing.
  cache.remove("p/5");
  cache.insert("p/5", square(2));
  EXPECT_EQ(ready_among(cache, 512) + (cache.get("new") != nullptr), 512u);
  EXPECT_EQ(cache.bytes(), 512u * 16);
}

TEST(ImageWindows, RadiusAroundTheSelection) {
  struct Case {
    std::size_t n, selected, radius, start, end;
  };
  const Case cases[] = {
      {100, 50, 24, 26, 74}, {100, 3, 24, 0, 27}, {100, 99, 24, 75, 100},
      {5, 20, 8, 5, 5},      {0, 0, 24, 0, 0},    {10, SIZE_MAX, 8, 10, 10},
  };
  for (const Case& c : cases) {
    const auto [s, e] = app::image_window(c.n, c.selected, c.radius);
    EXPECT_EQ(s, c.start) << c.n << "/" << c.selected;
    EXPECT_EQ(e, c.end) << c.n << "/" << c.selected;
  }
}

// A session whose queue is read by the test instead of image workers.
app::Session queue_only(std::size_t capacity) {
  app::Session s;
  s.images = base::Channel<api::ImageJob>::make(capacity);
  s.base_url = "http://127.0.0.1:9";
  return s;
}

std::vector<std::string> drain(const api::ApiSession& s) {
  std::vector<std::string> out;
  while (auto job = s.images->try_recv()) out.push_back(job->key);
  return out;
}

App with_lists() {
  App a = App::default_();
  std::vector<api::MovieEntry> movies(100);
  for (std::size_t i = 0; i < movies.size(); ++i) movies[i].folder_name = "M" + std::to_string(i);
  a.library.movies.set(std::move(movies));
  std::vector<api::AlbumEntry> albums(3);
  albums[0].cover = "covers/a.jpg";
  albums[2].cover = "http://img.test/c.jpg";
  a.library.albums.set(std::move(albums));
  api::ForYouResponse fy;
  fy.new_shows.resize(20);
  for (std::size_t i = 0; i < fy.new_shows.size(); ++i) fy.new_shows[i].poster = "d/" + std::to_string(i);
  a.discover_page.for_you.set(std::move(fy));
  return a;
}

TEST(PosterStep, WantsTheWindowsOfEveryListInOrder) {
  App a = with_lists();
  a.begin_session(queue_only(256));
  a.movies_page.selected_movie = 50;
  a.discover_page.discover_selection[1] = 15;
  a.discover_images();
  const auto keys = drain(*a.session);
  std::vector<std::string> want;
  for (int i = 26; i < 74; ++i) want.push_back("movies/M" + std::to_string(i) + "/poster.avif");
  want.push_back("covers/a.jpg");  // the album without a cover adds nothing
  want.push_back("http://img.test/c.jpg");
  for (int i = 7; i < 20; ++i) want.push_back("d/" + std::to_string(i));
  EXPECT_EQ(keys, want);

  // A second step finds them pending: nothing new is queued.
  a.discover_images();
  EXPECT_TRUE(drain(*a.session).empty());
}

// The queue is first come, first served: each page's windows come in one
// order, whatever page is shown, with continue watching before the rows of picks.
TEST(PosterStep, EveryPageWantsItsKeysInOneOrder) {
  App a = App::default_();
  a.begin_session(queue_only(256));
  std::vector<api::MovieEntry> movies(1);
  movies[0].folder_name = "M";
  a.library.movies.set(std::move(movies));
  std::vector<api::ShowEntry> shows(1);
  shows[0].folder_name = "S";
  a.library.shows.set(std::move(shows));
  app::ShowPage show;
  std::vector<api::EpisodeEntry> episodes(1);
  episodes[0].season = 1;
  episodes[0].folder_path = "S/E1";
  show.episodes.set(std::move(episodes));
  a.shows_page.show_page = std::move(show);
  std::vector<api::AlbumEntry> albums(1);
  albums[0].cover = "covers/album.jpg";
  a.library.albums.set(std::move(albums));
  a.music_page.artist_page.emplace();
  std::vector<api::AlbumEntry> artist_albums(1);
  artist_albums[0].cover = "covers/artist.jpg";
  a.music_page.artist_page->albums.set(std::move(artist_albums));
  std::vector<api::ContinueWatchingItem> resume(1);
  resume[0].media_type = "movie";
  resume[0].folder_name = "C";
  a.library.continue_watching.set(std::move(resume));
  api::ForYouResponse fy;
  fy.new_movies.resize(1);
  fy.new_movies[0].poster = "d/movie";
  fy.unwatched.resize(1);
  fy.unwatched[0].poster = "d/unwatched";
  a.discover_page.for_you.set(std::move(fy));
  for (const app::Page shown : {app::page::home, app::page::discover, app::page::music}) {
    a.page = shown;
    a.images = {};
    a.discover_images();
    EXPECT_EQ(drain(*a.session), (std::vector<std::string>{"movies/M/poster.avif", "shows/S/poster.avif",
                                                           "shows/S/E1/thumb.avif", "covers/album.jpg",
                                                           "covers/artist.jpg", "movies/C/poster.avif", "d/movie",
                                                           "d/unwatched"}));
  }
}

TEST(PosterStep, AFullQueueLeavesKeysAbsentForTheNextStep) {
  App a = with_lists();
  a.begin_session(queue_only(10));
  a.discover_images();
  EXPECT_EQ(drain(*a.session).size(), 10u);
  EXPECT_TRUE(a.images.get("movies/M0/poster.avif")->pending());
  EXPECT_EQ(a.images.get("movies/M10/poster.avif"), nullptr) << "not queued, so absent again";
  a.discover_images();
  const auto next = drain(*a.session);
  ASSERT_EQ(next.size(), 10u);
  EXPECT_EQ(next.front(), "movies/M10/poster.avif");
}

TEST(PosterStep, KeysWantedWhileSignedOutAreAskedForAfterSigningIn) {
  App a = with_lists();
  a.discover_images();
  EXPECT_EQ(a.images.get("movies/M0/poster.avif"), nullptr);
  a.begin_session(queue_only(256));
  a.discover_images();
  const auto keys = drain(*a.session);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "movies/M0/poster.avif");
}

using server_test::tick_until;
constexpr std::chrono::seconds tick_limit{10};

TEST(PosterStep, PostersLoadFromTheStandInServerAfterSigningInAgain) {
  api::testkit::DevServerOptions options;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  api::Account account{options.admin_user, server->base_url(), *token};

  App a = App::default_();
  base::Instant clock{};
  a.begin_session(app::Session::for_account(*a.jobs, account));
  a.session->spawn_movies_fetch();
  ASSERT_TRUE(tick_until(a, clock, tick_limit, [&] { return a.library.movies.value() != nullptr; }));
  ASSERT_FALSE(a.library.movies.value()->empty());
  const std::string key = api::movie_poster_path(a.library.movies.value()->front());

  // The session is gone when the list's posters are wanted: nothing is fetched, nothing sticks.
  a.images = {};
  a.drop_session();
  a.discover_images();
  EXPECT_EQ(a.images.get(key), nullptr);

  // Signed in again: the next poster step loads them, decoded and scaled.
  a.begin_session(app::Session::for_account(*a.jobs, account));
  a.discover_images();
  ASSERT_TRUE(tick_until(a, clock, tick_limit, [&] {
    const auto* s = a.images.get(key);
    return s && !s->pending();
  }));
  const auto* state = a.images.get(key);
  ASSERT_NE(state->ready(), nullptr) << std::get<api::ImageState::Failed>(state->v).error;
  EXPECT_LE(std::max(state->ready()->w(), state->ready()->h()), 384u);

  // An address of the image service on the stand-in is fetched without the token.
  const std::string outside = server->base_url() + "/t/p/w185/face.jpg";
  a.want_image(outside);
  ASSERT_TRUE(tick_until(a, clock, tick_limit, [&] { return !a.images.get(outside)->pending(); }));
  EXPECT_NE(a.images.get(outside)->ready(), nullptr);
  auto log = api::testkit::http_request("GET", server->base_url() + "/__control/log", *token);
  ASSERT_TRUE(log) << log.error().text();
  auto auth_after = [&](std::string_view path) {
    const auto at = log->body.find(fmt::format("\"{}", path));
    if (at == std::string::npos) return std::string("<not logged>");
    const auto a = log->body.find("\"auth\":", at);
    return log->body.substr(a + 7, log->body.find_first_of(",}", a) - a - 7);
  };
  EXPECT_EQ(auth_after("/t/p/w185/face.jpg\""), "null");
  EXPECT_EQ(auth_after("/media/movies/"), "\"bearer\"");
  // A missing file fails for good with the status text.
  a.want_image("movies/nothing here/poster.avif");
  ASSERT_TRUE(
      tick_until(a, clock, tick_limit, [&] { return !a.images.get("movies/nothing here/poster.avif")->pending(); }));
  EXPECT_EQ(std::get<api::ImageState::Failed>(a.images.get("movies/nothing here/poster.avif")->v).error, "HTTP 404");
}

// A poster of 800 KB that asks for 16384 x 16384 pixels fails at its header:
// the worker never makes the gigabyte of pixels, and the poster stays a placeholder.
TEST(PosterStep, ADecompressionBombFailsAtItsHeader) {
  api::testkit::DevServerOptions options;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto replaced = api::testkit::replace_posters(server->data_dir(), api::testkit::png_bomb());
  ASSERT_TRUE(replaced && *replaced > 0) << (replaced ? "no posters" : replaced.error().text());
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  App a = App::default_();
  base::Instant clock{};
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{options.admin_user, server->base_url(), *token}));
  a.session->spawn_movies_fetch();
  ASSERT_TRUE(tick_until(a, clock, tick_limit, [&] { return a.library.movies.value() != nullptr; }));
  ASSERT_FALSE(a.library.movies.value()->empty());
  const std::string key = api::movie_poster_path(a.library.movies.value()->front());
  a.want_image(key);
  ASSERT_TRUE(tick_until(a, clock, tick_limit, [&] { return !a.images.get(key)->pending(); }));
  const auto* failed = std::get_if<api::ImageState::Failed>(&a.images.get(key)->v);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "decode failed: image of 16384x16384 (268435456 pixels) exceeds the 40000000-pixel limit");
}

// ---- a session's end while posters load ----

using namespace std::chrono_literals;

class PostersWithServer : public server_test::ServerTest {
protected:
  PostersWithServer() : ServerTest("zuvfe-posters", std::chrono::seconds(30)) {
    options_.synthetic = 20;  // 23 movies: more posters than the three image workers hold at once
  }

  api::Account account() {
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    EXPECT_TRUE(token) << token.error().text();
    return api::Account{options_.admin_user, server_->base_url(), token ? *token : ""};
  }
  void add_faults(std::string_view rules) {
    auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(admin) << admin.error().text();
    auto added = api::testkit::add_fault(server_->base_url(), *admin, rules);
    ASSERT_TRUE(added) << added.error().text();
  }
  // How often the server was asked for each movie poster, by request path.
  std::map<std::string, int> poster_requests() {
    std::map<std::string, int> asked;
    auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    if (!admin) return asked;
    for (const std::string& path : api::testkit::logged_paths(server_->base_url(), *admin))
      if (path.starts_with("/media/movies/") && path.ends_with("/poster.avif")) ++asked[path];
    return asked;
  }

  struct Counts {
    std::size_t absent = 0, pending = 0, ready = 0;
    std::vector<std::string> failed;
  };
  static Counts poster_states(const App& a) {
    Counts c;
    if (a.library.movies.value() == nullptr) return c;
    for (const auto& m : *a.library.movies.value()) {
      const auto* s = a.images.get(api::movie_poster_path(m));
      if (s == nullptr) ++c.absent;
      else if (s->pending()) ++c.pending;
      else if (s->ready() != nullptr) ++c.ready;
      else c.failed.push_back(std::get<api::ImageState::Failed>(s->v).error);
    }
    return c;
  }
};

// The session ends while each image worker waits on a poster at the server:
// each finishes its request and reports it, the ten posters still queued
// become absent, and the next session's poster step asks for those ten and
// not for the three under way. A refusal of the earlier sign-in's token
// signs nobody out: that poster becomes absent, and the next poster step asks
// for it again.
TEST_F(PostersWithServer, AnEndedSessionReportsThePostersUnderWayAndTheNextOneAsksForTheRest) {
  ASSERT_NO_FATAL_FAILURE(add_faults(R"([
      {"path_prefix": "/media/movies/", "delay_ms": 3000, "times": 2},
      {"path_prefix": "/media/movies/", "delay_ms": 3000, "times": 1, "status": 401, "body": "token expired"}])"));
  App a = App::default_();
  const api::Account signed_in = account();
  a.begin_session(app::Session::for_account(*a.jobs, signed_in));
  a.session->spawn_movies_fetch();
  ASSERT_TRUE(tick_until(a, [&] { return a.library.movies.value() != nullptr; }));
  const std::size_t movies = a.library.movies.value()->size();
  ASSERT_GT(movies, 3u);
  a.discover_images();
  // Each worker holds one poster at the server; the others wait in the queue.
  ASSERT_TRUE(testkit::wait_until([&] { return a.session->images->size() == movies - 3; }, 2s));

  a.drop_session();
  Counts at_end = poster_states(a);
  EXPECT_EQ(at_end.pending, 3u) << "the posters under way";
  EXPECT_EQ(at_end.absent, movies - 3) << "the posters that waited";
  EXPECT_EQ(a.jobs->running("image-worker"), 3u) << "each worker finishes its request";

  a.begin_session(app::Session::for_account(*a.jobs, signed_in));
  a.discover_images();
  ASSERT_TRUE(tick_until(a, [&] { return poster_states(a).pending == 0; }));
  const Counts last = poster_states(a);
  EXPECT_EQ(last.ready, movies - 1);
  EXPECT_EQ(last.absent, 1u) << "the refused poster";
  EXPECT_TRUE(last.failed.empty());
  EXPECT_TRUE(a.session);
  EXPECT_FALSE(a.login_form);
  // Every poster was asked for once: the ended session's three and the next session's others.
  const auto asked = poster_requests();
  EXPECT_EQ(asked.size(), movies);
  for (const auto& [path, n] : asked) EXPECT_EQ(n, 1) << path;
  a.discover_images();
  ASSERT_TRUE(tick_until(a, [&] { return poster_states(a).ready == movies; }));
  // The ended session's workers have left; the new session's three remain.
  EXPECT_TRUE(testkit::wait_until([&] { return a.jobs->running("image-worker") == 3; }, 10s))
      << a.jobs->running("image-worker");
}

// The session's end lets a poster fetch run on; the program's end does not:
// it cuts the fetch and the worker ends within the exit's bound, long before
// the server would answer.
TEST_F(PostersWithServer, TheProgramsEndCutsAPosterFetchThatOutlivedItsSession) {
  ASSERT_NO_FATAL_FAILURE(add_faults(R"({"path_prefix": "/media/movies/", "delay_ms": 120000})"));
  App a = App::default_();
  a.begin_session(app::Session::for_account(*a.jobs, account()));
  a.want_image("movies/Harbor Lights/poster.avif");
  ASSERT_TRUE(testkit::wait_until([&] { return a.session->images->size() == 0; }, 2s));
  std::this_thread::sleep_for(300ms);  // the request reaches the server
  a.drop_session();
  ASSERT_TRUE(testkit::wait_until([&] { return a.jobs->running("image-worker") == 1; }, 10s))
      << "the two idle workers leave, the fetching one stays";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(a.jobs->shut_down(app::exit_bound));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_TRUE(a.images.get("movies/Harbor Lights/poster.avif")->pending());
}

// What a person sees: the Movies grid is loading its posters when the
// sign-in expires (the continue-watching list comes back refused), and after
// a new sign-in every card of the grid shows its poster, no placeholder.
// The App runs whole frames of a 1280 x 800 window.
TEST_F(PostersWithServer, AfterAnExpiryWhileTheMoviesGridLoadsAndANewSignInEveryPosterLoads) {
  ASSERT_NO_FATAL_FAILURE(add_faults(R"([
      {"path": "/api/activity/continue-watching", "delay_ms": 3000, "status": 401, "body": "token expired"},
      {"path_prefix": "/media/movies/", "delay_ms": 8000, "times": 3}])"));
  app::AppRuntime rt(sign_in(options_.admin_user, options_.admin_password));
  App& a = rt.app;
  const auto frames_until = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      clock_ += 0.016;
      gfx::input::FrameInput in;
      in.size = {160, 50};
      in.cell_size = std::array<float, 2>{8, 16};
      in.time = clock_;
      rt.frame(in);
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  ASSERT_TRUE(frames_until([&] { return a.session && !a.login_form; }));
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  ASSERT_TRUE(frames_until([&] { return a.library.movies.value() && poster_states(a).pending == 23; }))
      << "the grid asks for its 23 posters";

  ASSERT_TRUE(frames_until([&] { return a.login_form.has_value(); }));
  EXPECT_EQ(*a.login_form->status.error(), "session expired — sign in again");
  EXPECT_EQ(poster_states(a).pending, 3u) << "the posters under way when the sign-in expired";
  a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  ASSERT_TRUE(frames_until([&] {
    return a.session && a.library.movies.value() && poster_states(a).ready == a.library.movies.value()->size();
  })) << "ready " << poster_states(a).ready << ", pending " << poster_states(a).pending << ", absent "
      << poster_states(a).absent << ", failed " << ::testing::PrintToString(poster_states(a).failed);
  ASSERT_EQ(a.page, app::page::movies);
  ASSERT_TRUE(frames_until([] { return true; }));

  // Every card on screen draws a picture in its place.
  std::size_t cards = 0;
  for (const auto& m : *a.library.movies.value()) {
    const std::string year = fmt::format("{}", m.year);
    const auto id = ui::element::key_id(std::string_view("card"), std::string_view(m.title), std::string_view(year));
    for (const auto& node : rt.nodes) {
      if (node.id != id || node.rect.w <= 0 || node.rect.h <= 0) continue;
      ++cards;
      const auto& r = node.rect;
      bool picture = false;
      for (const auto& n : rt.scene->nodes)
        if (const auto* image = std::get_if<gfx::scene::node::Image>(&n.as_variant()))
          picture = picture || (image->rect.x < r.x + r.w && r.x < image->rect.x + image->rect.w &&
                                image->rect.y < r.y + r.h && r.y < image->rect.y + image->rect.h);
      EXPECT_TRUE(picture) << m.title << " shows a placeholder";
    }
  }
  EXPECT_GT(cards, 3u) << "cards on screen";
}

}  // namespace
}  // namespace images_test
