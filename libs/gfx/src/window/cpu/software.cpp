/*
 * Draws scenes on the CPU and repaints just the part that changed. render_frame compares the new
 * scene with the last one presented, packs the damaged region into a FrameContext and hands it to
 * the presenter, which draws through PixelBuffer. There the region grows by the frames that buffer
 * missed, is snapped to whole pixels, and is then cleared and painted, unless one bitmap can be
 * copied straight in. Frame numbers tie the parts together: the renderer counts them, the history
 * files damage under them, and each buffer remembers the one it holds. Regions are in cells of 2 *
 * zoom by 4 * zoom pixels.
 */
#include "gfx/window/cpu/software.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/numeric.hpp"
#include "gfx/bands.hpp"
#include "gfx/stage_costs.hpp"

namespace gfx::window::cpu {

namespace {

Rect unite(Rect a, Rect b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::uint32_t clamp_to(float v, std::uint32_t limit) {
  const auto i = base::saturate_cast<std::uint32_t>(v);  // negative and NaN give 0
  return std::min(i, limit);
}

}  // namespace

// Edges round outward, so a partly touched pixel is cleared too: at zoom 4 a cell is 8 pixels
// wide, and a region from x = 0.3 with width 1 covers columns 2.4 to 10.4, cleared as 2 up to 11.
void fill_damage(std::span<std::uint32_t> pixels, std::uint32_t stride, std::uint32_t rows, Rect region,
                 std::uint32_t zoom, std::uint32_t colour, const image::draw::PixelHole* hole) {
  const float sx = static_cast<float>(2 * zoom), sy = static_cast<float>(4 * zoom);
  const std::uint32_t x0 = clamp_to(std::floor(region.x * sx), stride);
  const std::uint32_t x1 = clamp_to(std::ceil((region.x + region.w) * sx), stride);
  const std::uint32_t y0 = clamp_to(std::floor(region.y * sy), rows);
  const std::uint32_t y1 = clamp_to(std::ceil((region.y + region.h) * sy), rows);
  // std::clamp below needs x0 <= x1. An empty range of rows needs no such test, as the loop then
  // does not run.
  if (x0 >= x1) return;
  // The hole's columns, as unsigned offsets within [x0, x1].
  const auto at = [&](std::int32_t x) { return std::clamp<std::int64_t>(x, x0, x1); };
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * stride;
    // Stops before a row that would run past a span shorter than stride * rows.
    if (row + x1 > pixels.size()) break;
    std::uint32_t* p = pixels.data() + row;
    // Columns 10 to 20 with a hole from 12 to 15 are filled as 10 to 12 and 15 to 20. A hole
    // wholly to the left clamps to x0 at both ends, so the second fill takes the whole row; one
    // wholly to the right leaves it to the first.
    if (hole != nullptr && static_cast<std::int64_t>(y) >= hole->y0 && static_cast<std::int64_t>(y) < hole->y1) {
      image::fill_pixels(p + x0, p + at(hole->x0), colour);
      image::fill_pixels(p + at(hole->x1), p + x1, colour);
    } else {
      image::fill_pixels(p + x0, p + x1, colour);
    }
  }
}

void fill_damage(std::span<std::uint32_t> pixels, std::uint32_t stride, std::uint32_t rows, Rect region,
                 std::uint32_t zoom, std::uint32_t colour) {
  fill_damage(pixels, stride, rows, region, zoom, colour, nullptr);
}

void direct_present(std::span<std::uint32_t> pixels, const bitmap::Bitmap& bitmap) {
  const std::uint8_t* rgba = bitmap.rgba_data();
  // There is no error to return from here, so callers must rule out other layouts first, as
  // direct_candidate does for NV12.
  if (rgba == nullptr) {
    std::fputs("direct present is RGBA-only\n", stderr);
    std::abort();
  }
  // Pixels are copied as one packed run without a stride, so the picture is right just when both
  // sides have the same width; the minimum merely bounds the copy.
  const std::size_t n =
      std::min(static_cast<std::size_t>(bitmap.w()) * bitmap.h(), pixels.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    // Bytes 0x12, 0x34, 0x56 become 0x00123456.
    pixels[i] = static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
}

std::uint32_t background_word(const scene::Color& c) {
  const auto b = c.to_bytes();
  return static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[1]) << 8 | b[2];
}

// At zoom 4 an 800 x 480 surface needs an image node of exactly 100 x 30 cells at the origin,
// holding an 800 x 480 bitmap. Opacity matters because the copy ignores alpha and skips the
// background. The result points into the scene and must not outlive it.
const bitmap::Bitmap* direct_candidate(const scene::Scene& scene, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t zoom) {
  if (scene.nodes.size() != 1) return nullptr;
  const auto* image = std::get_if<scene::node::Image>(&scene.nodes[0]);
  if (image == nullptr) return nullptr;
  const float sx = static_cast<float>(2 * zoom), sy = static_cast<float>(4 * zoom);
  const Rect& r = image->rect;
  if (r.x * sx != 0 || r.y * sy != 0 || r.w * sx != static_cast<float>(width) ||
      r.h * sy != static_cast<float>(height))
    return nullptr;
  const bitmap::Bitmap& b = image->bitmap;
  if (!b.opaque() || b.is_nv12() || b.w() != width || b.h() != height) return nullptr;
  return &b;
}

PixelRect PixelBuffer::draw(std::uint32_t width, std::uint32_t height, const FrameContext& frame) {
  // If this moves the storage, draw_into sees another address than held_ and draws the frame
  // whole.
  own_.resize(static_cast<std::size_t>(width) * height);
  return draw_into(own_, width, height, frame);
}

PixelRect PixelBuffer::draw_into(std::span<std::uint32_t> target, std::uint32_t width, std::uint32_t height,
                                 const FrameContext& frame) {
  Rect region = frame.region;
  // Pixels are recognised by address and size alone, so a caller that gets new contents at the
  // same address must call forget() first.
  if (width != width_ || height != height_ || holds_frame_ == 0 || target.data() != held_.data() ||
      target.size() != held_.size()) {
    // Drawn whole below: every pixel is cleared or painted there.
    held_ = target;
    width_ = width;
    height_ = height;
    // A buffer holding frame 5 that now draws frame 8 adds the damage of 6 and 7; frame 8 brings
    // its own region. For frame 6 the test fails and the region is enough.
    region = frame.full;
  } else if (frame.history != nullptr && holds_frame_ + 1 < frame.frame) {
    // This buffer missed frames: repaint what they changed as well.
    const damage::Damage missed = frame.history->since(holds_frame_);
    if (missed.is_full()) region = frame.full;
    else if (!missed.is_none()) region = unite(region, missed.rect);
  }
  // Paint whole pixels: a clip edge inside a pixel would blend that pixel's
  // coverage over the cleared background instead of over what lies below.
  const float sx = static_cast<float>(2 * frame.zoom), sy = static_cast<float>(4 * frame.zoom);
  // At zoom 4 an x of 0.3 cells is 2.4 pixels, which snaps to 2 and goes back to 0.25 cells.
  const float x0 = std::floor(region.x * sx), y0 = std::floor(region.y * sy);
  region = Rect{x0 / sx, y0 / sy, (std::ceil((region.x + region.w) * sx) - x0) / sx,
                (std::ceil((region.y + region.h) * sy) - y0) / sy};
  PixelRect px;
  // The copy ignores the region and rewrites everything, so the whole frame is reported as
  // changed.
  if (frame.direct != nullptr) {
    const costs::Timed timed(costs::Stage::paint);
    direct_present(held_, *frame.direct);
    px = {0, 0, width, height};
  } else {
    px = {clamp_to(x0, width), clamp_to(y0, height), clamp_to(std::ceil((region.x + region.w) * sx), width),
          clamp_to(std::ceil((region.y + region.h) * sy), height)};
    {
      // What an opaque image at the top covers is painted by it alone.
      const costs::Timed timed(costs::Stage::paint);
      const auto cover = image::bands::find_cover(*frame.scene, frame.zoom);
      fill_damage(held_, width, height, region, frame.zoom, frame.background, cover ? &cover->pixels : nullptr);
    }
    image::bands::paint_scene(*frame.scene, held_, static_cast<std::int32_t>(width),
                              static_cast<std::int32_t>(height), frame.zoom, region);
  }
  // Set after drawing, so the next call measures missed frames from this one.
  holds_frame_ = frame.frame;
  return px;
}

std::expected<bool, std::string> SoftwareRenderer::render_frame(const scene::SceneHandle& scene,
                                                                std::uint32_t width, std::uint32_t height,
                                                                std::uint32_t zoom) {
  // The surface size in cells; zoom must not be 0.
  const Rect full{0, 0, static_cast<float>(width) / static_cast<float>(2 * zoom),
                  static_cast<float>(height) / static_cast<float>(4 * zoom)};
  std::optional<damage::FrameRecord> prev;
  // release_surface and shutdown drop previous_, which leaves prev empty and makes the next frame
  // a full redraw.
  if (previous_) prev = damage::FrameRecord{previous_, previous_width_, previous_height_, previous_zoom_};
  const damage::Damage d = damage::frame_damage(prev, scene, width, height, zoom, full);
  if (d.is_none()) return false;
  const Rect region = d.is_full() ? full : d.rect;
  FrameContext ctx;
  ctx.direct = direct_candidate(*scene, width, height, zoom);
  ctx.full = full;
  ctx.zoom = zoom;
  ctx.width = width;
  ctx.height = height;
  ctx.history = &history_;
  // Incremented first, so frames start at 1 and 0 stays free to mean "nothing drawn" in
  // PixelBuffer.
  ctx.frame = ++frame_;
  ctx.region = region;
  ctx.background = background_word(scene->background);
  // A raw pointer, like ctx.direct: the presenter may use both during present but must not keep
  // them.
  ctx.scene = scene.get();
  if (auto r = presenter_->present(width, height, ctx); !r) return std::unexpected(r.error());
  // Recorded after present because the context's history is meant to hold earlier frames, not the
  // one being drawn.
  history_.record(frame_, region);
  previous_ = scene;
  previous_width_ = width;
  previous_height_ = height;
  previous_zoom_ = zoom;
  return true;
}

std::unique_ptr<Renderer> build_cpu_renderer(std::unique_ptr<Presenter> presenter) {
  std::fputs("gfx: renderer: cpu (software raster)\n", stderr);
  return std::make_unique<SoftwareRenderer>(std::move(presenter));
}

}  // namespace gfx::window::cpu
