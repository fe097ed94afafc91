// The application shell without a server: UI messages, worker events and the
// frame hooks, driven as the runtime drives them, over a scripted clock.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "app/app.hpp"
#include "app/playback/video_player.hpp"
#include "app/entry.hpp"
#include "app/runtime.hpp"
#include "app/timers.hpp"
#include "app/text.hpp"
#include "base/frame_clock.hpp"
#include "media/audio/decoder.hpp"
#include "media/audio/player.hpp"
#include "testkit/env.hpp"
#include "app/tests/silent_track.hpp"
#include "testkit/wait.hpp"

namespace shell_test {

namespace {

// The instant `seconds` after the clock's origin.
base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

namespace fs = std::filesystem;
using app::App;
using app::AppEvent;
using app::Msg;
using app::ShellMsg;

// Each row is parsed and turned into a mode, with the TV flag checked apart from it. The rows fix
// the precedence: `--cpu` wins over `--gpu` in either order, and `--tui` wins over `--cpu`. Flags
// match whole and by case, so `--tvx` and `--TUI` leave the defaults, and a repeated `--tv`
// changes nothing.
TEST(Entry, FlagsAndModes) {
  struct Case {
    std::vector<std::string> args;
    app::RunMode mode;
    bool tv;
  } cases[] = {
      {{}, app::RunMode::Auto, false},
      {{"-v", "--tv"}, app::RunMode::Auto, true},
      {{"--tv", "--tv"}, app::RunMode::Auto, true},
      {{"--tvx"}, app::RunMode::Auto, false},
      {{"--gpu", "--cpu"}, app::RunMode::Cpu, false},
      {{"--cpu", "--gpu"}, app::RunMode::Cpu, false},
      {{"--gpu"}, app::RunMode::Gpu, false},
      {{"--cpu", "--tui"}, app::RunMode::Terminal, false},
      {{"--TUI"}, app::RunMode::Auto, false},
  };
  for (const auto& c : cases) {
    const auto flags = app::parse_flags(c.args);
    EXPECT_EQ(app::choose_mode(flags), c.mode);
    EXPECT_EQ(flags.tv_mode, c.tv);
  }
  // TV mode asks for a maximized window without decorations, not for a fullscreen one. Its scale
  // is 1.6 against 1.25 without the flag; both are optionals compared exactly, so the option must
  // hold the same float literal.
  auto tv = app::window_options(app::parse_flags({"--tv"}));
  EXPECT_EQ(tv.title, "zuv");
  EXPECT_EQ(*tv.scale, 1.6f);
  EXPECT_FALSE(tv.decorations);
  EXPECT_TRUE(tv.maximized);
  EXPECT_FALSE(tv.fullscreen);
  EXPECT_EQ(*app::window_options(app::parse_flags({})).scale, 1.25f);
}

// The temporary home has no saved account, so start-up has nothing to sign in with: it opens the
// form with a default server and leaves the lists unrequested.
TEST(StartUp, WithoutSavedAccountTheFormOffersTheLocalServer) {
  auto home = testkit::TempHome::create("zuvfe-shell");
  ASSERT_TRUE(home) << home.error().text();
  App a = App::new_(false, true);
  ASSERT_TRUE(a.login_form);
  EXPECT_EQ(a.login_form->server, "http://127.0.0.1:8080");
  EXPECT_TRUE(a.login_form->username.empty());
  EXPECT_FALSE(a.session);
  EXPECT_TRUE(a.library.movies.not_requested());
  EXPECT_TRUE(a.windowed);
  EXPECT_EQ(a.is_admin, app::IsAdmin::unknown);
  // 255 is the overlay's value for "nothing shown"; the Escape tests below rely on the same value.
  EXPECT_EQ(a.playback.music_overlay, 255);
  EXPECT_EQ(a.playback.word_sync_progress, app::WordSyncProgress::idle);
  EXPECT_EQ(a.admin_page.sync_year, "2026");
  // The period is a choice's index and not a number of days: index 0 becomes `days=14` in the
  // query.
  EXPECT_EQ(a.stats_page.stats_period, 0);
  EXPECT_EQ(app::stats_query(a.stats_page.stats_period, a.stats_page.stats_type), "days=14");
}

// The account and the upload queue must both be on disk before the App is built, since it picks
// them up while starting. No tick runs in this test, so no reply is taken in and the lists can be
// checked while they still load.
TEST(StartUp, SavedSessionStartsTheFirstFetchesAndResumesTheQueue) {
  auto home = testkit::TempHome::create("zuvfe-shell");
  ASSERT_TRUE(home) << home.error().text();
  // The trailing slash of the saved server is there on purpose: the session's base URL below must
  // come out without it.
  ASSERT_TRUE(api::accounts::save_account(api::Account{"ann", "http://127.0.0.1:9/", "tok"}));
  fs::create_directories(fs::path(home->path()) / ".zuv");
  std::ofstream(fs::path(home->path()) / ".zuv" / "uploads.json")
      << R"([{"path":"/a","filename":"a.mkv","force":false,"sent":0,"total":1,"error":null,"encoded":false},
            {"path":"/b","filename":"b.mkv","force":false,"sent":0,"total":1,"error":null,"encoded":false}])";
  App a = App::new_(false, false);
  ASSERT_TRUE(a.session);
  EXPECT_EQ(a.session->base_url, "http://127.0.0.1:9");
  EXPECT_EQ(a.session->auth, "Bearer tok");
  EXPECT_FALSE(a.login_form);
  EXPECT_TRUE(a.library.continue_watching.loading());
  EXPECT_TRUE(a.library.movies.loading());
  EXPECT_TRUE(a.library.shows.loading());
  // The two queued files are announced by one toast that counts them, not by a toast for each. The
  // size is asserted first because the next line indexes the list.
  ASSERT_EQ(a.toasts.toasts.size(), 1u);
  EXPECT_EQ(a.toasts.toasts[0].text, "resuming 2 interrupted upload(s)");
}

// `update` returns true only when the run should end, so both calls here must return false. The
// counter goes up by one for each message, even for one that finds nothing to act on.
TEST(Messages, EveryMessageRaisesTheChangeCounter) {
  App a = App::default_();
  const std::uint64_t before = a.change_counter;
  EXPECT_FALSE(a.update(app::Msg(app::LoginMsg::Submit{})));  // no form: dropped, still counted
  EXPECT_FALSE(a.update(Msg(ShellMsg::ToggleTheme{})));
  EXPECT_EQ(a.change_counter, before + 2);
  EXPECT_EQ(a.theme, 1);
}

TEST(Messages, EscapeClosesTheInnermostThing) {
  // `setup` opens things on a fresh App, `stops` is the result expected from the one Escape that
  // follows, and `check` looks at what is left. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  struct Case {
    const char* name;
    void (*setup)(App&);
    bool stops;
    void (*check)(const App&);
  } cases[] = {
      {"home with nothing open ends the run", [](App&) {}, true, [](const App&) {}},
      {"music overlay only hides the overlay", [](App& a) { a.playback.music_overlay = 1; }, false,
       [](const App& a) { EXPECT_EQ(a.playback.music_overlay, 255); }},
      {"stats modal before the player",
       [](App& a) {
         a.stats_modal_open = true;
         a.playback.player = app::PlayerState{};
       },
       false,
       [](const App& a) {
         EXPECT_FALSE(a.stats_modal_open);
         EXPECT_TRUE(a.playback.player);
       }},
      {"album before artist on the music page",
       [](App& a) {
         // Both pages are open and only the album may go: the artist page under it must still be
         // there for the next Escape.
         a.page = app::page::music;
         a.music_page.album_page = app::AlbumPage{};
         a.music_page.artist_page = app::ArtistPage{};
       },
       false,
       [](const App& a) {
         EXPECT_FALSE(a.music_page.album_page);
         EXPECT_TRUE(a.music_page.artist_page);
       }},
      {"music page with nothing open goes home", [](App& a) { a.page = app::page::music; }, false,
       [](const App& a) { EXPECT_EQ(a.page, app::page::home); }},
      {"album page only on the music page",
       [](App& a) {
         // The album page is left set while another page is shown. Escape must pass over what is
         // not on screen and go home, and the album must survive that.
         a.page = app::page::stats;
         a.music_page.album_page = app::AlbumPage{};
       },
       false,
       [](const App& a) {
         EXPECT_TRUE(a.music_page.album_page);
         EXPECT_EQ(a.page, app::page::home);
       }},
      {"the queue panel before the album page",
       [](App& a) {
         a.page = app::page::music;
         a.playback.music_overlay = 2;
         a.music_page.album_page = app::AlbumPage{};
       },
       false,
       [](const App& a) {
         EXPECT_EQ(a.playback.music_overlay, 255);
         EXPECT_TRUE(a.music_page.album_page);
       }},
      {"movie detail only on the movies page",
       [](App& a) {
         a.page = app::page::stats;
         // As with the album above, a detail that belongs to a page not shown is neither closed
         // nor in the way of going home.
         a.movies_page.movie_detail = app::MovieDetail{};
       },
       false,
       [](const App& a) {
         EXPECT_TRUE(a.movies_page.movie_detail);
         EXPECT_EQ(a.page, app::page::home);
       }},
      {"identify before the movie detail",
       [](App& a) {
         a.page = app::page::movies;
         a.movies_page.movie_detail = app::MovieDetail{};
         a.identify = app::IdentifyDialog{};
       },
       false,
       [](const App& a) {
         EXPECT_FALSE(a.identify);
         EXPECT_TRUE(a.movies_page.movie_detail);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App for each row keeps one row's open things from reaching the next.
    App a = App::default_();
    c.setup(a);
    EXPECT_EQ(a.update(Msg(ShellMsg::Escape{})), c.stops);
    c.check(a);
  }
  // A second Escape closes the player once the modal is gone.
  App a = App::default_();
  a.stats_modal_open = true;
  a.playback.player = app::PlayerState{};
  // Two messages are needed: the first takes only the stats modal, as the table's row shows, and
  // the second then reaches the player.
  a.update(Msg(ShellMsg::Escape{}));
  a.update(Msg(ShellMsg::Escape{}));
  EXPECT_FALSE(a.playback.player);
}

// With everything open at once, each Escape closes one thing, in a fixed order that depends on
// the page shown, down to the home page, where the next one ends the run.
TEST(Messages, EscapeClosesOneThingAtATimeInItsOrder) {
  // A name and a probe that tells whether the thing is open. The loop below compares the probes
  // before and after a press to find out what that press closed.
  struct Thing {
    const char* name;
    bool (*open)(const App&);
  };
  const Thing things[] = {
      {"stats", [](const App& a) { return a.stats_modal_open; }},
      {"player", [](const App& a) { return a.playback.player.has_value(); }},
      {"person", [](const App& a) { return a.person_page.has_value(); }},
      {"identify", [](const App& a) { return a.identify.has_value(); }},
      {"movie", [](const App& a) { return a.movies_page.movie_detail.has_value(); }},
      {"show", [](const App& a) { return a.shows_page.show_page.has_value(); }},
      {"panel", [](const App& a) { return a.playback.music_overlay != 255; }},
      {"album", [](const App& a) { return a.music_page.album_page.has_value(); }},
      {"artist", [](const App& a) { return a.music_page.artist_page.has_value(); }},
      {"page", [](const App& a) { return a.page != app::page::home; }},
  };
  // The lists differ because details count only on their own page. On the movies page the movie
  // detail goes before the panel, on the music page the panel goes before the album and the
  // artist. Things set for other pages stay open to the end and so never appear in the list, and
  // the home page has no "page" step.
  const struct {
    app::Page page;
    const char* closes;  // what each Escape closes, then "end" for the one that ends the run
  } cases[] = {
      {app::page::movies, "stats player person identify movie panel page end"},
      {app::page::shows, "stats player person identify show panel page end"},
      {app::page::music, "stats player person identify panel album artist page end"},
      {app::page::stats, "stats player person identify panel page end"},
      {app::page::home, "stats player person identify panel end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closes);
    App a = App::default_();
    // Everything is opened for every page, including what the page does not show, so that a detail
    // closed on the wrong page would turn up in the result.
    a.page = c.page;
    a.stats_modal_open = true;
    a.playback.player = app::PlayerState{};
    a.person_page = app::PersonPage{};
    a.identify = app::IdentifyDialog{};
    a.movies_page.movie_detail = app::MovieDetail{};
    a.shows_page.show_page = app::ShowPage{};
    a.playback.music_overlay = 2;
    a.music_page.album_page = app::AlbumPage{};
    a.music_page.artist_page = app::ArtistPage{};
    std::string closed;
    // The longest list, that of the music page, takes nine presses. The bound of twelve ends the
    // loop even if no Escape ever ended the run, and the comparison then fails for want of "end".
    for (int press = 0; press < 12; ++press) {
      std::vector<bool> before;
      // The state must be read before the press, as the update changes the App in place.
      for (const auto& t : things) before.push_back(t.open(a));
      const bool ends = a.update(Msg(ShellMsg::Escape{}));
      std::string step;
      // Names are joined with "+" when one press closes more than one thing: closing the stats and
      // the player together would give "stats+player", which matches no expected list. A later
      // press that closes nothing leaves a stray space, which fails as well.
      for (std::size_t i = 0; i < std::size(things); ++i)
        if (before[i] && !things[i].open(a)) step += std::string(step.empty() ? "" : "+") + things[i].name;
      if (ends) step += step.empty() ? "end" : "+end";
      closed += (closed.empty() ? "" : " ") + step;
      if (ends) break;
    }
    EXPECT_EQ(closed, c.closes);
  }
}

// Nine requests are sent and eight are kept; the ninth is dropped without a sign in the result.
// Close is answered by ending the run and takes no place in the queue.
TEST(Messages, WindowActionsQueueAtMostEightAndCloseEndsTheRun) {
  App a = App::default_();
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(a.update(Msg(ShellMsg::Window{app::WindowAction::Minimize})));
  EXPECT_EQ(a.window_actions.size(), 8u);
  EXPECT_TRUE(a.update(Msg(ShellMsg::Window{app::WindowAction::Close})));
  EXPECT_EQ(a.window_actions.size(), 8u);
  // Taking the requests empties the queue and adds the keep-awake state as the last entry, so a
  // full queue gives 8 + 1 = 9.
  auto taken = a.window_requests();
  ASSERT_EQ(taken.size(), 9u);  // the eight actions and the keep-awake request
  EXPECT_EQ(taken[0].kind, gfx::input::WindowRequest::Minimize);
  EXPECT_EQ(taken.back(), gfx::input::WindowRequest::keep_awake(false));
  EXPECT_TRUE(a.window_actions.empty());
  EXPECT_TRUE(a.update(Msg(ShellMsg::Quit{})));
}

// The admin page opens only when the rights are known to be there: both the starting state and
// `unknown` leave the page where it was. The other pages open without a session.
TEST(Messages, NavigationWithoutSessionOrRights) {
  App a = App::default_();
  a.update(Msg(ShellMsg::Navigate{app::page::admin}));
  EXPECT_EQ(a.page, app::page::home);
  a.is_admin = app::IsAdmin::unknown;
  a.update(Msg(ShellMsg::Navigate{app::page::admin}));
  EXPECT_EQ(a.page, app::page::home);
  a.update(Msg(ShellMsg::Navigate{app::page::movies}));
  EXPECT_EQ(a.page, app::page::movies);
  EXPECT_TRUE(a.library.movies.not_requested());  // no session: the page changes, nothing is fetched
  a.update(Msg(ShellMsg::OpenSearch{}));
  EXPECT_EQ(a.page, app::page::search);
  // With the rights set by hand the same message goes through, which shows that the refusals above
  // came from the rights and not from the absent session.
  a.is_admin = app::IsAdmin::yes;
  a.update(Msg(ShellMsg::Navigate{app::page::admin}));
  EXPECT_EQ(a.page, app::page::admin);
}

// Makes the error that the events below wrap in `std::unexpected`, to play the part of a failed
// call.
base::Error err(std::string s) { return base::Error(std::move(s)); }

// Events go straight to the handler, with no queue and no tick between. Successes, failures and
// progress reports are mixed, and each must raise the counter by exactly one, also where it finds
// nothing open that it could change.
TEST(Events, EveryEventReachesItsHandlerAndCounts) {
  App a = App::default_();
  std::vector<AppEvent> events;
  events.emplace_back(AppEvent::Artists{std::vector<api::ArtistEntry>{}});
  events.emplace_back(AppEvent::Me{api::MeResponse{"ann", false}});
  events.emplace_back(AppEvent::UploadProgress{"a.mkv", 1, 2});
  events.emplace_back(AppEvent::MediaControl{0, 1'000'000'000});
  events.emplace_back(AppEvent::Image{"movies/x/poster.avif", std::unexpected(err("image queue full"))});
  events.emplace_back(AppEvent::TranscodeProgress{"/a", std::nullopt, 1, 1.0});
  events.emplace_back(AppEvent::Stats{std::unexpected(err("HTTP 500"))});
  const auto before = a.change_counter;
  for (auto& e : events) a.handle_event(std::move(e));
  EXPECT_EQ(a.change_counter, before + events.size());
  EXPECT_TRUE(a.library.artists.value());
  EXPECT_EQ(a.is_admin, app::IsAdmin::no);
  EXPECT_EQ(*a.stats_page.stats.error(), "HTTP 500");
  // A 401 on a variant that is not watched is an ordinary failure.
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{"x", "http://h", "t"}));
  a.handle_event(AppEvent::Me{std::unexpected(err("HTTP 401: gone"))});
  EXPECT_TRUE(a.session);
  EXPECT_EQ(a.is_admin, app::IsAdmin::unknown);
}


// The list goes from loading to a value and from the value to an error, each reply replacing what
// was there. The rights work the same way: a failed reply forgets an earlier `yes` and does not
// keep it.
TEST(Events, ListsReplaceTheirStateWhateverItWas) {
  App a = App::default_();
  a.library.movies.set_loading();
  a.handle_event(AppEvent::Movies{std::vector<api::MovieEntry>{api::MovieEntry{}}});
  ASSERT_TRUE(a.library.movies.value());
  EXPECT_EQ(a.library.movies.value()->size(), 1u);
  a.handle_event(AppEvent::Movies{std::unexpected(err("HTTP 500: boom"))});
  EXPECT_EQ(*a.library.movies.error(), "HTTP 500: boom");
  a.handle_event(AppEvent::Me{api::MeResponse{"ann", true}});
  EXPECT_EQ(a.is_admin, app::IsAdmin::yes);
  a.handle_event(AppEvent::Me{std::unexpected(err("HTTP 500"))});
  EXPECT_EQ(a.is_admin, app::IsAdmin::unknown);
}

TEST(Events, ExpiredSignInBringsBackTheForm) {
  auto home = testkit::TempHome::create("zuvfe-shell");
  ASSERT_TRUE(home) << home.error().text();
  ASSERT_TRUE(api::accounts::save_account(api::Account{"ann", "http://127.0.0.1:9", "tok"}));
  // The rows probe where the match on the text ends: "HTTP 401" counts with or without a message
  // after it, "HTTP 40" is one character short of it, and a 403 is an ordinary failure.
  struct Case {
    const char* text;
    bool expires;
  } cases[] = {
      {"HTTP 401: invalid token", true},
      {"HTTP 401", true},
      {"HTTP 40", false},
      {"HTTP 403: forbidden", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Saved again for each row, because a row that expires takes the active account out of the
    // store and the next App would start without a session.
    ASSERT_TRUE(api::accounts::save_account(api::Account{"ann", "http://127.0.0.1:9", "tok"}));
    App a = App::new_(false, false);
    ASSERT_TRUE(a.session);
    // Movies, shows and the continue-watching list are already loading from the start. These two
    // are added to show the difference: albums are failed together with those three, while artists
    // are left alone.
    a.library.albums.set_loading();
    a.library.artists.set_loading();
    // The event carries no stamp of an earlier sign-in, so it counts against the present one.
    a.handle_event(AppEvent::Movies{std::unexpected(err(c.text))});
    // An ordinary failure keeps the session and lands in the list with its own text, whereas an
    // expiry replaces that text with "session expired".
    if (!c.expires) {
      EXPECT_TRUE(a.session);
      // `error()` gives null when the list has not failed. The fallback text turns that into a
      // readable mismatch instead of a null dereference.
      const std::string* error = a.library.movies.error();
      EXPECT_EQ(error ? *error : "not failed", c.text);
      continue;
    }
    // In the same step: the form with the account's names, the token gone from the store.
    EXPECT_FALSE(a.session);
    ASSERT_TRUE(a.login_form);
    EXPECT_EQ(a.login_form->username, "ann");
    EXPECT_EQ(a.login_form->server, "http://127.0.0.1:9");
    EXPECT_TRUE(a.login_form->password.empty());
    const std::string* said = a.login_form->status.error();
    EXPECT_EQ(said ? *said : "no error", "session expired — sign in again");
    EXPECT_FALSE(api::accounts::active_account());
    for (const std::string* e : {a.library.movies.error(), a.library.shows.error(), a.library.continue_watching.error(), a.library.albums.error()})
      EXPECT_EQ(e ? *e : "", "session expired");
    EXPECT_TRUE(a.library.artists.loading()) << "the artists wait for their own reply";
    // A second 401 while the form shows changes nothing.
    a.login_form->username = "typed";
    a.handle_event(AppEvent::Shows{std::unexpected(err("HTTP 401: again"))});
    EXPECT_EQ(a.login_form->username, "typed");
  }
  // With no account store the form comes back empty.
  ::setenv("HOME", "/nonexistent-zuvfe-home", 1);
  // There is no account to load under this home, so the session is begun by hand on a default App.
  // The expiry must still bring up a form, only without a name or server to fill in.
  App a = App::default_();
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{"x", "http://h", "t"}));
  a.handle_event(AppEvent::ContinueWatching{std::unexpected(err("HTTP 401: gone"))});
  ASSERT_TRUE(a.login_form);
  EXPECT_TRUE(a.login_form->username.empty());
  EXPECT_TRUE(a.login_form->server.empty());
}

// A reply of a call the expired sign-in made may come after the person has
// signed in again: its 401 is that old token's, and the new sign-in stays.
TEST(Events, ALate401OfAnEarlierSignInLeavesTheNewOneSignedIn) {
  auto home = testkit::TempHome::create("zuvfe-shell");
  ASSERT_TRUE(home) << home.error().text();
  ASSERT_TRUE(api::accounts::save_account(api::Account{"ann", "http://127.0.0.1:9", "old"}));
  App a = App::new_(false, false);
  ASSERT_TRUE(a.session);
  // The serial is what tells one sign-in from another. It is kept now, because the session object
  // is gone after the expiry.
  const std::uint64_t first = a.session->serial;
  // Stamps an event as the reply to a call made under the sign-in with serial `from`, so that the
  // handler can compare it with the session of the moment.
  auto expired = [&](AppEvent e, std::uint64_t from) {
    return app::Answer(*a.jobs, app::not_a_request(), from).stamp(std::move(e));
  };
  // The first sign-in is still the current one, so its own 401 ends it. This sets up the state in
  // which the late replies arrive.
  a.handle_event(expired(AppEvent::Movies{std::unexpected(err("HTTP 401: invalid token"))}, first));
  ASSERT_TRUE(a.login_form);
  const api::Account again{"ann", "http://127.0.0.1:9", "new"};
  // The new account goes into the store before the sign-in is reported, since the loop below reads
  // the stored token to see that a late 401 has not removed it.
  ASSERT_TRUE(api::accounts::save_account(again));
  a.handle_event(AppEvent::LoginDone{again});
  ASSERT_TRUE(a.session);
  ASSERT_FALSE(a.login_form);
  // Account name and server are the same for both sign-ins, so without different serials nothing
  // would set the late replies apart.
  ASSERT_NE(a.session->serial, first);
  // Puts the list in a known state: a late reply that was taken in would turn loading into an
  // error.
  a.library.movies.set_loading();
  // Each of the results that watch for an expiry, as the first sign-in's calls bring them back.
  std::vector<AppEvent> late;
  late.push_back(expired(AppEvent::Movies{std::unexpected(err("HTTP 401: invalid token"))}, first));
  late.push_back(expired(AppEvent::Stats{std::unexpected(err("HTTP 401: invalid token"))}, first));
  late.push_back(expired(AppEvent::EpisodesRefreshed{std::unexpected(err("HTTP 401")), 4}, first));
  for (auto& e : late) {
    a.handle_event(std::move(e));
    EXPECT_TRUE(a.session);
    EXPECT_FALSE(a.login_form);
    const auto stored = api::accounts::active_account();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->jwt_token, "new");
    EXPECT_TRUE(a.library.movies.loading()) << "the new sign-in's own list is on its way";
  }
  // The new sign-in's own 401 still ends it.
  a.handle_event(expired(AppEvent::Movies{std::unexpected(err("HTTP 401: invalid token"))}, a.session->serial));
  EXPECT_FALSE(a.session);
  EXPECT_TRUE(a.login_form);
}

// Nine kinds of result are marked true and five false. The temporary home keeps the account store
// that an expiry touches away from the real one.
TEST(Events, OnlyTheNineWatchedResultsEndTheSessionOn401) {
  auto home = testkit::TempHome::create("zuvfe-shell");
  ASSERT_TRUE(home) << home.error().text();
  // Each case makes its event in place: moving the events through a table made g++ 12 warn at -O2.
  using Make = AppEvent (*)();
  std::vector<std::pair<Make, bool>> cases;
  cases.emplace_back([] { return AppEvent{AppEvent::Movies{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::Shows{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::Albums{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::Artists{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::Stats{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::ContinueWatching{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::ForYou{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::DiscoverTitle{std::unexpected(err("HTTP 401: gone"))}}; }, true);
  cases.emplace_back([] { return AppEvent{AppEvent::EpisodesRefreshed{std::unexpected(err("HTTP 401: gone")), 7}}; }, true);
  // Differs from the row above only in the kind of event: the refresh of a show's episodes is
  // watched, the plain episode list is not.
  cases.emplace_back([] { return AppEvent{AppEvent::Episodes{std::unexpected(err("HTTP 401: gone")), 7}}; }, false);
  cases.emplace_back([] { return AppEvent{AppEvent::Album{std::unexpected(err("HTTP 401: gone")), 3}}; }, false);
  cases.emplace_back([] { return AppEvent{AppEvent::LibrarySearch{std::unexpected(err("HTTP 401: gone")), ""}}; }, false);
  cases.emplace_back([] { return AppEvent{AppEvent::AdminUsers{std::unexpected(err("HTTP 401: gone"))}}; }, false);
  cases.emplace_back([] { return AppEvent{AppEvent::TrackOpened{std::unexpected(err("HTTP 401: gone")), 0}}; }, false);
  for (const auto& [make, expires] : cases) {
    // Made before the trace line, which reads the variant's index from it to name the failing
    // kind; the event is moved away afterwards.
    AppEvent event = make();
    SCOPED_TRACE(event.value.index());
    App a = App::default_();
    a.begin_session(app::Session::for_account(*a.jobs, api::Account{"x", "http://h", "t"}));
    a.handle_event(std::move(event));
    // Session and form must change together: one of them alone would leave the person signed out
    // without a form, or signed in with one.
    EXPECT_EQ(!a.session, expires);
    EXPECT_EQ(a.login_form.has_value(), expires);
  }
}

// Posting only queues the events; the tick hands them over. Both write the same list, so the text
// that remains tells the order. The counter rises by exactly two, which also shows that a tick
// with nothing else to do adds nothing of its own.
TEST(FrameHooks, EventsAreDrainedInOrderByTheTick) {
  App a = App::default_();
  const app::Answer unasked(*a.jobs, app::not_a_request(), 0);
  unasked.post(AppEvent::Movies{std::unexpected(err("first"))});
  unasked.post(AppEvent::Movies{std::unexpected(err("second"))});
  const auto before = a.change_counter;
  EXPECT_FALSE(a.tick(at(0.5)));
  EXPECT_EQ(*a.library.movies.error(), "second");
  EXPECT_EQ(a.change_counter, before + 2);
  EXPECT_EQ(a.now, at(0.5));
}

// The search fires once 0.2 s have passed since the last edit: an edit at 1.0 is still waiting at
// 1.19 and fires at 1.2. A query of blanks also fires, in that it is disarmed and counted as a
// change, but it starts no search.
TEST(FrameHooks, SearchDebounceOverAScriptedClock) {
  struct Case {
    const char* query;
    double edited, tick;
    bool fires;
    bool loading;
  } cases[] = {
      {"star", 1.0, 1.19, false, false},
      {"star", 1.0, 1.2, true, true},
      {"   ", 1.0, 1.5, true, false},
  };
  for (const auto& c : cases) {
    App a = App::default_();
    // The three fields are set by hand so that the time of the edit comes from the script and not
    // from an earlier tick.
    a.search_page.search_query = c.query;
    a.search_page.search_armed = true;
    a.search_page.search_edited_at = at(c.edited);
    const auto before = a.change_counter;
    a.tick(at(c.tick));
    EXPECT_EQ(a.search_page.search_armed, !c.fires) << c.query << " at " << c.tick;
    EXPECT_EQ(a.search_page.search_results.loading(), c.loading);
    EXPECT_EQ(a.change_counter > before, c.fires);
  }
}

TEST(FrameHooks, ToastsExpireFiveSecondsAfterTheFirstTickAndPaceRedraws) {
  App a = App::default_();
  a.push_toast(app::ToastKind::Info, "hello");
  // The steps run on one App and build on each other. Redraws are 1/15 s apart, about 0.067 s:
  // 1.03 is too soon after 1.0, while 1.1 is late enough and becomes the start of the next period.
  // At 6.0 only 0.01 s have passed since the last redraw, but the expiry forces one.
  struct Step {
    double t;
    std::size_t toasts;
    bool redraw;
    std::optional<double> wake;
  } steps[] = {
      {1.0, 1, true, 1.0 + 1.0 / 15},   // first tick stamps the expiry at 6.0
      {1.03, 1, false, 1.0 + 1.0 / 15}, // within 1/15 s: no redraw
      {1.1, 1, true, 1.1 + 1.0 / 15},
      {5.99, 1, true, 5.99 + 1.0 / 15},
      {6.0, 0, true, std::nullopt},     // expired: drawn away once, then nothing keeps the runtime awake
      {6.5, 0, false, std::nullopt},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.t);
    // The change counter stands in for the redraw: if it moved during the tick, a new picture is
    // due.
    const auto before = a.change_counter;
    EXPECT_FALSE(a.tick(at(s.t)));
    EXPECT_EQ(a.toasts.toasts.size(), s.toasts);
    EXPECT_EQ(a.change_counter > before, s.redraw);
    auto wake = a.next_wake();
    ASSERT_EQ(wake.has_value(), s.wake.has_value());
    if (wake) {
      EXPECT_NEAR(wake->seconds(), *s.wake, 1e-6);
    }
  }
  // A wake time in the past is raised to now.
  a.push_toast(app::ToastKind::Info, "again");
  // With the last redraw at the origin the next one would be due at 1/15 s, long before the
  // present 9 s. The result must then be 9 and not a time in the past.
  a.audio_redrawn_at = base::Instant{};
  a.now = at(9);
  EXPECT_EQ(a.next_wake(), at(9));
}

// Every call gives exactly one request here, as no window action is queued. A player that is still
// opening keeps the screen awake like one that plays; pausing, failing or closing lets it sleep.
TEST(FrameHooks, KeepAwakeFollowsThePlayer) {
  App a = App::default_();
  EXPECT_EQ(a.window_requests(), std::vector{gfx::input::WindowRequest::keep_awake(false)});
  a.playback.player = app::PlayerState{};
  EXPECT_EQ(a.window_requests(), std::vector{gfx::input::WindowRequest::keep_awake(true)}) << "opening";
  a.playback.player->video.v = app::VideoState::Playing{std::make_shared<app::VideoPlayer>(nullptr, nullptr)};
  EXPECT_EQ(a.window_requests(), std::vector{gfx::input::WindowRequest::keep_awake(true)});
  a.playback.player->playing()->paused = true;
  EXPECT_EQ(a.window_requests(), std::vector{gfx::input::WindowRequest::keep_awake(false)}) << "paused";
  a.playback.player->video.v = app::VideoState::Failed{};
  EXPECT_EQ(a.window_requests(), std::vector{gfx::input::WindowRequest::keep_awake(false)}) << "failed";
  a.playback.player.reset();
  EXPECT_EQ(a.window_requests(), std::vector{gfx::input::WindowRequest::keep_awake(false)}) << "closed";
}

// A track that opens or plays is drawn at its own pace, the karaoke view
// twice as often; without one nothing wakes the loop.
TEST(FrameHooks, APlayingTrackPacesRedrawsAndWakes) {
  // `period` is the expected time between redraws, and nullopt means that nothing should redraw or
  // wake. The last row sets the karaoke view without a track, to show that the view alone asks for
  // nothing.
  struct Case {
    const char* name;
    bool opening;
    std::uint8_t overlay;
    std::optional<float> period;
  } cases[] = {
      {"opening", true, 255, 1.0f / 15},
      {"karaoke", true, 1, 1.0f / 30},
      {"queue panel", true, 2, 1.0f / 15},
      {"no track", false, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = App::default_();
    if (c.opening) a.playback.audio.v = app::MusicAudio::Opening{};
    a.playback.music_overlay = c.overlay;
    auto before = a.change_counter;
    a.tick(at(1.0));
    EXPECT_EQ(a.change_counter > before, c.period.has_value());
    const auto wake = a.next_wake();
    ASSERT_EQ(wake.has_value(), c.period.has_value());
    if (!wake) continue;
    EXPECT_NEAR(wake->seconds(), 1.0 + *c.period, 1e-6);
    before = a.change_counter;
    // Half a period after the redraw is too early for another, so the counter must stand still.
    a.tick(at(1.0) + *c.period / 2);
    EXPECT_EQ(a.change_counter, before) << "within the period";
    // Steps a millisecond past the wake time, so that rounding cannot leave the tick just short of
    // the period.
    a.tick(*wake + 0.001);
    EXPECT_GT(a.change_counter, before);
  }
}

// A video at its end: every frame shown, the decoder gone.
class EndedVideo final : public app::FrameSource {
public:
  // No frame ever comes out of this source, so the next picture a player has is just the one a
  // test puts into it.
  media::video::RecvOutcome try_recv() override { return media::video::Disconnected{}; }
  bool settled() override { return true; }
  std::optional<std::string> take_error() override { return std::nullopt; }
  void seek(app::Duration) override {}
  void pause() override {}
  void resume() override {}
};

// A video that plays asks to be stepped again at the earliest of its next
// picture, the next whole second of its position (at least 1 ms on), the
// controls' hiding 4.05 s after the last pointer activity and the seek badge's
// end 1.55 s after the seek; a time already past is now. A paused or opening
// video asks for nothing.
TEST(FrameHooks, APlayingVideoWakesAtItsEarliestDeadline) {
  const base::Instant now = at(100);
  // Each wait follows from the rule above: position 12.3 leaves 0.7 s to second 13; 12.9999 leaves
  // 0.0001 s, raised to 0.001; activity 4.0 s ago leaves 4.05 - 4.0 = 0.05 s; a seek 1.5 s ago
  // leaves 1.55 - 1.5 = 0.05 s. Activity 60 s ago lies far past its limit and gives 0.
  struct Case {
    const char* name;
    std::optional<double> next_picture_in;  // after the position
    double position = 12.3;
    bool chrome = false;
    std::optional<double> activity_ago, seek_ago;
    bool paused = false, opening = false;
    std::optional<double> wake_in;
  } cases[] = {
      {"the next picture", 0.04, 12.3, false, {}, {}, false, false, 0.04},
      {"the next whole second", {}, 12.3, false, {}, {}, false, false, 0.7},
      {"a second just ahead: 1 ms", {}, 12.9999, false, {}, {}, false, false, 0.001},
      {"the controls hide", {}, 12.3, true, 4.0, {}, false, false, 0.05},
      {"hidden controls wait for nothing", {}, 12.3, false, 4.0, {}, false, false, 0.7},
      {"the seek badge goes", {}, 12.3, false, {}, 1.5, false, false, 0.05},
      {"overdue: now", {}, 12.3, true, 60.0, {}, false, false, 0.0},
      {"paused", 0.04, 12.3, true, 4.0, 1.5, true, false, std::nullopt},
      {"opening", {}, 12.3, true, 4.0, 1.5, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = App::default_();
    // Sets the App's present time. It runs before the player exists, so the tick cannot step the
    // ended video and change the state under test.
    a.tick(now);
    a.playback.player = app::PlayerState{};
    auto& p = *a.playback.player;
    if (!c.opening) {
      // The player's clock is a function that returns the same instant each time. As
      // `clock_started` is set to that same value, no time has passed and the position stays at
      // `base_position`.
      auto vp = std::make_shared<app::VideoPlayer>(std::make_unique<EndedVideo>(), nullptr,
                                                   [] { return std::uint64_t{5'000'000'000}; });
      vp->holding = false;
      vp->base_position = app::Duration::from_secs_f64(c.position);
      vp->clock_started = 5'000'000'000;
      if (c.next_picture_in) {
        media::video::VideoFrame next;
        // The frame's time is absolute in the video: a picture due in 0.04 s at position 12.3
        // carries 12.34.
        next.pts = app::Duration::from_secs_f64(c.position + *c.next_picture_in);
        vp->pending_frame = std::move(next);
      }
      vp->paused = c.paused;
      p.video.v = app::VideoState::Playing{vp};
    }
    p.chrome_visible = c.chrome;
    if (c.activity_ago) p.last_activity_at = now - *c.activity_ago;
    if (c.seek_ago) {
      p.seek_indicator_ms = 5000;
      p.seek_indicator_at = now - *c.seek_ago;
    }
    const auto wake = a.next_wake();
    ASSERT_EQ(wake.has_value(), c.wake_in.has_value());
    if (wake) {
      // The tolerance takes up the rounding of positions and times that pass through several
      // conversions.
      EXPECT_NEAR(*wake - now, *c.wake_in, 1e-5);
    }
  }
}

// A track of 50 ms of silence played to its end on the dummy sound driver.
std::shared_ptr<media::audio::AudioPlayer> finished_track(const fs::path& dir) {
  auto shared = app_tests::started_silence(dir, 48000, 48000 / 20);
  if (!shared) return nullptr;
  EXPECT_TRUE(testkit::wait_until([&] { return shared->is_finished(); }, std::chrono::seconds(20)));
  return shared;
}

// Steps due in the same frame run in the tick's order: the player's before the
// music's, so the next episode takes its number before the music's next track
// (or its stop) does.
TEST(FrameHooks, StepsDueInTheSameFrameRunInTheirOrder) {
  // The home directory also holds the sound file made for the track, and the driver setting below
  // must be in place before the first track starts.
  auto home = testkit::TempHome::create("zuvfe-shell");
  ASSERT_TRUE(home) << home.error().text();
  const testkit::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  api::EpisodeEntry first, second;
  first.id = 31, second.id = 32;
  first.show_id = second.show_id = 4;
  first.season = second.season = 1;
  first.episode = 1, second.episode = 2;
  first.video_file = "e1.mkv", second.video_file = "e2.mkv";
  struct Case {
    const char* name;
    std::size_t tracks;  // in the queue, the first one at its end
  } cases[] = {{"the next track", 2}, {"the end of the queue", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = App::default_();
    // Opens the first episode with both in its list, so that there is a next one to go to. The
    // lines after it replace the opening video with one that is already at its end.
    a.play_episode(first, 0, {first, second});
    a.playback.player->video.v =
        app::VideoState::Playing{std::make_shared<app::VideoPlayer>(std::make_unique<EndedVideo>(), nullptr)};
    for (std::size_t i = 0; i < c.tracks; ++i)
      a.playback.music_queue.push_back(
          app::QueueEntry{static_cast<api::RecordId>(70 + i), "Track", "", "", {}, "m.ogg"});
    // Points at the finished track. With two tracks the tick moves on to the next, with one it
    // stops the music.
    a.playback.queue_index = 0;
    auto track = finished_track(home->path());
    ASSERT_TRUE(track);
    a.playback.audio.v = app::MusicAudio::Playing{track};
    // Player and music draw their numbers from this one counter. It is read after `play_episode`
    // has taken its own, so the tick's first taker gets `before + 1` and the second `before + 2`;
    // in the other order the two checks below would fail.
    const std::uint64_t before = a.playback.next_epoch;
    a.tick(at(1));
    ASSERT_TRUE(a.playback.player);
    EXPECT_EQ(a.playback.player->media_id, 32u) << "the next episode opened";
    EXPECT_EQ(a.playback.player->epoch, before + 1);
    EXPECT_EQ(a.playback.now_playing_stamp, before + 2);
  }
}

// Signed out too, the lists show that they load again; the albums only when
// they were asked for before.
TEST(FrameHooks, LibraryReloadArmedByAnUpload) {
  for (const bool albums_asked : {false, true}) {
    SCOPED_TRACE(albums_asked ? "albums asked for" : "albums never asked for");
    App a = App::default_();
    // One default entry is enough to bring the albums into the loaded state, which counts as
    // having been asked for.
    if (albums_asked) a.library.albums.set(std::vector<api::AlbumEntry>(1));
    a.library_reload_armed = true;
    a.library_reload_at = at(8.0);
    // A tenth of a second early nothing may happen; the reload runs at the very instant it is set
    // for, and disarms itself.
    a.tick(at(7.9));
    EXPECT_TRUE(a.library_reload_armed);
    a.tick(at(8.0));
    EXPECT_FALSE(a.library_reload_armed);
    EXPECT_TRUE(a.library.movies.loading());
    EXPECT_TRUE(a.library.shows.loading());
    EXPECT_EQ(a.library.albums.loading(), albums_asked);
    EXPECT_EQ(a.library.albums.not_requested(), !albums_asked);
  }
}

// A program left running for weeks: with the frame clock's origin 40 days
// back, each timer still fires at its delay, to the frame, in frames 60 a
// second apart. The delay counts from the frame after the arming.
TEST(FrameClock, TimersFireOnTimeFortyDaysAfterTheOrigin) {
  auto home = testkit::TempHome::create("zuvfe-shell");
  ASSERT_TRUE(home) << home.error().text();
  const base::FrameClock clock(std::chrono::steady_clock::now() - std::chrono::days(40));
  constexpr double frame = 1.0 / 60;
  // `arm` starts the timer on a settled screen and `fired` is asked after each frame whether it
  // has run out. The fade-in has no flag of its own, so it is judged by the drawn text.
  struct Case {
    const char* name;
    double delay;
    void (*arm)(App&);
    bool (*fired)(const app::AppRuntime&);
  } cases[] = {
      {"search debounce", app::timers::search_debounce_s,
       [](App& a) { a.update(Msg(app::SearchMsg(app::search_msg::Query{"star"}))); },
       [](const app::AppRuntime& rt) { return !rt.app.search_page.search_armed; }},
      {"toast expiry", 5.0, [](App& a) { a.push_toast(app::ToastKind::Info, "saved"); },
       [](const app::AppRuntime& rt) { return rt.app.toasts.toasts.empty(); }},
      {"library reload after an upload", app::timers::library_reload_after_s,
       [](App& a) {
         // The upload is made the current one first, so that the event reports the end of a file
         // that was under way.
         a.uploads.current = "clip.mkv";
         a.handle_event(AppEvent::UploadDone{"clip.mkv", base::Result<void>{}});
       },
       [](const app::AppRuntime& rt) { return !rt.app.library_reload_armed; }},
      {"a toast's fade-in", 0.2, [](App& a) { a.push_toast(app::ToastKind::Info, "saved"); },
       [](const app::AppRuntime& rt) {  // its text drawn opaque
         for (const auto& n : rt.scene->nodes)
           if (const auto* text = std::get_if<gfx::scene::node::Text>(&n.as_variant()); text && text->text == "saved")
             return text->color.a == 1.0f;
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::AppRuntime rt(App::default_());
    base::Instant t = clock.now();
    // 40 days are 3,456,000 s. A 32-bit float steps by 0.25 s at that size, so a time narrowed to
    // one anywhere on the way could not tell frames of 1/60 s apart, and the timers would miss
    // their frame.
    ASSERT_GE(t.seconds(), 40.0 * 24 * 3600);
    auto step = [&] {
      gfx::input::FrameInput in;
      in.size = {100, 30};
      in.time = t;
      rt.frame(in);
    };
    for (int i = 0; i < 60; ++i, t += frame) step();  // the first screen settles
    c.arm(rt.app);
    // This is the time of the first frame after the arming, the one from which the delay counts. A
    // timer that fired on that very frame would give 0.
    const base::Instant armed = t;
    std::optional<double> after;
    // Ten seconds of frames are twice the longest delay of 5 s, so a timer that never fires ends
    // the loop and is reported below.
    for (int i = 0; i < 60 * 10 && !after; ++i, t += frame) {
      step();
      if (c.fired(rt)) after = t - armed;
    }
    ASSERT_TRUE(after) << "never fired";
    // A timer is noticed only at a frame, and the time is a sum of many steps of 1/60 s. A delay
    // of 5 s falls on frame 300, but rounding may push it to the next one, so one frame of slack
    // is allowed.
    EXPECT_NEAR(*after, c.delay, frame + 1e-6);
  }
}

// An idle page is stepped four times a second with no input. The step at
// which a toast's five seconds run out takes it away, and its fade-out runs
// in the frames at 60 a second that this change brings (the frames present
// something new): within a second of them the page is drawn without it.
TEST(FrameClock, AnExpiredToastLeavesAnIdlePage) {
  app::AppRuntime rt(App::default_());
  base::Instant t = at(1.0);
  // Not a mere question: each call runs a whole frame at time `t`, tick included, and then looks
  // for the toast's text in the scene. The number of calls and their times are therefore part of
  // the test.
  auto shown = [&] {
    gfx::input::FrameInput in;
    in.size = {100, 30};
    in.time = t;
    const auto scene = rt.frame(in);
    for (const auto& n : scene->nodes)
      if (const auto* text = std::get_if<gfx::scene::node::Text>(&n.as_variant()); text && text->text == "saved")
        return true;
    return false;
  };
  (void)shown();
  rt.app.push_toast(app::ToastKind::Info, "saved");
  const base::Instant first = t;  // the first tick stamps its expiry
  EXPECT_TRUE(shown());
  // Quarter seconds are exact in binary, so the loop stops with `t` at exactly 6.0, five seconds
  // after the stamp at 1.0. The call after the loop is then the step that expires the toast.
  for (t = first + 0.25; t < first + 5.0; t += 0.25) EXPECT_TRUE(shown()) << (t - first) << " s on";
  (void)shown();
  // The toast has left the App's list at this point, but the scene may still draw it while it
  // fades, which is why the frames below go on looking.
  EXPECT_TRUE(rt.app.toasts.toasts.empty()) << (t - first) << " s on";
  int frames = 0;
  // Stops at the first frame without the text. Reaching 60 means that it was still drawn after a
  // full second, and the check below fails.
  for (; frames < 60; ++frames) {
    t += 1.0 / 60;
    if (!shown()) break;
  }
  EXPECT_LT(frames, 60) << "still drawn a second after it expired";
}

}  // namespace
}  // namespace shell_test
