// The software renderer: what each frame redraws, its damage history, and
// that drawing only the damage gives the pixels of a full redraw.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gfx/bands.hpp"
#include "gfx/font/services.hpp"
#include "gfx/window/cpu/software.hpp"

namespace software_renderer_test {

using namespace gfx::window::cpu;
using gfx::bitmap::Bitmap;
using gfx::scene::Color;
using gfx::scene::Scene;
using gfx::scene::SceneHandle;

// Ownership of the presenter passes to the renderer, yet the tests read its buffer and present
// count through the raw pointer, so the pointer is good only while the renderer lives.
struct Fixture {
  MemoryPresenter* presenter;
  std::unique_ptr<SoftwareRenderer> renderer;
  Fixture() {
    auto p = std::make_unique<MemoryPresenter>();
    presenter = p.get();
    renderer = std::make_unique<SoftwareRenderer>(std::move(p));
  }
  // Renders one frame and returns whether it was presented; an error also returns false, but fails
  // the test first. The defaults make 20 x 6 cells, since a cell is 2 x 4 pixels times the zoom.
  bool frame(const SceneHandle& s, std::uint32_t w = 160, std::uint32_t h = 96, std::uint32_t zoom = 4) {
    auto r = renderer->render_frame(s, w, h, zoom);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(false);
  }
  Rect last_region() const { return renderer->history().entries().back().rect; }
};

// Equal shifts build equal nodes in separate objects. Another shift moves the rounded card right,
// the outlined one down and the text left, while the top bar stays put.
SceneHandle cards(float shift, Color bg = {0.1f, 0.1f, 0.12f, 1}) {
  auto s = std::make_shared<Scene>(bg);
  s->fill_rect({0, 0, 20, 1}, {0.3f, 0.3f, 0.35f, 1});
  s->fill_rounded_rect({1 + shift, 2, 6, 3}, {0.8f, 0.2f, 0.2f, 1}, 0.4f);
  s->stroke_rect({10, 1.5f + shift, 5.5f, 2.25f}, {0.2f, 0.9f, 0.4f, 0.7f});
  s->fill_rect({3.3f, 4.1f + shift * 0.5f, 2.6f, 1.3f}, {0.1f, 0.4f, 1, 0.5f});
  s->nodes.push_back(gfx::scene::node::Text{"Wg\u00e9", 12 - shift, 3.5f, {1, 1, 0.8f, 1}, 1.5f, 0, 1, 0, 0, 0});
  return s;
}

const Rect full_rect{0, 0, 20, 6};  // 160 x 96 pixels at zoom 4

TEST(SoftwareRenderer, DamagedRepaintEqualsFullRepaint) {
  gfx::font::install_text_services();
  Fixture f;
  // Fractional shifts put the damage edges inside pixels.
  const std::vector<float> shifts = {0, 0.5f, 1.25f, 1.25f, 0.3f, 2};
  for (float s : shifts) {
    SCOPED_TRACE(s);
    f.frame(cards(s));
    // A renderer with no earlier frame has to paint everything, which makes it the reference for
    // f, whose buffer carries over from shift to shift.
    Fixture fresh;
    fresh.frame(cards(s));
    const auto& got = f.presenter->buffer.pixels();
    const auto& want = fresh.presenter->buffer.pixels();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "pixel " << i % 160 << "," << i / 160;
  }
  EXPECT_EQ(f.renderer->frame(), 5u);  // the repeated scene presented nothing
  // Shows that the last frame repainted only a part; with full repaints throughout, the pixel
  // comparison would prove nothing about damage.
  EXPECT_NE(f.last_region(), full_rect);
}

TEST(SoftwareRenderer, AFrameUnderACoveringImageEqualsEverythingPaintedInOrder) {
  // A moving opaque image over a backdrop: the renderer neither clears nor
  // fills under it, and every frame equals the background and all nodes
  // painted in order.
  std::vector<std::uint8_t> texels(24 * 12 * 4);
  // Every fourth byte is alpha 255, so the picture is opaque; the colour bytes wrap modulo 256,
  // for example i = 20 gives 260, stored as 4.
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 13);
  const auto picture = Bitmap::from_rgba_vec(24, 12, std::move(texels), true).value();
  Fixture f;
  for (float x : {1.0f, 1.3f, 2.75f, 2.75f, 0.2f}) {
    SCOPED_TRACE(x);
    auto s = std::make_shared<Scene>(Color{0.5f, 0.1f, 0.1f, 1});
    s->fill_rect({0, 1, 9, 5}, {0, 0, 0, 1});  // a backdrop under the left part only
    // Half transparent and partly hidden: at x = 1 only its first half cell shows left of the
    // image, at x = 2.75 its first 2.25 cells.
    s->fill_rect({0.5f, 1.5f, 6, 1}, {0.1f, 0.9f, 0.2f, 0.5f});
    s->image({x, 1.25f, 16.3f, 4.1f}, picture);
    f.frame(s);
    std::vector<std::uint32_t> want(160 * 96, background_word(s->background));
    gfx::image::bands::paint_band(*s, gfx::image::PixelBand{want, 160, 0, 96}, 4, full_rect, nullptr);
    ASSERT_TRUE(f.presenter->buffer.pixels() == want);
  }
}

TEST(SoftwareRenderer, UnchangedFramesPresentNothing) {
  Fixture f;
  const auto a = cards(0);
  EXPECT_TRUE(f.frame(a));
  EXPECT_EQ(f.last_region(), full_rect);
  EXPECT_FALSE(f.frame(a));
  EXPECT_FALSE(f.frame(cards(0)));  // equal nodes, another object
  EXPECT_EQ(f.presenter->presents, 1u);
  EXPECT_EQ(f.renderer->preferred_size(), std::nullopt);
}

TEST(SoftwareRenderer, SizeZoomBackgroundAndReleaseRedrawEverything) {
  struct Case {
    const char* name;
    std::uint32_t w, h, zoom;
    Color bg;
    bool release;
    // The whole surface in cells of 2 x 4 pixels times the zoom: 176 / 8 = 22 columns in the width
    // case, 112 / 16 = 7 rows in the height case, and 160 / 16 by 96 / 32, or 10 x 3, at zoom 8.
    Rect want;
  };
  const Color bg{0.1f, 0.1f, 0.12f, 1};
  const Case cases[] = {
      {"width", 176, 96, 4, bg, false, {0, 0, 22, 6}},
      {"height", 160, 112, 4, bg, false, {0, 0, 20, 7}},
      {"zoom", 160, 96, 8, bg, false, {0, 0, 10, 3}},
      {"background", 160, 96, 4, {0.2f, 0, 0, 1}, false, full_rect},
      {"release", 160, 96, 4, bg, true, full_rect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.frame(cards(0));
    // The scene, size and zoom then repeat exactly, which would otherwise present nothing, so a
    // true result comes from the release.
    if (c.release) f.renderer->release_surface(160, 96);
    EXPECT_TRUE(f.frame(cards(0, c.bg), c.w, c.h, c.zoom));
    EXPECT_EQ(f.last_region(), c.want);
  }
}

TEST(SoftwareRenderer, HistoryKeepsTheLastEightFrames) {
  Fixture f;
  for (int i = 0; i < 9; ++i) f.frame(cards(static_cast<float>(i) * 0.25f));
  const auto& e = f.renderer->history().entries();
  ASSERT_EQ(e.size(), 8u);
  // Frame numbers start at 1 and the oldest entry is dropped first: after nine frames, 2 to 9
  // remain.
  EXPECT_EQ(e.front().frame, 2u);
  EXPECT_EQ(e.back().frame, 9u);
}

TEST(SoftwareRenderer, BackgroundWordClampsAndTruncates) {
  // 1.5 clamps to FF and -0.2 to 00; 0.5 * 255 = 127.5 is cut to 7F, where rounding would give 80.
  // The top byte stays 0 with alpha 1 as with alpha 0.
  EXPECT_EQ(background_word({1.5f, -0.2f, 0.5f, 1}), 0xFF007Fu);
  EXPECT_EQ(background_word({0, 1, 0.999f, 0}), 0x00FFFEu);
}

TEST(SoftwareRenderer, FillDamageCoversWholePixelsOfTheRegion) {
  struct Case {
    const char* name;
    Rect region;
    // Half-open pixel ranges: starts round down and ends round up, so cells 0.25 to 1.25 are
    // pixels 0.5 to 2.5 and fill columns 0 to 2.
    std::uint32_t first_x, end_x, first_y, end_y;
  };
  // 16 x 8 pixels, zoom 1: cells are 2 x 4 pixels.
  const Case cases[] = {
      {"one cell", {1, 1, 1, 1}, 2, 4, 4, 8},
      {"fractional edges", {0.25f, 0.1f, 1, 0.5f}, 0, 3, 0, 3},
      {"clipped", {-3, -1, 100, 100}, 0, 16, 0, 8},
      {"empty", {2, 0, 0, 2}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> px(16 * 8, 0);
    fill_damage(px, 16, 8, c.region, 1, 7);
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const bool inside = x >= c.first_x && x < c.end_x && y >= c.first_y && y < c.end_y;
        ASSERT_EQ(px[y * 16 + x], inside ? 7u : 0u) << x << "," << y;
      }
  }
}

std::vector<std::uint8_t> rgba(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.size(); i += 4) {
    // Red and blue together hold the byte offset, so no two pixels of a 16 x 16 image match: pixel
    // 65 has offset 260, red 4 and blue 1. A shifted or swapped copy would show.
    p[i] = static_cast<std::uint8_t>(i);
    p[i + 1] = 0x40;
    p[i + 2] = static_cast<std::uint8_t>(i >> 8);
    p[i + 3] = alpha;
  }
  return p;
}

TEST(SoftwareRenderer, OnlyAWholeSurfaceOpaqueImageIsCopiedDirectly) {
  // 16 x 16 pixels at zoom 2: 4 x 2 cells.
  const Bitmap exact = *Bitmap::from_rgba_vec(16, 16, rgba(16, 16, 255), false);
  const Bitmap smaller = *Bitmap::from_rgba_vec(15, 16, rgba(15, 16, 255), false);
  const Bitmap translucent = *Bitmap::from_rgba_vec(16, 16, rgba(16, 16, 200), false);
  const Bitmap nv12 = *Bitmap::from_nv12(16, 16, gfx::bitmap::make_shared_bytes(std::vector<std::uint8_t>(256, 90)),
                                         gfx::bitmap::make_shared_bytes(std::vector<std::uint8_t>(128, 128)));
  auto one = [](const Bitmap& b, Rect r) {
    Scene s;
    s.image(r, b);
    return s;
  };
  const Rect whole{0, 0, 4, 2};
  Scene extra = one(exact, whole);
  extra.fill_rect({0, 0, 1, 1}, {1, 0, 0, 1});
  const Scene direct = one(exact, whole);
  EXPECT_NE(direct_candidate(direct, 16, 16, 2), nullptr);
  // 3.75 cells of 4 pixels cover 15 of the 16 columns, leaving background in view.
  EXPECT_EQ(direct_candidate(one(exact, {0, 0, 3.75f, 2}), 16, 16, 2), nullptr);
  EXPECT_EQ(direct_candidate(one(smaller, whole), 16, 16, 2), nullptr);
  EXPECT_EQ(direct_candidate(one(translucent, whole), 16, 16, 2), nullptr);
  EXPECT_EQ(direct_candidate(one(nv12, whole), 16, 16, 2), nullptr);
  EXPECT_EQ(direct_candidate(extra, 16, 16, 2), nullptr);

  // The copy takes R, G, B and drops alpha.
  Fixture f;
  f.frame(std::make_shared<Scene>(direct), 16, 16, 2);
  const auto& px = f.presenter->buffer.pixels();
  const auto bytes = rgba(16, 16, 255);
  for (std::size_t i = 0; i < px.size(); ++i)
    ASSERT_EQ(px[i], std::uint32_t{bytes[4 * i]} << 16 | 0x40u << 8 | bytes[4 * i + 2]);
}

}  // namespace software_renderer_test
