// The helpers the views share: the texts of times, rates, sizes and paths,
// ellipsizing, and the paint callbacks' shapes (the waveform, the sparkline,
// the status dot), the lyrics' fit and the cached labels of the music views.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/path.hpp"
#include "gfx/scene/scene.hpp"
#include "media/audio/peaks.hpp"
#include "views/helpers.hpp"
#include "views/shared.hpp"

namespace view_helpers_test {

namespace {

using namespace views;

TEST(ViewHelpers, TextsOfTimesRatesSizesAndPaths) {
  struct Clock {
    std::int64_t ms;
    const char* text;
  } clocks[] = {{65'000, "1:05"}, {3'600'000, "1:00:00"}, {999, "0:00"}, {-20'000, "0:00"},
                {3'723'000, "1:02:03"}, {59'999, "0:59"}};
  for (const auto& c : clocks) EXPECT_EQ(format_clock_ms(c.ms), c.text) << c.ms;
  EXPECT_EQ(format_minutes_ms(2'700'000), "45m");
  EXPECT_EQ(format_minutes_ms(7'200'000), "2h");
  EXPECT_EQ(format_minutes_ms(7'500'000), "2h 5m");
  EXPECT_EQ(format_rate(1'048'575), "1024 KiB/s");
  EXPECT_EQ(format_rate(1'572'864), "1.5 MiB/s");
  EXPECT_EQ(format_size((1ull << 30) - (1ull << 19)), "1024 MiB");
  EXPECT_EQ(format_size(3ull << 29), "1.5 GiB");
  EXPECT_EQ(media_relative_path("/media/music/a.ogg"), "music/a.ogg");
  EXPECT_EQ(media_relative_path("/music/a.ogg"), "music/a.ogg");
  EXPECT_EQ(media_relative_path("music/a.ogg"), "music/a.ogg");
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
  EXPECT_EQ(ellipsize(sixty + "y", 60), std::string(59, 'x') + "\u2026");
  EXPECT_EQ(ellipsize("ééééé", 3), "éé\u2026");
  EXPECT_EQ(ellipsize("abc", 0), "\u2026");
}

// The box around every point of a path (control points included).
gfx::scene::Rect bounds(const gfx::Path& path) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto take = [&](gfx::Vec2 p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  };
  for (const auto& c : path.cmds)
    std::visit(
        [&](const auto& cmd) {
          using C = std::decay_t<decltype(cmd)>;
          if constexpr (std::is_same_v<C, gfx::CubicTo>) take(cmd.c1), take(cmd.c2), take(cmd.p);
          else if constexpr (std::is_same_v<C, gfx::QuadTo>) take(cmd.c), take(cmd.p);
          else if constexpr (!std::is_same_v<C, gfx::Close>) take(cmd.p);
        },
        c);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<gfx::scene::node::FillRect> rects(const gfx::scene::Scene& s) {
  std::vector<gfx::scene::node::FillRect> out;
  for (const auto& n : s.nodes)
    if (const auto* r = std::get_if<gfx::scene::node::FillRect>(&n.as_variant())) out.push_back(*r);
  return out;
}

TEST(ViewHelpers, WaveformBarsPlayheadAndPlayedColour) {
  auto env = std::make_shared<media::audio::PeakEnvelope>();
  for (int i = 0; i < 1000; ++i) env->peaks.emplace_back(-0.5f, 0.5f);
  env->peaks[3].first = NAN;  // ignored, not poisoning its bar
  const gfx::scene::Color played{1, 0, 0, 1}, unplayed{0, 0, 1, 1};
  music::Waveform wave{env, 250 * 10, 10, played, unplayed, 0, 1};  // a quarter through
  gfx::scene::Scene scene;
  music::paint_waveform(wave, scene, 10, 4);
  auto r = rects(scene);
  ASSERT_EQ(r.size(), 21u) << "the playhead and 20 bars of 50 pairs";
  EXPECT_FLOAT_EQ(r[0].rect.x, 2.5f);
  EXPECT_FLOAT_EQ(r[0].rect.h, 0.35f * 4) << "with the level at 0 the playhead is 35 % tall";
  EXPECT_FLOAT_EQ(r[1].rect.w, 0.35f);  // 0.7 × pitch 0.5
  EXPECT_FLOAT_EQ(r[1].rect.h, 2.0f);   // span 1.0 × 0.5 × gain × h/2, twice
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
  ASSERT_EQ(flat.nodes.size(), 3u);  // baseline, line, end dot
  const auto* base = std::get_if<gfx::scene::node::FillRect>(&flat.nodes[0].as_variant());
  ASSERT_TRUE(base);
  EXPECT_FLOAT_EQ(base->color.a, 0.35f);
  const auto* line = std::get_if<gfx::scene::node::Path>(&flat.nodes[1].as_variant());
  ASSERT_TRUE(line);
  const auto box = bounds(line->path);
  EXPECT_FLOAT_EQ(box.y, 4.5f) << "constant values lie along the bottom edge";
  EXPECT_FLOAT_EQ(box.h, 0);

  gfx::scene::Scene dot;
  (*status_dot_paint(c))(dot, 2, 4, 0);
  ASSERT_EQ(dot.nodes.size(), 1u);
  const auto b = bounds(std::get<gfx::scene::node::Path>(dot.nodes[0].as_variant()).path);
  EXPECT_NEAR(b.w, 1.1f, 1e-4);  // 0.55 of the smaller side
  EXPECT_NEAR(b.x + b.w / 2, 1, 1e-4);
  EXPECT_NEAR(b.y + b.h / 2, 2, 1e-4);
}

TEST(ViewHelpers, LyricsFitShrinksUntilEveryRowFits) {
  // Height 10 starts at scale 1.5; two short words fit there on one row.
  auto fit = music::fit_lyrics({2, 2}, 40, 10);
  EXPECT_FLOAT_EQ(fit.scale, 1.5f);
  ASSERT_EQ(fit.rows.size(), 1u);
  EXPECT_FLOAT_EQ(fit.widths[0], 3.0f);
  // A word wider than the box never fits: the scale stops at 1.0.
  fit = music::fit_lyrics({50}, 20, 10);
  EXPECT_FLOAT_EQ(fit.scale, 1.0f);
  // A tall box starts at 3.0 and wraps word by word; each row then fits.
  fit = music::fit_lyrics({4, 4, 4, 4}, 20, 40);
  EXPECT_FLOAT_EQ(fit.scale, 3.0f);
  EXPECT_EQ(fit.rows.size(), 4u);
  // A row that wraps but is too wide with its margin lowers the scale in steps of 0.25.
  fit = music::fit_lyrics({6}, 20, 40);
  EXPECT_FLOAT_EQ(fit.scale, 2.25f);
  EXPECT_FLOAT_EQ(fit.widths[0], 13.5f);
}

TEST(ViewHelpers, CachedLabelKeepsItsTextUntilTheKeyChanges) {
  EXPECT_EQ(music::cached_label(7, "The Band", "Intro"), "The Band \u2014 Intro");
  EXPECT_EQ(music::cached_label(7, "ignored", "ignored"), "The Band \u2014 Intro");
  EXPECT_EQ(music::cached_label(8, "A", "B"), "A \u2014 B");
  int runs = 0;
  auto first = music::cached_line_words<int>(1, [&] { return ++runs; });
  auto again = music::cached_line_words<int>(1, [&] { return ++runs; });
  auto other = music::cached_line_words<int>(2, [&] { return ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(first, again);
  EXPECT_EQ(*first, 1) << "a result handed out stays valid after it is replaced";
  EXPECT_EQ(*other, 2);
}

}  // namespace
}  // namespace view_helpers_test
