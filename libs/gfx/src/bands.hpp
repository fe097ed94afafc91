#pragma once
// Painting a scene into the frame buffer in horizontal bands of whole rows,
// one scoped thread per band but the last, which the caller paints. Bands
// write disjoint rows and share only the read-only scene, so their output is
// the same as one band's.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gfx/geometry.hpp"
#include "gfx/image/draw.hpp"
#include "gfx/image/pixel.hpp"
#include "gfx/scene/scene.hpp"

namespace gfx::image::bands {

// One band: frame rows [first_row, end_row) and the scene rectangle it
// resolves (one pixel row beyond each end, within the damage).
struct BandSpec {
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;
  Rect rect;
  friend bool operator==(const BandSpec&, const BandSpec&) = default;
};

// How the damage `rect` (scene units) of a width × height frame at zoom step
// u is cut for `processors` threads: one band per 524,288 damaged pixels, at
// most 16. A single band is the whole frame with the damage unchanged.
std::vector<BandSpec> plan_bands(std::int32_t width, std::int32_t height, std::uint32_t u, Rect rect,
                                 unsigned processors);

// The opaque image at the scene's top level (no clip, transform or opacity
// around it) that overwrites the most pixels at zoom step u, and those whole
// pixels: whatever is painted before it shows only outside them, so the
// painter leaves backdrops out there (a video over its black backdrop).
struct Cover {
  const bitmap::Bitmap* bitmap = nullptr;  // the image node's own bitmap
  draw::PixelHole pixels;
};
std::optional<Cover> find_cover(const scene::Scene& scene, std::uint32_t u);

// Logical processors this process may run on; 1 when unknown.
unsigned available_processors();

// Paints every part of the scene inside `rect` into the 0x00RRGGBB frame
// buffer and returns when every band is done. A negative height paints
// nothing; rows beyond the end of `pixels` are never touched.
void paint_scene(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                 std::int32_t height, std::uint32_t u, Rect rect);
// The same with a given thread budget.
void paint_scene(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                 std::int32_t height, std::uint32_t u, Rect rect, unsigned processors);

// One band on the calling thread: the scene resolved with `rect` as the
// viewport at tolerance 0.05, painted with a mask cache of its own; plain
// rectangles before the cover's image leave its pixels alone.
void paint_band(const scene::Scene& scene, PixelBand band, std::uint32_t u, Rect rect,
                const Cover* cover = nullptr);

// Whole-scene entry points.
void render_scene(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                  std::int32_t height);
void render_scene_scaled(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                         std::int32_t height, std::uint32_t u);
void render_scene_region(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::int32_t width,
                         std::int32_t height, std::uint32_t u, Rect rect);
// A new width × height buffer cleared to the scene's background and painted
// at zoom step 4.
std::vector<std::uint32_t> render_scene_to_pixels(const scene::Scene& scene, std::int32_t width,
                                                  std::int32_t height);

}  // namespace gfx::image::bands
