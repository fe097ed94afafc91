/*
 * Turns a scene into one vertex list, one index list and a list of scissored batches. The scene
 * walk hands items with their clips to the sink's draw, which scales cell coordinates to pixels,
 * opens a batch when the clip rectangle changes and appends triangles. Without a clip mask, shapes
 * become direct geometry with feathered rounded edges; with one, they are cut into rows along the
 * mask's spans. The tex value of a vertex selects its source: 0 solid or glyph, 1 image atlas, 2
 * shadow, 3 and 4 video. The buffers belong to the caller and keep their capacity between runs,
 * while high-water marks tell trim_batches what can shrink.
 */
#include "gfx/window/gpu/tessellate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gfx/font/font.hpp"
#include "gfx/path.hpp"
#include "gfx/raster/fill.hpp"
#include "gfx/raster/stroke.hpp"

namespace gfx::window::gpu::tessellate {

namespace {

using scene::Color;
using scene::Rect;

// Width in pixels of the band over which a rounded edge fades to zero alpha. Fills take it from
// inside the rectangle; strokes add it on both sides of the line.
constexpr float fringe = 0.8f;
constexpr float mask_tolerance = 0.3f;
// Lower bound for a shadow's blur in pixels, so an unblurred shadow still passes a positive blur
// and gets a margin of 1.8 pixels.
constexpr float min_blur = 0.6f;

// The environment is read on the first call only; setting the variable later in the same process
// has no effect.
bool debug_tess() {
  static const bool on = std::getenv("GFX_DEBUG_TESS") != nullptr;
  return on;
}

// The larger of the quad's value and the clip's; a NaN keeps the quad's.
float keep_max(float q, float c) { return (std::isnan(q) || std::isnan(c)) ? q : std::max(q, c); }
float keep_min(float q, float c) { return (std::isnan(q) || std::isnan(c)) ? q : std::min(q, c); }
// min that ignores a NaN operand in favour of the other.
float min_num(float a, float b) { return std::fmin(a, b); }
// Negative sizes become 0, while NaN stays NaN so that later comparisons can reject it.
float clamp0(float v) { return std::isnan(v) ? v : std::max(v, 0.0f); }

// C0 controls, DEL and C1 controls. Proportional text gives these a fixed advance of 1 instead of
// asking the font.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Lives for one tessellate_scene call and only borrows the atlas, UV map and output buffers, which
// must outlive it. Indices are absolute positions in the shared vertex list, so vertices may only
// be appended.
class Tessellator final : public scene::DrawSink {
public:
  // A cell is 2 * zoom pixels wide and 4 * zoom high. Zoom 4 gives 8 x 16 cells and a scale_ of 1,
  // the unit for line widths and blur.
  Tessellator(std::uint32_t zoom, const GlyphAtlas& atlas, const images::UvMap& uv, const VideoPlane& video,
              std::vector<QuadVertex>& v, std::vector<std::uint32_t>& i, FrameGeometry& g)
      : cw_(static_cast<float>(2 * zoom)),
        ch_(static_cast<float>(4 * zoom)),
        scale_(static_cast<float>(zoom) * 0.25f),
        atlas_(atlas),
        uv_(uv),
        video_(video),
        v_(v),
        i_(i),
        g_(g) {}

  TessStats stats;

  // The mask and the base clip must be set before any shape is pushed, because the push methods
  // read both from shared state.
  void draw(scene::DrawItem& item, const scene::ClipEntry& clip) override {
    const Rect sc{clip.rect.x * cw_, clip.rect.y * ch_, clip.rect.w * cw_, clip.rect.h * ch_};
    auto& batches = g_.batches;
    // Only the rectangle decides whether a batch continues. A change of mask needs no new batch,
    // since masks are already applied to the geometry here.
    const bool same = !batches.empty() && batches.back().scissor[0] == sc.x && batches.back().scissor[1] == sc.y &&
                      batches.back().scissor[2] == sc.w && batches.back().scissor[3] == sc.h;
    if (!same) {
      // Must run before the new batch is added: it closes whichever batch is last, using the
      // current index count.
      close_batch();
      batches.push_back(DrawBatch{{sc.x, sc.y, sc.w, sc.h}, static_cast<std::uint32_t>(i_.size()), 0});
    }
    // The stack restarts with the item's rectangle as its base; push_masked_quad puts narrower
    // entries on top for single spans.
    g_.clip_stack.clear();
    g_.clip_stack.push_back(sc);
    g_.clip_mark = std::max(g_.clip_mark, g_.clip_stack.size());
    mask_ = g_.masks.get(clip.masks, cw_, ch_, sc);

    const std::size_t before = v_.size();
    int kind = 0;
    auto px = [&](const Rect& r) { return Rect{r.x * cw_, r.y * ch_, r.w * cw_, r.h * ch_}; };
    switch (item.index()) {
      case 0: {
        const auto& it = std::get<scene::item::FillRect>(item);
        // Radii are in cell heights. A zero, negative or NaN radius fails this test and takes the
        // square path.
        if (it.radius > 0) fill_rounded_rect(px(it.rect), it.radius * ch_, it.color);
        else fill_rect(px(it.rect), it.color);
        kind = 0;
        break;
      }
      case 1: {
        const auto& it = std::get<scene::item::StrokeRect>(item);
        const Rect r = px(it.rect);
        if (it.radius > 0) {
          stroke_rounded_rect(r, it.radius * ch_, 1.4f * scale_, it.color);
        } else {
          // The square border lies inside the rectangle and is one pixel thick at any zoom, unlike
          // the rounded one, whose width follows scale_.
          fill_rect({r.x, r.y, r.w, 1}, it.color);
          fill_rect({r.x, r.y + r.h - 1, r.w, 1}, it.color);
          fill_rect({r.x, r.y, 1, r.h}, it.color);
          fill_rect({r.x + r.w - 1, r.y, 1, r.h}, it.color);
        }
        kind = 1;
        break;
      }
      case 2: {
        const auto& it = std::get<scene::item::Text>(item);
        push_text(it.x * cw_, it.y * ch_, it);
        kind = 2;
        break;
      }
      case 3: {
        auto& it = std::get<scene::item::Polygons>(item);
        // Points are scaled in place, which is why the item arrives non-const. Afterwards it holds
        // pixels, so passing the same object again would scale it twice.
        for (auto& c : it.polygons)
          for (auto& p : c) {
            p.x *= cw_;
            p.y *= ch_;
          }
        fill_polygons(it.polygons, it.even_odd != 0, it.color);
        kind = 3;
        break;
      }
      case 4: {
        const auto& it = std::get<scene::item::Image>(item);
        push_image(px(it.rect), it.bitmap->id(), it.opacity);
        kind = 4;
        break;
      }
      case 5: {
        const auto& it = std::get<scene::item::Shadow>(item);
        // Offsets are in cell widths across and cell heights down. Blur is scaled separately: at
        // zoom 4 one unit is 7 pixels.
        const Rect r{it.rect.x * cw_ + it.dx * cw_, it.rect.y * ch_ + it.dy * ch_, it.rect.w * cw_,
                     it.rect.h * ch_};
        push_shadow(r, it.radius * ch_, it.blur * 7.0f * scale_, it.color);
        // Shadows have no slot of their own in the statistics and count as rectangles.
        kind = 0;
        break;
      }
      default: break;
    }
    stats.items[kind] += 1;
    stats.vertices[kind] += static_cast<std::uint32_t>(v_.size() - before);
    mask_.reset();
  }

  // Public because the last batch has no successor to close it, so tessellate_scene must call this
  // after the walk. With no batches it does nothing.
  void close_batch() {
    if (!g_.batches.empty())
      g_.batches.back().index_count = static_cast<std::uint32_t>(i_.size()) - g_.batches.back().first_index;
  }

private:
  void vertex(float x, float y, float u, float v, const Color& c, float tex, const float* extra = nullptr) {
    QuadVertex q{{x, y}, {u, v}, {c.r, c.g, c.b, c.a}, tex, {0, 0, 0, 0}};
    if (extra != nullptr) std::copy_n(extra, 4, q.extra);
    v_.push_back(q);
  }
  // Expects four corners in order around the quad, the first at index n, so n has to be taken
  // before they are pushed.
  void quad_indices(std::uint32_t n) {
    i_.insert(i_.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
  }

  // Clips against the top of the clip stack and moves the texture coordinates in proportion. A
  // quad from x 10 to 30 clipped to 15 to 25 gives fa 0.25 and fb 0.75, so a u range of 0 to 1
  // becomes 0.25 to 0.75.
  void push_quad(const Rect& r, float ua, float va, float ub, float vb, const Color& c, float tex,
                 const float* extra = nullptr) {
    const Rect& k = g_.clip_stack.back();
    const float lx = keep_max(r.x, k.x), ly = keep_max(r.y, k.y);
    const float hx = keep_min(r.x + r.w, k.x + k.w), hy = keep_min(r.y + r.h, k.y + k.h);
    const float sx = hx - lx, sy = hy - ly;
    // Written as negated comparisons so that NaN extents are dropped along with empty ones.
    if (!(sx > 0) || !(sy > 0)) return;
    float fa = 0, fb = 1, ga = 0, gb = 1;
    if (r.w > 0) {
      fa = (lx - r.x) / r.w;
      fb = (hx - r.x) / r.w;
    }
    if (r.h > 0) {
      ga = (ly - r.y) / r.h;
      gb = (hy - r.y) / r.h;
    }
    const float Ua = ua + (ub - ua) * fa, Ub = ua + (ub - ua) * fb;
    const float Va = va + (vb - va) * ga, Vb = va + (vb - va) * gb;
    const auto n = static_cast<std::uint32_t>(v_.size());
    vertex(lx, ly, Ua, Va, c, tex, extra);
    vertex(hx, ly, Ub, Va, c, tex, extra);
    vertex(hx, hy, Ub, Vb, c, tex, extra);
    vertex(lx, hy, Ua, Vb, c, tex, extra);
    quad_indices(n);
  }

  // A glyph or image quad: cut into one-pixel rows along the clip mask's
  // spans when one is current.
  void push_masked_quad(const Rect& r, float ua, float va, float ub, float vb, const Color& c, float tex) {
    if (!mask_) {
      push_quad(r, ua, va, ub, vb, c, tex);
      return;
    }
    // Rows cover the pixels touched: y 2.5 with height 3 gives rows 2 to 5. The cast saturates so
    // that huge coordinates stay within the integer range.
    const auto y0 = base::saturate_cast<std::int32_t>(std::floor(r.y));
    const auto y1 = base::saturate_cast<std::int32_t>(std::ceil(r.y + r.h));
    for (std::int32_t y = y0; y < y1; ++y) {
      const auto* spans = mask_->row(y);
      if (spans == nullptr) continue;
      for (const auto& s : *spans) {
        const float a = std::max(r.x, s.x0), b = std::min(r.x + r.w, s.x1);
        if (!(b > a)) continue;
        // A copy, not a reference: the push_back below may reallocate the stack.
        const Rect top = g_.clip_stack.back();
        const float lx = std::max(a, top.x), hx = std::min(b, top.x + top.w);
        const float ly = std::max(static_cast<float>(y), top.y),
                    hy = std::min(static_cast<float>(y) + 1, top.y + top.h);
        // Narrowing the clip while passing the full r keeps the texture mapping relative to the
        // whole glyph or image. Empty overlaps are clamped to size 0, which push_quad then drops.
        g_.clip_stack.push_back(Rect{lx, ly, std::max(hx - lx, 0.0f), std::max(hy - ly, 0.0f)});
        g_.clip_mark = std::max(g_.clip_mark, g_.clip_stack.size());
        push_quad(r, ua, va, ub, vb, c, tex);
        g_.clip_stack.pop_back();
      }
    }
  }

  // Under a mask the rectangle becomes a closed contour, first point repeated, and takes the
  // polygon path; otherwise it is a single quad without a fringe.
  void fill_rect(const Rect& r, const Color& c) {
    if (!mask_) {
      push_quad(r, 0, 0, 0, 0, c, 0);
      return;
    }
    g_.scratch.clear();
    g_.scratch.push_back({{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}, {r.x, r.y}});
    g_.scratch_mark = std::max(g_.scratch_mark, g_.scratch.size());
    fill_polygons(g_.scratch, false, c);
  }

  // Draws coverage runs as quads one pixel high, with alpha multiplied by coverage. The contours
  // may be g_.scratch itself, so nothing in here may modify scratch.
  void fill_polygons(const Contours& contours, bool even_odd, const Color& c) {
    const Rect clip = g_.clip_stack.back();
    const raster::ClipSpans* mask = mask_.get();
    auto run = [&](float x0, float y, float x1, float alpha) {
      Color k = c;
      k.a = c.a * alpha;
      const auto n = static_cast<std::uint32_t>(v_.size());
      vertex(x0, y, 0, 0, k, 0);
      vertex(x1, y, 0, 0, k, 0);
      vertex(x1, y + 1, 0, 0, k, 0);
      vertex(x0, y + 1, 0, 0, k, 0);
      quad_indices(n);
    };
    raster::fill_coverage(contours, even_odd, clip, [&](std::int32_t y, std::int32_t x0, std::int32_t x1, float a) {
      const float fy = static_cast<float>(y);
      if (mask == nullptr) {
        run(static_cast<float>(x0), fy, static_cast<float>(x1), a);
        return;
      }
      const auto* spans = mask->row(y);
      if (spans == nullptr) return;
      for (const auto& s : *spans) {
        // A run from 3 to 9 against a span from 5 to 7 yields a quad from 5 to 7; several spans
        // split one run into several quads.
        const float lo = std::max(static_cast<float>(x0), s.x0), hi = std::min(static_cast<float>(x1), s.x1);
        if (hi > lo) run(lo, fy, hi, a);
      }
    });
  }

  // The video is tested before the atlas, so its key wins if both hold it. An image found in
  // neither is skipped without output.
  void push_image(const Rect& r, std::uint64_t key, float opacity) {
    const Color c{1, 1, 1, opacity};
    if (video_.kind != 2 && key == video_.key) {
      push_masked_quad(r, video_.uv[0], video_.uv[1], video_.uv[2], video_.uv[3], c, video_.kind == 1 ? 4.0f : 3.0f);
      return;
    }
    auto it = uv_.find(key);
    if (it == uv_.end()) return;
    push_masked_quad(r, it->second.u0, it->second.v0, it->second.u1, it->second.v1, c, 1.0f);
  }

  // A nonzero font selects proportional glyphs with fractional pen positions; font 0 uses the
  // fixed cell grid, where advances are multiples of the cell width.
  void push_text(float x0, float y0, const scene::item::Text& t) {
    const float size = t.size;
    const float W = static_cast<float>(atlas_.width), H = static_cast<float>(atlas_.height);
    if (t.font != 0) {
      const std::uint16_t q = font::prop::scale_eighths(size);
      // From 0.999 up, glyph bitmaps keep their stored pixel size; below that, both the bitmap and
      // its offsets shrink by size.
      const float s = size < 0.999f ? size : 1.0f;
      float acc = 0;
      base::utf8::for_each(t.text, [&](char32_t c) {
        const float a = is_control(c) ? 1.0f : font::shape::cached_advance(t.font, c);
        const float pen = x0 + acc * cw_;
        const float fp = std::floor(pen);
        // Picks one of four quarter-pixel variants: pen 12.6 gives fp 12 and phase 2. The cap at 3
        // matters for a tiny negative pen, where pen - fp can round to exactly 1 and yield 4.
        const std::uint32_t phase =
            std::min<std::uint32_t>(base::saturate_cast<std::uint32_t>((pen - fp) * 4.0f), 3);
        if (auto e = atlas_.lookup(PropGlyphKey{c, t.font, t.bold, t.italic, q}, phase)) {
          const float gw = static_cast<float>(e->width), gh = static_cast<float>(e->height);
          const float ax = static_cast<float>(e->x), ay = static_cast<float>(e->y);
          push_masked_quad(Rect{fp + static_cast<float>(e->left) * s, y0 + static_cast<float>(e->top) * s, gw * s,
                                gh * s},
                           ax / W, ay / H, (ax + gw) / W, (ay + gh) / H, t.color, 0);
        }
        // Runs even when the lookup found no glyph, so missing ones leave a gap and later text
        // keeps its place.
        acc += a * size;
      });
      if (t.underline != 0)
        fill_rect({x0, y0 + ch_ - 2 * scale_, size * font::text_width(t.text, t.font) * cw_, scale_}, t.color);
      return;
    }
    // Smaller text rests on the bottom of the cell: at a cell height of 16, size 0.5 starts 8
    // pixels down.
    const float y = y0 + ch_ * (1 - size);
    const std::uint32_t N = atlas_.columns, R = atlas_.rows;
    // Styles are stacked as blocks of R rows: regular, bold, italic, bold italic. With R = 10,
    // bold italic starts at row 30.
    const std::uint32_t q = R * (2 * t.italic + t.bold);
    float pen = x0, total = 0;
    base::utf8::for_each(t.text, [&](char32_t c) {
      const std::uint32_t k = font::cell_width(c);
      const float adv = cw_ * static_cast<float>(k) * size;
      // Spaces only advance the pen. The N test prevents a division by zero when the atlas has no
      // columns.
      if (c != U' ' && N != 0) {
        if (auto slot = atlas_.cell_slot(c)) {
          // With 64 columns, slot 130 is column 2 of row 2, plus the style offset. A character k
          // cells wide reads k adjacent columns.
          const float col = static_cast<float>(*slot % N), row = static_cast<float>(*slot / N + q);
          push_masked_quad(Rect{pen, y, adv, size * ch_}, cw_ * col / W, row * ch_ / H,
                           (static_cast<float>(k) + col) * cw_ / W, (row + 1) * ch_ / H, t.color, 0);
        }
      }
      pen += adv;
      total += adv;
    });
    if (t.underline != 0) fill_rect({x0, y0 + ch_ - 2 * scale_, total, scale_}, t.color);
  }

  // Joins two closed contours point by point into a strip whose alpha runs from fa to fb. Both
  // need the same point count and order, as surplus points are ignored. Nothing is cut to the clip
  // rectangle here; the batch only records it as its scissor.
  void push_fringe(const Contour& a, const Contour& b, float fa, float fb, const Color& c) {
    const std::size_t m = std::min(a.size(), b.size());
    if (m <= 1) return;
    const auto f = static_cast<std::uint32_t>(v_.size());
    Color ca = c, cb = c;
    ca.a = fa * c.a;
    cb.a = fb * c.a;
    for (std::size_t k = 0; k < m; ++k) {
      vertex(a[k].x, a[k].y, 0, 0, ca, 0);
      vertex(b[k].x, b[k].y, 0, 0, cb, 0);
    }
    for (std::uint32_t j = 0; j + 1 < m; ++j) {
      const std::uint32_t g = f + 2 * j;
      i_.insert(i_.end(), {g, g + 1, g + 2, g + 1, g + 3, g + 2});
    }
    // Closes the ring by joining the last pair to the first. For m = 4, h is f + 6 and the
    // triangles return to f and f + 1.
    const std::uint32_t h = f + 2 * static_cast<std::uint32_t>(m - 1);
    i_.insert(i_.end(), {h, h + 1, f, h + 1, f + 1, f});
  }

  static Rect sized(float x, float y, float w, float h) { return {x, y, clamp0(w), clamp0(h)}; }

  // Needs no fringe, since the coverage fill supplies the soft edge. It overwrites scratch, so the
  // caller's input must not live there.
  void fill_masked_path(const Rect& r, float radius, const Color& c) {
    const Path p = Path::rounded_rect(r.x, r.y, r.w, r.h, radius, radius);
    g_.scratch = p.flatten(Affine::identity(), mask_tolerance);
    g_.scratch_mark = std::max(g_.scratch_mark, g_.scratch.size());
    fill_polygons(g_.scratch, false, c);
  }

  // Draws a solid fan around the average of the inner contour's points, then a fringe that fades
  // out exactly at the rectangle's edge.
  void fill_rounded_rect(const Rect& r, float radius, const Color& c) {
    if (mask_) {
      fill_masked_path(r, radius, c);
      return;
    }
    // The radius is held to half the shorter side. A 20 x 10 rectangle with radius 8 gets 5, and
    // its inner contour is 18.4 x 8.4 with radius 4.2.
    const float rr = min_num(min_num(radius, r.w / 2), r.h / 2);
    // One segment count serves both contours; push_fringe relies on that to pair their points.
    const int n = raster::corner_segments(rr);
    const Contour inner = raster::rounded_rect_polygon(
        sized(r.x + fringe, r.y + fringe, r.w - 2 * fringe, r.h - 2 * fringe), std::max(rr - fringe, 0.0f), n);
    const Contour outer = raster::rounded_rect_polygon(r, rr, n);
    if (!inner.empty()) {
      float mx = 0, my = 0;
      for (const auto& p : inner) {
        mx += p.x;
        my += p.y;
      }
      mx /= static_cast<float>(inner.size());
      my /= static_cast<float>(inner.size());
      const auto centre = static_cast<std::uint32_t>(v_.size());
      vertex(mx, my, 0, 0, c, 0);
      for (const auto& p : inner) vertex(p.x, p.y, 0, 0, c, 0);
      const auto m = static_cast<std::uint32_t>(inner.size());
      // The modulo links the last rim point back to the first.
      for (std::uint32_t k = 0; k < m; ++k)
        i_.insert(i_.end(), {centre, centre + 1 + k, centre + 1 + (k + 1) % m});
    }
    push_fringe(inner, outer, 1, 0, c);
  }

  // The line is centred on the rectangle's outline, half its width on either side. Contours p1 to
  // p4 run from outside to inside, with a solid strip between two fading ones.
  void stroke_rounded_rect(const Rect& r, float radius, float width, const Color& c) {
    if (mask_) {
      const Path p = Path::rounded_rect(r.x, r.y, r.w, r.h, radius, radius);
      g_.scratch = raster::stroke_contours(p.flatten(Affine::identity(), mask_tolerance), width);
      g_.scratch_mark = std::max(g_.scratch_mark, g_.scratch.size());
      fill_polygons(g_.scratch, false, c);
      return;
    }
    const float h = width / 2;
    const float rr = min_num(min_num(radius, r.w / 2), r.h / 2);
    const float B = h + rr;
    const int n = raster::corner_segments(B);
    auto grown = [&](float g) { return sized(r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g); };
    // Clamped because a line wider than twice the radius would make the inner corner negative.
    // Width 1.4 and radius 5 give radii 6.5, 5.7, 4.3 and 3.5 from p1 to p4.
    const float r3 = std::max(rr - h, 0.0f);
    const Contour p1 = raster::rounded_rect_polygon(grown(h + fringe), B + fringe, n);
    const Contour p2 = raster::rounded_rect_polygon(grown(h), B, n);
    const Contour p3 = raster::rounded_rect_polygon(grown(-h), r3, n);
    const Contour p4 = raster::rounded_rect_polygon(grown(-h - fringe), std::max(r3 - fringe, 0.0f), n);
    push_fringe(p2, p1, 1, 0, c);
    push_fringe(p3, p2, 1, 1, c);
    push_fringe(p4, p3, 0, 1, c);
  }

  // Without a mask, emits one quad carrying the shape as data: corner radius and blur in the
  // texture coordinates, centre and half size in extra. Under a mask it is a plain filled shape
  // and blur is unused.
  void push_shadow(const Rect& r, float radius, float blur, const Color& c) {
    if (mask_) {
      fill_masked_path(r, radius, c);
      return;
    }
    const float b = std::isnan(blur) ? min_blur : std::max(blur, min_blur);
    // The quad reaches three blur lengths past the shape: 100 x 40 with blur 7 becomes 142 x 82.
    const Rect q = sized(r.x - 3 * b, r.y - 3 * b, r.w + 6 * b, r.h + 6 * b);
    const float rr = min_num(min_num(radius, r.w / 2), r.h / 2);
    const float extra[4] = {r.x + r.w / 2, r.y + r.h / 2, r.w / 2, r.h / 2};
    const Rect& k = g_.clip_stack.back();
    const float lx = keep_max(q.x, k.x), ly = keep_max(q.y, k.y);
    const float hx = keep_min(q.x + q.w, k.x + k.w), hy = keep_min(q.y + q.h, k.y + k.h);
    if (!(hx - lx > 0) || !(hy - ly > 0)) return;
    const auto n = static_cast<std::uint32_t>(v_.size());
    // All four corners carry identical shape values, so clipping can move the positions without
    // adjusting anything else.
    vertex(lx, ly, rr, b, c, 2, extra);
    vertex(hx, ly, rr, b, c, 2, extra);
    vertex(hx, hy, rr, b, c, 2, extra);
    vertex(lx, hy, rr, b, c, 2, extra);
    quad_indices(n);
  }

  float cw_, ch_, scale_;
  const GlyphAtlas& atlas_;
  const images::UvMap& uv_;
  const VideoPlane& video_;
  std::vector<QuadVertex>& v_;
  std::vector<std::uint32_t>& i_;
  FrameGeometry& g_;
  // Set for the length of one draw call; null means that only the rectangle clips.
  std::shared_ptr<const raster::ClipSpans> mask_;
};

// Reallocates only when capacity exceeds four times the mark, so small swings cause no churn.
// Capacity 1000 stays for a mark of 300, but a mark of 100 shrinks it to 128, the next power of
// two.
template <class T>
void shrink_to(std::vector<T>& v, std::size_t mark) {
  if (v.capacity() <= 4 * std::max<std::size_t>(mark, 1)) return;
  std::size_t target = 1;
  while (target < mark) target <<= 1;
  // The live elements must still fit, even if the mark is below the current size.
  target = std::max(target, v.size());
  std::vector<T> tmp;
  tmp.reserve(target);
  std::move(v.begin(), v.end(), std::back_inserter(tmp));
  v.swap(tmp);
}

}  // namespace

// Zoom must be at least 1, because the viewport is divided by the cell size: 800 x 600 at zoom 4
// is 100 x 37.5 cells. The output vectors are cleared first, so earlier contents are lost.
void tessellate_scene(const scene::Scene& scene, float width, float height, std::uint32_t zoom,
                      const GlyphAtlas& atlas, const images::UvMap& image_uv, const VideoPlane& video,
                      std::vector<QuadVertex>& vertices, std::vector<std::uint32_t>& indices, FrameGeometry& geometry,
                      TessStats* stats) {
  vertices.clear();
  indices.clear();
  geometry.batches.clear();
  geometry.masks.clear();
  const float cw = static_cast<float>(2 * zoom), ch = static_cast<float>(4 * zoom);
  Tessellator t(zoom, atlas, image_uv, video, vertices, indices, geometry);
  const scene::Rect viewport{0, 0, width / cw, height / ch};
  scene::resolve(scene, viewport, 0.05f, t, geometry.stacks);
  t.close_batch();
  geometry.batches_mark = std::max(geometry.batches_mark, geometry.batches.size());
  if (debug_tess()) {
    const auto& s = t.stats;
    std::fprintf(stderr, "tess: rect=%u(%uv) border=%u(%uv) text=%u(%uv) poly=%u(%uv) image=%u(%uv) -> %zu verts\n",
                 s.items[0], s.vertices[0], s.items[1], s.vertices[1], s.items[2], s.vertices[2], s.items[3],
                 s.vertices[3], s.items[4], s.vertices[4], vertices.size());
  }
  if (stats != nullptr) *stats = t.stats;
}

// Raises the marks to the current sizes on any call, but releases memory only once the window has
// elapsed.
void trim_batches(FrameGeometry& g, bool window_elapsed) {
  g.batches_mark = std::max(g.batches_mark, g.batches.size());
  g.clip_mark = std::max(g.clip_mark, g.clip_stack.size());
  g.scratch_mark = std::max(g.scratch_mark, g.scratch.size());
  if (!window_elapsed) return;
  shrink_to(g.batches, g.batches_mark);
  shrink_to(g.clip_stack, g.clip_mark);
  // Dropped whole rather than shrunk, since users of scratch refill it before reading.
  if (g.scratch.capacity() > 4 * std::max<std::size_t>(g.scratch_mark, 1)) Contours().swap(g.scratch);
  // Restarting from the current sizes lets the next window be judged by its own peak, not by an
  // older one.
  g.batches_mark = g.batches.size();
  g.clip_mark = g.clip_stack.size();
  g.scratch_mark = g.scratch.size();
}

}  // namespace gfx::window::gpu::tessellate
