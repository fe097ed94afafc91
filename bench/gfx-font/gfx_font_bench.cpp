// Glyph caches: the cost of a hit (one hash lookup and a reference) against a
// miss (rasterising), for cell glyphs, proportional glyphs and advances, and
// a whole text run painted on the CPU.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/font/embedded.hpp"
#include "gfx/font/fallback.hpp"
#include "gfx/font/font.hpp"
#include "gfx/font/glyph.hpp"
#include "gfx/font/prop.hpp"
#include "gfx/image/text.hpp"

namespace {

namespace f = gfx::font;

// Times glyph lookups against rasterising, then text measuring and painting. ui() registers the
// proportional face and the emoji fallback once, on its first call, and gives FontId 0 if the
// proportional face is refused; later calls return the stored id. The two glyph hit benchmarks
// fill the cache with their keys before timing starts, while the miss benchmarks call the
// rasterisers directly and so need no cache to be emptied.
f::FontId ui() {
  static const f::FontId id = [] {
    auto r = f::register_proportional(f::embedded::dm_sans_regular());
    (void)f::fallback::register_fallback_font(f::embedded::noto_emoji());
    return r ? *r : f::FontId{0};
  }();
  return id;
}

void BM_CellGlyphHit(benchmark::State& state) {
  const auto u = static_cast<std::uint32_t>(state.range(0));
  // Warms the cache with the 94 characters the loop cycles through, using the same other
  // arguments, so that no timed lookup meets a new key.
  for (char32_t c = U'!'; c <= U'~'; ++c) f::cached_cell_glyph(c, u, 0, 0);
  char32_t c = U'!';
  for (auto _ : state) {
    benchmark::DoNotOptimize(f::cached_cell_glyph(c, u, 0, 0));
    c = c == U'~' ? U'!' : c + 1;
  }
}
BENCHMARK(BM_CellGlyphHit)->Arg(4)->Arg(8);

// A miss: rasterise and embolden, as the cache does for a new key.
void BM_CellGlyphMiss(benchmark::State& state) {
  const auto u = static_cast<std::uint32_t>(state.range(0));
  char32_t c = U'!';
  for (auto _ : state) {
    benchmark::DoNotOptimize(f::embolden(f::cell_glyph(c, u), u, 1));
    c = c == U'~' ? U'!' : c + 1;
  }
}
BENCHMARK(BM_CellGlyphMiss)->Arg(4)->Arg(8);

void BM_PropGlyphHit(benchmark::State& state) {
  const f::FontId id = ui();
  // Warms 94 characters in 4 phases, 376 keys in all.
  for (char32_t c = U'!'; c <= U'~'; ++c)
    for (std::uint32_t p = 0; p < 4; ++p) f::prop::cached_glyph(c, id, 4, 0, 0, p, 8);
  char32_t c = U'!';
  std::uint32_t phase = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f::prop::cached_glyph(c, id, 4, 0, 0, phase, 8));
    // Phase and character advance together, so the pairs repeat after 188 steps, the least common
    // multiple of 4 and 94; the loop therefore visits half of the warmed keys.
    phase = (phase + 1) & 3;
    c = c == U'~' ? U'!' : c + 1;
  }
}
BENCHMARK(BM_PropGlyphHit);

void BM_PropGlyphMiss(benchmark::State& state) {
  const f::FontId id = ui();
  char32_t c = U'!';
  std::uint32_t phase = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f::prop::rasterize_glyph(c, id, 4, 0, 0, phase, 1.0f));
    phase = (phase + 1) & 3;
    c = c == U'~' ? U'!' : c + 1;
  }
}
BENCHMARK(BM_PropGlyphMiss);

// A fallback glyph from its outline (the emoji face).
void BM_FallbackRasterize(benchmark::State& state) {
  const f::Face* face = f::fallback::find_fallback_font(0x1F600);
  // Here ui() is called only for its side effect of registering the emoji face, after which the
  // lookup is tried again. This matters when the benchmark runs alone through a filter.
  if (!face) ui(), face = f::fallback::find_fallback_font(0x1F600);
  for (auto _ : state) benchmark::DoNotOptimize(f::fallback::rasterize(*face, 0x1F600, 16.0f));
}
BENCHMARK(BM_FallbackRasterize);

void BM_TextWidthCached(benchmark::State& state) {
  const f::FontId id = ui();
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (auto _ : state) benchmark::DoNotOptimize(f::text_width(text, id));
  // Counts the 43 bytes of the text as items, so the rate is per character and not per call.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TextWidthCached);

void BM_DrawTextRun(benchmark::State& state) {
  // Argument 0 draws with FontId 0, argument 1 with the registered proportional face.
  const f::FontId id = state.range(0) ? ui() : f::FontId{0};
  const std::string text = "The quick brown fox jumps over the lazy dog";
  // The buffer matches the band, 400 pixels by 16 rows. It is not cleared between iterations, so
  // each run blends over the one before.
  std::vector<std::uint32_t> px(400 * 16);
  gfx::image::PixelBand band{px, 400, 0, 16};
  gfx::scene::TextStyle style{1.0f, id};
  for (auto _ : state)
    gfx::image::draw::draw_text_run(band, 0.5f, 0, text, gfx::scene::Rect{0, 0, 400, 16},
                                    gfx::scene::Color{1, 1, 1, 1}, 4, style, nullptr);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DrawTextRun)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
