// The music views and the helpers they share: the mini player's texts and
// buttons in every audio state, the floating panel's size and placement, the
// queue rows and their keys in whole frames, and the paint callbacks' shapes.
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
#include "media/audio/peaks.hpp"
#include "media/audio/player.hpp"
#include "ui/layout/text.hpp"
#include "views/helpers.hpp"
#include "app/pages/music/views.hpp"
#include "app/playback/music_views.hpp"

namespace music_views_test {

namespace {

using app::App;
using gfx::input::InputEvent;
using namespace views;
namespace pm = app::playback_msg;

// Builds a queue whose entries differ by index: entry i has id 100 + i, the title "Track i+1" and
// a length of 65 + i seconds, so the third reads 1:07. The index is not checked against n, which
// lets a test put it past the end. The Opening state makes the music count as active without a
// real player.
App with_queue(std::size_t n, std::size_t playing = 0) {
  App a = App::default_();
  for (std::size_t i = 0; i < n; ++i)
    a.playback.music_queue.push_back(app::QueueEntry{static_cast<api::RecordId>(100 + i), "Track " + std::to_string(i + 1),
                                            "The Band", "Night Drive", 65'000 + i * 1000, "music/t.ogg"});
  a.playback.queue_index = playing;
  a.playback.audio.v = app::MusicAudio::Opening{};
  return a;
}

// Depth-first search for the element with an id.
const El* find_id(const El& e, std::uint64_t id) {
  // Returns a pointer into the given tree, valid only as long as that tree. An element without an
  // id never matches. Scroll boxes are followed through their payload, and one without content
  // ends the branch.
  if (e.id() == id) return &e;
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload))
    return s->content ? find_id(*s->content, id) : nullptr;
  if (const auto* kids = e.children_list())
    for (const auto& c : *kids)
      if (const El* f = find_id(c, id)) return f;
  return nullptr;
}
// The same hash the views use for plain names; an id that the view builds from a name and further
// values needs key_id with those values.
std::uint64_t named(std::string_view name) { return ui::element::key_id(name); }

std::string text_of(const El& e) {
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload)) return std::string(t->text);
  return {};
}

// Collects texts in tree order and drops empty ones. The tests below pick entries by position, so
// a new text in a view shifts their indexes.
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

// ---- helpers ----

TEST(ViewHelpers, TextsOfTimesRatesSizesAndPaths) {
  // Clock texts cut to whole seconds and never round up: 59'999 ms stays 0:59 and 999 ms is 0:00.
  // Negative times count as zero, and 3'723'000 ms is 1 h 2 min 3 s, with minutes padded once
  // there are hours.
  struct Clock {
    std::int64_t ms;
    const char* text;
  } clocks[] = {{65'000, "1:05"}, {3'600'000, "1:00:00"}, {999, "0:00"}, {-20'000, "0:00"},
                {3'723'000, "1:02:03"}, {59'999, "0:59"}};
  for (const auto& c : clocks) EXPECT_EQ(format_clock_ms(c.ms), c.text) << c.ms;
  // 2'700'000 ms are 45 minutes. From an hour on the minutes are shown only if there are some: 120
  // minutes give "2h", 125 give "2h 5m".
  EXPECT_EQ(format_minutes_ms(2'700'000), "45m");
  EXPECT_EQ(format_minutes_ms(7'200'000), "2h");
  EXPECT_EQ(format_minutes_ms(7'500'000), "2h 5m");
  // One byte short of 1 MiB. The unit is chosen from the raw value and the rounding comes after,
  // so this reads 1024 KiB/s and not 1.0 MiB/s.
  EXPECT_EQ(format_rate(1'048'575), "1024 KiB/s");
  EXPECT_EQ(format_rate(1'572'864), "1.5 MiB/s");
  // The same rule for sizes: 1023.5 MiB is still below 1 GiB, so it stays in MiB and rounds to
  // 1024.
  EXPECT_EQ(format_size((1ull << 30) - (1ull << 19)), "1024 MiB");
  EXPECT_EQ(format_size(3ull << 29), "1.5 GiB");
  // The "/media/" prefix goes if present, else just the leading slash; a path that is already
  // relative comes back unchanged.
  EXPECT_EQ(media_relative_path("/media/music/a.ogg"), "music/a.ogg");
  EXPECT_EQ(media_relative_path("/music/a.ogg"), "music/a.ogg");
  EXPECT_EQ(media_relative_path("music/a.ogg"), "music/a.ogg");
  // Here the seconds are rounded before the unit is chosen, unlike the rates above: 59.5 becomes
  // 60 and so 1m 00s. From 3600 on the seconds are dropped, and a negative rest shows as 0s.
  struct Remaining {
    double s;
    const char* text;
  } left[] = {{59.4, "~59s left"}, {59.5, "~1m 00s left"}, {3599, "~59m 59s left"}, {3600, "~1h 00m left"},
              {-3, "~0s left"}};
  for (const auto& r : left) EXPECT_EQ(format_duration_secs(r.s), r.text) << r.s;
}

TEST(ViewHelpers, EllipsizeCountsCharactersNotBytes) {
  EXPECT_EQ(ellipsize("Night\nDrive", 60), "Night Drive");
  const std::string sixty(60, 'x');
  EXPECT_EQ(ellipsize(sixty, 60), sixty);
  // The ellipsis counts towards the limit: 61 characters are cut to 59 plus the ellipsis, 60 in
  // all.
  EXPECT_EQ(ellipsize(sixty + "y", 60), std::string(59, 'x') + "\u2026");
  // Each é takes two bytes, so a cut by bytes would split one or keep too few; two letters and the
  // ellipsis make the three characters.
  EXPECT_EQ(ellipsize("ééééé", 3), "éé\u2026");
  // A limit of 0 still yields the ellipsis, so the result can be one character longer than the
  // limit.
  EXPECT_EQ(ellipsize("abc", 0), "\u2026");
}

// The box around every point of a path (control points included).
gfx::scene::Rect bounds(const gfx::Path& path) {
  // Starting from reversed infinities lets the first point set all four edges. A path without
  // points keeps them and gives no usable box.
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto take = [&](gfx::Vec2 p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  };
  for (const auto& c : path.cmds)
    std::visit(
        [&](const auto& cmd) {
          using C = std::decay_t<decltype(cmd)>;
          // Takes the points each command carries; Close has none and must be left out, since it
          // has no member p to read.
          if constexpr (std::is_same_v<C, gfx::CubicTo>) take(cmd.c1), take(cmd.c2), take(cmd.p);
          else if constexpr (std::is_same_v<C, gfx::QuadTo>) take(cmd.c), take(cmd.p);
          else if constexpr (!std::is_same_v<C, gfx::Close>) take(cmd.p);
        },
        c);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Keeps drawing order and skips other node kinds, so an index in the result is the order among the
// filled rectangles only.
std::vector<gfx::scene::node::FillRect> rects(const gfx::scene::Scene& s) {
  std::vector<gfx::scene::node::FillRect> out;
  for (const auto& n : s.nodes)
    if (const auto* r = std::get_if<gfx::scene::node::FillRect>(&n.as_variant())) out.push_back(*r);
  return out;
}

TEST(ViewHelpers, WaveformBarsPlayheadAndPlayedColour) {
  auto env = std::make_shared<media::audio::PeakEnvelope>();
  for (int i = 0; i < 1000; ++i) env->peaks.emplace_back(-0.5f, 0.5f);
  // Pair 3 falls into the first bar, which covers pairs 0 to 49; that bar's height is checked
  // below and must come out as if the value were not there.
  env->peaks[3].first = NAN;  // ignored, not poisoning its bar
  const gfx::scene::Color played{1, 0, 0, 1}, unplayed{0, 0, 1, 1};
  music::Waveform wave{env, 250 * 10, 10, played, unplayed, 0, 1};  // a quarter through
  gfx::scene::Scene scene;
  music::paint_waveform(wave, scene, 10, 4);
  auto r = rects(scene);
  ASSERT_EQ(r.size(), 21u) << "the playhead and 20 bars of 50 pairs";
  // The position is 2500 of 1000 * 10, a quarter, and a quarter of the width 10 is 2.5.
  EXPECT_FLOAT_EQ(r[0].rect.x, 2.5f);
  EXPECT_FLOAT_EQ(r[0].rect.h, 0.35f * 4) << "with the level at 0 the playhead is 35 % tall";
  EXPECT_FLOAT_EQ(r[1].rect.w, 0.35f);  // 0.7 × pitch 0.5
  EXPECT_FLOAT_EQ(r[1].rect.h, 2.0f);   // span 1.0 × 0.5 × gain × h/2, twice
  // Starts at 1 because the playhead is drawn first. With a pitch of 0.5 the bars' middles lie at
  // 0.25, 0.75, 1.25, 1.75 and 2.25, all before 2.5; the next, at 2.75, is unplayed.
  std::size_t played_bars = 0;
  for (std::size_t i = 1; i < r.size(); ++i) played_bars += r[i].color == played ? 1 : 0;
  EXPECT_EQ(played_bars, 5u) << "bars whose middle lies at or before the position";
}

TEST(ViewHelpers, SparklineAndStatusDot) {
  const gfx::scene::Color c{0.2f, 0.4f, 0.6f, 1};
  gfx::scene::Scene one;
  (*sparkline_paint({3.0f}, c))(one, 10, 5, 0);
  EXPECT_TRUE(one.nodes.empty()) << "one value draws nothing";

  gfx::scene::Scene flat;
  (*sparkline_paint({2, 2, 2}, c))(flat, 10, 5, 0);
  // The nodes are read by position, so the drawing order of baseline, line and end dot is part of
  // what is tested.
  ASSERT_EQ(flat.nodes.size(), 3u);  // baseline, line, end dot
  const auto* base = std::get_if<gfx::scene::node::FillRect>(&flat.nodes[0].as_variant());
  ASSERT_TRUE(base);
  EXPECT_FLOAT_EQ(base->color.a, 0.35f);
  const auto* line = std::get_if<gfx::scene::node::Path>(&flat.nodes[1].as_variant());
  ASSERT_TRUE(line);
  const auto box = bounds(line->path);
  // Equal values have no range to scale by; the line must still get a finite height, 4.5 in a box
  // 5 high, and be perfectly flat.
  EXPECT_FLOAT_EQ(box.y, 4.5f) << "constant values lie along the bottom edge";
  EXPECT_FLOAT_EQ(box.h, 0);

  gfx::scene::Scene dot;
  (*status_dot_paint(c))(dot, 2, 4, 0);
  ASSERT_EQ(dot.nodes.size(), 1u);
  const auto b = bounds(std::get<gfx::scene::node::Path>(dot.nodes[0].as_variant()).path);
  // The box is 2 by 4, so the dot measures 0.55 * 2 = 1.1 and is centred at 1, 2.
  EXPECT_NEAR(b.w, 1.1f, 1e-4);  // 0.55 of the smaller side
  EXPECT_NEAR(b.x + b.w / 2, 1, 1e-4);
  EXPECT_NEAR(b.y + b.h / 2, 2, 1e-4);
}

TEST(ViewHelpers, LyricsFitShrinksUntilEveryRowFits) {
  // Height 10 starts at scale 1.5; two short words fit there on one row.
  auto fit = music::fit_lyrics({2, 2}, 40, 10);
  EXPECT_FLOAT_EQ(fit.scale, 1.5f);
  ASSERT_EQ(fit.rows.size(), 1u);
  // Widths are given per word and already scaled: 2 * 1.5 = 3.
  EXPECT_FLOAT_EQ(fit.widths[0], 3.0f);
  // A word wider than the box never fits: the scale stops at 1.0.
  fit = music::fit_lyrics({50}, 20, 10);
  EXPECT_FLOAT_EQ(fit.scale, 1.0f);
  // A tall box starts at 3.0 and wraps word by word; each row then fits.
  fit = music::fit_lyrics({4, 4, 4, 4}, 20, 40);
  EXPECT_FLOAT_EQ(fit.scale, 3.0f);
  // At scale 3 each word is 12 wide, and two of them would need more than the 20 available, so
  // each gets its own row.
  EXPECT_EQ(fit.rows.size(), 4u);
  // A row that wraps but is too wide with its margin lowers the scale in steps of 0.25.
  fit = music::fit_lyrics({6}, 20, 40);
  // The word is 18 wide at 3.0, then 16.5, 15 and finally 13.5 at 2.25, the first width accepted.
  // The row of 12 above passed without any shrinking.
  EXPECT_FLOAT_EQ(fit.scale, 2.25f);
  EXPECT_FLOAT_EQ(fit.widths[0], 13.5f);
}

TEST(ViewHelpers, CachedLabelKeepsItsTextUntilTheKeyChanges) {
  EXPECT_EQ(music::cached_label(7, "The Band", "Intro"), "The Band \u2014 Intro");
  // On a repeated key the texts are not looked at, so a caller must put all that can change the
  // label into the key.
  EXPECT_EQ(music::cached_label(7, "ignored", "ignored"), "The Band \u2014 Intro");
  EXPECT_EQ(music::cached_label(8, "A", "B"), "A \u2014 B");
  int runs = 0;
  // The callback returns the running count, so a value also tells which run made it: the repeated
  // key gives 1 again, and the new key gives 2.
  auto first = music::cached_line_words<int>(1, [&] { return ++runs; });
  auto again = music::cached_line_words<int>(1, [&] { return ++runs; });
  auto other = music::cached_line_words<int>(2, [&] { return ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(first, again);
  EXPECT_EQ(*first, 1) << "a result handed out stays valid after it is replaced";
  EXPECT_EQ(*other, 2);
}

// ---- mini player ----

class MusicViews : public ::testing::Test {
protected:
  // Runs once before the suite's first test. Cell metrics stay on afterwards, and the audio driver
  // must be chosen before a player is started; the dummy driver lets the tests run without a sound
  // device.
  static void SetUpTestSuite() {
    ui::layout::text::use_cell_metrics();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // Lives as long as one test, so trees built earlier in the test can still be read after later
  // ones are built from the same arena.
  FrameArena arena_;
  Theme theme_ = Theme::dark();
};

TEST_F(MusicViews, MiniPlayerIsEmptyWithoutACurrentEntry) {
  // The two ways to have no current entry: an empty queue, and an index one past the last of two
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
  // The limit applies to artist and title together: 35 characters of artist, 3 for the dash with
  // its spaces, 9 of the title and the ellipsis make 48.
  EXPECT_EQ(text_of(*title), "An Artist Whose Name Runs On And On \u2014 And A Tit\u2026");
  EXPECT_TRUE(title->bold);
  const auto all = texts(bar);
  EXPECT_NE(std::find(all.begin(), all.end(), "opening\u2026"), all.end());
  for (const char* id : {"mp-prev", "mp-toggle", "mp-next", "mp-stop", "mp-lyrics", "mp-karaoke", "mp-queue"})
    EXPECT_TRUE(find_id(bar, named(id))) << id;
  EXPECT_EQ(bar.background, theme_.card);

  a.playback.audio.v = app::MusicAudio::Failed{"audio open failed: " + std::string(60, 'x')};
  bar = music::mini_player(arena_, a.playback, theme_);
  const auto failed = texts(bar);
  // The error takes the place of the time, so there are still two texts. Its 79 characters are cut
  // to 40, ellipsis included.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1], ellipsize("audio open failed: " + std::string(60, 'x'), 40));
  a.playback.audio.v = app::MusicAudio::None{};
  EXPECT_EQ(texts(music::mini_player(arena_, a.playback, theme_)).size(), 1u) << "idle shows no time";
}

// A paused player over a demo track: the dummy driver plays nothing.
std::shared_ptr<media::audio::AudioPlayer> paused_player() {
  // The track is read from disk, below the directory the environment names or else a cache
  // directory under the home directory, so the demo media must be there for this test to pass.
  const char* deps = std::getenv("ZUVFE_DEPS");
  const auto track = (deps ? std::filesystem::path(deps) : std::filesystem::path(std::getenv("HOME")) / ".cache/zuvfe") /
                     "demo-media/music/Signal Choir/Tones (2018)/01 Low Hum.ogg";
  auto d = media::audio::open_file(track);
  EXPECT_TRUE(d) << track << ": " << (d ? "" : d.error().text());
  // Each failure is recorded by the EXPECT before it and then returned as null, which the caller
  // must check.
  if (!d) return nullptr;
  auto p = media::audio::AudioPlayer::start(std::move(*d));
  EXPECT_TRUE(p) << p.error().text();
  if (!p) return nullptr;
  // Paused straight after the start, so the clock can be expected to read 0:00.
  p->pause();
  return std::make_shared<media::audio::AudioPlayer>(std::move(*p));
}

TEST_F(MusicViews, MiniPlayerClockWhilePlaying) {
  auto player = paused_player();
  ASSERT_TRUE(player);
  App a = with_queue(1);
  a.playback.music_queue[0].duration_ms = 3'723'000;
  a.playback.audio.v = app::MusicAudio::Playing{player};
  // The two lengths differ on purpose, 59'999 ms in the player and 3'723'000 ms in the queue
  // entry, so the text tells which one was used. Clearing them one after the other walks through
  // the fallbacks down to the dashes.
  player->duration = media::audio::Duration::from_millis(59'999);
  // Builds a new bar at each call, so it sees the latest state. Entry 1 is the time, after the
  // title; at() throws if it is missing.
  auto time_of = [&] { return texts(music::mini_player(arena_, a.playback, theme_)).at(1); };
  EXPECT_EQ(time_of(), "0:00 / 0:59") << "the decoder's duration comes first";
  player->duration.reset();
  EXPECT_EQ(time_of(), "0:00 / 1:02:03");
  a.playback.music_queue[0].duration_ms.reset();
  EXPECT_EQ(time_of(), "0:00 / --:--");
  // Paused: the toggle shows the play triangle; running: the pause bars.
  auto icon_path = [&] {
    auto bar = music::mini_player(arena_, a.playback, theme_);
    const El* toggle = find_id(bar, named("mp-toggle"));
    // Without a toggle this gives an empty path, so the comparison fails instead of reading
    // through a null pointer.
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
  struct Case {
    // The expected widths are the window's less 2, held between 22 and 76: 50 gives 48, 20 gives
    // 22 and 80 gives 76. The heights stay between 14 and 30, with 22 for a window 40 high.
    float width, height, panel_width, panel_height;
  } cases[] = {{50, 10, 48, 14}, {30, 40, 28, 22}, {20, 40, 22, 22}, {80, 100, 76, 30}};
  for (const auto& c : cases) {
    auto outer = music::side_panel(arena_, a.playback, a.is_admin == app::IsAdmin::yes, theme_, c.width, c.height);
    ASSERT_TRUE(outer);
    ASSERT_EQ(outer->child_count(), 3u);
    // The panel is the middle one of three children; the last is the space that lifts it off the
    // bottom.
    const El& frame = (*outer->children_list())[1];
    EXPECT_EQ(frame.width(), Length::fixed(c.panel_width)) << c.width;
    EXPECT_EQ(frame.height(), Length::fixed(c.panel_height)) << c.height;
    EXPECT_EQ((*outer->children_list())[2].height(), Length::fixed(2.5f)) << "floats 2.5 above the bottom";
  }
  // Karaoke is an overlay too, but not one the side panel shows.
  for (std::uint8_t closed : {music::panel::none, music::panel::karaoke}) {
    a.playback.music_overlay = closed;
    EXPECT_FALSE(music::side_panel(arena_, a.playback, a.is_admin == app::IsAdmin::yes, theme_, 80, 40)) << int(closed);
  }
  // The loop above left another overlay set. The queue must be chosen again, or the check for idle
  // audio would pass for the wrong reason.
  a.playback.music_overlay = music::panel::queue;
  a.playback.audio.v = app::MusicAudio::None{};
  EXPECT_FALSE(music::side_panel(arena_, a.playback, a.is_admin == app::IsAdmin::yes, theme_, 80, 40)) << "nothing playing";
}

TEST_F(MusicViews, QueueRowsLabelsAndMarks) {
  App a = with_queue(12, 3);
  // Long enough to be cut, and in the last row, where the number has two digits.
  a.playback.music_queue[11].title = std::string(80, 't');
  a.playback.queue_selection = 3;
  auto content = music::queue_content(arena_, a.playback, theme_);
  const auto all = texts(content);
  EXPECT_EQ(all[0], "queue \u2014 12 tracks");
  // One-digit numbers get a leading space, so they line up with "12." further down.
  EXPECT_EQ(all[1], " 1. Track 1 \u2014 The Band");
  EXPECT_EQ(all[2], "1:05");
  // After the heading each row gives two texts, label and time, so row k has its label at 1 + 2k;
  // row 11 is at 23.
  EXPECT_EQ(all[23].substr(0, 4), "12. ");
  EXPECT_TRUE(all[23].ends_with("\u2026"));
  // A row's id combines record id and position, so the same track queued twice still gives two
  // different ids. Entry 3 has record id 103.
  const El* now = find_id(content, ui::element::key_id(std::string_view("queue"), api::RecordId{103}, std::size_t{3}));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->background, theme_.surface) << "the playing row";
  EXPECT_EQ(now->border_color, theme_.accent) << "and the selected one";
  // The next row is neither playing nor selected and must carry neither mark; this rules out marks
  // drawn on every row.
  const El* other = find_id(content, ui::element::key_id(std::string_view("queue"), api::RecordId{104}, std::size_t{4}));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->background);
  EXPECT_FALSE(other->border_color);
  // The remove button is keyed by position alone, so the last of twelve rows has 11.
  EXPECT_TRUE(find_id(content, ui::element::key_id(std::string_view("qrm"), std::size_t{11})));
  EXPECT_TRUE(find_id(content, named("queue-close")));
}

// ---- whole frames ----

class MusicScreens : public MusicViews {
protected:
  // Runs one frame and returns it as text. The size given to the runtime and the one used for
  // rendering must agree, both 110 by 36. If the runtime yields no scene, a marker comes back in
  // place of the screen.
  std::string frame(app::AppRuntime& rt, std::vector<InputEvent> events = {}) {
    gfx::input::FrameInput in;
    in.size = {110, 36};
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
  // Kept in the fixture so that time goes on from one call of frame to the next within a test.
  base::Instant t_{};
};

TEST_F(MusicScreens, MiniPlayerUnderThePageAndTheQueuePanelOverIt) {
  App a = with_queue(3);
  a.library.continue_watching.set({});
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  EXPECT_NE(screen.find("The Band \u2014 Track 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("opening\u2026"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("queue \u2014"), std::string::npos);

  // The message changes the state between frames; the panel appears with the next one.
  rt.app.update(app::PlaybackMsg(pm::Overlay{music::panel::queue}));
  screen = frame(rt);
  for (const char* t : {"queue \u2014 3 tracks", " 1. Track 1 \u2014 The Band", " 3. Track 3 \u2014 The Band", "1:07"})
    EXPECT_NE(screen.find(t), std::string::npos) << t << " missing from\n" << screen;

  // Down, Enter: the second entry starts; Delete removes the selected one; Escape closes.
  frame(rt, {key(gfx::input::Key::Down)});
  // Down moves the selection only; the playing index follows on Enter.
  EXPECT_EQ(rt.app.playback.queue_selection, 1u);
  frame(rt, {key(gfx::input::Key::Enter)});
  EXPECT_EQ(rt.app.playback.queue_index, 1u);
  // Both keys arrive in one frame and are handled in order: the selection goes from 1 to 2, then
  // Delete removes entry 2, "Track 3". In the other order the playing entry would go.
  frame(rt, {key(gfx::input::Key::Down), key(gfx::input::Key::Delete)});
  ASSERT_EQ(rt.app.playback.music_queue.size(), 2u);
  // The last entry left is "Track 2", so the removed one was the selected third and not the one
  // playing.
  EXPECT_EQ(rt.app.playback.music_queue[1].title, "Track 2");
  screen = frame(rt);
  EXPECT_NE(screen.find("queue \u2014 2 tracks"), std::string::npos) << screen;
  frame(rt, {key(gfx::input::Key::Escape)});
  // Checked in the state and then on the screen, since the panel must also be gone from the next
  // frame drawn.
  EXPECT_EQ(rt.app.playback.music_overlay, music::panel::none);
  EXPECT_EQ(frame(rt).find("queue \u2014"), std::string::npos);
}

}  // namespace
}  // namespace music_views_test
