// Rebuild rules of the GPU glyph texture and the buffer sizing rules.
#include <gtest/gtest.h>

#include "gfx/font/font.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/window/gpu/glyph_atlas.hpp"
#include "gfx/window/gpu/memory.hpp"

namespace gpu_glyph_test {

namespace gpu = gfx::window::gpu;

// Builds and installs an atlas that knows only the 95 characters from space to tilde, the starting
// state for the refresh tests. The last argument of build_glyph_image caps the height; 16384 is
// far above the 192 pixels this list takes at zoom 4.
gpu::GlyphAtlas ascii_atlas(std::uint32_t zoom = 4) {
  gpu::GlyphAtlas a;
  gpu::install_glyph_image(a, gpu::build_glyph_image({gfx::font::expand_char_range(0x20, 0x7E), {}}, zoom, 16384),
                           zoom);
  return a;
}

TEST(GpuGlyphAtlas, RebuildOnlyForNewGlyphsOrAnotherZoom) {
  auto a = ascii_atlas();
  EXPECT_EQ(a.cell_chars.size(), 95u);
  EXPECT_EQ(a.height, 16u * 4 * 3);  // 96 cells: three rows per band, no strip
  // Both characters are already in the list and the zoom is unchanged, so no plan comes back.
  EXPECT_FALSE(gpu::plan_glyph_refresh(a, 4, {U'a', U'Z'}, {}).has_value());
  // A new zoom rebuilds the whole known list, not just the one character this frame wants.
  const auto zoomed = gpu::plan_glyph_refresh(a, 6, {U'a'}, {});
  ASSERT_TRUE(zoomed.has_value());
  EXPECT_EQ(zoomed->cells, a.cell_chars);
  // New characters go behind the known ones in the order they were wanted, which gives 95 + 2 = 97
  // cells.
  const auto more = gpu::plan_glyph_refresh(a, 4, {U'a', 0xE9, 0x4E2D}, {});
  ASSERT_TRUE(more.has_value());
  ASSERT_EQ(more->cells.size(), 97u);
  EXPECT_EQ(more->cells[95], 0xE9u);
  EXPECT_EQ(more->cells[96], 0x4E2Du);
}

TEST(GpuGlyphAtlas, CellListResetsWhenItWouldPass1024) {
  gpu::GlyphAtlas a = ascii_atlas();
  gpu::GlyphLists lists{a.cell_chars, {}};
  // Adds 929 characters, 0x100 to 0x4A0, to the 95 of ASCII, so the list holds exactly 1024 and
  // one more would pass the bound.
  for (char32_t c = 0x100; lists.cells.size() < 1024; ++c) lists.cells.push_back(c);
  gpu::install_glyph_image(a, gpu::build_glyph_image(lists, 4, 1 << 20), 4);
  ASSERT_EQ(a.cell_chars.size(), 1024u);
  // Only 0x3000 is new, but it would be entry 1025. The list restarts from ASCII, so 0x100 has to
  // be added again although it was known, while x is already covered.
  const auto plan = gpu::plan_glyph_refresh(a, 4, {U'x', 0x3000, 0x100}, {});
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->cells.size(), 97u);  // ASCII, then this frame's others
  EXPECT_EQ(plan->cells[95], 0x3000u);
  EXPECT_EQ(plan->cells[96], 0x100u);
}

TEST(GpuGlyphAtlas, KeyListKeepsKeysWithoutPixelsAndResetsPast1024) {
  gpu::GlyphAtlas a = ascii_atlas();
  const gpu::PropGlyphKey space{U' ', 1, 0, 0, 8};
  a.prop_keys = {space};  // no entry: it produced no pixels
  EXPECT_FALSE(gpu::plan_glyph_refresh(a, 4, {}, {space}).has_value());
  std::vector<gpu::PropGlyphKey> many;
  // Fills the list with 0x41 to 0x440, so the wanted 0x41 is known and 0x5000 would be the 1025th
  // key.
  for (char32_t c = 0x41; many.size() < 1024; ++c) many.push_back({c, 1, 0, 0, 8});
  a.prop_keys = many;
  std::vector<gpu::PropGlyphKey> wanted = {{0x5000, 1, 0, 0, 8}, {0x41, 1, 0, 0, 8}};
  const auto plan = gpu::plan_glyph_refresh(a, 4, {}, wanted);
  ASSERT_TRUE(plan.has_value());
  // Unlike the cell list, the key list restarts with nothing but this frame's keys, in the wanted
  // order.
  EXPECT_EQ(plan->keys, wanted);
}

// The texture never grows past the device's largest image: what does not
// fit is left out instead.
TEST(GpuGlyphAtlas, HeightIsCappedAtTheDeviceLimit) {
  // A glyph row is 16 * 24 = 384 pixels high here, so 4096 leaves room for 10 rows, or 320 slots,
  // for the 1024 characters.
  const std::uint32_t zoom = 24;
  gpu::GlyphLists lists{gfx::font::expand_char_range(0x20, 0x7E), {}};
  for (char32_t c = 0x100; lists.cells.size() < 1024; ++c) lists.cells.push_back(c);
  const std::uint32_t limit = 4096;
  const auto img = gpu::build_glyph_image(lists, zoom, limit);
  EXPECT_LE(img.height, limit);
  EXPECT_EQ(img.pixels.size(), static_cast<std::size_t>(img.width) * img.height);
  EXPECT_EQ(img.rows, limit / (16 * zoom));
  EXPECT_TRUE(img.cell_map.contains(U'A'));
  EXPECT_FALSE(img.cell_map.contains(lists.cells.back()));
  // A character takes cell_width slots from its first one on, so the check covers its last slot
  // too: a wide one may not start in the final slot.
  for (const auto& [c, slot] : img.cell_map) EXPECT_LE(slot + gfx::font::cell_width(c), img.rows * 32);
  // Without a limit every character is there.
  EXPECT_TRUE(gpu::build_glyph_image(lists, zoom, 1 << 20).cell_map.contains(lists.cells.back()));
}

TEST(GpuGlyphAtlas, WantedListsFromTheScene) {
  gfx::scene::Scene s;
  gfx::scene::node::Text a;
  a.text = "ab a";
  s.nodes.emplace_back(a);
  gfx::scene::node::Text b;
  b.text = "x x";
  b.font = 3;
  b.size = 1.07f;
  b.bold = 1;
  s.nodes.emplace_back(b);
  const auto w = gpu::wanted_glyphs(s);
  // Text in the default font fills the cell list: each character once, by first appearance, and no
  // entry for the space.
  EXPECT_EQ(w.cells, (std::vector<char32_t>{U'a', U'b'}));
  ASSERT_EQ(w.keys.size(), 1u);
  // The last field is the size in eighths, rounded: 1.07 * 8 = 8.56 becomes 9. Font and bold are
  // part of the key, and the repeated x gives one key.
  EXPECT_EQ(w.keys[0], (gpu::PropGlyphKey{U'x', 3, 1, 0, 9}));
}

TEST(GpuBuffers, GrowAtOnceShrinkAfterAQuietWindow) {
  // Capacity grows to the next power of two that holds the need, 70000 to 131072. A need equal to
  // the capacity, or far below it, changes nothing, as growth planning does not shrink.
  struct Case {
    VkDeviceSize capacity, need;
    VkDeviceSize expect;
    bool recreate;
  } growth[] = {{65536, 70000, 131072, true}, {65536, 65536, 65536, false}, {65536, 10, 65536, false},
                {131072, 200000, 262144, true}};
  for (const auto& c : growth) {
    const auto s = gpu::plan_growth(c.capacity, c.need, gpu::min_vertex_bytes);
    EXPECT_EQ(s.capacity, c.expect) << c.need;
    EXPECT_EQ(s.recreate, c.recreate) << c.need;
  }
  // A shrink goes to a power of two but not below the minimum: 20000 would fit in 32768 yet gets
  // 65536. Room for half the size is not enough to trigger it: 300000 would fit in 524288, but the
  // 1 << 20 buffer stays.
  struct Trim {
    VkDeviceSize capacity, mark, minimum, expect;
    bool recreate;
  } trims[] = {{131072, 20000, gpu::min_vertex_bytes, 65536, true},
               {131072, 70000, gpu::min_vertex_bytes, 131072, false},
               {1 << 20, 100000, gpu::min_index_bytes, 131072, true},
               {1 << 20, 300000, gpu::min_index_bytes, 1 << 20, false},
               {131072, 0, gpu::min_index_bytes, 131072, false}};
  for (const auto& c : trims) {
    const auto s = gpu::plan_trim(c.capacity, c.mark, c.minimum);
    EXPECT_EQ(s.capacity, c.expect) << c.mark;
    EXPECT_EQ(s.recreate, c.recreate) << c.mark;
  }
}

}  // namespace gpu_glyph_test
