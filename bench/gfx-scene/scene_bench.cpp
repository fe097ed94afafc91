// A page-like 1920 x 1080 frame (header, tabs, a clipped grid of poster
// cards with shadows, rounded corners, outlines and images, a hero banner
// under a rounded clip path, a translucent footer) painted by our CPU painter
// on one thread and by cairo drawing the same primitives on one thread.
// Then a hover frame: one card's outline changes, the damage is computed and
// only the damaged region is repainted.
//
// Usage: gfx_scene_bench [repetitions]   (prints median times in ms)
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gfx/bands.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/band_sink.hpp"
#include "gfx/scene/resolve.hpp"
#include "gfx/window/damage.hpp"

namespace {

using namespace gfx::scene;
using gfx::bitmap::Bitmap;

// Draws one page with our painter and with cairo and compares the times. The page is plain data:
// build_scene() records it as a scene, while cairo_page() draws straight from it. In each
// repetition the idle frame is painted first, since the hover frame repaints only its damage over
// the idle pixels left in the buffer, and cairo's hover pass then reuses that damage rectangle.
// The first repetition also compares the repaired buffer with a full repaint, which decides the
// exit status.
constexpr int W = 1920, H = 1080;
constexpr std::uint32_t U = 4;  // 100 %: a cell is 8 x 16 pixels
// Pixels per cell, 8 across and 16 down, so the frame measures 240 x 67.5 cells.
constexpr float SX = 2 * U, SY = 4 * U;

// ---- the page, as data both painters draw ----

struct Card {
  Rect rect;        // cells
  Rect poster;      // cells
  Color fill, outline;
  int image;        // index into the posters
};

struct Page {
  std::vector<Bitmap> posters;
  Bitmap hero;
  std::vector<Card> cards;
  // Index into cards; -1 matches none of them.
  int hovered = -1;
};

// Builds a repeatable opaque pattern in which the seed shifts each colour channel, so the posters
// differ. The mask wraps values into a byte: x = 100 with seed 0 gives red 300 & 255 = 44.
Bitmap make_poster(std::uint32_t w, std::uint32_t h, int seed) {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {static_cast<std::uint8_t>((x * 3 + seed * 40) & 255),
                           static_cast<std::uint8_t>((y * 2 + seed * 17) & 255),
                           static_cast<std::uint8_t>(((x ^ y) + seed * 90) & 255), 255});
  return Bitmap::from_rgba_vec(w, h, std::move(px), true).value();
}

Page make_page() {
  Page p{{}, make_poster(640, 270, 7), {}, -1};
  for (int i = 0; i < 6; ++i) p.posters.push_back(make_poster(200, 300, i));
  // 7 columns of 30 x 22 cells (240 x 352 px) below a hero banner.
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 7; ++col) {
      // Steps of 33 and 24 cells leave gaps of 3 columns and 2 rows between cards. Card 9 is row
      // 1, column 2, at x = 70, y = 50, and shows poster 9 % 6 = 3.
      const float x = 4 + col * 33.0f, y = 26 + row * 24.0f;
      p.cards.push_back({{x, y, 30, 22},
                         {x, y, 30, 18},
                         {0.16f, 0.17f, 0.21f, 1},
                         {1, 1, 1, 0.12f},
                         (row * 7 + col) % 6});
    }
  return p;
}

const Color kBg{0.07f, 0.08f, 0.1f, 1};
const Color kHeader{0.12f, 0.13f, 0.16f, 1};
const Color kTab{0.22f, 0.24f, 0.3f, 1};
const Color kAccent{0.35f, 0.55f, 0.95f, 1};
const Color kShadow{0, 0, 0, 0.45f};
const Color kTitle{0.85f, 0.86f, 0.9f, 1};
const Color kFooter{0.05f, 0.05f, 0.07f, 0.85f};
constexpr float kRadius = 0.5f;  // cell heights: 8 px
constexpr float kBlur = 0.6f;    // 0.6 * 7 * scale = 4.2 px

// Records the page from back to front, since later nodes cover earlier ones. The hovered index
// changes only an outline colour, so the idle and hover scenes have the same nodes in the same
// order. Any change here needs its counterpart in cairo_page(), or the two painters no longer draw
// the same page.
SceneHandle build_scene(const Page& p) {
  Scene s(kBg);
  s.fill_rect({0, 0, 240, 4}, kHeader);
  for (int i = 0; i < 6; ++i) s.fill_rounded_rect({60.0f + i * 16, 1, 14, 2}, i == 1 ? kAccent : kTab, 0.5f);
  // Ends at row 65, which cuts off the second row of cards (rows 50 to 72). The footer is added
  // after the matching pop, so this clip does not affect it.
  s.push_clip({0, 4, 240, 61});  // scroll area
  // Hero banner with rounded corners from a clip path.
  s.shadow({4, 5, 228, 19}, kShadow, kRadius, kBlur, 0, 0.25f);
  // The radii 2 and 1 are in cells of 8 x 16 pixels, so both come to 16 pixels and the corners are
  // circular.
  s.push_clip_path(gfx::Path::rounded_rect(4, 5, 228, 19, 2, 1));
  s.image({4, 5, 228, 19}, p.hero);
  s.pop_clip();
  for (std::size_t i = 0; i < p.cards.size(); ++i) {
    const Card& c = p.cards[i];
    s.shadow(c.rect, kShadow, kRadius, kBlur, 0, 0.25f);
    s.fill_rounded_rect(c.rect, c.fill, kRadius);
    s.push_clip(c.poster);
    s.image(c.poster, p.posters[static_cast<std::size_t>(c.image)]);
    s.pop_clip();
    s.fill_rect({c.rect.x + 1, c.rect.y + 19, 20, 1}, kTitle);  // stands in for the title line
    s.fill_rect({c.rect.x + 1, c.rect.y + 20.5f, 12, 0.5f}, Color{0.5f, 0.5f, 0.55f, 1});
    // The index is cast to int so that it compares correctly with a hovered value of -1.
    s.stroke_rounded_rect(c.rect, static_cast<int>(i) == p.hovered ? kAccent : c.outline, kRadius);
  }
  s.pop_clip();
  s.fill_rect({0, 64, 240, 3.5f}, kFooter);
  return std::make_shared<const Scene>(std::move(s));
}

// ---- our painter ----

std::uint32_t pack(const Color& c) {
  // Clamps to 0..255 and cuts off the fraction, so 0.07 becomes 17 (from 17.85). Alpha is dropped;
  // the result is laid out as 0x00RRGGBB.
  auto ch = [](float v) -> std::uint32_t { return v > 1 ? 255 : (v > 0 ? static_cast<std::uint32_t>(v * 255) : 0); };
  return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// Clears and paints the pixel rows of `box`, clipped to the damage `area`
// (scene units), on the calling thread.
void paint_region(const Scene& s, std::vector<std::uint32_t>& fb, Rect area) {
  // Turns the area from cells into whole pixels; right and bottom are exclusive in the loops
  // below.
  const auto box = gfx::window::damage::pixel_bounds(area, U, W, H);
  const std::uint32_t bg = pack(s.background);
  // The old pixels must go first, or the translucent shadows and footer would blend with the
  // previous frame.
  for (std::uint32_t y = box.top; y < box.bottom; ++y)
    std::fill(fb.begin() + y * W + box.left, fb.begin() + y * W + box.right, bg);
  // The span starts at row box.top and not at the top of the frame, so the band also carries its
  // first and last row. It keeps the full frame width.
  gfx::image::PixelBand band{std::span(fb).subspan(std::size_t{box.top} * W, std::size_t{box.bottom - box.top} * W), W,
                             static_cast<std::int32_t>(box.top), static_cast<std::int32_t>(box.bottom)};
  // The cache lives for one call, so no timed frame profits from masks made for an earlier one.
  gfx::raster::MaskCache masks;
  BandPainterSink sink(band, U, masks);
  resolve(s, area, 0.05f, sink);
}

const Rect kViewport{0, 0, W / SX, H / SY};

// ---- cairo, the same primitives ----

void rounded_path(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Limits the radius to half the shorter side; with a larger one the corner arcs would overlap.
  r = std::min({r, w / 2, h / 2});
  // Starts without a current point, so that cairo draws no line from an earlier position to the
  // first arc.
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top right corner, and cairo joins each to the next with a
  // straight line, which forms the sides.
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void set(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Cairo has no blurred shadow; UI code keeps a ready A8 mask per shadow size.
struct ShadowMask {
  cairo_surface_t* mask = nullptr;
  // Margin in pixels around the shape that holds the blur; cairo_shadow() subtracts it when
  // placing the mask.
  double pad = 0;
};

// Computes each pixel's coverage from its distance to a rounded rectangle: full inside, falling
// off as a Gaussian outside. A card of 240 x 352 pixels with blur 4.2 gets a margin of 12.6 on
// each side and so a mask of 266 x 378.
ShadowMask make_shadow_mask(double w, double h, double radius, double blur) {
  // The lower limit keeps the divisor 2 * s * s above zero for a blur of 0. At the margin of 3 * s
  // the falloff is down to about 1 %.
  const double s = std::max(blur, 0.6), pad = 3 * s;
  const int mw = static_cast<int>(std::ceil(w + 2 * pad)), mh = static_cast<int>(std::ceil(h + 2 * pad));
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
  unsigned char* data = cairo_image_surface_get_data(m);
  const int stride = cairo_image_surface_get_stride(m);
  const double hw = w / 2, hh = h / 2, r = std::min({radius, hw, hh}), cx = pad + hw, cy = pad + hh;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      // Measures from the pixel's centre to the rectangle shrunk by the radius; symmetry lets one
      // formula serve all four corners.
      const double qx = std::fabs(x + 0.5 - cx) - hw + r, qy = std::fabs(y + 0.5 - cy) - hh + r;
      // Signed distance to the outline, negative inside. The min term applies within the shrunken
      // rectangle, the hypot term beyond it, where it rounds the corners.
      const double d = std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - r;
      const double c = d <= 0 ? 1 : std::exp(-d * d / (2 * s * s));
      data[y * stride + x] = static_cast<unsigned char>(c * 255);
    }
  // Cairo must be told that the pixels were written directly and not through its drawing calls.
  cairo_surface_mark_dirty(m);
  return {m, pad};
}

struct CairoPage {
  std::vector<cairo_surface_t*> posters;
  cairo_surface_t* hero = nullptr;
  ShadowMask card_shadow, hero_shadow;
};

cairo_surface_t* to_cairo(const Bitmap& b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(b.w()), static_cast<int>(b.h()));
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  // Cairo gives the stride in bytes; dividing by 4 turns it into a step for the 32-bit pointer.
  const int stride = cairo_image_surface_get_stride(s) / 4;
  const std::uint8_t* px = b.rgba_data();
  for (std::uint32_t y = 0; y < b.h(); ++y)
    for (std::uint32_t x = 0; x < b.w(); ++x) {
      const std::uint8_t* t = px + (std::size_t{y} * b.w() + x) * 4;
      // Reorders the RGBA bytes into cairo's 32-bit pixel with red in bits 16 to 23. Alpha can be
      // dropped because the posters are opaque.
      data[y * stride + x] = std::uint32_t{t[0]} << 16 | std::uint32_t{t[1]} << 8 | t[2];
    }
  cairo_surface_mark_dirty(s);
  return s;
}

void cairo_image(cairo_t* cr, cairo_surface_t* img, double x, double y, double w, double h) {
  // The save and restore pair keeps the clip, translation and scale from leaking into later
  // drawing.
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // Stretches the image to the target: a 200 x 300 poster in 240 x 288 pixels is scaled by 1.2
  // across and 0.96 down.
  cairo_scale(cr, w / cairo_image_surface_get_width(img), h / cairo_image_surface_get_height(img));
  cairo_set_source_surface(cr, img, 0, 0);
  // The filter belongs to the source pattern, so it must be set after the source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_restore(cr);
}

void cairo_shadow(cairo_t* cr, const ShadowMask& m, double x, double y) {
  set(cr, kShadow);
  // Moves the mask up and left by its margin, so that the solid part lines up with x and y.
  cairo_mask_surface(cr, m.mask, x - m.pad, y - m.pad);
}

// Repeats the drawing order of build_scene() in pixels. With a region, given in cells, an outer
// clip limits the whole page to it; with null the full frame is drawn.
void cairo_page(cairo_t* cr, const Page& p, const CairoPage& cp, const Rect* region) {
  auto R = [](const Rect& r) { return Rect{r.x * SX, r.y * SY, r.w * SX, r.h * SY}; };
  cairo_save(cr);
  if (region) {
    const Rect g = R(*region);
    cairo_rectangle(cr, g.x, g.y, g.w, g.h);
    cairo_clip(cr);
  }
  set(cr, kBg);
  cairo_paint(cr);
  auto rect = [&](const Rect& r, const Color& c) {
    const Rect g = R(r);
    set(cr, c);
    cairo_rectangle(cr, g.x, g.y, g.w, g.h);
    cairo_fill(cr);
  };
  auto rrect = [&](const Rect& r, const Color& c, float radius) {
    const Rect g = R(r);
    set(cr, c);
    // Radii are in cell heights, so 0.5 becomes 8 pixels.
    rounded_path(cr, g.x, g.y, g.w, g.h, radius * SY);
    cairo_fill(cr);
  };
  rect({0, 0, 240, 4}, kHeader);
  for (int i = 0; i < 6; ++i) rrect({60.0f + i * 16, 1, 14, 2}, i == 1 ? kAccent : kTab, 0.5f);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 4 * SY, 240 * SX, 61 * SY);
  cairo_clip(cr);
  {
    const Rect g = R({4, 5, 228, 19});
    // Drops the shadow by a quarter cell, 4 pixels, to match the 0.25 in build_scene().
    cairo_shadow(cr, cp.hero_shadow, g.x, g.y + 0.25 * SY);
    cairo_save(cr);
    rounded_path(cr, g.x, g.y, g.w, g.h, 2 * SX);
    cairo_clip(cr);
    cairo_image(cr, cp.hero, g.x, g.y, g.w, g.h);
    cairo_restore(cr);
  }
  for (std::size_t i = 0; i < p.cards.size(); ++i) {
    const Card& c = p.cards[i];
    const Rect g = R(c.rect);
    cairo_shadow(cr, cp.card_shadow, g.x, g.y + 0.25 * SY);
    rrect(c.rect, c.fill, kRadius);
    const Rect pg = R(c.poster);
    cairo_image(cr, cp.posters[static_cast<std::size_t>(c.image)], pg.x, pg.y, pg.w, pg.h);
    rect({c.rect.x + 1, c.rect.y + 19, 20, 1}, kTitle);
    rect({c.rect.x + 1, c.rect.y + 20.5f, 12, 0.5f}, Color{0.5f, 0.5f, 0.55f, 1});
    set(cr, static_cast<int>(i) == p.hovered ? kAccent : c.outline);
    rounded_path(cr, g.x, g.y, g.w, g.h, kRadius * SY);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
  }
  // Ends the scroll area clip before the footer is drawn; the region clip stays until the last
  // restore.
  cairo_restore(cr);
  rect({0, 64, 240, 3.5f}, kFooter);
  cairo_restore(cr);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number yields 0 from atoi and is raised to 1, so the medians have at least
  // one sample.
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  Page page = make_page();
  const SceneHandle idle = build_scene(page);
  // The idle scene has already picked its outline colours, so changing the index now affects only
  // the second scene.
  page.hovered = 9;
  const SceneHandle hover = build_scene(page);

  std::vector<std::uint32_t> fb(std::size_t{W} * H);
  CairoPage cp;
  for (const auto& b : page.posters) cp.posters.push_back(to_cairo(b));
  cp.hero = to_cairo(page.hero);
  // One mask serves all cards because they share a size of 30 x 22 cells.
  cp.card_shadow = make_shadow_mask(30 * SX, 22 * SY, kRadius * SY, kBlur * 7 * (U * 0.25));
  cp.hero_shadow = make_shadow_mask(228 * SX, 19 * SY, kRadius * SY, kBlur * 7 * (U * 0.25));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(surface);

  // The four measurements are interleaved so that both painters see the
  // same machine load.
  const gfx::window::damage::FrameRecord prev{idle, W, H, U};
  // Declared outside the loop because the cairo hover pass and the final report read it too.
  gfx::window::damage::Damage dmg;
  std::vector<double> t_ours, t_cairo, t_hover, t_cairo_hover, t_bands;
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  bool same = true;
  for (int i = 0; i < reps; ++i) {
    auto a = std::chrono::steady_clock::now();
    paint_region(*idle, fb, kViewport);
    auto b = std::chrono::steady_clock::now();
    t_ours.push_back(ms(a, b));

    // The renderer's own entry: the same frame cut into bands on threads.
    a = std::chrono::steady_clock::now();
    // The clear is timed here because paint_region() includes its own in the figure for one
    // thread.
    std::fill(fb.begin(), fb.end(), pack(idle->background));
    gfx::image::bands::paint_scene(*idle, fb, W, H, U, kViewport);
    b = std::chrono::steady_clock::now();
    t_bands.push_back(ms(a, b));

    // Cairo reads the page itself and not a recorded scene, so the index must be reset before the
    // idle frame and set again before the hover frame.
    page.hovered = -1;
    a = std::chrono::steady_clock::now();
    cairo_page(cr, page, cp, nullptr);
    // Completes any pending drawing before the clock is read.
    cairo_surface_flush(surface);
    b = std::chrono::steady_clock::now();
    t_cairo.push_back(ms(a, b));

    // Hover: the damage decides what is repainted over the idle frame.
    a = std::chrono::steady_clock::now();
    dmg = gfx::window::damage::frame_damage(prev, hover, W, H, U, kViewport);
    // When the damage is not a single rectangle, the whole viewport is repainted.
    paint_region(*hover, fb, dmg.kind == gfx::window::damage::Damage::Kind::Rect ? dmg.rect : kViewport);
    b = std::chrono::steady_clock::now();
    t_hover.push_back(ms(a, b));
    if (i == 0) {
      // The damage-only frame must equal a full repaint of the hover scene.
      std::vector<std::uint32_t> full(std::size_t{W} * H);
      paint_region(*hover, full, kViewport);
      // Compares exact pixels. Those outside the damage come from the banded paint, so the bands
      // must also match what paint_region() produces.
      same = full == fb;
    }

    page.hovered = 9;
    const Rect region = dmg.rect;
    a = std::chrono::steady_clock::now();
    cairo_page(cr, page, cp, &region);
    cairo_surface_flush(surface);
    b = std::chrono::steady_clock::now();
    t_cairo_hover.push_back(ms(a, b));
  }
  // Takes a copy, so sorting leaves the samples in order. With an even count it picks the upper
  // middle one: index 15 of 30.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ours = median(t_ours), theirs = median(t_cairo);
  const double hover_ms = median(t_hover), cairo_hover = median(t_cairo_hover), bands_ms = median(t_bands);

  std::printf("gfx-scene: 1920x1080 page, %zu nodes, one thread, median of %d\n", idle->nodes.size(), reps);
  std::printf("  full frame       zuvfe %8.3f ms   cairo %8.3f ms   zuvfe/cairo %.2f\n", ours, theirs, ours / theirs);
  std::printf("  full frame       zuvfe %8.3f ms   in bands on up to %u threads (clear included)\n", bands_ms,
              gfx::image::bands::available_processors());
  const auto box = gfx::window::damage::pixel_bounds(dmg.rect, U, W, H);
  std::printf("  hover frame      zuvfe %8.3f ms   cairo %8.3f ms   damage %ux%u px, %.1f%% of our full frame%s\n",
              hover_ms, cairo_hover, box.right - box.left, box.bottom - box.top, 100.0 * hover_ms / ours,
              same ? "" : "  (MISMATCH with a full repaint)");

  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  for (auto* s : cp.posters) cairo_surface_destroy(s);
  cairo_surface_destroy(cp.hero);
  cairo_surface_destroy(cp.card_shadow.mask);
  cairo_surface_destroy(cp.hero_shadow.mask);
  // A mismatch also fails the process, so a script can detect it without reading the output.
  return same ? 0 : 1;
}
