// The program's one owner of background work, seen from the App: every
// report of a job reaches the UI thread, a session's end stops its own
// workers and nothing else, and the clock's timers fire at their times.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/entry.hpp"
#include "app/import_jobs.hpp"
#include "app/runtime.hpp"
#include "app/timers.hpp"
#include "base/thread.hpp"
#include "http.hpp"
#include "innertube/client.hpp"
#include "media/audio/peaks.hpp"
#include "server_fixture.hpp"
#include "torrent/session.hpp"
#include "gfx/window/driver.hpp"
#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/raw_http.hpp"
#include "testkit/wait.hpp"
#include "ui-components/stats/usage.hpp"
#include "ui/runtime/runtime.hpp"

namespace jobs_test {

namespace {

// The instant `seconds` after the clock's origin.
base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::App;
using app::AppEvent;

// Where the events of a test's own job go: they answer no request.
app::Answer unasked(app::Jobs& jobs) { return app::Answer(jobs, app::not_a_request(), 0); }

base::Error err(std::string s) { return base::Error(std::move(s)); }

// Progress is posted like any result: a job whose reports come faster than
// the UI takes them waits for room, and every report arrives, in order.
TEST(Jobs, EveryReportOfAJobArrivesInOrderThoughTheQueueIsFull) {
  app::Jobs jobs(2);
  constexpr std::uint64_t reports = 40;
  const auto reporter = jobs.start("reporter", [&](const base::CancelToken&) {
    for (std::uint64_t i = 1; i <= reports; ++i)
      unasked(jobs).post(AppEvent::TranscodeProgress{"clip.mp4", reports, i, 0});
  });
  ASSERT_TRUE(reporter);
  ASSERT_TRUE(testkit::wait_until([&] { return jobs.waiting() == 2; }, 10s));
  std::vector<std::uint64_t> seen;
  while (seen.size() < reports) {
    auto e = jobs.take_for(10s);
    ASSERT_TRUE(e) << "after " << seen.size() << " reports";
    seen.push_back(std::get<AppEvent::TranscodeProgress>(e->value).frames);
    if (seen.size() % 8 == 0) std::this_thread::sleep_for(20ms);  // a slow step
  }
  for (std::uint64_t i = 0; i < reports; ++i) EXPECT_EQ(seen[i], i + 1);
}

TEST(Jobs, AJobWaitingForRoomEndsWhenTheProgramStopsIt) {
  app::Jobs jobs(1);
  ASSERT_TRUE(unasked(jobs).post(AppEvent::Movies{std::unexpected(err("fills the queue"))}));
  std::atomic<bool> posted{true};
  const auto poster = jobs.start("poster", [&](const base::CancelToken&) {
    posted = unasked(jobs).post(AppEvent::Movies{std::unexpected(err("waits"))});
  });
  ASSERT_TRUE(poster);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(jobs.shut_down(5s));
  EXPECT_FALSE(posted.load());
  EXPECT_FALSE(jobs.left_jobs_running());
}

// A post made on the UI thread (a waveform the session has already computed)
// never waits on its own full queue.
TEST(Jobs, APostOnTheUiThreadNeverWaitsForRoom) {
  App a = App::default_();
  auto s = app::Session::detached(*a.jobs);
  s.waveforms = std::make_shared<api::WaveformCache>();
  s.waveforms->entries[5] = std::make_shared<const media::audio::PeakEnvelope>();
  for (std::size_t i = 0; i < app::event_capacity; ++i)
    ASSERT_TRUE(unasked(*a.jobs).try_post(AppEvent::Movies{std::unexpected(err("filler"))}));
  s.spawn_track_job(5, "music/x.ogg");
  ASSERT_EQ(a.jobs->waiting(), app::event_capacity + 1);
  std::optional<AppEvent> last;
  while (auto e = a.jobs->take()) last = std::move(e);
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<AppEvent::TrackPeaks>(last->value).track_id, 5);
}

// A worker that breaks (its body throws) ends alone: it posts nothing, and
// the calls after it, on the pool and on threads of their own, run and post.
TEST(Jobs, AWorkerThatThrowsEndsWithoutAnEventAndTheOthersRunOn) {
  App a = App::default_();
  auto s = app::Session::detached(*a.jobs);
  const auto broken = []() -> std::optional<AppEvent> { throw std::runtime_error("broken invariant"); };
  const auto fine = [] { return std::optional<AppEvent>(AppEvent::Movies{std::vector<api::MovieEntry>{}}); };
  const auto refused = [](base::Error why) { return AppEvent(AppEvent::Movies{std::unexpected(std::move(why))}); };
  for (std::size_t i = 0; i < 2 * base::JobOwner::pool_size; ++i)
    s.queue_call("request", broken, s.unasked(), refused).release();
  s.start_call("long", broken, s.unasked()).release();
  s.queue_call("request", fine, s.unasked(), refused).release();
  s.start_call("long", fine, s.unasked()).release();
  std::size_t posted = 0;
  while (auto e = a.jobs->take_for(5s)) {
    EXPECT_TRUE(std::holds_alternative<AppEvent::Movies>(e->value));
    if (++posted == 2) break;
  }
  EXPECT_EQ(posted, 2u);
  EXPECT_TRUE(testkit::wait_until([&] { return a.jobs->running("request") + a.jobs->running("long") == 0; }, 10s));
  EXPECT_EQ(a.jobs->waiting(), 0u);
}

// A call that the pool, having no thread yet, cannot start ends at once with
// its own failure event, answering its request, and sends nothing; the next
// call starts the pool's thread and goes out.
TEST(Jobs, ACallThePoolCannotStartEndsWithItsOwnFailureEvent) {
  app::Jobs jobs;
  auto s = app::Session::detached(jobs);
  s.base_url = "http://127.0.0.1:1";  // refuses every connection
  const std::string refused =
      "spawn failed: " + std::make_error_code(std::errc::resource_unavailable_try_again).message();
  {
    const base::ThreadCreateOverride refuse([](std::string_view, base::ThreadBody) {
      return std::expected<std::thread, std::error_code>(
          std::unexpect, std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    s.spawn_episodes_fetch(7);
    s.spawn_word_times_reset(9);
  }
  auto first = jobs.take();
  ASSERT_TRUE(first);
  const auto* episodes = std::get_if<AppEvent::Episodes>(&first->value);
  ASSERT_NE(episodes, nullptr);
  EXPECT_EQ(episodes->show_id, 7);
  ASSERT_FALSE(episodes->outcome);
  EXPECT_EQ(episodes->outcome.error().text(), refused);
  EXPECT_EQ(first->request().kind(), app::Ask::episodes);
  EXPECT_EQ(first->request().item(), app::episodes_item(7));
  EXPECT_TRUE(s.requests->answers(first->request(), 0)) << "numbered by the session's own ledger";
  EXPECT_EQ(first->from_session(), s.serial);
  auto second = jobs.take();
  ASSERT_TRUE(second);
  const auto* reset = std::get_if<AppEvent::Lyrics>(&second->value);
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->track_id, 9);
  ASSERT_FALSE(reset->outcome);
  EXPECT_EQ(reset->outcome.error().text(), "word-times reset failed: " + refused);
  EXPECT_FALSE(jobs.take());

  s.spawn_episodes_fetch(7);
  auto sent = jobs.take_for(10s);
  ASSERT_TRUE(sent);
  const auto* answered = std::get_if<AppEvent::Episodes>(&sent->value);
  ASSERT_NE(answered, nullptr);
  ASSERT_FALSE(answered->outcome);
  EXPECT_TRUE(answered->outcome.error().text().starts_with("request failed: ")) << answered->outcome.error().text();
  EXPECT_EQ(sent->request().kind(), app::Ask::episodes);
  EXPECT_EQ(sent->request().item(), app::episodes_item(7));
  EXPECT_TRUE(s.requests->answers(sent->request(), 0));
}

// A worker that posts as fast as the UI handles (a long sync stream) cannot
// keep the UI inside one step: the step handles what waited when it began.
TEST(Jobs, AStepHandlesOnlyWhatWaitedWhenItBegan) {
  App a = App::default_();
  std::atomic<std::size_t> posted{0};
  auto producer = a.jobs->start("producer", [&](const base::CancelToken& token) {
    // Progress of an upload the App does not know: dropped at once by its handler.
    while (!token.cancelled() && posted < 2'000'000)
      if (unasked(*a.jobs).post(AppEvent::UploadProgress{"not queued", 1, 2})) ++posted;
  });
  ASSERT_TRUE(producer);
  ASSERT_TRUE(testkit::wait_until([&] { return a.jobs->waiting() == app::event_capacity; }, 10s));
  a.tick(at(0.1));
  producer.cancel();
  ASSERT_TRUE(testkit::wait_until([&] { return a.jobs->running("producer") == 0; }, 10s));
  const std::size_t handled = posted - a.jobs->waiting();
  EXPECT_LE(handled, app::event_capacity);
}

// ---- a result in an idle window ----

// The loop's waker as the App's step gets it: every wake is counted, then
// handed on to the loop.
struct CountingWake final : gfx::input::LoopWake {
  std::shared_ptr<const gfx::input::LoopWake> loop;
  mutable std::atomic<int> wakes{0};
  void wake() const override {
    ++wakes;
    if (loop) loop->wake();
  }
};

// The program's App in a window, run as the program runs it, signed out on
// a fresh HOME. Each time the window has stepped at its idle rate for a
// while, a job of the App's posts a result that its form shows (a failed
// sign-in's text). Each result is shown, and nothing woke the loop for it:
// the step that took it was the pacer's.
TEST(JobsInAWindow, AResultPostedIntoAnIdleWindowIsShownAtTheNextPacedStep) {
  auto home = testkit::TempHome::create("zuvfe-jobs-window");
  ASSERT_TRUE(home) << home.error().text();
  auto x = testkit::Xvfb::start(1280, 800);
  ASSERT_TRUE(x) << x.error().text();
  std::vector<testkit::ScopedEnv> env;
  for (const auto& [k, v] : x->env()) env.emplace_back(k, v);
  // The media controls find no session bus.
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home->path() + "/no-bus");
  env.emplace_back("UI_DENSITY", std::nullopt);

  using Clock = std::chrono::steady_clock;
  constexpr int rounds = 3;
  app::AppRuntime rt(App::new_(false, true));
  ASSERT_TRUE(rt.app.login_form);
  auto wake = std::make_shared<CountingWake>();
  int shown = 0, unchanged = 0;
  std::optional<std::string> waited;  // the text of the result on its way
  base::JobHandle poster;
  std::shared_ptr<const gfx::scene::Scene> last_scene;
  std::optional<Clock::time_point> last_step;
  const auto posted_at = std::make_shared<std::atomic<Clock::rep>>(0);
  const auto give_up = Clock::now() + 120s;
  gfx::window::install_window_text_services();
  gfx::window::use_window_services(rt);
  auto run = gfx::window::run_window_step(
      app::window_options(app::RunFlags{}),
      [&](gfx::input::FrameInput& in) -> gfx::scene::SceneHandle {
        if (shown == rounds || Clock::now() > give_up) return nullptr;
        if (in.handle && in.handle != wake) wake->loop = in.handle;
        in.handle = wake;
        auto scene = rt.frame(in);
        if (!scene) return scene;
        const auto now = Clock::now();
        const double since_step_ms =
            last_step ? std::chrono::duration<double, std::milli>(now - *last_step).count() : 0;
        last_step = now;
        unchanged = scene == last_scene ? unchanged + 1 : 0;
        last_scene = scene;
        if (waited) {
          const bool drawn = std::any_of(scene->nodes.begin(), scene->nodes.end(), [&](const auto& n) {
            const auto* t = std::get_if<gfx::scene::node::Text>(&n.as_variant());
            return t != nullptr && t->text.find(*waited) != std::string::npos;
          });
          if (drawn) {
            const auto at = Clock::time_point(Clock::duration(posted_at->load()));
            std::printf("a result shown %.1f ms after its post, %.1f ms after the step before\n",
                        std::chrono::duration<double, std::milli>(now - at).count(), since_step_ms);
            ++shown;
            waited.reset();
            poster = {};
          }
        } else if (unchanged >= 50 && since_step_ms >= 200) {
          // Idle: the result leaves a moment after this step, so it waits for the next.
          waited = fmt::format("login failed: result {}", shown + 1);
          poster = rt.app.jobs->start(
              "poster", [jobs = rt.app.jobs.get(), text = *waited, at = posted_at](const base::CancelToken&) {
                std::this_thread::sleep_for(30ms);
                at->store(Clock::now().time_since_epoch().count());
                unasked(*jobs).post(AppEvent::LoginDone{std::unexpected(err(text))});
              });
        }
        return scene;
      },
      gfx::window::RendererChoice::Cpu);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(shown, rounds);
  EXPECT_EQ(wake->wakes.load(), 0) << "a result woke the window's loop";
}

// ---- the clock ----

// Each armed timer fires at the first tick at or past its time. None of them
// is a wake time: the frame loop steps often enough by itself (60 times a
// second after input, four times a second when idle).
TEST(Timers, EachTimerFiresAtTheFirstTickAtOrPastItsTime) {
  namespace t = app::timers;
  struct Case {
    const char* name;
    std::function<void(App&)> arm;
    base::Instant at{};
    std::function<bool(const App&)> fired;
  };
  const Case cases[] = {
      {"search",
       [](App& a) {
         a.search_page.search_query = "star";
         a.search_page.search_armed = true;
         a.search_page.search_edited_at = at(1.0);
       },
       at(1.0) + t::search_debounce_s,
       [](const App& a) { return !a.search_page.search_armed && a.search_page.search_results.loading(); }},
      {"identify",
       [](App& a) {
         a.identify.emplace();
         a.identify->query = "x";
         a.identify->query_armed = true;
         a.identify->query_edited_at = at(1.0);
       },
       at(1.0) + t::identify_debounce_s, [](const App& a) { return !a.identify->query_armed; }},
      {"import link",
       [](App& a) {
         a.page = app::page::admin;
         a.import_form.link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
         a.import_form.link_armed = true;
         a.import_form.link_edited_at = at(1.0);
       },
       at(1.0) + t::link_debounce_s, [](const App& a) { return !a.import_form.link_armed; }},
      {"title suggestions",
       [](App& a) {
         a.page = app::page::admin;
         a.import_form.focused_field = app::ImportField::title;
         a.import_form.title = "Heat";
         a.import_form.suggest_armed = true;
         a.import_form.suggest_edited_at = at(1.0);
       },
       at(1.0) + t::suggest_debounce_s, [](const App& a) { return !a.import_form.suggest_armed; }},
      {"library reload", [](App& a) { a.library_reload_armed = true; a.library_reload_at = at(9.0); }, at(9.0),
       [](const App& a) { return !a.library_reload_armed && a.library.movies.loading(); }},
  };
  for (const auto& c : cases) {
    App a = App::default_();
    a.tick(at(1.05));
    c.arm(a);
    EXPECT_FALSE(a.next_wake()) << c.name;
    a.tick(c.at - 0.001);
    EXPECT_FALSE(c.fired(a)) << c.name << ": a millisecond early";
    a.tick(c.at);
    EXPECT_TRUE(c.fired(a)) << c.name;
  }
}

// The import section's debounces wait while another page is shown and fire
// once their page is back.
TEST(Timers, TheImportSectionsDebouncesWaitForTheirPage) {
  App a = App::default_();
  a.tick(at(1.05));
  a.page = app::page::home;
  a.import_form.link = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  a.import_form.link_armed = true;
  a.import_form.link_edited_at = at(1.0);
  a.tick(at(3.0));
  EXPECT_TRUE(a.import_form.link_armed);
  a.page = app::page::admin;
  a.tick(at(3.1));
  EXPECT_FALSE(a.import_form.link_armed);
}

// The poster step runs from the tick once more than 2 s passed since the
// last one, and never while a player is open.
TEST(Timers, ThePosterStepRunsMoreThanTwoSecondsAfterTheLast) {
  App a = App::default_();
  a.tick(at(1.0));
  a.discover_stepped_at = at(1.0);
  a.tick(at(3.0));
  EXPECT_EQ(a.discover_stepped_at, at(1.0)) << "exactly 2 s is not more";
  a.tick(at(3.001));
  EXPECT_EQ(a.discover_stepped_at, at(3.001));
  a.playback.player = app::PlayerState{};
  a.tick(at(9.0));
  EXPECT_EQ(a.discover_stepped_at, at(3.001)) << "under a player";
}

// ---- against the stand-in server ----

class JobsWithServer : public server_test::ServerTest {
protected:
  JobsWithServer() : ServerTest("zuvfe-jobs", std::chrono::seconds(30)) {}

  static std::size_t threads() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
      ::closedir(d);
    }
    return n;
  }
  // The count once it has held for a second: a finished request's resolver thread leaves a moment after its job.
  static std::size_t steady_threads() {
    std::size_t n = threads();
    for (int held = 0, step = 0; held < 10 && step < 100; ++step) {
      std::this_thread::sleep_for(100ms);
      const std::size_t now = threads();
      held = now == n ? held + 1 : 0;
      n = now;
    }
    return n;
  }
  // Signed in with nothing under way but the session's own workers.
  bool settled(App& a) {
    return tick_until(a, [&] {
      return a.session && a.jobs->running("image-worker") == 3 && a.jobs->running("align-worker") == 1 &&
             a.jobs->running("request") == 0 && a.jobs->running("sign-in") == 0;
    });
  }
};

TEST_F(JobsWithServer, TheThreadCountStaysFlatOverExpiryAndSignInRounds) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(settled(a));
  const std::size_t first = steady_threads();
  for (int round = 1; round <= 3; ++round) {
    a.handle_event(AppEvent::Movies{std::unexpected(err("HTTP 401: token expired"))});
    ASSERT_TRUE(a.login_form) << round;
    EXPECT_FALSE(a.session);
    EXPECT_EQ(a.login_form->server, server_->base_url()) << round;
    a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
    a.update(app::Msg(app::LoginMsg::Submit{}));
    ASSERT_TRUE(settled(a)) << round;
    // The old session's workers have left; their threads are gone.
    EXPECT_TRUE(testkit::wait_until([&] { return threads() == first; }, 10s))
        << "round " << round << ": " << threads() << " threads, " << first << " after the first sign-in";
  }
}

// Searches typed against a server that never answers: each query supersedes
// the one before, so at most one request waits, and the calls share the few
// threads of the pool instead of one thread each.
TEST_F(JobsWithServer, QueriesTypedAgainstAStalledServerLeaveOneRequestWaiting) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(settled(a));
  const std::size_t fixed = steady_threads();
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *admin,
                                      R"({"path": "/api/library/search", "delay_ms": 120000, "times": -1})"));
  std::size_t most = 0;
  for (int i = 0; i < 10; ++i) {
    a.update(app::SearchMsg(app::search_msg::Query{fmt::format("title {}", i)}));
    clock_ += app::timers::search_debounce_s + 0.05f;
    a.tick(clock_);
    std::this_thread::sleep_for(100ms);  // the request reaches the server
    most = std::max(most, threads());
  }
  EXPECT_LE(most, fixed + base::JobOwner::pool_size);
  EXPECT_TRUE(testkit::wait_until([&] { return a.jobs->running("request") <= 1; }, 20s))
      << a.jobs->running("request") << " requests wait";
  EXPECT_EQ(a.jobs->running("request"), 1u);
  EXPECT_TRUE(a.search_page.search_results.loading());
}

// Cancelling the upload under way cancels its job through the job's handle:
// the chunk request in flight stops at once instead of running to its end.
TEST_F(JobsWithServer, CancellingAnUploadStopsTheRequestUnderWay) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(settled(a));
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *admin,
                                      R"({"path": "/api/uploads/chunk", "delay_ms": 120000, "times": -1})"));
  const fs::path file = home_ / "Long Take (2024).mkv";
  std::ofstream(file, std::ios::binary) << std::string(3'000'000, 'z');
  a.uploads.upsert(a.uploads_env(), api::PendingUpload{file.string(), "Long Take (2024).mkv", false, 0, 3'000'000, std::nullopt, false});
  a.uploads.pump(a.uploads_env());
  ASSERT_EQ(a.uploads.current, "Long Take (2024).mkv");
  ASSERT_EQ(a.jobs->running("upload"), 1u);
  std::this_thread::sleep_for(500ms);  // the first chunk is on its way
  a.uploads.cancel(a.uploads_env(), "Long Take (2024).mkv");
  EXPECT_TRUE(testkit::wait_until([&] { return a.jobs->running("upload") == 0; }, 20s));
  EXPECT_FALSE(a.uploads.current);
  EXPECT_TRUE(a.uploads.queue.empty());
}

TEST_F(JobsWithServer, AWordSyncRunningWhenTheSessionEndsStopsAndSaysWhy) {
  testkit::RawServer hub(nullptr);  // takes the connection and never answers
  testkit::ScopedEnv hub_env("ZUV_MODEL_HUB", hub.url(""));
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(settled(a));
  // Track 7 plays: only the playing track's alignment reaches the page.
  a.playback.music_queue = {{7, "A", "Voices", "Words", 4000, "music/none.ogg"}};
  a.playback.queue_index = 0;
  a.playback.word_sync_track = 7;
  a.playback.word_sync_progress = app::WordSyncProgress::queued;
  ASSERT_TRUE(a.session->submit_word_sync(7, "music/none.ogg", {{{"one", "two"}, 0}}, 4000));
  ASSERT_TRUE(tick_until(a, [&] { return a.playback.word_sync_progress == app::WordSyncProgress::downloading_model; }));  // fetching the model
  a.handle_event(AppEvent::Movies{std::unexpected(err("HTTP 401: token expired"))});
  ASSERT_TRUE(tick_until(a, [&] {
    return !a.toasts.toasts.empty() &&
           a.toasts.toasts.back().text == "word sync failed: word sync stopped: the session ended";
  }));
  EXPECT_TRUE(tick_until(a, [&] { return a.jobs->running("align-worker") == 0; }));
}

// An expiry drops the session, not what it set going: a bulk sync runs to its
// end, a word-time save and a fix-match come back with the server's refusal,
// and the artists on their way are loaded, not failed.
// A list the expired sign-in asked for may be refused after the person has
// signed in again: that 401 is the old token's and leaves the new sign-in be.
TEST_F(JobsWithServer, ALate401OfAnEarlierSignInLeavesTheNextOneSignedIn) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(settled(a));
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *admin, R"([
      {"path": "/api/movies", "delay_ms": 2000, "status": 401, "body": "token expired"}])"));
  a.session->spawn_movies_fetch();
  std::this_thread::sleep_for(300ms);  // the request waits at the server
  a.handle_event(a.session->unasked().stamp(AppEvent::Shows{std::unexpected(err("HTTP 401: token expired"))}));
  ASSERT_TRUE(a.login_form);
  a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  ASSERT_TRUE(tick_until(a, [&] { return a.session.has_value(); }));
  // The refusal leaves the server 2 s after the request came; it reaches the App within the next second.
  const auto until = std::chrono::steady_clock::now() + 3s;
  tick_until(a, [&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(a.library.movies.error(), nullptr);
  EXPECT_TRUE(a.session);
  EXPECT_FALSE(a.login_form);
  const auto stored = api::accounts::active_account();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->jwt_token.empty());
}

TEST_F(JobsWithServer, WhatIsUnderWayAtAnExpiryRunsOnAndItsEventsArrive) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(settled(a));
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  // The sync streams slowly; the save and the match wait at the server, which then refuses them.
  auto paced = api::testkit::http_request("POST", server_->base_url() + "/__control/settings", *admin,
                                          R"({"sse_delay_ms": 150})");
  ASSERT_TRUE(paced && paced->status == 200);
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *admin, R"([
      {"method": "PUT", "path_regex": "^/api/tracks/[0-9]+/word-times$", "delay_ms": 1500, "status": 401,
       "body": "token expired"},
      {"path_regex": "/fix-match$", "delay_ms": 1500, "status": 401, "body": "token expired"},
      {"path": "/api/artists", "delay_ms": 1500}])"));

  namespace am = app::admin_msg;
  a.update(app::Msg(app::AdminMsg(am::SyncYear{"1990"})));
  a.update(app::Msg(app::AdminMsg(am::SyncLanguages{"en, fr"})));
  a.update(app::Msg(app::AdminMsg(am::StartSync{})));
  ASSERT_TRUE(a.admin_page.sync_form.running);
  a.playback.lyric_editor = app::LyricEditor{{"0.0"}, 7, true};  // saving
  a.session->spawn_word_times_upload(7, api::WordTimesTable{{0}});
  a.is_admin = app::IsAdmin::yes;
  api::MovieEntry movie;
  movie.id = 7;
  movie.title = "Harbor Lights";
  a.movies_page.movie_detail = app::MovieDetail{movie};
  a.update(app::Msg(app::identify_msg::FixMovie{}));
  api::TmdbSearchResult candidate;
  candidate.tmdb_id = 42;
  candidate.title = "Harbor Lights";
  candidate.media_type = "movie";
  a.handle_event(AppEvent::TmdbResults{std::vector{candidate}, "Harbor Lights", a.identify->opening()});
  a.update(app::Msg(app::identify_msg::ConfirmAt{0}));
  ASSERT_TRUE(a.identify && a.identify->busy);
  a.call_library(a.library.ask(app::LibraryList::artists, app::ListAsk::first, a.now));
  std::this_thread::sleep_for(300ms);  // every request reaches the server

  a.handle_event(AppEvent::Movies{std::unexpected(err("HTTP 401: token expired"))});
  ASSERT_TRUE(a.login_form);
  EXPECT_FALSE(a.session);
  EXPECT_TRUE(a.library.artists.loading());

  std::set<std::string> toasts;
  ASSERT_TRUE(tick_until(a, [&] {
    for (const auto& t : a.toasts.toasts) toasts.insert(t.text);
    return !a.admin_page.sync_form.running && a.playback.lyric_editor && !a.playback.lyric_editor->saving &&
           a.identify && !a.identify->busy && !a.library.artists.loading();
  })) << ::testing::PrintToString(toasts);
  EXPECT_TRUE(toasts.contains("cache sync complete")) << ::testing::PrintToString(toasts);
  EXPECT_TRUE(a.admin_page.sync_form.log.back().starts_with("done: ")) << a.admin_page.sync_form.log.back();
  EXPECT_TRUE(toasts.contains("word sync save failed: HTTP 401: token expired")) << ::testing::PrintToString(toasts);
  EXPECT_TRUE(toasts.contains("fix match failed: HTTP 401: token expired")) << ::testing::PrintToString(toasts);
  EXPECT_NE(a.library.artists.value(), nullptr);
}

// Each job the App starts, refused its thread, ends as its own failures end,
// with the system's text, and leaves nothing waiting for it; the next start
// of the job runs. The App starts signed out, so that the sign-in is the
// first call of its pool.
TEST_F(JobsWithServer, ARefusedStartSaysSoClearsItsStateAndTheNextStartRuns) {
  namespace am = app::admin_msg;
  const std::string system_text = std::make_error_code(std::errc::resource_unavailable_try_again).message();
  const std::string refused = "spawn failed: " + system_text;
  // Threads of the name in `refuse` are refused; every thread made is noted.
  std::mutex lock;
  std::string refuse;
  std::set<std::string> made;
  const base::ThreadCreateOverride threads([&](std::string_view name, base::ThreadBody run) {
    {
      const std::lock_guard held(lock);
      if (name == refuse)
        return std::expected<std::thread, std::error_code>(
            std::unexpect, std::make_error_code(std::errc::resource_unavailable_try_again));
      made.emplace(name);
    }
    return base::create_system_thread(name, std::move(run));
  });

  // The dialog picks a file at once.
  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  const std::string picked = (home_ / "picked.mp3").string();
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << picked << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const testkit::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  const testkit::ScopedEnv tmpdir("TMPDIR", home_.string());
  // The video site refuses every connection, so its import ends with its own error.
  struct SiteBase {
    std::string was = innertube::api_base();
    SiteBase() { innertube::set_api_base("http://127.0.0.1:1"); }
    ~SiteBase() { innertube::set_api_base(was); }
  } site;
  // The speech model cannot be fetched, so a word sync that runs ends with its own error.
  const testkit::ScopedEnv hub("ZUV_MODEL_HUB", "http://127.0.0.1:1");
  // A download without peers ends within a second and a half with its own error.
  struct Torrents {
    Torrents() {
      torrent::session::SessionOptions o;
      o.dht = torrent::dht::Settings{};  // no bootstrap nodes
      o.timings.metadata_phase = 1s;
      app::imports::set_torrent_options(o);
    }
    ~Torrents() { app::imports::set_torrent_options(std::nullopt); }
  } torrents;
  const std::string magnet = "magnet:?xt=urn:btih:" + std::string(40, 'a') + "&dn=Film.mkv";
  // No video: the probe and the encode of it fail on their own.
  const std::string clip = (home_ / "clip.mkv").string();
  std::ofstream(clip, std::ios::binary) << std::string(300'000, 'x');
  // A video of two frames, which encodes in a moment.
  const std::string video = (home_ / "video.mkv").string();
  auto made_video = testkit::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10", "-t",
                                  "0.2", "-c:v", "mpeg4", video},
                                 60s);
  ASSERT_TRUE(made_video && made_video->status == 0) << (made_video ? made_video->err : made_video.error().text());

  App a = App::new_(false, false);
  ASSERT_TRUE(a.login_form);
  a.update(app::Msg(app::LoginMsg::Server{server_->base_url()}));
  a.update(app::Msg(app::LoginMsg::Username{options_.admin_user}));
  a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
  const auto sign_in_again = [&] {
    a.handle_event(AppEvent::Movies{std::unexpected(err("HTTP 401: token expired"))});
    a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
    a.update(app::Msg(app::LoginMsg::Submit{}));
    ASSERT_TRUE(tick_until(a, [&] { return a.session.has_value(); })) << "not signed in again";
  };
  const auto last_toast = [&] { return a.toasts.toasts.empty() ? std::string() : a.toasts.toasts.back().text; };
  const auto submit_import = [&](std::string source, std::optional<std::string> video_id, std::string link) {
    api::ImportPreview preview;
    preview.source = std::move(source);
    preview.video_id = std::move(video_id);
    a.import_form.preview.v = preview;
    a.import_form.resolved_link = std::move(link);
    a.import_form.kind = 0;
    a.import_form.title = "Refused";
    a.import_form.rights_confirmed = true;
    a.update(app::Msg(app::AdminMsg(am::SubmitImport{})));
  };
  const auto encode = [&](const std::string& file, std::string name) {
    a.admin_page.upload_path = file;
    a.admin_page.ingest_filename = std::move(name);
    a.admin_page.upload_probe = app::CodecProbeState::NotAv1;
    a.admin_page.upload_encode = true;
    a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  };
  std::string poster;  // a picture of the library
  const auto picture = [&]() -> std::string {
    const api::ImageState* state = a.images.get(poster);
    if (state == nullptr || state->pending()) return {};
    if (state->ready()) return "shown";
    return std::get<api::ImageState::Failed>(state->v).error;
  };
  std::optional<ui::stats::UsageStats> usage;
  std::string sampler_said;  // its line on the standard error
  struct Row {
    std::string job;  // its thread's name
    std::function<void()> start;
    std::function<bool()> waiting;      // its state waits for the job
    std::function<std::string()> told;  // what it last told
    std::string failure;                // what it tells when refused
    std::function<bool()> also = [] { return true; };  // where else it tells so
  };
  const auto toast_shown = [&](const std::string& text) {
    return std::any_of(a.toasts.toasts.begin(), a.toasts.toasts.end(), [&](const auto& t) { return t.text == text; });
  };
  const Row rows[] = {
      // The pool's first thread: the sign-in is its first call.
      {"job-pool", [&] { a.update(app::Msg(app::LoginMsg::Submit{})); },
       [&] { return a.login_form && a.login_form->status.busy(); },
       [&] {
         const std::string* error = a.login_form ? a.login_form->status.error() : nullptr;
         return a.session ? std::string("signed in") : error ? *error : std::string();
       },
       refused},
      {"image-worker",
       [&] {
         ASSERT_NO_FATAL_FAILURE(sign_in_again());
         ASSERT_TRUE(tick_until(a, [&] { return a.library.movies.value() && !a.library.movies.value()->empty(); }));
         poster = api::movie_poster_path(a.library.movies.value()->front());
         a.forget_image(poster);
         a.want_image(poster);
       },
       [&] { return a.images.get(poster) && a.images.get(poster)->pending(); }, picture, refused},
      {"align-worker",
       [&] {
         ASSERT_NO_FATAL_FAILURE(sign_in_again());
         a.playback.music_queue = {{7, "A", "Voices", "Words", 4000, "music/none.ogg"}};
         a.playback.queue_index = 0;
         a.playback.word_sync_track = 7;
         a.playback.word_sync_progress = app::WordSyncProgress::queued;
         EXPECT_TRUE(a.session->submit_word_sync(7, "music/none.ogg", {{{"one", "two"}, 0}}, 4000));
       },
       [&] { return a.playback.word_sync_progress == app::WordSyncProgress::queued; },
       [&] {
         return a.playback.word_sync_progress == app::WordSyncProgress::failed ? last_toast() : std::string("running");
       },
       "word sync failed: " + refused},
      {"waveform",
       [&] {
         a.playback.music_queue = {{5, "B", "Voices", "Words", 4000, "music/none.ogg"}};
         a.playback.queue_index = 0;
         a.playback.track_peaks = app::TrackPeaksState{5, app::TrackPeaksState::Phase::loading, nullptr, {}};
         ASSERT_TRUE(a.session) << "signed out";
         a.session->spawn_track_job(5, "music/none.ogg");
       },
       [&] { return a.playback.track_peaks.phase == app::TrackPeaksState::Phase::loading; },
       [&] { return a.playback.track_peaks.error; }, refused},
      {"usage-sampler",
       [&] {
         ::testing::internal::CaptureStderr();
         usage = ui::stats::start_without_history(*a.jobs);
         const std::string said = ::testing::internal::GetCapturedStderr();
         const auto at = said.find("usage sampler:");
         sampler_said = at == std::string::npos ? std::string() : said.substr(at, said.find('\n', at) - at);
       },
       [] { return false; }, [&] { return sampler_said; }, "usage sampler: " + refused,
       [&] {
         if (!usage || !usage->live) return false;
         const std::lock_guard held(usage->live->lock);
         return usage->live->process_memory == 0 && usage->live->cpu_percent == 0;
       }},
      {"encode", [&] { encode(clip, "Refused (2020).mkv"); }, [&] { return a.uploads.encoding(); }, last_toast,
       "encode failed: " + refused},
      {"codec-probe", [&] { a.update(app::Msg(app::AdminMsg(am::UploadPath{clip}))); },
       [&] { return a.admin_page.upload_probe == app::CodecProbeState::Probing; }, last_toast,
       "video probe failed — uploads as-is: " + refused},
      {"magnet-import", [&] { submit_import("magnet", std::nullopt, "magnet:?xt=urn:btih:zz"); },
       [&] { return a.import_job.has_value(); }, last_toast, "local download failed: " + refused},
      {"video-site-import", [&] { submit_import("youtube", "clip0000001", "https://youtu.be/clip0000001"); },
       [&] { return a.import_job.has_value(); }, last_toast, "local download failed: " + refused},
      {"file-dialog", [&] { a.update(app::Msg(app::AdminMsg(am::BrowseFile{}))); }, [] { return false; },
       [&] { return a.admin_page.upload_path == picked ? picked : last_toast(); }, refused},
      {"upload",
       [&] {
         const std::string file = (home_ / "refused.bin").string();
         std::ofstream(file, std::ios::binary) << std::string(300'000, 'u');
         a.admin_page.upload_path = file;
         a.admin_page.ingest_filename = "Refused Upload (2020).mkv";
         a.admin_page.upload_encode = false;
         a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
       },
       [&] { return a.uploads.current.has_value(); }, last_toast, "upload paused: " + refused,
       [&] { return a.uploads.queue.size() == 1 && a.uploads.queue[0].error == refused; }},
      {"video-open",
       [&] {
         app::PlayRequest movie;
         movie.media_path = "movies/none/none.mkv";
         a.open_player(movie);
       },
       [&] { return a.playback.player && std::holds_alternative<app::VideoState::Opening>(a.playback.player->video.v); },
       [&] {
         const auto* failed =
             a.playback.player ? std::get_if<app::VideoState::Failed>(&a.playback.player->video.v) : nullptr;
         return failed ? failed->text : std::string();
       },
       refused},
      {"bulk-sync",
       [&] {
         a.update(app::Msg(app::AdminMsg(am::SyncYear{"1990"})));
         a.update(app::Msg(app::AdminMsg(am::StartSync{})));
       },
       [&] { return a.admin_page.sync_form.running; },
       [&] { return a.admin_page.sync_form.log.empty() ? std::string() : a.admin_page.sync_form.log.back(); },
       "sync failed: " + refused, [&] { return toast_shown("sync: " + refused); }},
      // The download's own threads: the first, and one it starts.
      {"torrent-coordinator", [&] { submit_import("magnet", std::nullopt, magnet); },
       [&] { return a.import_job.has_value(); }, last_toast,
       "local download failed: failed to spawn thread: " + system_text},
      {"torrent-dht", [&] { submit_import("magnet", std::nullopt, magnet); }, [&] { return a.import_job.has_value(); },
       last_toast, "local download failed: failed to spawn thread: " + system_text},
      // The encoder's reader of ffmpeg's error output; last, as the encode that runs goes on to its upload.
      {"media-ffmpeg-stderr", [&] { encode(video, "Drained (2020).mkv"); }, [&] { return a.uploads.encoding(); },
       last_toast, "encode failed: transcode failed: failed to spawn ffmpeg stderr drain thread: " + system_text},
  };
  // A row whose start fails says so and ends there; the next row still runs.
  const auto run_row = [&](const Row& row) {
    SCOPED_TRACE(row.job);
    {
      const std::lock_guard held(lock);
      refuse = row.job;
    }
    ASSERT_NO_FATAL_FAILURE(row.start());
    EXPECT_TRUE(tick_until(a, [&] { return !row.waiting() && row.told() == row.failure; })) << row.told();
    EXPECT_TRUE(row.also());
    {
      const std::lock_guard held(lock);
      refuse.clear();
      made.clear();
    }
    ASSERT_NO_FATAL_FAILURE(row.start());
    EXPECT_TRUE(tick_until(a, [&] { return !row.waiting() && row.told() != row.failure; })) << row.told();
    const std::lock_guard held(lock);
    EXPECT_TRUE(made.contains(row.job));
  };
  for (const Row& row : rows) run_row(row);
}

}  // namespace
}  // namespace jobs_test
