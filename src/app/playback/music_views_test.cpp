// Playback's music views: the mini player's texts and buttons in every audio
// state, the floating panel's size and placement, and the queue rows and their
// keys in whole frames.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "gfx/cells.hpp"
#include "gfx/path.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/svg.hpp"
#include "gfx/tui/grid.hpp"
#include "media/audio/decoder.hpp"
#include "media/audio/player.hpp"
#include "ui/layout/text.hpp"
#include "app/playback/music_views.hpp"
#include "views/tests/tree.hpp"

namespace music_views_test {

namespace {

using app::App;
using gfx::input::InputEvent;
using namespace views;
namespace pm = app::playback_msg;

// Ids run from 100, titles from "Track 1" and durations from 65 s up by 1 s, so a row can be
// checked from its index alone. `playing` may equal `n`, which leaves the queue without a current
// entry. The audio is put in Opening because the panel stays away while it is None.
App with_queue(std::size_t n, std::size_t playing = 0) {
  App a = App::default_();
  for (std::size_t i = 0; i < n; ++i)
    a.playback.music_queue.push_back(app::QueueEntry{static_cast<api::RecordId>(100 + i), "Track " + std::to_string(i + 1),
                                            "The Band", "Night Drive", 65'000 + i * 1000, "music/t.ogg"});
  a.playback.queue_index = playing;
  a.playback.audio.v = app::MusicAudio::Opening{};
  return a;
}

using view_tree::find_id;
std::uint64_t named(std::string_view name) { return ui::element::key_id(name); }

std::string text_of(const El& e) {
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload)) return std::string(t->text);
  return {};
}

// Collects the non-empty texts depth first, in the order the views add them; the tests below index
// into this order. A scroll element keeps its content in its payload and not in the child list, so
// it needs its own branch, or the rows inside it would be missed.
std::vector<std::string> texts(const El& e) {
  std::vector<std::string> out;
  if (auto t = text_of(e); !t.empty()) out.push_back(t);
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload)) {
    if (s->content)
      for (auto& t : texts(*s->content)) out.push_back(t);
  } else if (const auto* kids = e.children_list()) {
    for (const auto& c : *kids)
      for (auto& t : texts(c)) out.push_back(t);
  }
  return out;
}

// ---- mini player ----

class MusicViews : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Cell metrics make text widths the same on each machine, which the frames rendered to cells
    // rely on. The driver variable has to be set before a test starts a player, since SDL reads it
    // when it opens its audio; the dummy driver needs no sound device.
    ui::layout::text::use_cell_metrics();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  FrameArena arena_;
  Theme theme_ = Theme::dark();
};

TEST_F(MusicViews, MiniPlayerIsEmptyWithoutACurrentEntry) {
  // Two ways to have no current entry: an empty queue, and an index one past the last of two
  // entries.
  for (auto [n, index] : {std::pair<std::size_t, std::size_t>{0, 0}, {2, 2}}) {
    App a = with_queue(n, index);
    auto bar = music::mini_player(arena_, a.playback, theme_);
    EXPECT_EQ(bar.child_count(), 0u);
    EXPECT_FALSE(bar.id().has_value());
    EXPECT_FALSE(music::side_panel(arena_, a.playback, a.is_admin == app::IsAdmin::yes, theme_, 80, 40)) << "no panel without a current entry";
  }
}

TEST_F(MusicViews, MiniPlayerTitleTimeAndButtons) {
  App a = with_queue(1);
  a.playback.music_queue[0].artist = "An Artist Whose Name Runs On And On";
  a.playback.music_queue[0].title = "And A Title That Does Too";
  auto bar = music::mini_player(arena_, a.playback, theme_);
  const El* title = find_id(bar, named("mp-title"));
  ASSERT_TRUE(title);
  // Artist and title are cut as one string: 35 characters of artist, 3 for the spaced dash, 9 of
  // the title and the ellipsis make 48.
  EXPECT_EQ(text_of(*title), "An Artist Whose Name Runs On And On \u2014 And A Tit\u2026");
  EXPECT_TRUE(title->bold);
  const auto all = texts(bar);
  EXPECT_NE(std::find(all.begin(), all.end(), "opening\u2026"), all.end());
  for (const char* id : {"mp-prev", "mp-toggle", "mp-next", "mp-stop", "mp-lyrics", "mp-karaoke", "mp-queue"})
    EXPECT_TRUE(find_id(bar, named(id))) << id;
  EXPECT_EQ(bar.background, theme_.card);

  // The message has 19 + 60 = 79 characters and is cut to 40. Exactly two texts means that it
  // takes the place of the time beside the title.
  a.playback.audio.v = app::MusicAudio::Failed{"audio open failed: " + std::string(60, 'x')};
  bar = music::mini_player(arena_, a.playback, theme_);
  const auto failed = texts(bar);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1], ellipsize("audio open failed: " + std::string(60, 'x'), 40));
  a.playback.audio.v = app::MusicAudio::None{};
  EXPECT_EQ(texts(music::mini_player(arena_, a.playback, theme_)).size(), 1u) << "idle shows no time";
}

// A paused player over a demo track: the dummy driver plays nothing.
std::shared_ptr<media::audio::AudioPlayer> paused_player() {
  // The variable names the directory that holds the demo media; without it the cache under the
  // home directory is used. When the track can't be opened the result is null, so callers assert
  // on it before going on.
  const char* deps = std::getenv("ZUVFE_DEPS");
  const auto track = (deps ? std::filesystem::path(deps) : std::filesystem::path(std::getenv("HOME")) / ".cache/zuvfe") /
                     "demo-media/music/Signal Choir/Tones (2018)/01 Low Hum.ogg";
  auto d = media::audio::open_file(track);
  EXPECT_TRUE(d) << track << ": " << (d ? "" : d.error().text());
  if (!d) return nullptr;
  auto p = media::audio::AudioPlayer::start(std::move(*d));
  // The streamed message is evaluated only when the expectation fails, so `error()` isn't called
  // on a player that started.
  EXPECT_TRUE(p) << p.error().text();
  if (!p) return nullptr;
  // Pausing straight after the start holds the clock at its beginning, which the "0:00" in the
  // tests depends on.
  p->pause();
  return std::make_shared<media::audio::AudioPlayer>(std::move(*p));
}

TEST_F(MusicViews, MiniPlayerClockWhilePlaying) {
  auto player = paused_player();
  ASSERT_TRUE(player);
  App a = with_queue(1);
  a.playback.music_queue[0].duration_ms = 3'723'000;
  a.playback.audio.v = app::MusicAudio::Playing{player};
  // One millisecond short of a minute: the clock must cut to whole seconds and show 0:59, since
  // rounding would give 1:00.
  player->duration = media::audio::Duration::from_millis(59'999);
  // The title is text 0 and the time text 1. `at` throws when the time is missing, where plain
  // indexing would read past the end.
  auto time_of = [&] { return texts(music::mini_player(arena_, a.playback, theme_)).at(1); };
  EXPECT_EQ(time_of(), "0:00 / 0:59") << "the decoder's duration comes first";
  // Without the decoder's duration the queue entry's is used: 3,723 s are 1 h, 2 min and 3 s. Once
  // that is gone too, the total is shown as dashes.
  player->duration.reset();
  EXPECT_EQ(time_of(), "0:00 / 1:02:03");
  a.playback.music_queue[0].duration_ms.reset();
  EXPECT_EQ(time_of(), "0:00 / --:--");
  // Paused: the toggle shows the play triangle; running: the pause bars.
  auto icon_path = [&] {
    // `toggle` points into `bar`, so the path is copied out before the bar goes away. A missing
    // button gives an empty path, which fails the comparison instead of dereferencing null.
    auto bar = music::mini_player(arena_, a.playback, theme_);
    const El* toggle = find_id(bar, named("mp-toggle"));
    return toggle ? *std::get<ui::element::IconData>(toggle->payload).path : gfx::Path{};
  };
  EXPECT_EQ(icon_path(), *gfx::svg::parse_path("M5 3l14 9-14 9V3z"));
  player->play();
  EXPECT_EQ(icon_path(), *gfx::svg::parse_path("M6 4h4v16H6zM14 4h4v16h-4z"));
  player->stop();
}

// ---- side panel ----

TEST_F(MusicViews, SidePanelSizeFollowsTheWindow) {
  App a = with_queue(3);
  a.playback.music_overlay = music::panel::queue;
  // The widths are the window's less 2 (50 gives 48, 30 gives 28), but 20 stops at 22 and 80 at
  // 76. The smallest cases expect a panel larger than the window: 22 wide in 20, and 14 high in
  // 10.
  struct Case {
    float width, height, panel_width, panel_height;
  } cases[] = {{50, 10, 48, 14}, {30, 40, 28, 22}, {20, 40, 22, 22}, {80, 100, 76, 30}};
  for (const auto& c : cases) {
    auto outer = music::side_panel(arena_, a.playback, a.is_admin == app::IsAdmin::yes, theme_, c.width, c.height);
    ASSERT_TRUE(outer);
    ASSERT_EQ(outer->child_count(), 3u);
    // Child 1 is the panel's frame and child 2 the gap below it; a change in the order of the
    // children breaks these indexes.
    const El& frame = (*outer->children_list())[1];
    EXPECT_EQ(frame.width(), Length::fixed(c.panel_width)) << c.width;
    EXPECT_EQ(frame.height(), Length::fixed(c.panel_height)) << c.height;
    EXPECT_EQ((*outer->children_list())[2].height(), Length::fixed(2.5f)) << "floats 2.5 above the bottom";
  }
  for (std::uint8_t closed : {music::panel::none, music::panel::karaoke}) {
    a.playback.music_overlay = closed;
    EXPECT_FALSE(music::side_panel(arena_, a.playback, a.is_admin == app::IsAdmin::yes, theme_, 80, 40)) << int(closed);
  }
  a.playback.music_overlay = music::panel::queue;
  // The overlay is still in queue mode and the queue still has entries here, so the audio state
  // alone must hide the panel.
  a.playback.audio.v = app::MusicAudio::None{};
  EXPECT_FALSE(music::side_panel(arena_, a.playback, a.is_admin == app::IsAdmin::yes, theme_, 80, 40)) << "nothing playing";
}

TEST_F(MusicViews, QueueRowsLabelsAndMarks) {
  // The playing index and the selection are both 3, so one row has to carry both marks and row 4
  // neither.
  App a = with_queue(12, 3);
  a.playback.music_queue[11].title = std::string(80, 't');
  a.playback.queue_selection = 3;
  auto content = music::queue_content(arena_, a.playback, theme_);
  const auto all = texts(content);
  EXPECT_EQ(all[0], "queue \u2014 12 tracks");
  EXPECT_EQ(all[1], " 1. Track 1 \u2014 The Band");
  EXPECT_EQ(all[2], "1:05");
  // After the header each row gives two texts, its label and its duration, so the label of row i
  // is at 1 + 2i: row 11 is at 23. Numbers are padded to two places, hence " 1." above and "12."
  // here.
  EXPECT_EQ(all[23].substr(0, 4), "12. ");
  EXPECT_TRUE(all[23].ends_with("\u2026"));
  // The key joins the record id and the index, here 100 + 3 and 3, so the same track queued twice
  // still gets two different keys.
  const El* now = find_id(content, ui::element::key_id(std::string_view("queue"), api::RecordId{103}, std::size_t{3}));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->background, theme_.surface) << "the playing row";
  EXPECT_EQ(now->border_color, theme_.accent) << "and the selected one";
  const El* other = find_id(content, ui::element::key_id(std::string_view("queue"), api::RecordId{104}, std::size_t{4}));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->background);
  EXPECT_FALSE(other->border_color);
  EXPECT_TRUE(find_id(content, ui::element::key_id(std::string_view("qrm"), std::size_t{11})));
  EXPECT_TRUE(find_id(content, named("queue-close")));
}

// ---- whole frames ----

class MusicScreens : public MusicViews {
protected:
  std::string frame(app::AppRuntime& rt, std::vector<InputEvent> events = {}) {
    gfx::input::FrameInput in;
    in.size = {110, 36};
    // Each frame comes one second after the last, so time moves forward between the steps of a
    // test.
    in.time = (t_ += 1.0f);
    in.events = std::move(events);
    auto scene = rt.frame(in);
    if (!scene) return "<stopped>";
    return gfx::cells::to_text(gfx::tui::render_cells(*scene, 110, 36), 110);
  }
  static InputEvent key(gfx::input::Key k) {
    InputEvent::Key e;
    e.key = k;
    return e;
  }
  base::Instant t_{};
};

TEST_F(MusicScreens, MiniPlayerUnderThePageAndTheQueuePanelOverIt) {
  App a = with_queue(3);
  a.library.continue_watching.set({});
  auto player = paused_player();
  ASSERT_TRUE(player);
  a.playback.audio.v = app::MusicAudio::Playing{player};
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  EXPECT_NE(screen.find("The Band \u2014 Track 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("0:00 / "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("queue \u2014"), std::string::npos);

  // The message goes to the app directly, and the panel appears in the next frame drawn. The
  // "1:07" looked for below is the third entry's 65 s + 2 s.
  rt.app.update(app::PlaybackMsg(pm::Overlay{music::panel::queue}));
  screen = frame(rt);
  for (const char* t : {"queue \u2014 3 tracks", " 1. Track 1 \u2014 The Band", " 3. Track 3 \u2014 The Band", "1:07"})
    EXPECT_NE(screen.find(t), std::string::npos) << t << " missing from\n" << screen;

  // Down, Enter: the second entry starts; Delete removes the selected one; Escape closes.
  frame(rt, {key(gfx::input::Key::Down)});
  EXPECT_EQ(rt.app.playback.queue_selection, 1u);
  frame(rt, {key(gfx::input::Key::Enter)});
  EXPECT_EQ(rt.app.playback.queue_index, 1u);
  // Both keys arrive in one frame and act in order: Down moves the selection from 1 to 2, then
  // Delete takes out index 2, "Track 3". The playing entry at index 1 stays, so "Track 2" is now
  // the last.
  frame(rt, {key(gfx::input::Key::Down), key(gfx::input::Key::Delete)});
  ASSERT_EQ(rt.app.playback.music_queue.size(), 2u);
  EXPECT_EQ(rt.app.playback.music_queue[1].title, "Track 2");
  screen = frame(rt);
  EXPECT_NE(screen.find("queue \u2014 2 tracks"), std::string::npos) << screen;
  frame(rt, {key(gfx::input::Key::Escape)});
  EXPECT_EQ(rt.app.playback.music_overlay, music::panel::none);
  EXPECT_EQ(frame(rt).find("queue \u2014"), std::string::npos);
}

}  // namespace
}  // namespace music_views_test
