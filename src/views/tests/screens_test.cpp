// Whole frames of the application through the UI runtime in terminal cells:
// what a person sees on the sign-in page and the first page, and what typing
// into the form does.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/playback/lyrics_panel.hpp"
#include "app/pages/music/views.hpp"
#include "app/playback/music_views.hpp"
#include "app/playback/video_player.hpp"
#include "app/runtime.hpp"
#include "app/screens.hpp"
#include "app/tests/silent_track.hpp"
#include "gfx/cells.hpp"
#include "gfx/tui/grid.hpp"
#include "testkit/env.hpp"
#include "ui/layout/text.hpp"
#include "views/tests/tree.hpp"

namespace screens_test {

namespace {

// The instant `seconds` after the clock's origin.
base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

using app::App;
using gfx::input::InputEvent;

class Screens : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

  std::string frame(app::AppRuntime& rt, std::vector<InputEvent> events = {}) {
    return frame_at(rt, 110, 36, std::move(events));
  }
  std::string frame_at(app::AppRuntime& rt, int cols, int rows, std::vector<InputEvent> events = {}) {
    gfx::input::FrameInput in;
    in.size = {static_cast<float>(cols), static_cast<float>(rows)};
    in.time = (t_ += 0.05f);
    in.events = std::move(events);
    auto scene = rt.frame(in);
    if (!scene) return "<stopped>";
    last_requests_ = in.requests;
    return gfx::cells::to_text(gfx::tui::render_cells(*scene, cols, rows), cols);
  }

  static std::vector<InputEvent> typed(std::string_view s) {
    std::vector<InputEvent> out;
    for (char c : s) out.emplace_back(InputEvent::Char{{}, static_cast<char32_t>(c)});
    return out;
  }
  static InputEvent key(gfx::input::Key k, bool shift = false) {
    InputEvent::Key e;
    e.key = k;
    e.mods.shift = shift;
    return e;
  }

  // A track's audio as it plays, paused: a minute of silence on the dummy
  // sound driver, each in a folder of its own.
  app::MusicAudio paused_track() {
    if (!dir_) {
      auto d = testkit::TempDir::create("zuvfe-screens");
      EXPECT_TRUE(d) << d.error().text();
      if (!d) return {};
      dir_.emplace(std::move(*d));
    }
    const auto dir = std::filesystem::path(dir_->path()) / std::to_string(tracks_++);
    std::filesystem::create_directories(dir);
    auto player = app_tests::started_silence(dir, 8000, 8000 * 60);
    if (!player) return {};
    player->pause();
    return {app::MusicAudio::Playing{std::move(player)}};
  }

  base::Instant t_{};
  std::vector<gfx::input::WindowRequest> last_requests_;
  testkit::ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
  std::optional<testkit::TempDir> dir_;
  int tracks_ = 0;
};

TEST_F(Screens, SignInPageShowsTheCardAndTakesTheForm) {
  App a = App::default_();
  a.login_form = app::LoginForm::default_();
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  for (const char* text : {"zuv", "sign in to your media server", "server", "username", "password",
                           "http://127.0.0.1:8080", "sign in"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << " missing from\n" << screen;
  EXPECT_EQ(screen.find("Home"), std::string::npos) << "no navigation while signed out";

  // The user-name field has the focus; the password shows as stars.
  frame(rt, typed("ann"));
  frame(rt, {key(gfx::input::Key::Tab)});
  screen = frame(rt, typed("s3cret"));
  EXPECT_EQ(rt.app.login_form->username, "ann");
  EXPECT_EQ(rt.app.login_form->password, "s3cret");
  EXPECT_NE(screen.find("******"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("s3cret"), std::string::npos);

  // Back to the server field: cleared, the button is disabled and Enter still submits.
  frame(rt, {key(gfx::input::Key::Tab, true), key(gfx::input::Key::Tab, true)});
  frame(rt, {InputEvent::Char{{.ctrl = true}, U'a'}, key(gfx::input::Key::Backspace)});
  EXPECT_EQ(rt.app.login_form->server, "");
  screen = frame(rt, {key(gfx::input::Key::Enter)});
  // The worker answers at once: the sign-in was started and failed on the address.
  for (int i = 0; i < 200 && !rt.app.login_form->status.error(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    screen = frame(rt);
  }
  EXPECT_NE(screen.find("server URL is required"), std::string::npos) << screen;
}

TEST_F(Screens, SignInErrorsShowInTheCard) {
  App a = App::default_();
  a.login_form = app::LoginForm::default_();
  a.login_form->status.v = app::LoginStatus::Error{"session expired — sign in again"};
  app::AppRuntime rt(std::move(a));
  EXPECT_NE(frame(rt).find("session expired — sign in again"), std::string::npos);
  // Escape on the page ends the run.
  EXPECT_EQ(frame(rt, {key(gfx::input::Key::Escape)}), "<stopped>");
}

// Row of the screen text that holds `text`, or npos.
std::size_t row_of(const std::string& screen, std::string_view text);

TEST_F(Screens, SignInCardKeepsItsErrorAndButtonOnShortScreens) {
  struct Case {
    int rows;
    bool windowed;
    std::size_t title_row;  // npos: anywhere on screen
  };
  const Case cases[] = {
      {36, false, 7},  // room to spare: 6 rows above the card, as drawn everywhere
      {24, false, std::string::npos},  // the usual terminal
      {24, true, std::string::npos},   // a small window: its top bar takes two rows
      {30, false, std::string::npos},
  };
  for (const Case& c : cases) {
    App a = App::default_();
    a.windowed = c.windowed;
    a.login_form = app::LoginForm::default_();
    a.login_form->username = "ann";
    a.login_form->password = "wrong";
    a.login_form->status.v = app::LoginStatus::Error{"HTTP 401: wrong user name or password"};
    app::AppRuntime rt(std::move(a));
    const std::string screen = frame_at(rt, 80, c.rows);
    const auto title = row_of(screen, "zuv");
    const auto error = row_of(screen, "wrong user name or password");
    const auto button = row_of(screen, "sign in   ");
    const auto bottom = row_of(screen, "\u2570");  // the card's lower border
    ASSERT_NE(error, std::string::npos) << c.rows << " rows\n" << screen;
    ASSERT_NE(button, std::string::npos) << c.rows << " rows\n" << screen;
    ASSERT_NE(bottom, std::string::npos) << c.rows << " rows\n" << screen;
    EXPECT_LT(error, button);
    EXPECT_LT(bottom, static_cast<std::size_t>(c.rows));
    if (c.title_row != std::string::npos) {
      EXPECT_EQ(title, c.title_row) << screen;
    }
    for (const char* id : {"login-url", "login-user", "login-pass", "login-submit"}) {
      bool whole = false;
      for (const auto& n : rt.nodes)
        if (n.id == ui::element::key_id(std::string_view(id)) && n.rect.y >= 0 && n.rect.y + n.rect.h <= c.rows)
          whole = true;
      EXPECT_TRUE(whole) << id << " not whole on " << c.rows << " rows\n" << screen;
    }
  }
}

// A long error: in the window the status keeps to its one line and the card
// to its height; the terminal's narrow card wraps it, every word in order.
TEST_F(Screens, ALongSignInErrorStaysOneLineInTheWindowAndWrapsWholeInTheTerminal) {
  std::string long_error = "login failed:";
  for (int i = 1; i <= 24; ++i) long_error += " w" + std::to_string(10 + i);
  long_error += " end-of-the-message";
  for (const bool windowed : {true, false}) {
    SCOPED_TRACE(windowed ? "window" : "terminal");
    // The screen and the row of the card's lower border with `error` as the status.
    const auto drawn = [&](const std::string& error) {
      App a = App::default_();
      a.windowed = windowed;
      a.login_form = app::LoginForm::default_();
      a.login_form->username = "ann";
      a.login_form->password = "pw";
      a.login_form->status.v = app::LoginStatus::Error{error};
      app::AppRuntime rt(std::move(a));
      std::string screen = frame_at(rt, 110, 36);
      const auto bottom = row_of(screen, "\u2570");
      return std::pair{std::move(screen), bottom};
    };
    const auto [short_screen, short_bottom] = drawn("login failed: no");
    const auto [screen, bottom] = drawn(long_error);
    ASSERT_NE(short_bottom, std::string::npos) << short_screen;
    ASSERT_NE(bottom, std::string::npos) << screen;
    const auto first = row_of(screen, "login failed: w11");
    ASSERT_NE(first, std::string::npos) << screen;
    if (windowed) {
      EXPECT_EQ(bottom, short_bottom) << "the card grew:\n" << screen;
      for (int i = 1; i <= 24; ++i) {
        const auto row = row_of(screen, "w" + std::to_string(10 + i));
        EXPECT_TRUE(row == first || row == std::string::npos) << "a second line:\n" << screen;
      }
    } else {
      EXPECT_GT(bottom, short_bottom) << screen;
      std::size_t at = screen.find("login failed: w11");
      for (int i = 2; i <= 24 && at != std::string::npos; ++i) {
        at = screen.find("w" + std::to_string(10 + i), at);
        EXPECT_NE(at, std::string::npos) << "w" << 10 + i << " missing after the words before it:\n" << screen;
      }
      EXPECT_NE(screen.find("end-of-the-message", at), std::string::npos) << screen;
    }
  }
}

TEST_F(Screens, SignInPageTooShortForTheCardScrollsToTheButton) {
  App a = App::default_();
  a.login_form = app::LoginForm::default_();
  a.login_form->username = "ann";
  a.login_form->password = "pw";
  app::AppRuntime rt(std::move(a));
  std::string screen = frame_at(rt, 80, 12);
  EXPECT_EQ(row_of(screen, "sign in   "), std::string::npos) << screen;
  for (int i = 0; i < 40 && row_of(screen, "sign in   ") == std::string::npos; ++i)
    screen = frame_at(rt, 80, 12, {InputEvent::Scroll{0, {40, 6}, {0, 3}}});
  EXPECT_NE(row_of(screen, "sign in   "), std::string::npos) << "the wheel brings the button into view\n" << screen;
  EXPECT_EQ(frame_at(rt, 80, 12, {key(gfx::input::Key::Escape)}), "<stopped>") << "Escape still ends the run";
}

// Alt+Left is back, as a sideways touchpad swipe sends it: it leaves a page for Home
// but never ends the run there; Escape does.
TEST_F(Screens, AltLeftOnHomeKeepsTheRunGoing) {
  App a = App::default_();
  a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{});
  app::AppRuntime rt(std::move(a));
  InputEvent::Key alt_left;
  alt_left.key = gfx::input::Key::Left;
  alt_left.mods.alt = true;
  frame(rt);
  EXPECT_NE(frame(rt, {alt_left, alt_left}), "<stopped>");
  frame(rt, {InputEvent::Char{{.ctrl = true}, U'6'}});
  ASSERT_EQ(rt.app.page, app::page::stats);
  EXPECT_NE(frame(rt, {alt_left}), "<stopped>");
  EXPECT_EQ(rt.app.page, app::page::home) << "back from another page goes home";
  EXPECT_EQ(frame(rt, {key(gfx::input::Key::Escape)}), "<stopped>");
}

TEST_F(Screens, FirstPageShowsTheHeaderAndTheLists) {
  App a = App::default_();
  a.library.movies.set(std::vector<api::MovieEntry>{[] {
    api::MovieEntry m;
    m.id = 1;
    m.title = "Night Train";
    m.year = 2019;
    return m;
  }()});
  a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{});
  a.library.shows.set_loading();
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  for (const char* text : {"zuv", "Home", "Discover", "Movies", "Shows", "Music", "Stats", "Search",
                           "Continue watching", "nothing in progress", "Night Train", "2019"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << " missing from\n" << screen;
  EXPECT_EQ(screen.find("Admin"), std::string::npos) << "the Admin tab is for administrators only";

  // A toast shows over the page and its close button removes it.
  rt.app.push_toast(app::ToastKind::Error, "sync: boom");
  ++rt.app.change_counter;
  (void)frame(rt);  // the toast fades in from nothing
  screen = frame(rt);
  EXPECT_NE(screen.find("sync: boom"), std::string::npos) << screen;

  // Ctrl+T flips the theme; F10 opens the statistics modal, Escape closes it.
  frame(rt, {InputEvent::Char{{.ctrl = true}, U't'}});
  EXPECT_EQ(rt.app.theme, 1);
  frame(rt, {[] {
               InputEvent::Key k;
               k.key = gfx::input::Key::F;
               k.number = 10;
               return InputEvent(k);
             }()});
  EXPECT_TRUE(rt.app.stats_modal_open);
  EXPECT_NE(frame(rt).find("runtime stats"), std::string::npos);
  frame(rt, {key(gfx::input::Key::Escape)});
  EXPECT_FALSE(rt.app.stats_modal_open);
}

// On an idle page nothing else redraws: a toast whose time has run out is
// drawn away by the frames that follow (its exit fade), with no key or
// pointer move.
TEST_F(Screens, AnExpiredToastLeavesAnIdlePageWithNoInput) {
  App a = App::default_();
  // Every list has come: no spinner moves on the page.
  a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{});
  a.library.movies.set(std::vector<api::MovieEntry>{});
  a.library.shows.set(std::vector<api::ShowEntry>{});
  a.push_toast(app::ToastKind::Info, "saved for later");
  app::AppRuntime rt(std::move(a));
  (void)frame(rt);  // the first tick gives the toast its five seconds
  (void)frame(rt);  // the toast fades in from nothing
  EXPECT_NE(frame(rt).find("saved for later"), std::string::npos);
  t_ = t_ + 4.5;
  EXPECT_NE(frame(rt).find("saved for later"), std::string::npos) << "before its time";
  t_ = t_ + 0.6;
  std::string screen = frame(rt);
  EXPECT_TRUE(rt.app.toasts.toasts.empty());
  for (int i = 0; i < 10; ++i) screen = frame(rt);  // half a second of frames without input
  EXPECT_EQ(screen.find("saved for later"), std::string::npos) << screen;
}

// The terminal's header names the keys that choose its pages, Alt and a
// digit up to the number of tabs, and the search's chord where it fits too.
TEST_F(Screens, TerminalHeaderHintNamesAltForThePagesAndCtrlKWhereItFits) {
  struct Case {
    bool admin;
    int columns;
    const char* pages;
    bool search;
  };
  const Case cases[] = {
      {true, 160, "Alt+1\u20268 pages \u00b7 Ctrl+K search", true},
      {false, 160, "Alt+1\u20267 pages \u00b7 Ctrl+K search", true},
      {true, 80, "Alt+1\u20268 pages", false},
      {true, 120, "Alt+1\u20268 pages", false},
  };
  for (const auto& c : cases) {
    App a = App::default_();
    a.is_admin = c.admin ? app::IsAdmin::yes : app::IsAdmin::no;
    app::AppRuntime rt(std::move(a));
    const std::string screen = frame_at(rt, c.columns, 24);
    SCOPED_TRACE(screen);
    EXPECT_EQ(row_of(screen, c.pages), 1u) << c.columns;
    EXPECT_EQ(screen.find("Ctrl+K search") != std::string::npos, c.search) << c.columns;
  }
}

// A video source that has sent its last frame.
class EndedSource final : public app::FrameSource {
public:
  media::video::RecvOutcome try_recv() override { return media::video::Disconnected{}; }
  bool settled() override { return true; }
  std::optional<std::string> take_error() override { return std::nullopt; }
  void seek(media::video::Duration) override {}
  void pause() override {}
  void resume() override {}
};

// Row of the screen text that holds `text`, or npos.
std::size_t row_of(const std::string& screen, std::string_view text) {
  const auto at = screen.find(text);
  if (at == std::string::npos) return std::string::npos;
  return static_cast<std::size_t>(std::count(screen.begin(), screen.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// With music queued the toasts keep to the bottom-right corner, one unit in
// from both edges, the newest lowest: they make no room for the mini player,
// the floating panels or the karaoke view, and lie over their right ends.
TEST_F(Screens, ToastsKeepToTheBottomRightCornerOverTheMusic) {
  struct Case {
    const char* name;
    std::uint8_t music_overlay;
    bool windowed;
  };
  const Case cases[] = {
      {"mini player", views::music::panel::none, false},
      {"mini player in a window", views::music::panel::none, true},
      {"queue panel", views::music::panel::queue, false},
      {"lyrics panel", views::music::panel::lyrics, false},
      {"karaoke", views::music::panel::karaoke, false},
  };
  constexpr int cols = 80, rows = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = App::default_();
    a.windowed = c.windowed;
    a.playback.music_queue.push_back(app::QueueEntry{1, "First Light", "The Test Voices", "Spoken Words", 9'000, "music/a.ogg"});
    a.playback.queue_index = 0;
    a.playback.audio = paused_track();
    a.playback.music_overlay = c.music_overlay;
    state::music::Lyrics lyrics;
    for (std::uint64_t i = 0; i < 12; ++i) lyrics.lines.push_back({"line " + std::to_string(i), {}, 1000 * i});
    a.playback.lyrics = {1, app::TrackLyricsState::Phase::loaded, std::make_shared<const state::music::Lyrics>(lyrics), {}};
    a.push_toast(app::ToastKind::Info, "First Light \u2014 added to queue");
    a.push_toast(app::ToastKind::Error, "track failed: audio open failed: no sound device");
    const std::uint64_t older = a.toasts.toasts[0].id, newer = a.toasts.toasts[1].id;
    app::AppRuntime rt(std::move(a));
    (void)frame_at(rt, cols, rows);  // the toasts fade in from nothing
    const std::string screen = frame_at(rt, cols, rows);
    const auto rect = [&](std::uint64_t id) -> std::optional<gfx::Rect> {
      for (const auto& n : rt.nodes)
        if (n.id == id) return n.rect;
      return std::nullopt;
    };
    // A toast's edges from its close control, which stands 1.5 in from the
    // right edge and, on a one-line toast, a cell from the top and bottom
    // edges (a terminal gives the half unit inside an outline a whole cell).
    struct Edges {
      float right, top, bottom;
    };
    const auto edges = [&](std::uint64_t toast) -> std::optional<Edges> {
      const auto x = rect(ui::element::key_id(std::string_view("toast-x"), toast));
      if (!x) return std::nullopt;
      return Edges{x->x + x->w + 1.5f, x->y - 1.0f, x->y + x->h + 1.0f};
    };
    const auto low = edges(newer), high = edges(older);
    ASSERT_TRUE(low && high) << screen;
    EXPECT_FLOAT_EQ(low->right, cols - 1.0f) << screen;
    EXPECT_FLOAT_EQ(low->bottom, rows - 1.0f) << screen;
    EXPECT_FLOAT_EQ(high->right, cols - 1.0f) << screen;
    EXPECT_FLOAT_EQ(high->bottom, low->top - 1.0f) << "one unit between them, the older above\n" << screen;
    EXPECT_NE(row_of(screen, "no sound device"), std::string::npos) << screen;
    const auto bar = rect(ui::element::key_id(std::string_view("mp-title")));
    if (c.music_overlay != views::music::panel::karaoke) {
      // The mini player's row lies under the lower toast.
      ASSERT_TRUE(bar) << screen;
      EXPECT_LT(low->top, bar->y + bar->h) << screen;
      EXPECT_GT(low->bottom, bar->y) << screen;
    } else {
      EXPECT_FALSE(bar) << "the karaoke view has no mini player under it\n" << screen;
    }
  }
}

TEST_F(Screens, VideoControlsShowTheEndAndStayClearOfToasts) {
  // A clip without sound whose wall clock ran on past its three seconds, then paused: the time reads the clock.
  auto vp = std::make_shared<app::VideoPlayer>(std::make_unique<EndedSource>(), nullptr);
  vp->base_position = media::video::Duration{25, 0};
  vp->clock_started.reset();
  vp->paused = true;
  vp->ended = true;
  vp->holding = false;
  App a = App::default_();
  app::PlayerState p;
  p.title = "Harbor Lights";
  p.duration_ms = 3'000;
  p.video.v = app::VideoPlaying{vp};
  a.playback.player = std::move(p);
  a.push_toast(app::ToastKind::Info, "no audio track (silent playback)");
  app::AppRuntime rt(std::move(a));
  (void)frame(rt);  // the toast fades in from nothing
  const std::string screen = frame(rt);
  EXPECT_NE(screen.find("0:25 / 0:03"), std::string::npos) << screen;
  const auto controls = row_of(screen, "0:25 / 0:03");
  const auto toast = row_of(screen, "silent playback");
  ASSERT_NE(toast, std::string::npos) << screen;
  EXPECT_LT(toast, controls) << screen;
  EXPECT_EQ(row_of(screen, "esc back"), controls) << "the key hint is not covered\n" << screen;
}

// Over a film a toast never covers the subtitles, with the controls shown or hidden.
TEST_F(Screens, PlayerToastsStayClearOfTheSubtitles) {
  constexpr int cols = 80, rows = 40;
  for (const bool chrome : {true, false}) {
    SCOPED_TRACE(chrome ? "subtitles under the controls" : "subtitles alone");
    App a = App::default_();
    auto vp = std::make_shared<app::VideoPlayer>(std::make_unique<EndedSource>(), nullptr);
    vp->base_position = media::video::Duration{1, 0};
    vp->clock_started.reset();
    vp->paused = true;
    vp->holding = false;
    app::PlayerState p;
    p.title = "Harbor Lights";
    p.duration_ms = 3'000;
    p.video.v = app::VideoPlaying{vp};
    p.cues = {{"a subtitle long enough to take two lines in a narrow box at the bottom of the picture", 0, 3'000}};
    p.chrome_visible = chrome;
    a.playback.player = std::move(p);
    a.push_toast(app::ToastKind::Error, "word sync failed: model download failed: could not resolve host");
    app::AppRuntime rt(std::move(a));
    (void)frame_at(rt, cols, rows);  // the toast fades in from nothing
    const std::string screen = frame_at(rt, cols, rows);
    const auto toast_text = row_of(screen, "not resolve host");
    const auto subtitle = row_of(screen, "a subtitle");
    ASSERT_NE(toast_text, std::string::npos) << screen;
    ASSERT_NE(subtitle, std::string::npos) << screen;
    EXPECT_LT(toast_text + 1, subtitle) << "the toast's frame ends above the subtitle\n" << screen;
    EXPECT_GE(row_of(screen, "word sync failed"), 1u) << "and the toast stays on screen\n" << screen;
  }
}

TEST_F(Screens, MiniPlayerIconsSwitchTheOpenMusicPanel) {
  App a = App::default_();
  a.playback.music_queue.push_back(app::QueueEntry{1, "First Light", "The Test Voices", "Spoken Words", 9'000, "music/a.ogg"});
  a.playback.queue_index = 0;
  a.playback.audio = paused_track();
  a.playback.music_overlay = 2;  // the queue panel
  app::AppRuntime rt(std::move(a));
  ASSERT_NE(frame(rt).find("queue \u2014 1 tracks"), std::string::npos);
  auto click = [&](std::string_view id) {
    for (const auto& n : rt.nodes)
      if (n.id == ui::element::key_id(id)) {
        const gfx::Vec2 at{n.rect.x + n.rect.w / 2, n.rect.y + n.rect.h / 2};
        frame(rt, {InputEvent::MouseDown{at}, InputEvent::MouseUp{at}});
        return true;
      }
    return false;
  };
  ASSERT_TRUE(click("mp-lyrics"));
  EXPECT_EQ(rt.app.playback.music_overlay, 0) << "the lyrics icon under the open queue panel switches it to the lyrics";
  frame(rt);
  ASSERT_TRUE(click("mp-lyrics"));
  EXPECT_EQ(rt.app.playback.music_overlay, 255) << "and a second click closes it";
}

// The mini player is the bar at the bottom while a queued track's audio
// plays: the shell sets it under a page, the music page ends with it itself,
// on the same row. The karaoke view has neither it nor the header, and
// before the audio plays (opening, failed, stopped) there is no bar.
TEST_F(Screens, TheMiniPlayerShowsWhileATrackIsLoadedWithTheKaraokeViewClosed) {
  enum class Audio { none, opening, playing, failed };
  struct Case {
    const char* name;
    bool music_page;
    Audio audio;
    std::uint8_t overlay;
    bool bar;
  };
  namespace panel = views::music::panel;
  const Case cases[] = {
      {"playing, home", false, Audio::playing, panel::none, true},
      {"playing, music page", true, Audio::playing, panel::none, true},
      {"playing, queue panel open", false, Audio::playing, panel::queue, true},
      {"opening, home", false, Audio::opening, panel::none, true},
      {"opening, music page", true, Audio::opening, panel::none, true},
      {"failed", false, Audio::failed, panel::none, true},
      {"stopped with the entry still queued", true, Audio::none, panel::none, false},
      {"karaoke, home", false, Audio::playing, panel::karaoke, false},
      {"karaoke, music page", true, Audio::playing, panel::karaoke, false},
  };
  constexpr int cols = 100, rows = 30;
  const auto title = ui::element::key_id(std::string_view("mp-title"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = App::default_();
    a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{});
    a.library.movies.set(std::vector<api::MovieEntry>{});
    a.library.shows.set(std::vector<api::ShowEntry>{});
    a.library.albums.set(std::vector<api::AlbumEntry>{});
    if (c.music_page) a.page = app::page::music;
    a.playback.music_queue.push_back(app::QueueEntry{1, "First Light", "The Test Voices", "Spoken Words", 9'000, "music/a.ogg"});
    a.playback.queue_index = 0;
    switch (c.audio) {
      case Audio::none: a.playback.audio.v = app::MusicAudio::None{}; break;
      case Audio::opening: a.playback.audio.v = app::MusicAudio::Opening{}; break;
      case Audio::playing: a.playback.audio = paused_track(); break;
      case Audio::failed: a.playback.audio.v = app::MusicAudio::Failed{"audio open failed: no sound device"}; break;
    }
    a.playback.music_overlay = c.overlay;
    app::AppRuntime rt(std::move(a));
    const std::string screen = frame_at(rt, cols, rows);
    const auto count = [&](std::string_view id) {
      return std::count_if(rt.nodes.begin(), rt.nodes.end(), [&](const auto& n) { return n.id == ui::element::key_id(id); });
    };
    for (const char* id : {"mp-title", "mp-toggle", "mp-queue"}) EXPECT_EQ(count(id), c.bar ? 1 : 0) << id << "\n" << screen;
    EXPECT_EQ(count("theme-toggle"), c.overlay == panel::karaoke ? 0 : 1) << "the header\n" << screen;
    if (c.bar) {
      // The last row but one, under the page's own texts.
      for (const auto& n : rt.nodes) {
        if (n.id == title) {
          EXPECT_FLOAT_EQ(n.rect.y, rows - 2.0f) << screen;
        }
      }
      EXPECT_EQ(row_of(screen, "The Test Voices \u2014 First Light"), static_cast<std::size_t>(rows - 2)) << screen;
      EXPECT_LT(row_of(screen, c.music_page ? "no albums" : "Continue watching"), static_cast<std::size_t>(rows - 2));
    }
    if (c.music_page && c.overlay != panel::karaoke) {
      // The music page's own last child holds the bar.
      views::FrameArena arena;
      const auto page = rt.app.MusicSlot::view(arena, views::Theme::dark(), views::view_facts(rt.app, cols, rows, cols - 4, 2));
      const auto kids = view_tree::children(page);
      ASSERT_GE(kids.size(), 1u);
      EXPECT_EQ(view_tree::find_id(*kids.back(), title) != nullptr, c.bar);
      EXPECT_EQ(kids.size(), c.bar ? 2u : 1u) << "the page's content, then the bar";
    }
  }
}

TEST_F(Screens, WindowTopBarKeepsItsControlsOnScreenAtEveryWidth) {
  struct Case {
    float width;
    const char* tabs;  // how the tabs are shown
  };
  const Case cases[] = {{110, "labelled"}, {80, "icons"}, {40, "scrolling icons"}};
  for (const Case& c : cases) {
    App a = App::default_();
    a.windowed = true;
    a.is_admin = app::IsAdmin::yes;
    app::AppRuntime rt(std::move(a));
    gfx::input::FrameInput in;
    in.size = {c.width, 30};
    in.time = at(1);
    auto scene = rt.frame(in);
    ASSERT_TRUE(scene);
    const std::string screen = gfx::cells::to_text(gfx::tui::render_cells(*scene, 110, 30), 110);
    for (const char* id : {"theme-toggle", "win-min", "win-max", "win-close"}) {
      bool shown = false;
      for (const auto& n : rt.nodes)
        if (n.id == ui::element::key_id(std::string_view(id)) && n.rect.w > 0 && n.rect.x + n.rect.w <= c.width + 0.01f)
          shown = true;
      EXPECT_TRUE(shown) << id << " is cut off at width " << c.width << " with " << c.tabs << " tabs\n" << screen;
    }
    EXPECT_EQ(screen.find("Discover") != std::string::npos, std::string_view(c.tabs) == "labelled")
        << c.width << "\n" << screen;
  }
}

TEST_F(Screens, TerminalHeaderTabsShowTheirIconsWhenTheLabelsDoNotFit) {
  App a = App::default_();
  a.is_admin = app::IsAdmin::yes;
  app::AppRuntime rt(std::move(a));
  const auto node = [&](std::uint64_t id) -> const ui::runtime::LayoutNode<app::Msg>* {
    for (const auto& n : rt.nodes)
      if (n.id == id) return &n;
    return nullptr;
  };
  const auto admin_id =
      ui::element::key_id(std::string_view("page-tabs"), std::string_view("tab"), std::string_view("Admin"));
  // At 80 columns the eight labelled tabs would be cut at the strip's edges:
  // each tab shows its icon's character, and all of them fit.
  std::string screen = frame_at(rt, 80, 24);
  EXPECT_EQ(row_of(screen, "zuv"), 1u) << "the name keeps its letters\n" << screen;
  const auto* toggle = node(ui::element::key_id(std::string_view("theme-toggle")));
  ASSERT_NE(toggle, nullptr);
  EXPECT_LE(toggle->rect.x + toggle->rect.w, 78.01f) << screen;
  EXPECT_EQ(screen.find("Home"), std::string::npos) << screen;
  EXPECT_EQ(row_of(screen, "\u2699"), 1u) << "the Admin tab's character\n" << screen;
  // A click on the Admin tab opens the page.
  const auto* tab = node(admin_id);
  ASSERT_NE(tab, nullptr);
  const gfx::Vec2 at{tab->rect.x + tab->rect.w / 2, tab->rect.y + tab->rect.h / 2};
  frame_at(rt, 80, 24, {InputEvent::MouseDown{at}, InputEvent::MouseUp{at}});
  EXPECT_EQ(rt.app.page, app::page::admin);
  // A wide terminal keeps the labels.
  screen = frame_at(rt, 160, 40);
  EXPECT_NE(screen.find("Admin"), std::string::npos) << screen;
}

// In the terminal the page tabs are chosen by a click or by Alt and a digit:
// Tab never stops on the strip, and Left or Right never switch the page,
// wherever Tab has put the focus.
TEST_F(Screens, TerminalPageTabsTakeNoTabStopAndNoArrows) {
  App a = App::default_();
  a.is_admin = app::IsAdmin::yes;
  api::MovieEntry m;
  m.id = 1;
  m.title = "Night Train";
  a.library.movies.set(std::vector{m});
  a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{});
  a.library.shows.set(std::vector<api::ShowEntry>{});
  app::AppRuntime rt(std::move(a));
  const auto rect = [&](std::uint64_t id) -> std::optional<gfx::Rect> {
    for (const auto& n : rt.nodes)
      if (n.id == id) return n.rect;
    return std::nullopt;
  };
  const auto in_strip = [&](std::uint64_t id) {
    const auto strip = rect(ui::element::key_id(std::string_view("header-tabs")));
    const auto r = rect(id);
    return strip && r && r->x < strip->x + strip->w && strip->x < r->x + r->w && r->y < strip->y + strip->h &&
           strip->y < r->y + r->h;
  };
  for (const app::Page page : {app::page::home, app::page::stats, app::page::admin}) {
    SCOPED_TRACE(page.tab->label);
    frame(rt, {InputEvent::Char{{.alt = true}, static_cast<char32_t>(U'1' + app::tab_index(page))}});
    std::string screen = frame(rt);
    ASSERT_EQ(rt.app.page, page) << screen;
    ASSERT_TRUE(rect(ui::element::key_id(std::string_view("header-tabs")))) << screen;
    for (const auto& stop : rt.focus_order) EXPECT_FALSE(in_strip(stop.id)) << "a Tab stop in the page tabs\n" << screen;
    // Round the whole focus order and one more, with the arrows at every stop.
    for (std::size_t i = 0; i < rt.focus_order.size() + 2; ++i) {
      screen = frame(rt, {key(gfx::input::Key::Tab)});
      if (rt.state.focus) {
        EXPECT_FALSE(in_strip(*rt.state.focus)) << "Tab landed on the page tabs\n" << screen;
      }
      for (const auto arrow : {gfx::input::Key::Right, gfx::input::Key::Left, gfx::input::Key::Left}) {
        screen = frame(rt, {key(arrow)});
        EXPECT_EQ(rt.app.page, page) << "an arrow switched the page\n" << screen;
      }
    }
  }
}

TEST_F(Screens, HomePageFollowsTheArrowKeysFromRowToRow) {
  App a = App::default_();
  api::ContinueWatchingItem item;
  item.media_type = "movie";
  item.media_id = 1;
  item.title = "Half Seen";
  item.progress_percent = 40;
  a.library.continue_watching.set(std::vector{item});
  api::MovieEntry m;
  m.id = 1;
  m.title = "Night Train";
  m.year = 2019;
  a.library.movies.set(std::vector{m});
  api::ShowEntry show;
  show.id = 7;
  show.title = "Lighthouse Keepers";
  a.library.shows.set(std::vector{show});
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  ASSERT_EQ(screen.find("Lighthouse Keep"), std::string::npos) << "the shows row starts below the screen\n" << screen;
  frame(rt, {key(gfx::input::Key::Down)});
  frame(rt, {key(gfx::input::Key::Down)});
  for (int i = 0; i < 10; ++i) screen = frame(rt);  // the scroll eases in
  EXPECT_NE(screen.find("Lighthouse Keep"), std::string::npos) << screen;
  // The wheel takes the page back up and it stays there.
  frame(rt, {InputEvent::Scroll{0, {50, 20}, {0, -100}}});
  for (int i = 0; i < 10; ++i) screen = frame(rt);
  EXPECT_NE(screen.find("Half Seen"), std::string::npos) << screen;
}

}  // namespace
}  // namespace screens_test



