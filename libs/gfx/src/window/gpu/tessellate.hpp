#pragma once
// Turns a resolved scene into the GPU renderer's geometry: textured quads,
// triangle fans and anti-aliasing fringes in surface pixels, one vertex and
// one index list, and scissor batches in paint order.
#include <cstdint>
#include <vector>

#include "gfx/raster/clip.hpp"
#include "gfx/scene/resolve.hpp"
#include "gfx/window/gpu/glyph_atlas.hpp"
#include "gfx/window/gpu/images.hpp"

namespace gfx::window::gpu::tessellate {

// 52 bytes, the vertex shader's input layout.
struct QuadVertex {
  float pos[2];
  float uv[2];
  float color[4];
  float tex;
  float extra[4];
};
static_assert(sizeof(QuadVertex) == 52);

struct DrawBatch {
  float scissor[4];  // x, y, w, h in pixels
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

struct OpaqueRange {
  std::uint32_t start = 0, count = 0;
};

// The one video frame held in plane textures this frame.
struct VideoPlane {
  float uv[4] = {0, 0, 1, 1};
  std::uint64_t key = 0;
  std::uint8_t kind = 2;  // 0 RGBA texture, 1 NV12 planes, 2 no video
};

// Storage kept between frames.
struct FrameGeometry {
  std::vector<DrawBatch> batches;
  std::vector<OpaqueRange> opaque;  // left empty: every batch blends
  std::vector<scene::Rect> clip_stack;
  raster::MaskCache masks;
  Contours scratch;
  scene::ResolveStacks stacks;
  std::size_t batches_mark = 0, clip_mark = 0, scratch_mark = 0;
};

// Per-kind item and vertex counts of the last call.
struct TessStats {
  std::uint32_t items[5] = {};     // rect, border, text, poly, image
  std::uint32_t vertices[5] = {};
};

void tessellate_scene(const scene::Scene& scene, float width, float height, std::uint32_t zoom,
                      const GlyphAtlas& atlas, const images::UvMap& image_uv, const VideoPlane& video,
                      std::vector<QuadVertex>& vertices, std::vector<std::uint32_t>& indices, FrameGeometry& geometry,
                      TessStats* stats = nullptr);

// Remembers how long the retained lists grew; when told a trim window
// elapsed, gives back storage that is more than four times the need.
void trim_batches(FrameGeometry& geometry, bool window_elapsed);

}  // namespace gfx::window::gpu::tessellate
