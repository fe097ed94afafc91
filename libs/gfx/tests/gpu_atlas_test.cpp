// Image atlas planning, repacking and UV rectangles of the GPU renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/window/gpu/images.hpp"

namespace gpu_atlas_test {

namespace im = gfx::window::gpu::images;
using gfx::bitmap::Bitmap;
using im::AtlasPlacement;
using im::FrameImage;

// Every byte gets the fill value, alpha included, so a test that gives its images different fills
// can tell from one byte of a packed atlas which image it came from. The result is dereferenced at
// once: the sizes have to be ones from_rgba_vec accepts.
Bitmap rgba(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0x80) {
  return *Bitmap::from_rgba_vec(w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, fill), false);
}

// The luma plane has one byte per pixel and the interleaved chroma plane half as many, one pair
// per 2 × 2 block, so both sides should be even.
Bitmap nv12(std::uint32_t w, std::uint32_t h) {
  return *Bitmap::from_nv12(w, h, gfx::bitmap::make_shared_bytes(std::vector<std::uint8_t>(w * h, 100)),
                            gfx::bitmap::make_shared_bytes(std::vector<std::uint8_t>(w * h / 2, 128)));
}

TEST(GpuImageAtlas, ShelfPackingFromTheFirstFrame) {
  im::ImageCache c;
  const FrameImage a{1, 200, 300};
  auto plan = c.retain_used(std::vector{a});
  EXPECT_TRUE(plan.resized);
  EXPECT_EQ(plan.width, 1024u);
  EXPECT_EQ(plan.height, 1024u);
  ASSERT_EQ(plan.uploads.size(), 1u);
  EXPECT_EQ(plan.uploads[0].second, (AtlasPlacement{0, 0, 200, 300}));
  const std::uint64_t ids[] = {1};
  const auto uv = im::uv_rects(ids, c);
  // The rectangle is pulled in by half a texel on each side, so its corners are texel centres: 0 +
  // 0.5 and 200 - 0.5 across, 0 + 0.5 and 300 - 0.5 down.
  EXPECT_EQ(uv.at(1), (im::UvRect{0.5f / 1024, 0.5f / 1024, 199.5f / 1024, 299.5f / 1024}));

  plan = c.retain_used(std::vector{a, FrameImage{2, 100, 100}, FrameImage{3, 900, 50}});
  EXPECT_FALSE(plan.resized);
  ASSERT_EQ(plan.uploads.size(), 2u);
  // Neighbours on a shelf are 2 texels apart: 200 + 2 = 202. The next free x is then 304, and 304
  // + 900 passes 1024, so the third image opens a new shelf below the tallest image of the first,
  // at 300 + 2 = 302.
  EXPECT_EQ(plan.uploads[0].second, (AtlasPlacement{202, 0, 100, 100}));
  EXPECT_EQ(plan.uploads[1].second, (AtlasPlacement{0, 302, 900, 50}));
  // An unchanged frame places nothing.
  plan = c.retain_used(std::vector{a, FrameImage{2, 100, 100}, FrameImage{3, 900, 50}});
  EXPECT_TRUE(plan.uploads.empty());
}

TEST(GpuImageAtlas, FreedPlacesAreReusedByExactlyTheSameSize) {
  im::ImageCache c;
  // This leaves 1 at x = 0 and 2 at x = 66, with the shelf free from 66 + 32 + 2 = 100, which is
  // where 4 has to go.
  c.retain_used(std::vector{FrameImage{1, 64, 64}, FrameImage{2, 32, 32}});
  // 1 leaves; 3 has its size and takes its place, 4 is one pixel wider.
  auto plan = c.retain_used(std::vector{FrameImage{2, 32, 32}, FrameImage{4, 65, 64}, FrameImage{3, 64, 64}});
  ASSERT_EQ(plan.uploads.size(), 2u);
  // The uploads name 3 before 4, although the frame lists them the other way round.
  EXPECT_EQ(plan.uploads[0].first, 3u);
  EXPECT_EQ(plan.uploads[0].second, (AtlasPlacement{0, 0, 64, 64}));
  EXPECT_EQ(plan.uploads[1].first, 4u);
  EXPECT_EQ(plan.uploads[1].second, (AtlasPlacement{100, 0, 65, 64}));
}

TEST(GpuImageAtlas, FreeSlotBookkeepingIsBounded) {
  im::ImageCache c;
  // 33 images of one size, then all released: the list keeps 32 places.
  std::vector<FrameImage> same;
  for (std::uint64_t i = 1; i <= 33; ++i) same.push_back({i, 10, 10});
  c.retain_used(same);
  // 10 × 12 fits none of the freed 10 × 10 places exactly, so none is taken back and the count
  // shows the cap alone.
  c.retain_used(std::vector{FrameImage{100, 10, 12}});
  EXPECT_EQ(c.free_slots.at({10, 10}).size(), 32u);

  // With 128 sizes tracked, a new size is forgotten, a tracked one kept.
  im::ImageCache d;
  std::vector<FrameImage> sizes;
  for (std::uint32_t i = 1; i <= 129; ++i) sizes.push_back({i, i, 1});
  d.retain_used(sizes);
  d.retain_used(std::vector{FrameImage{129, 129, 1}});  // frees 128 sizes
  EXPECT_EQ(d.free_slots.size(), 128u);
  // The freed sizes are all 1 high, so a 7 × 7 image uses up no tracked place and the count could
  // only change through the release of 129 × 1.
  d.retain_used(std::vector{FrameImage{500, 7, 7}});  // frees size 129: untracked, dropped
  EXPECT_EQ(d.free_slots.size(), 128u);
  EXPECT_FALSE(d.free_slots.contains({129, 1}));
}

TEST(GpuImageAtlas, GrowsInTheSameFrameAndReportsFullAtTheLargestSize) {
  im::ImageCache c;
  c.retain_used(std::vector{FrameImage{1, 1000, 1000}});
  // Neither beside nor below the first image is there room in 1024: 1002 + 1000 = 2002 both ways.
  // The atlas grows to 2048 and the first image keeps its place, so only the second is uploaded.
  auto plan = c.retain_used(std::vector{FrameImage{1, 1000, 1000}, FrameImage{2, 1000, 1000}});
  EXPECT_TRUE(plan.resized);
  EXPECT_EQ(plan.width, 2048u);
  ASSERT_EQ(plan.uploads.size(), 1u);
  EXPECT_EQ(plan.uploads[0].second, (AtlasPlacement{1002, 0, 1000, 1000}));

  im::ImageCache f;
  plan = f.retain_used(std::vector{FrameImage{1, 4096, 4096}});
  EXPECT_EQ(plan.width, 4096u);
  EXPECT_FALSE(plan.full);
  // At 4096 the atlas cannot grow further. The image without a place must not be left in
  // placements, since an image found there counts as already uploaded in the next frame.
  plan = f.retain_used(std::vector{FrameImage{1, 4096, 4096}, FrameImage{2, 8, 8}});
  EXPECT_TRUE(plan.full);
  EXPECT_TRUE(plan.uploads.empty());
  EXPECT_FALSE(f.placements.contains(2));
}

TEST(GpuImageAtlas, AfterARepackNewImagesLandBelowIt) {
  im::ImageCache c;
  // The last argument is the row where new shelves start. Image 8 would end at 512 + 100, past the
  // height of 512, so both sides double while image 7 stays put and is not uploaded again.
  im::reset_atlas(c, 1024, 512, {{7, AtlasPlacement{0, 0, 1000, 500}}}, 512);
  auto plan = c.retain_used(std::vector{FrameImage{7, 1000, 500}, FrameImage{8, 100, 100}});
  EXPECT_TRUE(plan.resized);
  EXPECT_EQ(plan.width, 2048u);
  EXPECT_EQ(plan.height, 1024u);
  ASSERT_EQ(plan.uploads.size(), 1u);
  EXPECT_EQ(plan.uploads[0].second, (AtlasPlacement{0, 512, 100, 100}));
}

TEST(GpuImageAtlas, PlacementComesBackFromItsUvRectangle) {
  im::ImageCache c;
  c.retain_used(std::vector{FrameImage{1, 200, 300}, FrameImage{2, 33, 17}, FrameImage{3, 1, 1}});
  const std::uint64_t ids[] = {1, 2, 3, 99};
  const auto uv = im::uv_rects(ids, c);
  EXPECT_FALSE(uv.contains(99));
  // This undoes the half-texel inset: for image 1 the width is (199.5 - 0.5) + 1 = 200. The 1 × 1
  // image is the edge case, as its rectangle has no extent and the size comes from the + 1 alone.
  for (std::uint64_t k : {1, 2, 3}) EXPECT_EQ(im::placement_from_uv(k, uv, 1024, 1024), c.placements.at(k)) << k;
}

// A new pixel store at the address of a dropped one is a new image.
TEST(GpuImageAtlas, ANewStoreAtAFreedAddressIsANewImage) {
  auto storage = std::make_shared<std::vector<std::uint8_t>>();
  storage->reserve(64 * 64 * 4);
  // The view shares ownership with storage and points at the same vector, so the test can refill
  // the bytes under a later Bitmap. The first Bitmap has to be gone by then, hence the inner
  // scope.
  auto view = [&] { return std::shared_ptr<const std::vector<std::uint8_t>>(storage, storage.get()); };
  im::ImageCache c;
  std::uint64_t old_id = 0;
  const std::uint8_t* old_address = nullptr;
  {
    storage->assign(32 * 32 * 4, 1);
    const Bitmap a = *Bitmap::from_rgba(32, 32, view(), false);
    old_id = a.id();
    old_address = a.rgba_data();
    c.retain_used(std::vector{FrameImage{a.id(), a.w(), a.h()}});
  }
  storage->assign(48 * 16 * 4, 2);  // same block: the capacity suffices
  const Bitmap b = *Bitmap::from_rgba(48, 16, view(), false);
  // Without an equal address the test would prove nothing, so it stops here if the block has
  // moved.
  ASSERT_EQ(b.rgba_data(), old_address);
  EXPECT_NE(b.id(), old_id);
  auto plan = c.retain_used(std::vector{FrameImage{b.id(), b.w(), b.h()}});
  ASSERT_EQ(plan.uploads.size(), 1u);
  EXPECT_EQ(plan.uploads[0].first, b.id());
  EXPECT_EQ(plan.uploads[0].second.w, 48u);
  EXPECT_EQ(plan.uploads[0].second.h, 16u);
  EXPECT_FALSE(c.placements.contains(old_id));
}

TEST(GpuImageAtlas, RepackCases) {
  {
    // The taller image is packed first although it is listed second, so b starts at 100 + 2 = 102.
    // The sides are rounded up to powers of two: 202 texels across give 256, 80 down give 128.
    const Bitmap a = rgba(100, 80, 1), b = rgba(100, 50, 2);
    const Bitmap* list[] = {&b, &a};
    const auto p = im::pack_image_atlas(list);
    EXPECT_EQ(p.width, 256u);
    EXPECT_EQ(p.height, 128u);
    EXPECT_EQ(p.uv.at(a.id()), (im::UvRect{0.5f / 256, 0.5f / 128, 99.5f / 256, 79.5f / 128}));
    EXPECT_EQ(p.uv.at(b.id()).u0, 102.5f / 256);
    EXPECT_EQ(p.pixels[(0 * 256 + 0) * 4], 1);
    EXPECT_EQ(p.pixels[(0 * 256 + 102) * 4], 2);
    EXPECT_EQ(p.pixels[(0 * 256 + 101) * 4], 0);  // the gap stays empty
  }
  {
    // 5000 is wider than the largest atlas, so the image is halved to 2500 × 5. Red rises by one
    // every 20 texels and ends at 249, which fits a byte and shows which source column was
    // sampled.
    std::vector<std::uint8_t> px(5000 * 10 * 4);
    for (std::uint32_t y = 0; y < 10; ++y)
      for (std::uint32_t x = 0; x < 5000; ++x) px[(y * 5000 + x) * 4] = static_cast<std::uint8_t>(x / 20);
    const Bitmap wide = *Bitmap::from_rgba_vec(5000, 10, std::move(px), false);
    const Bitmap* list[] = {&wide};
    const auto p = im::pack_image_atlas(list);
    ASSERT_EQ(p.placements.size(), 1u);
    EXPECT_EQ(p.placements[0].second, (AtlasPlacement{0, 0, 2500, 5}));
    EXPECT_EQ(p.width, 4096u);
    EXPECT_EQ(p.height, 8u);
    EXPECT_EQ(p.pixels[1000 * 4], static_cast<std::uint8_t>(2000 / 20));  // nearest texel of (1000.5 / 2500)
  }
  {
    // Rows 2 texels apart, each as high as its tallest image.
    std::vector<Bitmap> many;
    for (int i = 0; i < 5; ++i) many.push_back(rgba(1500, i == 1 ? 40 : 30));
    std::vector<const Bitmap*> list;
    // The pointers are taken only after the last push_back, because growth of the vector would
    // move the bitmaps.
    for (auto& b : many) list.push_back(&b);
    const auto p = im::pack_image_atlas(list);
    ASSERT_EQ(p.placements.size(), 5u);
    EXPECT_EQ(p.placements[0].second, (AtlasPlacement{0, 0, 1500, 40}));
    // Two images of 1500 fit across 4096 and a third does not. The 40 high image, pushed second,
    // sorts to the front, so the second row starts at 40 + 2 = 42.
    EXPECT_EQ(p.placements[2].second, (AtlasPlacement{0, 42, 1500, 30}));
  }
}

// Halving stops at 1 × 1: the images that still do not fit are left out.
TEST(GpuImageAtlas, RepackOfMoreImagesThanTheAtlasHoldsEnds) {
  std::vector<Bitmap> many;
  for (int i = 0; i < 40; ++i) many.push_back(rgba(3, 3));
  std::vector<const Bitmap*> list;
  for (auto& b : many) list.push_back(&b);
  // At 3 × 3 each image takes 5 texels with its gap, so 16 holds 3 × 3 = 9 of them. At 1 × 1 each
  // takes 3, which gives 5 × 5 = 25 and leaves 15 of the 40 out.
  const auto p = im::pack_image_atlas(list, 16);  // 5 per row, 5 rows
  EXPECT_EQ(p.placements.size(), 25u);
  for (const auto& [k, pl] : p.placements) {
    EXPECT_EQ(pl.w, 1u);
    EXPECT_LE(pl.y + 1 + 2, 16u);
  }
}

TEST(GpuImageAtlas, OnlyTheLargestNv12ImageIsTheVideo) {
  const Bitmap small = nv12(1280, 720), big = nv12(1920, 1080), poster = rgba(10, 10);
  const Bitmap* list[] = {&small, &poster, &big};
  const auto v = im::choose_video(list);
  ASSERT_TRUE(v.has_value());
  // The result is an index into the list, not an image id.
  EXPECT_EQ(*v, 2u);
  testing::internal::CaptureStderr();
  // Both NV12 images are kept out of the atlas, the smaller one too, so only the poster remains.
  // The second call checks that the message is not repeated.
  auto c1 = im::atlas_candidates(list, big.id());
  auto c2 = im::atlas_candidates(list, big.id());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(c1.size(), 1u);
  EXPECT_EQ(c1[0], &poster);
  EXPECT_EQ(c2.size(), 1u);
  // Once per process: this test may run after another that already wrote it.
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
  if (!err.empty()) {
    EXPECT_EQ(err, "gfx: multiple NV12 videos in one scene \u2014 only the largest renders\n");
  }
  // Equal areas: the later one wins.
  const Bitmap twin = nv12(1920, 1080);
  const Bitmap* twins[] = {&big, &twin};
  EXPECT_EQ(*im::choose_video(twins), 1u);
}

}  // namespace gpu_atlas_test
