// The lyrics views: word timings of a display line, the current word, what
// the lyrics panel lights at a playback position, and what the karaoke view
// and its spectrum bars paint.
#include <gtest/gtest.h>

#include "ui/layout/text.hpp"

#include <cmath>
#include <functional>

#include "app/app.hpp"
#include "gfx/scene/scene.hpp"
#include "media/audio/peaks.hpp"
#include "ui-components/fonts.hpp"
#include "app/playback/lyrics_panel.hpp"
#include "views/tests/tree.hpp"

namespace lyrics_views_test {

namespace {

using namespace views;
using music::LineWordTiming;
using state::music::LyricLine;

// Checks the lyrics views by building real element trees or painted scenes and reading back their
// texts, colours and sizes. Lyric lines come from the helper here, which leaves the inline tags
// empty so that tables and even spreading come into play. The panel tests share a fixture with one
// loaded track and pass in the playback position, so no player has to run. The karaoke tests fill
// the paint data by hand and look at the nodes in the order they were painted.
std::vector<LyricLine> lines_of(std::vector<std::pair<std::uint64_t, std::string>> in) {
  std::vector<LyricLine> out;
  for (auto& [t, text] : in) out.push_back({text, {}, t});
  return out;
}

TEST(LineWordTimings, SourcesInOrderOfPreference) {
  // The two spaces in the first text make the blank piece that the first case is about.
  const auto lines = lines_of({{1000, "a  b"}, {3000, "one two three"}, {9000, "w x y z"}});
  // The second row has two times for a line of three words, which forces the even spread in the
  // second case.
  const api::WordTimesTable table{{1200, 1700}, {3100, 3900}, {}};
  struct Case {
    const char* what;
    std::size_t index;
    const api::WordTimesTable* table;
    std::vector<LineWordTiming> want;
  } cases[] = {
      {"a blank piece takes the time before it", 0, &table, {{1200, "a"}, {1200, ""}, {1700, "b"}}},
      {"a row of the wrong length spreads evenly", 1, &table, {{3000, "one"}, {5000, "two"}, {7000, "three"}}},
      {"no table spreads to the next line", 1, nullptr, {{3000, "one"}, {5000, "two"}, {7000, "three"}}},
      {"the last line spreads over 4 s", 2, nullptr, {{9000, "w"}, {10000, "x"}, {11000, "y"}, {12000, "z"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(music::line_word_timings(lines[c.index], lines, c.index, c.table), c.want) << c.what;

  // Inline word tags win over a table and keep their texts as written.
  LyricLine tagged{"hi there", {{"hi ", 100}, {"there", 400}}, 100};
  // The first table row also has two times and would fit this line's two words, so getting 100 and
  // 400 shows that the tags are looked at first.
  EXPECT_EQ(music::line_word_timings(tagged, {tagged}, 0, &table),
            (std::vector<LineWordTiming>{{100, "hi "}, {400, "there"}}));
}

TEST(LineWordTimings, CurrentWordIsTheLastStartedOne) {
  const std::vector<LineWordTiming> words{{0, "a"}, {500, "b"}, {900, "c"}};
  // Starts at 300, so positions 0 and 299 come before every word and must still give index 0.
  const std::vector<LineWordTiming> late{{300, "a"}, {600, "b"}};
  struct Case {
    const std::vector<LineWordTiming>* words;
    std::uint64_t pos;
    std::size_t want;
  } cases[] = {{&words, 600, 1}, {&words, 900, 2}, {&words, 5000, 2}, {&late, 0, 0}, {&late, 299, 0}, {&late, 600, 1}};
  for (const auto& c : cases) EXPECT_EQ(music::current_word(*c.words, c.pos), c.want) << c.pos;
}

// ---- the lyrics panel ----

using view_tree::find_id;

// One run of text as drawn. An empty colour means that the view set none, which is how lines not
// yet reached are told from muted ones.
struct Shown {
  std::string text;
  std::optional<gfx::scene::Color> color;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Gives one run for each span of rich text and a single run for plain text, so the number of runs
// also shows how a line was divided. Other elements give none.
std::vector<Shown> runs_of(const El& e) {
  if (const auto* r = std::get_if<ui::element::RichTextData>(&e.payload)) {
    std::vector<Shown> out;
    for (const auto& s : r->spans) out.push_back({std::string(s.text), s.color});
    return out;
  }
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload)) return {{std::string(t->text), e.text_color}};
  return {};
}

// Starts each test with track 7 both playing and named by its loaded lyrics. Without that match
// the body would show only the fetching text.
class LyricsPanel : public ::testing::Test {
protected:
  LyricsPanel() : a(app::App::default_()) {
    a.playback.music_queue = {{7, "Counting Home", "The Test Voices", "Spoken Words", 8000, "music/x.ogg"}};
    a.playback.queue_index = 0;
    a.playback.lyrics.track_id = 7;
    a.playback.lyrics.phase = app::TrackLyricsState::Phase::loaded;
    state::music::Lyrics l;
    // The trailing space of the first line is kept in its last piece, so the expected run is
    // "three " and not "three".
    l.lines = lines_of({{500, "one two three "}, {3000, "four five six"}, {6000, "seven"}});
    a.playback.lyrics.lyrics = std::make_shared<const state::music::Lyrics>(std::move(l));
  }
  // Finds a line by the id that synced_lines gives it. The reference points into the panel passed
  // in, so that panel must stay alive while it is used.
  const El& line(const El& panel, std::size_t i) {
    const El* e = find_id(panel, ui::element::key_id("lyric-line", i));
    EXPECT_NE(e, nullptr) << "line " << i;
    return *e;
  }
  app::App a;
  FrameArena arena;
  const Theme theme = Theme::dark();
};

TEST_F(LyricsPanel, LightsTheLineAndWordsThatThePositionHasReached) {
  const auto accent = std::optional(theme.accent), muted = std::optional(theme.muted_text);
  // Before the first line nothing is active: every line in the default colour.
  auto before = music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 100);
  // The first line starts at 500 and the position is 100.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runs_of(line(before, i))[0].color, std::nullopt) << i;

  // Halfway through line 0 without word times: ceil(0.5 × 3) pieces sung.
  auto half = music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 1750);
  // 1750 is 1250 ms into the 2500 ms between the first two lines; 1.5 pieces round up to two,
  // which share one run.
  EXPECT_EQ(runs_of(line(half, 0)), (std::vector<Shown>{{"one two ", accent}, {"three ", muted}}));
  // A line still to come stays one run without a colour, unlike the muted lines already sung.
  EXPECT_EQ(runs_of(line(half, 1)), (std::vector<Shown>{{"four five six", std::nullopt}}));

  // With a table row the words light by their own times; earlier lines are muted.
  a.playback.word_times = {7, app::WordTimesSource::alignment,
                             std::make_shared<const api::WordTimesTable>(
                                 api::WordTimesTable{{500, 900, 1300}, {3000, 3400, 5000}, {6000}})};
  // At 3500 the words at 3000 and 3400 have started and the one at 5000 has not, so each word gets
  // a run of its own.
  auto worded = music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 3500);
  EXPECT_EQ(runs_of(line(worded, 0)), (std::vector<Shown>{{"one two three ", muted}}));
  EXPECT_EQ(runs_of(line(worded, 1)), (std::vector<Shown>{{"four ", accent}, {"five ", accent}, {"six", muted}}));

  // Word times of another track are not used: proportional runs, not one per word.
  a.playback.word_times.track_id = 8;
  // The position is 500 ms into a line of 3000 ms: a sixth of three pieces is 0.5, which rounds up
  // to one lit piece.
  auto other = music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 3500);
  EXPECT_EQ(runs_of(line(other, 1)), (std::vector<Shown>{{"four ", accent}, {"five six", muted}}));
  // The last line has progress 1: one bold line.
  auto last = music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 6500);
  EXPECT_TRUE(line(last, 2).bold);
  EXPECT_EQ(runs_of(line(last, 2)), (std::vector<Shown>{{"seven", std::nullopt}}));
}

TEST_F(LyricsPanel, ScrollsOnlyWhenTheActiveLineChanges) {
  state::music::Lyrics l;
  // Lines one second apart make the active index the whole seconds of the position.
  for (std::uint64_t i = 0; i < 20; ++i) l.lines.push_back({"line", {}, i * 1000});
  a.playback.lyrics.lyrics = std::make_shared<const state::music::Lyrics>(std::move(l));
  // Builds a fresh panel for a position and returns the requested scroll offset, or nothing when
  // no request was made.
  auto request = [&](std::uint64_t pos) -> std::optional<float> {
    auto panel = music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, pos);
    const El* s = find_id(panel, ui::element::key_id("lyrics-lines"));
    if (!s || !s->handlers || !s->handlers->scroll_request) return std::nullopt;
    return s->handlers->scroll_request->y;
  };
  EXPECT_EQ(request(10'500), 4.0f);
  EXPECT_EQ(request(10'900), std::nullopt) << "same line, no new request";
  EXPECT_EQ(request(11'100), 5.0f);
  EXPECT_EQ(request(3'100), 0.0f);
  // Both ids change together so that the lyrics still match the entry. The active line is still 3,
  // which leaves the track as the only difference.
  a.playback.music_queue[0].id = 9;
  a.playback.lyrics.track_id = 9;
  EXPECT_EQ(request(3'200), 0.0f) << "a new track scrolls again";
}

TEST_F(LyricsPanel, BodyAndHeaderFollowTheState) {
  // Joins all texts of a tree in drawing order with a bar after each, so one search can cover
  // neighbouring elements.
  auto texts = [&](const El& e) {
    std::string all;
    std::function<void(const El&)> walk = [&](const El& x) {
      for (const auto& r : runs_of(x)) all += r.text + "|";
      if (const auto* kids = x.children_list())
        for (const auto& k : *kids) walk(k);
      // The content of a scroll element lives in its payload, so it has to be visited separately
      // from the children.
      if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&x.payload)) walk(*s->content);
    };
    walk(e);
    return all;
  };
  a.is_admin = app::IsAdmin::no;
  std::string shown = texts(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0));
  EXPECT_NE(shown.find("[line sync]"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("[edit sync]"), std::string::npos) << "not for a user who is no administrator";

  a.is_admin = app::IsAdmin::yes;
  // The status appears only when the job belongs to the playing track, so the id is set along with
  // the progress.
  a.playback.word_sync_track = 7;
  a.playback.word_sync_progress = app::WordSyncProgress::transcribing;
  a.playback.word_sync_args = {40, 0};
  shown = texts(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0));
  EXPECT_NE(shown.find("[edit sync]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[word sync: "), std::string::npos) << shown;
  a.playback.word_sync_progress = app::WordSyncProgress::failed;
  EXPECT_NE(texts(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0)).find("[word sync: estimate — enhance failed]"),
            std::string::npos);
  // Job progress hides the tag of the held times, so it has to be idle before the estimate tag can
  // show.
  a.playback.word_sync_progress = app::WordSyncProgress::idle;
  // An empty table is enough here, because the tag looks at the source and the track and not at
  // the rows.
  a.playback.word_times = {7, app::WordTimesSource::estimate, std::make_shared<const api::WordTimesTable>()};
  EXPECT_NE(texts(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0)).find("[word sync: estimate]"), std::string::npos);

  // Lyrics of the previous track while the next one starts: still fetching, no kind tag.
  a.playback.lyrics.track_id = 6;
  shown = texts(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0));
  EXPECT_NE(shown.find("fetching lyrics"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("[line sync]"), std::string::npos) << shown;

  a.playback.lyrics.track_id = 7;
  a.playback.lyrics.phase = app::TrackLyricsState::Phase::failed;
  a.playback.lyrics.error = "HTTP 500";
  shown = texts(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0));
  // Finds the title and the error side by side, which shows that the stored error text is what the
  // second line displays.
  EXPECT_NE(shown.find("lyrics failed to load|HTTP 500"), std::string::npos) << shown;

  a.playback.lyrics.phase = app::TrackLyricsState::Phase::loaded;
  // Loaded with no lyrics object at all must read as none found, not as a failure or as still
  // loading.
  a.playback.lyrics.lyrics = nullptr;
  EXPECT_NE(texts(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0)).find("no lyrics"), std::string::npos);

  // The index still says 0, but an empty queue has no entry there, and the panel then stays
  // without header, strip or body.
  a.playback.music_queue.clear();
  EXPECT_EQ(music::lyrics_panel_at(arena, a.playback, a.is_admin == app::IsAdmin::yes, theme, 50, 0).child_count(), 0u) << "no current entry: empty";
}

TEST(Waveform, GainFollowsTheLargestRange) {
  media::audio::PeakEnvelope env;
  for (float r : {0.01f, 0.05f, 0.9f}) {
    // One pair centred on zero makes r the whole range that the gain is computed from.
    env.peaks = {{-r / 2, r / 2}};
    // 0.01 is too quiet to be scaled, 1.8 / 0.05 is 36 and is held at 32, and 1.8 / 0.9 is 2.
    const float want = r == 0.01f ? 1.0f : r == 0.05f ? 32.0f : 2.0f;
    EXPECT_FLOAT_EQ(music::waveform_gain(env), want) << r;
  }
}

// ---- the karaoke view ----

std::vector<gfx::scene::node::Text> texts_of(const gfx::scene::Scene& s) {
  // Keeps the painting order, so the indexes below follow the words of the line and then the
  // preview.
  std::vector<gfx::scene::node::Text> out;
  for (const auto& n : s.nodes)
    if (const auto* t = std::get_if<gfx::scene::node::Text>(&n)) out.push_back(*t);
  return out;
}

TEST(Karaoke, BarsWordsAndPreview) {
  ASSERT_TRUE(ui::fonts::ui_font_id()) << "the interface font is built in";
  music::KaraokePaintData d;
  d.label = "The Test Voices — Counting Home";
  d.accent = {0, 1, 0, 1};
  d.muted = {0.5f, 0.5f, 0.5f, 1};
  d.text = {1, 1, 1, 1};
  d.playing = true;
  // Only one band is loud, so the first node must be its bar and the quiet bands must add none.
  d.spectrum.fill(0.01f);
  d.spectrum[3] = 1.0f;

  // Before the first line: the label in the muted colour at size 2, and one bar for the loud band.
  state::music::Lyrics l;
  l.lines = lines_of({{1000, "alpha beta gamma"}, {5000, "next line"}});
  d.lyrics = std::make_shared<const state::music::Lyrics>(l);
  d.position_ms = 500;
  gfx::scene::Scene scene;
  music::karaoke_paint(scene, 80, 40, 0, d);
  const auto& bar = std::get<gfx::scene::node::FillRect>(scene.nodes.at(0));
  EXPECT_FLOAT_EQ(bar.rect.h, 8.8f);
  // The lower edge lies at 38 on a canvas 40 high, so bars grow upwards from 2 above the bottom.
  EXPECT_FLOAT_EQ(bar.rect.y + bar.rect.h, 38.0f);
  auto t = texts_of(scene);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, d.label);
  EXPECT_EQ(t[0].size, 2.0f);
  EXPECT_EQ(t[0].color, d.muted);

  // Word times (1000, 1500, 1900) at 1600: beta is current and larger, alpha sung, gamma not yet.
  d.table = std::make_shared<const api::WordTimesTable>(api::WordTimesTable{{1000, 1500, 1900}, {5000, 6000}});
  d.position_ms = 1600;
  // Starting from an empty scene makes the indexes count only what this paint adds.
  scene = {};
  music::karaoke_paint(scene, 80, 40, 0, d);
  t = texts_of(scene);
  // Three words of the active line and one text for the whole next line.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "alpha");
  EXPECT_EQ(t[1].text, "beta");
  EXPECT_EQ(t[2].text, "gamma");
  EXPECT_EQ(t[3].text, "next line") << "the preview of the next line";
  // The current word is drawn 1.35 times as large as its neighbours; the block below shows that
  // this growth is dropped with cell metrics.
  EXPECT_FLOAT_EQ(t[1].size, 1.35f * t[0].size);
  {
    // A terminal has one text size: the words stand a cell apart at their
    // own width (a cell is half a unit of the square canvas).
    const bool was = ui::layout::text::cell_metrics_on();
    ui::layout::text::set_cell_metrics_for_test(true);
    gfx::scene::Scene cells;
    music::karaoke_paint(cells, 80, 40, 0, d);
    // The setting is global, so it is put back before the assertions; a failing ASSERT returns at
    // once and would otherwise leave it on for later tests.
    ui::layout::text::set_cell_metrics_for_test(was);
    const auto c = texts_of(cells);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_FLOAT_EQ(c[1].size, c[0].size);
    // At half a unit a cell, "alpha" takes 2.5 and the gap 0.5, which makes 3; "beta" takes 2 and
    // the same gap, which makes 2.5.
    EXPECT_FLOAT_EQ(c[1].x, c[0].x + 3);
    EXPECT_FLOAT_EQ(c[2].x, c[1].x + 2.5f);
  }
  // From here on the texts are again those of the first paint, with words in different sizes.
  EXPECT_EQ(t[0].color.g, 1.0f);
  EXPECT_FLOAT_EQ(t[0].color.a, 0.9f);
  // Red is 0 only in the accent colour; the text colour has 1 and the muted one 0.5.
  EXPECT_EQ(t[1].color.r, 0.0f);
  EXPECT_FLOAT_EQ(t[2].color.a, 0.55f);
  EXPECT_EQ(t[3].size, 1.0f);

  // On the last line there is no preview; with no spectrum there are no bars.
  d.position_ms = 7000;
  // The spectrum array still holds its loud band, so it is the playing flag that removes the bars.
  d.playing = false;
  scene = {};
  music::karaoke_paint(scene, 80, 40, 0, d);
  // The last line has two words and nothing follows it, and the node count below confirms that no
  // bar was painted either.
  EXPECT_EQ(texts_of(scene).size(), 2u);
  EXPECT_EQ(scene.nodes.size(), 2u);
}

TEST(Karaoke, WrappingAndBandAverage) {
  // Each character counts as 1 wide, so the expected rows can be worked out without a font.
  const music::MeasureFn chars = [](std::string_view s, gfx::font::FontId) { return static_cast<float>(s.size()); };
  using Rows = std::vector<std::vector<std::size_t>>;
  // No words still give one empty row, not an empty list of rows.
  EXPECT_EQ(music::wrap_words({}, 10, 1, chars, 0), Rows{{}});
  // The first two words have 8 characters and fit with their gap into 10. The third would bring
  // the letters alone to 10, so it starts a new row.
  EXPECT_EQ(music::wrap_words({"aaaa", "bbbb", "cc"}, 10, 1, chars, 0), (Rows{{0, 1}, {2}}));
  // A word wider than the limit gets a row to itself; it is neither split nor dropped, and the
  // next word starts afresh.
  EXPECT_EQ(music::wrap_words({"a", "wider-than-all", "b"}, 5, 1, chars, 0), (Rows{{0}, {1}, {2}}));

  std::array<float, 24> bands{};
  // Each band holds its own index, so an average names the middle of the bands it was taken over.
  for (std::size_t i = 0; i < 24; ++i) bands[i] = static_cast<float>(i);
  EXPECT_FLOAT_EQ(music::band_average(nullptr, 0.5f), 0.0f);
  // The window reaches two bands to either side and is cut off at the ends, so the left edge
  // averages 0, 1 and 2.
  EXPECT_FLOAT_EQ(music::band_average(&bands, 0.0f), 1.0f) << "bands 0..2";
  // A position that is not a number gives the same result as the left edge.
  EXPECT_FLOAT_EQ(music::band_average(&bands, NAN), 1.0f);
  EXPECT_FLOAT_EQ(music::band_average(&bands, 1.0f), 22.0f) << "bands 21..23";
  EXPECT_FLOAT_EQ(music::band_average(&bands, 0.5f), 12.0f) << "x × 23 = 11.5 rounds to 12: bands 10..14";
}

TEST(Karaoke, VisualizerOnlyInKaraokeModeWithATrack) {
  app::App a = app::App::default_();
  FrameArena arena;
  const Theme theme = Theme::dark();
  // The mode alone is not enough: with an empty queue there is no entry to show.
  a.playback.music_overlay = 1;
  EXPECT_FALSE(music::visualizer(arena, a.playback, theme)) << "empty queue";
  a.playback.music_queue = {{9107, "Counting Home", "The Test Voices", "Spoken Words", 8000, "music/x.ogg"}};
  auto v = music::visualizer(arena, a.playback, theme);
  ASSERT_TRUE(v) << "a stopped track still shows the view";
  EXPECT_TRUE(find_id(*v, ui::element::key_id("karaoke-view")));
  // The track stays in the queue, so it is the mode that takes the view away.
  a.playback.music_overlay = 0;
  EXPECT_FALSE(music::visualizer(arena, a.playback, theme));
}

}  // namespace
}  // namespace lyrics_views_test
