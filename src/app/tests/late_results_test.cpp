// A late answer changes nothing (late_results.hpp): the test, and the rows of
// the statistics and the discover page.
#include "late_results.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include "app/pages/discover/page.hpp"
#include "app/pages/stats/page.hpp"
#include "app/session.hpp"
#include "gfx/cells.hpp"
#include "gfx/tui/grid.hpp"
#include "http.hpp"
#include "ui/layout/text.hpp"

namespace late {

using namespace std::chrono_literals;

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return test_name(info.param.name); }

std::string test_name(std::string_view words) {
  std::string name;
  bool upper = true;
  for (const char c : words) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

void Harness::SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

void Harness::start(const api::testkit::DevServerOptions& options,
                    const std::function<void(const api::testkit::DevServer&, const std::string&)>& before_sign_in) {
  auto s = api::testkit::DevServer::start(options);
  ASSERT_TRUE(s) << s.error().text();
  server_.emplace(std::move(*s));
  auto token = api::testkit::sign_in(server_->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  token_ = *token;
  if (before_sign_in) before_sign_in(*server_, token_);
  ASSERT_FALSE(HasFatalFailure());
  app::App a = app::App::default_();
  a.image_service_base = server_->base_url();
  rt_.emplace(std::move(a));
  // Signed in as the App signs in: the session numbers its calls through the ledger.
  app::App& in = rt_->app;
  in.begin_session(app::Session::start(*in.jobs, api::Account{options.admin_user, server_->base_url(), token_}));
  in.initial_fetches();
  // The user's own record answered (refused, when a row has the stand-in refuse it).
  ASSERT_TRUE(frames_until([](const app::App& a) {
    return !a.requests->on_its_way(app::Ask::me) && a.library.movies.value() != nullptr &&
           a.library.continue_watching.value() != nullptr;
  })) << "the first lists never loaded";
}

void LateResults::SetUp() {
  api::testkit::DevServerOptions options;
  if (GetParam().server) GetParam().server(options);
  start(options);
}

std::string Harness::frame(std::vector<gfx::input::InputEvent> events) {
  gfx::input::FrameInput in;
  in.size = {120, 44};
  in.time = (t_ += 0.05);
  in.events = std::move(events);
  auto scene = rt_->frame(in);
  if (watch_) watch_(rt_->app);
  if (!scene) return "<stopped>";
  return gfx::cells::to_text(gfx::tui::render_cells(*scene, 120, 44), 120);
}

bool Harness::frames_until(const std::function<bool(const app::App&)>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done(rt_->app)) {
    if (std::chrono::steady_clock::now() > end) return false;
    frame();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string Harness::until_text(std::string_view text) {
  std::string screen;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    screen = frame();
    if (screen.find(text) != std::string::npos) return screen;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "\"" << text << "\" never showed; the screen:\n" << screen;
  return screen;
}

void Harness::send(app::Msg msg) {
  rt_->app.update(std::move(msg));
  frame();
}

void Harness::settle(std::size_t held) {
  // The calls of the pool (also those queued, not taken yet) and the
  // pictures on their way but the held ones (a held request is either), and
  // what they posted.
  const auto calls = [](const app::App& a) { return a.jobs->running("request") + a.jobs->queued("request"); };
  const auto quiet = [&](const app::App& a) {
    std::size_t pictures_pending = 0;
    a.images.each([&](const std::string&, const api::ImageState& state) { pictures_pending += state.pending(); });
    return calls(a) + pictures_pending == held && a.jobs->waiting() == 0 && a.toasts.toasts.empty();
  };
  EXPECT_TRUE(frames_until(quiet)) << "not at rest: " << calls(rt_->app) << " calls, "
                                   << rt_->app.jobs->waiting() << " results waiting, "
                                   << rt_->app.toasts.toasts.size() << " toasts, pictures:\n"
                                   << snapshot().images;
  // A frame more, so that what the last step changed is drawn; then frames
  // until what left the screen (a toast that expired) has faded out.
  frame();
  EXPECT_TRUE(frames_until([&](const app::App&) { return rt_->state.exiting.empty(); })) << "a fade never ended";
}

namespace {

template <class T>
std::string digest_entry(const T& x) {
  std::string out;
  if constexpr (requires { x.id; }) out += fmt::format("#{}", x.id);
  if constexpr (requires { x.title; }) out += ":" + x.title;
  if constexpr (requires { x.name; }) out += ":" + x.name;
  return out;
}

template <class T>
std::string digest(const app::Loadable<std::vector<T>>& list) {
  std::string out = fmt::format("state {}", list.state.index());
  if (const auto* v = list.value())
    for (const T& x : *v) out += " " + digest_entry(x);
  if (const auto* e = list.error()) out += " error " + *e;
  return out;
}

}  // namespace

Snapshot Harness::snapshot() {
  Snapshot s;
  s.screen = frame();
  const app::Library& l = rt_->app.library;
  s.lists = fmt::format("continue: {}\nmovies: {}\nshows: {}\nalbums: {}\nartists: {}\n", digest(l.continue_watching),
                        digest(l.movies), digest(l.shows), digest(l.albums), digest(l.artists));
  for (const auto& cast : l.casts) s.lists += fmt::format("cast {} {}: {}\n", cast.media_type, cast.id, digest(cast.cast));
  std::map<std::string, std::string> images;
  rt_->app.images.each([&](const std::string& key, const api::ImageState& state) {
    images[key] = state.pending() ? "pending" : state.ready() ? fmt::format("ready {}", state.ready()->id()) : "failed";
  });
  for (const auto& [key, state] : images) s.images += key + " " + state + "\n";
  const auto paths = api::testkit::logged_paths(server_->base_url(), token_);
  s.server_requests = static_cast<std::size_t>(
      std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return !p.starts_with("/__control/"); }));
  return s;
}

void Harness::hold(std::string_view rule_json, std::string_view name) {
  std::string rule(rule_json);
  ASSERT_TRUE(rule.size() > 2 && rule.back() == '}') << "a rule is a JSON object: " << rule;
  rule.insert(rule.size() - 1, fmt::format(R"(, "hold": "{}", "times": 1)", name));
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_, rule));
  if (std::find(holds_.begin(), holds_.end(), name) == holds_.end()) holds_.emplace_back(name);
}

std::size_t Harness::held(std::string_view name) const {
  return api::testkit::held_replies(server_->base_url(), token_, name);
}

std::size_t Harness::held() const {
  std::size_t n = 0;
  for (const auto& name : holds_) n += held(name);
  return n;
}

void Harness::release(std::string_view name) {
  ASSERT_TRUE(api::testkit::release_hold(server_->base_url(), token_, name));
}

void LateResults::run(const Row& row) {
  if (row.prepare) row.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  settle();
  hold(row.rule, "older");
  ASSERT_FALSE(HasFatalFailure());
  row.older(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(frames_until([&](const app::App&) { return held("older") == 1; }))
      << "the older request never reached the stand-in";
  // The older reply caught on its way in: no frame runs until the App has
  // it waiting, and the test takes it.
  std::vector<app::AppEvent> caught;
  if (row.older_caught) {
    ASSERT_TRUE(row.newer_rule) << "a caught reply is handed in while the newer request waits";
    settle(1);
    release("older");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (app().jobs->waiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    caught = app().jobs->take_waiting();
    ASSERT_EQ(caught.size(), 1u) << "the older reply never reached the App";
  }
  // Rules match in the order added: the older's, spent, no longer catches.
  if (row.newer_rule) hold(row.newer_rule, "newer");
  ASSERT_FALSE(HasFatalFailure());
  row.newer(*this);
  ASSERT_FALSE(HasFatalFailure());
  if (row.newer_rule)
    ASSERT_TRUE(frames_until([&](const app::App&) { return held("newer") == 1; }))
        << "the newer request never reached the stand-in";
  else
    ASSERT_TRUE(frames_until(row.newer_applied)) << "the newer request's answer was never applied";
  // The held calls in the pool: a held picture waits elsewhere, a caught reply in the test.
  const std::size_t older_held = row.picture || row.older_caught ? 0 : 1;
  const std::size_t still_held = (row.newer_rule ? 1 : 0) + older_held;
  settle(still_held);
  const Snapshot before = snapshot();

  if (row.older_caught) {
    for (app::AppEvent& e : caught)
      app::Answer(*app().jobs, e.request(), e.from_session()).post_now(std::move(e));
  } else {
    release("older");
    ASSERT_TRUE(frames_until([&](const app::App&) { return held("older") == 0; }));
  }
  // A picture's worker reports nothing the test can wait for: frames for a
  // while, far longer than a small picture takes over loopback.
  if (row.picture) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    frames_until([&](const app::App&) { return std::chrono::steady_clock::now() > until; });
  }
  settle(still_held - older_held);
  const Snapshot after = snapshot();
  EXPECT_EQ(after.screen, before.screen) << "the screen changed";
  EXPECT_EQ(after.lists, before.lists) << "the lists changed";
  EXPECT_EQ(after.images, before.images) << "the image cache changed";
  // The stand-in logs a held request when its reply goes out: that one entry
  // is the older request's own (a caught reply went out before `before`).
  EXPECT_EQ(after.server_requests, before.server_requests + (row.older_caught ? 0 : 1))
      << "the late answer made the App ask the server again";
  if (row.newer_rule) {
    release("newer");
    EXPECT_TRUE(frames_until(row.newer_applied)) << "the newer request's answer was never applied";
  }
  if (row.after) row.after(*this);
}

api::RecordId movie_id(const app::App& a, std::string_view title) {
  if (const auto* list = a.library.movies.value())
    for (const auto& m : *list)
      if (m.title == title) return m.id;
  return 0;
}

TEST_P(LateResults, AnOlderAnswerChangesNothing) { run(GetParam()); }

namespace {

// The statistics of a period, then of another: the first period's figures
// never show under the second's chip.
Row stats_row() {
  Row row;
  row.name = "stats of all time then of seven days";
  row.rule = R"({"path": "/api/stats", "query_regex": "^$"})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::stats}));
    ASSERT_TRUE(t.frames_until([](const app::App& a) { return a.stats_page.stats.value() != nullptr; }));
  };
  // The chips: "All time" (4th) asks with no query, "7 days" (first) with days=7.
  row.older = [](LateResults& t) { t.send(app::Msg(app::StatsMsg(app::stats_msg::Select{4}))); };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(app::StatsMsg(app::stats_msg::Select{0})));
    // The page keeps the figures it shows until the reply: wait until the server has it.
    ASSERT_TRUE(t.frames_until([&](const app::App&) {
      return api::testkit::request_log_count(t.server().base_url(), t.admin_token(), "days=7") > 0;
    }));
  };
  row.newer_applied = [](const app::App& a) { return a.stats_page.stats.value() != nullptr && a.jobs->waiting() == 0; };
  return row;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Stats, LateResults, ::testing::Values(stats_row()), row_name);

}  // namespace late
