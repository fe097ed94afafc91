// Repainting only the damaged region over the previous frame must give the
// same pixels as painting the new scene in full.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/image/draw.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/band_sink.hpp"
#include "gfx/scene/text_services.hpp"
#include "gfx/window/damage.hpp"

namespace damage_repaint_test {

using namespace gfx::scene;
using gfx::window::damage::Damage;

// A cell is 2 * kU = 8 pixels wide and 4 * kU = 16 pixels high, hence 320 / 8 = 40 columns and 192
// / 16 = 12 rows.
constexpr std::uint32_t kW = 320, kH = 192, kU = 4;  // 40 x 12 cells
const Rect kViewport{0, 0, 40, 12};

std::uint32_t pack(const Color& c) {
  // Truncates, so 0.5 gives 127. NaN fails both comparisons and becomes 0, like negative values.
  auto ch = [](float v) -> std::uint32_t { return v > 1 ? 255 : (v > 0 ? static_cast<std::uint32_t>(v * 255) : 0); };
  return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

void paint_region(const Scene& s, std::vector<std::uint32_t>& fb, Rect area) {
  const auto box = gfx::window::damage::pixel_bounds(area, kU, kW, kH);
  // The background goes down first because the buffer may hold the previous frame; translucent
  // nodes would otherwise blend with its old pixels.
  for (std::uint32_t y = box.top; y < box.bottom; ++y)
    std::fill(fb.begin() + y * kW + box.left, fb.begin() + y * kW + box.right, pack(s.background));
  // The band cuts rows only and keeps the full width. The columns are limited by the area passed
  // to resolve.
  gfx::image::PixelBand band{std::span(fb).subspan(std::size_t{box.top} * kW, std::size_t{box.bottom - box.top} * kW),
                             kW, static_cast<std::int32_t>(box.top), static_cast<std::int32_t>(box.bottom)};
  // A new cache for each call, so a partial repaint cannot lean on masks left by an earlier
  // painting.
  gfx::raster::MaskCache masks;
  BandPainterSink sink(band, kU, masks);
  resolve(s, area, 0.05f, sink);
}

// Text stands in as one block per character, size cells wide and size rows
// tall, so a run's true extent is known.
void install_block_text() {
  TextServices fonts;
  fonts.run_width = [](std::string_view t, gfx::font::FontId) { return static_cast<float>(t.size()); };
  fonts.paint_run = [](gfx::image::PixelBand& band, const TextRunPaint& run) {
    // "abc" at size 3 with u = 4 gives 3 * 3 * 2 * 4 = 72 by 3 * 4 * 4 = 48 pixels, which is 9
    // cells by 3 rows.
    const float s = run.style.size;
    const float w = static_cast<float>(run.text.size()) * s * 2 * static_cast<float>(run.u);
    const float h = s * 4 * static_cast<float>(run.u);
    const auto r = gfx::image::draw::intersect({run.x0, run.y0, w, h}, run.clip);
    gfx::image::draw::draw_rect(band, r, run.color, run.spans);
  };
  install_text_services(std::move(fonts));
}

// Paints the old scene, repaints just the damaged rectangle with the new one, then compares the
// whole buffer with a full painting. A rectangle that is too small shows up as stale pixels
// outside it.
void expect_repaint_matches(const Scene& before, const Scene& after, const char* what) {
  std::vector<std::uint32_t> fb(std::size_t{kW} * kH);
  paint_region(before, fb, kViewport);
  const auto prev = std::make_shared<const Scene>(before);
  const auto next = std::make_shared<const Scene>(after);
  const Damage d = gfx::window::damage::frame_damage(gfx::window::damage::FrameRecord{prev, kW, kH, kU}, next, kW,
                                                     kH, kU, kViewport);
  // A full redraw would match trivially and prove nothing about the rectangle. The assertion
  // leaves this helper only, so a caller's loop goes on to its next case.
  ASSERT_EQ(d.kind, Damage::Kind::Rect) << what;
  paint_region(after, fb, d.rect);
  std::vector<std::uint32_t> full(std::size_t{kW} * kH);
  paint_region(after, full, kViewport);
  EXPECT_EQ(fb, full) << what;
}

Scene base() {
  Scene s(Color{0.1f, 0.1f, 0.12f, 1});
  s.fill_rect({0, 0, 40, 1}, Color{0.3f, 0.3f, 0.35f, 1});
  return s;
}

TEST(DamageRepaint, LargeTextRunIsRepaintedOnAllItsRows) {
  install_block_text();
  Scene a = base(), b = base();
  // The run covers rows 2 to 4. If the damage took in just its first row, the other two would keep
  // the old white.
  a.nodes.push_back(node::Text{"abc", 2, 2, {1, 1, 1, 1}, 3, 1, 0, 0, 0, 0});
  b.nodes.push_back(node::Text{"abc", 2, 2, {1, 0.5f, 0, 1}, 3, 1, 0, 0, 0, 0});
  expect_repaint_matches(a, b, "size-3 text colour change");
}

TEST(DamageRepaint, ChangesInsideTransformsAndShadows) {
  install_block_text();
  struct Case {
    const char* what;
    Scene a, b;
  };
  std::vector<Case> cases;
  {
    // A list that grows inside a translation.
    Scene a = base(), b = base();
    for (Scene* s : {&a, &b}) {
      s->push_transform(gfx::Affine::translation(20, 0));
      s->fill_rounded_rect({1, 2, 6, 2}, Color{0.2f, 0.4f, 0.8f, 1}, 0.5f);
    }
    // Added before the pop, so it is drawn at x = 21 rather than 1, and the damage has to follow
    // the translation.
    b.fill_rounded_rect({1, 5, 6, 2}, Color{0.8f, 0.4f, 0.2f, 1}, 0.5f);
    for (Scene* s : {&a, &b}) s->pop_transform();
    cases.push_back({"appended inside a transform", a, b});
  }
  {
    // A hover shadow appears under a card.
    Scene a = base(), b = base();
    // Added before the card, so it lies beneath it and the node list grows in the middle, not at
    // the end.
    b.shadow({10, 4, 8, 4}, Color{0, 0, 0, 0.6f}, 0.5f, 0.6f, 0, 0.25f);
    for (Scene* s : {&a, &b}) s->fill_rounded_rect({10, 4, 8, 4}, Color{0.3f, 0.3f, 0.3f, 1}, 0.5f);
    cases.push_back({"shadow appears", a, b});
  }
  {
    // An outline changes colour under an opacity bracket.
    Scene a = base(), b = base();
    // At half opacity the old outline would shine through the new one if the region were not
    // cleared before the repaint.
    for (Scene* s : {&a, &b}) s->push_opacity(0.5f);
    a.stroke_rounded_rect({3, 6, 9, 3}, Color{1, 1, 1, 1}, 0.5f);
    b.stroke_rounded_rect({3, 6, 9, 3}, Color{0, 1, 1, 1}, 0.5f);
    for (Scene* s : {&a, &b}) s->pop_opacity();
    cases.push_back({"outline under opacity", a, b});
  }
  for (const auto& c : cases) expect_repaint_matches(c.a, c.b, c.what);
}

}  // namespace damage_repaint_test
