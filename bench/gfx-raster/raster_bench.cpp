// Filling and stroking typical paths into a 1920 × 1080 frame buffer:
// flattening, stroking, coverage and blending, as the CPU renderer does.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "gfx/bands.hpp"
#include "gfx/image/pixel.hpp"
#include "gfx/raster/fill.hpp"
#include "gfx/raster/stroke.hpp"
#include "gfx/svg.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Frame {
  std::vector<std::uint32_t> px = std::vector<std::uint32_t>(kWidth * kHeight, 0x202020u);
  gfx::image::PixelBand band{px, kWidth, 0, kHeight};
};

constexpr gfx::Rect kClip{0, 0, kWidth, kHeight};
constexpr const char* kIcon = "M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zM12 6q4 0 4 4t-4 4zM7 16l2 3h6l2-3z";

void fill(Frame& f, const gfx::Contours& cs, bool even_odd, gfx::scene::Color c) {
  gfx::raster::PixelSink sink{c, &f.band, nullptr, {}};
  gfx::raster::fill_coverage(cs, even_odd, kClip, sink);
}

// A 24-unit icon drawn at 48 px (an icon button at 200 %).
void BM_FillIcon48(benchmark::State& state) {
  Frame f;
  const gfx::Path icon = *gfx::svg::parse_path(kIcon);
  for (auto _ : state) {
    const gfx::Contours cs = icon.flatten({2, 0, 0, 2, 900, 500}, 0.05f * 8);
    fill(f, cs, false, {1, 1, 1, 0.9f});
    benchmark::DoNotOptimize(f.px.data());
  }
}
BENCHMARK(BM_FillIcon48);

// Parsing included: what an icon costs when its data is parsed per frame.
void BM_ParseAndFillIcon24(benchmark::State& state) {
  Frame f;
  for (auto _ : state) {
    const gfx::Path icon = *gfx::svg::parse_path(kIcon);
    fill(f, icon.flatten({1, 0, 0, 1, 100, 100}, 0.05f * 8), false, {1, 1, 1, 1});
    benchmark::DoNotOptimize(f.px.data());
  }
}
BENCHMARK(BM_ParseAndFillIcon24);

// A large translucent rounded panel covering most of the frame.
void BM_FillLargeRoundedRect(benchmark::State& state) {
  Frame f;
  const gfx::Path panel = gfx::Path::rounded_rect(120, 90, 1680, 900, 48, 48);
  for (auto _ : state) {
    fill(f, panel.flatten({}, 0.4f), false, {0.2f, 0.4f, 0.8f, 0.75f});
    benchmark::DoNotOptimize(f.px.data());
  }
}
BENCHMARK(BM_FillLargeRoundedRect);

// A full-height circle filled opaque.
void BM_FillLargeCircle(benchmark::State& state) {
  Frame f;
  const gfx::Path circle = gfx::Path::circle(960, 540, 500);
  for (auto _ : state) {
    fill(f, circle.flatten({}, 0.4f), false, {1, 0.5f, 0, 1});
    benchmark::DoNotOptimize(f.px.data());
  }
}
BENCHMARK(BM_FillLargeCircle);

// The outline of the rounded panel, 6 px wide, solid and dashed.
void BM_StrokeLargeRoundedRect(benchmark::State& state) {
  Frame f;
  const gfx::Path panel = gfx::Path::rounded_rect(120, 90, 1680, 900, 48, 48);
  const std::vector<float> dash = state.range(0) != 0 ? std::vector<float>{24, 12} : std::vector<float>{};
  for (auto _ : state) {
    const gfx::Contours outline = panel.flatten({}, 0.4f);
    fill(f, gfx::raster::stroke_dashed(outline, 6, gfx::StrokeCap::Butt, dash, 0), false, {1, 1, 1, 1});
    benchmark::DoNotOptimize(f.px.data());
  }
}
BENCHMARK(BM_StrokeLargeRoundedRect)->Arg(0)->Arg(1);

// A stroked icon with round caps (a spinner arc at 96 px).
void BM_StrokeIconRound(benchmark::State& state) {
  Frame f;
  const gfx::Path arc = *gfx::svg::parse_path("M12 2a10 10 0 1 1 -10 10");
  for (auto _ : state) {
    const gfx::Contours cs = arc.flatten({4, 0, 0, 4, 800, 400}, 0.4f);
    fill(f, gfx::raster::stroke_dashed(cs, 8, gfx::StrokeCap::Round, {}, 0), false, {1, 1, 1, 1});
    benchmark::DoNotOptimize(f.px.data());
  }
}
BENCHMARK(BM_StrokeIconRound);

// A whole 1920 × 1080 frame of a typical page at 100 %: panels, rounded
// cards with shadows, icons and a clipped circle, painted on one thread and
// in bands (the frame gives three).
void BM_PaintSceneBands(benchmark::State& state) {
  gfx::scene::Scene s({0.08f, 0.08f, 0.1f, 1});
  s.fill_rect({0, 0, 240, 3}, {0.15f, 0.15f, 0.18f, 1});
  const gfx::Path icon = *gfx::svg::parse_path(kIcon);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 8; ++col) {
      const float x = 4 + 29.0f * static_cast<float>(col);
      const float y = 6 + 16.0f * static_cast<float>(row);
      s.shadow({x, y, 26, 14}, {0, 0, 0, 0.5f}, 1, 2, 0, 0.5f);
      s.fill_rounded_rect({x, y, 26, 14}, {0.2f, 0.22f, 0.26f, 1}, 1);
      s.push_transform({0.25f, 0, 0, 0.125f, x + 1, y + 1});
      s.fill_path(icon, {0.9f, 0.9f, 0.9f, 1});
      s.pop_transform();
      s.stroke_path(gfx::Path::rounded_rect(x + 1, y + 10, 24, 3, 1, 0.5f), 0.2f, {0.5f, 0.6f, 1, 1});
    }
  }
  s.push_clip_path(gfx::Path::ellipse(200, 50, 30, 15));
  s.fill_path(gfx::Path::rect(160, 30, 80, 40), {1, 0.4f, 0.2f, 0.6f});
  s.pop_clip();
  std::vector<std::uint32_t> px(kWidth * kHeight);
  const gfx::Rect full{0, 0, kWidth / 8.0f, kHeight / 16.0f};
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    gfx::image::bands::paint_scene(s, px, kWidth, kHeight, 4, full, threads);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_PaintSceneBands)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
