#pragma once
// Planning of the GPU image atlas: which images keep their place, where new
// ones go, when the atlas grows and when it must be repacked; the repack
// itself and the UV rectangles the tessellator puts on image quads. Images
// are keyed by their bitmap id, never by the address of their pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/bitmap.hpp"

namespace gfx::window::gpu::images {

inline constexpr std::uint32_t max_atlas_side = 4096;

struct AtlasPlacement {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const AtlasPlacement&, const AtlasPlacement&) = default;
};

// One image the frame draws from the atlas: its bitmap id and pixel size.
struct FrameImage {
  std::uint64_t key = 0;
  std::uint32_t w = 0, h = 0;
};

struct AtlasPlan {
  std::vector<std::pair<std::uint64_t, AtlasPlacement>> uploads;  // placed this frame
  bool resized = false;  // created or grown: recreate the texture at width × height
  std::uint32_t width = 0, height = 0;
  bool full = false;  // did not fit even at the largest size: repack
};

// Texture coordinates of an image: left, top, right, bottom.
struct UvRect {
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  friend bool operator==(const UvRect&, const UvRect&) = default;
};
using UvMap = std::unordered_map<std::uint64_t, UvRect>;

struct SlotSize {
  std::uint32_t w = 0, h = 0;
  friend bool operator==(const SlotSize&, const SlotSize&) = default;
};
struct SlotSizeHash {
  std::size_t operator()(const SlotSize& s) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(s.w) << 32 | s.h);
  }
};

// The incremental allocator: shelf packing with places reused by images of
// exactly the same size.
class ImageCache {
public:
  std::unordered_map<std::uint64_t, AtlasPlacement> placements;
  std::unordered_map<SlotSize, std::vector<std::pair<std::uint32_t, std::uint32_t>>, SlotSizeHash> free_slots;
  std::uint32_t cursor_x = 0, cursor_y = 0, row_height = 0;
  std::uint32_t width = 0, height = 0;

  // Releases the places of images not in `frame` and places the new ones.
  AtlasPlan retain_used(std::span<const FrameImage> frame);
};

// Installs the result of a full repack; the next new image lands below it.
void reset_atlas(ImageCache& cache, std::uint32_t width, std::uint32_t height,
                 std::vector<std::pair<std::uint64_t, AtlasPlacement>> placements, std::uint32_t cursor_y);

// Placement rectangles inset by half a texel, for the listed keys that have
// a place.
UvMap uv_rects(std::span<const std::uint64_t> keys, const ImageCache& cache);
UvRect inset_uv(const AtlasPlacement& p, std::uint32_t width, std::uint32_t height);

// The pixel rectangle an image's UV rectangle was made from.
std::optional<AtlasPlacement> placement_from_uv(std::uint64_t key, const UvMap& uv, std::uint32_t width,
                                                std::uint32_t height);

// Index of the frame's video: the largest NV12 bitmap, the later one on
// equal areas.
std::optional<std::size_t> choose_video(std::span<const bitmap::Bitmap* const> bitmaps);

// The RGBA8 bitmaps other than the video. A further NV12 bitmap is left out
// and reported once per process.
std::vector<const bitmap::Bitmap*> atlas_candidates(std::span<const bitmap::Bitmap* const> bitmaps,
                                                    std::optional<std::uint64_t> video_id);

struct ImageAtlasPacking {
  std::vector<std::uint8_t> pixels;  // RGBA8, width × height
  UvMap uv;
  std::vector<std::pair<std::uint64_t, AtlasPlacement>> placements;
  std::uint32_t width = 1, height = 1;
};

// Packs every bitmap from scratch, shrinking all of them together until they
// fit; at 1 × 1 each, the ones that still do not fit are left out.
ImageAtlasPacking pack_image_atlas(std::span<const bitmap::Bitmap* const> bitmaps,
                                   std::uint32_t side = max_atlas_side);

}  // namespace gfx::window::gpu::images
