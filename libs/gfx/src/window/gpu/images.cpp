/*
 * Places bitmaps in a shared RGBA texture and converts between texel places and UV rectangles.
 * ImageCache::retain_used updates an atlas from frame to frame and reports only what must be
 * uploaded, while pack_image_atlas builds a complete atlas with pixels in one go, shrinking the
 * images if needed. choose_video and atlas_candidates keep NV12 bitmaps out of that packing. Both
 * packers fill shelves from left to right and top to bottom, and UVs hold only for the atlas size
 * they were computed with.
 */
#include "gfx/window/gpu/images.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/numeric.hpp"

namespace gfx::window::gpu::images {

namespace {

// Empty texels kept between neighbours on a shelf and between shelves.
constexpr std::uint32_t gap = 2;
// These two limits bound the list of free places. A place freed beyond them is forgotten and not
// offered for reuse.
constexpr std::size_t max_tracked_sizes = 128;
constexpr std::size_t max_positions_per_size = 32;

std::atomic<bool> nv12_reported{false};

// Gives 1 for 0, 8 for 5 and 1024 for 1024. The bound at 2^31 ends the loop for larger values,
// where another shift would wrap to 0 and never finish.
std::uint32_t next_pow2(std::uint32_t v) {
  std::uint32_t p = 1;
  while (p < v && p < (1u << 31)) p <<= 1;
  return p;
}

}  // namespace

// Works in a fixed order: free the places of absent images, reuse places of exactly equal size,
// then put the rest on shelves, growing the atlas when they do not fit. Freeing first lets a new
// image take a place given up in the same frame. Images already placed keep their texel position
// and are not listed in uploads, even when the atlas grows.
AtlasPlan ImageCache::retain_used(std::span<const FrameImage> frame) {
  AtlasPlan plan;
  std::unordered_set<std::uint64_t> keys;
  for (const auto& f : frame) keys.insert(f.key);

  // Free the places of images no longer drawn, in key order so that the
  // reuse order does not depend on hashing.
  std::vector<std::uint64_t> gone;
  for (const auto& [k, p] : placements)
    if (!keys.contains(k)) gone.push_back(k);
  std::sort(gone.begin(), gone.end());
  for (std::uint64_t k : gone) {
    const AtlasPlacement p = placements.at(k);
    const SlotSize size{p.w, p.h};
    auto it = free_slots.find(size);
    if (it == free_slots.end() && free_slots.size() < max_tracked_sizes) it = free_slots.try_emplace(size).first;
    if (it != free_slots.end() && it->second.size() < max_positions_per_size) it->second.emplace_back(p.x, p.y);
    placements.erase(k);
  }

  std::vector<FrameImage> fresh;
  std::unordered_set<std::uint64_t> seen;
  // A key drawn several times in a frame is placed and uploaded once, with the size of its first
  // occurrence.
  for (const auto& f : frame)
    if (!placements.contains(f.key) && seen.insert(f.key).second) fresh.push_back(f);

  std::vector<FrameImage> rest;
  for (const auto& f : fresh) {
    auto it = free_slots.find(SlotSize{f.w, f.h});
    if (it != free_slots.end() && !it->second.empty()) {
      const auto [x, y] = it->second.back();
      it->second.pop_back();
      const AtlasPlacement p{x, y, f.w, f.h};
      placements[f.key] = p;
      plan.uploads.emplace_back(f.key, p);
    } else {
      rest.push_back(f);
    }
  }
  if (rest.empty()) return plan;

  // Zero width marks an atlas without a texture yet; resized then asks for the first one.
  if (width == 0) {
    width = height = 1024;
    plan.resized = true;
    plan.width = width;
    plan.height = height;
  }
  // Each pass packs on copies of the cursor and commits only when everything in rest fits, so a
  // failed pass leaves placements and cursor as they were. After growing, the open shelf continues
  // into the added width.
  for (;;) {
    std::uint32_t x = cursor_x, y = cursor_y, row = row_height;
    std::vector<std::pair<std::uint64_t, AtlasPlacement>> placed;
    bool fits = true;
    for (const auto& f : rest) {
      if (f.w > width || f.h > height) {
        fits = false;
        break;
      }
      bool new_shelf = false;
      // The sum is 64-bit so that it cannot wrap. In a width of 1024, x 1000 with w 30 gives 1030,
      // so the image opens a new shelf.
      if (std::uint64_t{x} + f.w > width) {
        y += row + gap;
        x = 0;
        new_shelf = true;
      }
      if (std::uint64_t{y} + f.h > height) {
        fits = false;
        break;
      }
      placed.emplace_back(f.key, AtlasPlacement{x, y, f.w, f.h});
      // A new shelf takes its height from its first image, since the previous shelf's height is
      // already counted in y.
      row = new_shelf ? f.h : std::max(row, f.h);
      x += f.w + gap;
    }
    if (fits) {
      for (const auto& [k, p] : placed) {
        placements[k] = p;
        plan.uploads.emplace_back(k, p);
      }
      cursor_x = x;
      cursor_y = y;
      row_height = row;
      return plan;
    }
    // At the largest size nothing from rest is placed, but uploads already holds the images that
    // took a free place, so the plan is still to be carried out.
    if (width >= max_atlas_side && height >= max_atlas_side) {
      plan.full = true;
      return plan;
    }
    width = std::min(width * 2, max_atlas_side);
    height = std::min(height * 2, max_atlas_side);
    plan.resized = true;
    plan.width = width;
    plan.height = height;
    free_slots.clear();
  }
}

// Replaces the cache state with a finished packing. The next shelf starts at cursor_y with no
// height of its own, so cursor_y must lie below all given placements; with a lowest edge at 300,
// keeping the gap means 302.
void reset_atlas(ImageCache& cache, std::uint32_t width, std::uint32_t height,
                 std::vector<std::pair<std::uint64_t, AtlasPlacement>> placements, std::uint32_t cursor_y) {
  cache.placements.clear();
  for (auto& [k, p] : placements) cache.placements[k] = p;
  cache.free_slots.clear();
  cache.width = width;
  cache.height = height;
  cache.cursor_x = 0;
  cache.cursor_y = cursor_y;
  cache.row_height = 0;
}

// Moves each edge in by half a texel, onto the centres of the border texels, so linear filtering
// does not mix in neighbours. With x 10 and w 4 in a width of 64, u runs from 10.5/64 to 13.5/64.
// The atlas size must not be 0.
UvRect inset_uv(const AtlasPlacement& p, std::uint32_t width, std::uint32_t height) {
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  return {(static_cast<float>(p.x) + 0.5f) / W, (static_cast<float>(p.y) + 0.5f) / H,
          (static_cast<float>(p.x + p.w) - 0.5f) / W, (static_cast<float>(p.y + p.h) - 0.5f) / H};
}

// Keys without a placement are left out. The results depend on the cache's current size, so they
// must be computed again after a resize.
UvMap uv_rects(std::span<const std::uint64_t> keys, const ImageCache& cache) {
  UvMap out;
  for (std::uint64_t k : keys) {
    auto it = cache.placements.find(k);
    if (it != cache.placements.end()) out[k] = inset_uv(it->second, cache.width, cache.height);
  }
  return out;
}

// Undoes inset_uv and needs the same atlas size: 10.5 - 0.5 gives x 10, 13.5 + 0.5 gives the right
// edge 14, hence w 4.
std::optional<AtlasPlacement> placement_from_uv(std::uint64_t key, const UvMap& uv, std::uint32_t width,
                                                std::uint32_t height) {
  auto it = uv.find(key);
  if (it == uv.end()) return std::nullopt;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const auto x = base::saturate_cast<std::uint32_t>(it->second.u0 * W - 0.5f);
  const auto y = base::saturate_cast<std::uint32_t>(it->second.v0 * H - 0.5f);
  const auto r = base::saturate_cast<std::uint32_t>(it->second.u1 * W + 0.5f);
  const auto b = base::saturate_cast<std::uint32_t>(it->second.v1 * H + 0.5f);
  return AtlasPlacement{x, y, r - x, b - y};
}

std::optional<std::size_t> choose_video(std::span<const bitmap::Bitmap* const> bitmaps) {
  std::optional<std::size_t> best;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    if (!bitmaps[i]->is_nv12()) continue;
    const std::uint64_t area = std::uint64_t{bitmaps[i]->w()} * bitmaps[i]->h();
    // With equal areas the later bitmap wins. The test on best lets even an area of 0 be chosen
    // when it is the first NV12 bitmap.
    if (!best || area >= best_area) {
      best = i;
      best_area = area;
    }
  }
  return best;
}

// Keeps the input order and returns the same pointers, so the bitmaps must outlive the result.
std::vector<const bitmap::Bitmap*> atlas_candidates(std::span<const bitmap::Bitmap* const> bitmaps,
                                                    std::optional<std::uint64_t> video_id) {
  std::vector<const bitmap::Bitmap*> out;
  for (const bitmap::Bitmap* b : bitmaps) {
    if (video_id && b->id() == *video_id) continue;
    if (b->is_nv12()) {
      // The atomic exchange lets just one call print, even with several threads.
      if (!nv12_reported.exchange(true))
        std::fputs("gfx: multiple NV12 videos in one scene \u2014 only the largest renders\n", stderr);
      continue;
    }
    out.push_back(b);
  }
  return out;
}

// Halves one common scale until every image fits, so relative sizes are kept: 3000x2000 with side
// 2048 becomes 1500x1000. Sides never go below 1. Empty input yields a single zeroed pixel and no
// placements.
ImageAtlasPacking pack_image_atlas(std::span<const bitmap::Bitmap* const> bitmaps, std::uint32_t side) {
  struct Placed {
    std::size_t index;
    std::uint32_t x, y, w, h;
  };
  std::vector<Placed> placed;
  float scale = 1.0f;
  for (;;) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    bool all_unit = true;
    for (const bitmap::Bitmap* b : bitmaps) {
      const auto w = std::max<std::uint32_t>(1, base::saturate_cast<std::uint32_t>(static_cast<float>(b->w()) * scale));
      const auto h = std::max<std::uint32_t>(1, base::saturate_cast<std::uint32_t>(static_cast<float>(b->h()) * scale));
      sizes.emplace_back(w, h);
      all_unit = all_unit && w == 1 && h == 1;
    }
    std::vector<std::size_t> order(bitmaps.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Tallest first keeps images of similar height on one shelf and wastes less space; the stable
    // sort keeps ties in input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a].second > sizes[b].second; });
    placed.clear();
    std::uint32_t x = 0, y = 0, row = 0;
    bool ok = true;
    for (std::size_t i : order) {
      const auto [w, h] = sizes[i];
      // The largest accepted side is side - 4, so 2044 for 2048. Anything bigger forces another
      // halving.
      if (std::uint64_t{w} + 4 > side || std::uint64_t{h} + 4 > side) {
        ok = false;
        break;
      }
      if (std::uint64_t{x} + w + gap > side) {
        y += row + gap;
        x = 0;
        row = 0;
      }
      if (std::uint64_t{y} + h + gap > side) {
        ok = false;
        if (all_unit) break;  // nothing smaller to try: keep what fits
        break;
      }
      placed.push_back({i, x, y, w, h});
      x += w + gap;
      row = std::max(row, h);
    }
    // Once every image is 1x1, halving changes nothing, so the loop must end here. Images not
    // placed by then get neither pixels nor a UV.
    if (ok || all_unit) break;
    scale *= 0.5f;
  }

  ImageAtlasPacking out;
  std::uint32_t max_x = 0, max_y = 0;
  for (const auto& p : placed) {
    max_x = std::max(max_x, p.x + p.w);
    max_y = std::max(max_y, p.y + p.h);
  }
  // Shrinks the texture to the used area, rounded up to a power of two but not beyond side: a
  // right edge at 300 gives 512.
  out.width = max_x < 2 ? 1 : std::min(next_pow2(max_x), side);
  out.height = max_y < 2 ? 1 : std::min(next_pow2(max_y), side);
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  for (const auto& p : placed) {
    const bitmap::Bitmap& b = *bitmaps[p.index];
    const std::uint8_t* src = b.rgba_data();
    // Bitmaps without RGBA data end the program, so NV12 ones must be filtered out before the
    // call.
    if (src == nullptr) {
      std::fputs("atlas uploads are RGBA8\n", stderr);
      std::abort();
    }
    if (p.w == b.w() && p.h == b.h()) {
      // Copied row by row because atlas rows are out.width texels long, not b.w().
      for (std::uint32_t r = 0; r < p.h; ++r)
        std::memcpy(&out.pixels[(static_cast<std::size_t>(p.y + r) * out.width + p.x) * 4],
                    src + static_cast<std::size_t>(r) * b.w() * 4, static_cast<std::size_t>(b.w()) * 4);
    } else {
      for (std::uint32_t i = 0; i < p.h; ++i)
        for (std::uint32_t j = 0; j < p.w; ++j) {
          // Samples at the centre of each target texel: for p.w 4, u is 0.125, 0.375, 0.625 and
          // 0.875.
          const auto t = b.sample((static_cast<float>(j) + 0.5f) / static_cast<float>(p.w),
                                  (static_cast<float>(i) + 0.5f) / static_cast<float>(p.h));
          std::memcpy(&out.pixels[(static_cast<std::size_t>(p.y + i) * out.width + p.x + j) * 4], t.data(), 4);
        }
    }
    const AtlasPlacement a{p.x, p.y, p.w, p.h};
    // Placements follow the packing order, tallest first, not the input order, so they are matched
    // by id.
    out.placements.emplace_back(b.id(), a);
    out.uv[b.id()] = inset_uv(a, out.width, out.height);
  }
  return out;
}

}  // namespace gfx::window::gpu::images
