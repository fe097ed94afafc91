// Tessellation of scenes into the GPU renderer's quads, fans, fringes,
// shadow quads and scissor batches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "font_fixture.hpp"
#include "gfx/font/font.hpp"
#include "gfx/raster/stroke.hpp"
#include "gfx/window/gpu/tessellate.hpp"

namespace gpu_tessellate_test {

namespace gpu = gfx::window::gpu;
namespace ts = gfx::window::gpu::tessellate;
using gfx::scene::Color;
using gfx::scene::Rect;
using gfx::scene::Scene;

// Everything that one tessellate_scene call writes. The batches in g address ranges of i, and the
// values in i address v, so the buffers of one run have meaning only together.
struct Out {
  std::vector<ts::QuadVertex> v;
  std::vector<std::uint32_t> i;
  ts::FrameGeometry g;
  ts::TessStats stats;
};

// Builds an atlas with printable ASCII and U+4E2D as cell glyphs, plus the given keys as
// proportional glyphs. U+4E2D is added by hand because it lies outside the range 0x20 to 0x7E. The
// zoom has to match the one given to run; both default to 4, where a cell is 8 × 16 pixels.
gpu::GlyphAtlas ascii_atlas(std::uint32_t zoom = 4, std::vector<gpu::PropGlyphKey> keys = {}) {
  gpu::GlyphAtlas a;
  auto lists = gpu::GlyphLists{gfx::font::expand_char_range(0x20, 0x7E), std::move(keys)};
  lists.cells.push_back(0x4E2D);
  gpu::install_glyph_image(a, gpu::build_glyph_image(std::move(lists), zoom, 16384), zoom);
  return a;
}

// Tessellates into a 640 × 480 target with fresh buffers, so counts and indices start at 0. The
// defaults leave the uv map empty and the video plane unset, which means that images are not
// drawn.
Out run(const Scene& s, const gpu::GlyphAtlas& atlas, const gfx::window::gpu::images::UvMap& uv = {},
        ts::VideoPlane video = {}, std::uint32_t zoom = 4) {
  Out o;
  ts::tessellate_scene(s, 640, 480, zoom, atlas, uv, video, o.v, o.i, o.g, &o.stats);
  return o;
}

const Color white{1, 1, 1, 1};

TEST(GpuTessellate, EmptySceneHasNothing) {
  const auto atlas = ascii_atlas();
  const auto o = run(Scene{}, atlas);
  EXPECT_TRUE(o.v.empty());
  EXPECT_TRUE(o.i.empty());
  EXPECT_TRUE(o.g.batches.empty());
}

TEST(GpuTessellate, ItemsWithTheSameClipShareABatch) {
  Scene s;
  s.fill_rect({1, 1, 2, 1}, white);
  s.fill_rect({3, 1, 2, 1}, white);
  // The first two fills share the unclipped state: 2 quads × 6 indices = 12, so the clipped fill
  // opens a second batch at index 12. Its scissor size is 10 × 8 = 80 by 5 × 16 = 80 pixels.
  s.push_clip({0, 0, 10, 5});
  s.fill_rect({1, 2, 2, 1}, white);
  s.pop_clip();
  const auto o = run(s, ascii_atlas());
  ASSERT_EQ(o.g.batches.size(), 2u);
  EXPECT_EQ(o.g.batches[0].first_index, 0u);
  EXPECT_EQ(o.g.batches[0].index_count, 12u);
  EXPECT_EQ(o.g.batches[1].first_index, 12u);
  EXPECT_EQ(o.g.batches[1].index_count, 6u);
  EXPECT_EQ(o.g.batches[1].scissor[2], 80.0f);
  EXPECT_EQ(o.g.batches[1].scissor[3], 80.0f);
  // Quad order and indices: top left, top right, bottom right, bottom left.
  EXPECT_EQ(o.v[0].pos[0], 8.0f);
  EXPECT_EQ(o.v[0].pos[1], 16.0f);
  EXPECT_EQ(o.v[2].pos[0], 24.0f);
  EXPECT_EQ(o.v[2].pos[1], 32.0f);
  // The second quad's indices are offset by the four vertices of the first, and its two triangles
  // share the diagonal 4 to 6.
  EXPECT_EQ(std::vector<std::uint32_t>(o.i.begin() + 6, o.i.begin() + 12),
            (std::vector<std::uint32_t>{4, 5, 6, 4, 6, 7}));
  EXPECT_TRUE(o.g.opaque.empty());
}

TEST(GpuTessellate, RoundedFillsAndOutlines) {
  struct Case {
    const char* what;
    float radius;       // cell heights
    std::size_t verts;  // expected vertex count
    std::size_t indices;
  } cases[] = {
      {"square fill", 0, 4, 6},
      // 16 px radius: 5 segments, 24 points; fan 1 + 24, fringe 2 × 24.
      {"rounded fill", 1, 25 + 48, 24 * 3 + 24 * 6},
  };
  // The rectangle is 12.5 × 8 by 6.25 × 16 = 100 × 100 pixels. For the rounded case, 5 segments
  // give 6 points per corner and 24 in all. The fan has a centre plus 24 points and 24 triangles;
  // the fringe has 24 pairs of points and 24 quads. That makes 73 vertices and 72 + 144 = 216
  // indices.
  for (const auto& c : cases) {
    Scene s;
    s.fill_rounded_rect({2, 2, 12.5f, 6.25f}, white, c.radius);  // 100 × 100 px
    const auto o = run(s, ascii_atlas());
    EXPECT_EQ(o.v.size(), c.verts) << c.what;
    EXPECT_EQ(o.i.size(), c.indices) << c.what;
  }
  // A very large radius is capped at 24 segments per corner.
  Scene big;
  // 2400 × 2400 pixels with a 600 pixel radius. With the cap, a corner has 25 points, the outline
  // 100, and the total is 1 centre + 100 fan points + 200 fringe points.
  big.fill_rounded_rect({0, 0, 300, 150}, white, 600.0f / 16);
  const auto o = run(big, ascii_atlas());
  EXPECT_EQ(o.v.size(), 1 + 100 + 200u);
  // The fringe fades from the inner polygon (alpha 1) to the outer (alpha 0).
  Scene f;
  f.fill_rounded_rect({2, 2, 12.5f, 6.25f}, Color{1, 0, 0, 0.5f}, 1);
  const auto r = run(f, ascii_atlas());
  // The fan takes vertices 0 to 24, so the fringe starts at 25 with an inner point followed by its
  // outer partner. The fade scales the fill's own alpha, hence 0.5 on the inner side here.
  EXPECT_EQ(r.v[25].color[3], 0.5f);
  EXPECT_EQ(r.v[26].color[3], 0.0f);

  // A square outline is four one-pixel edges overlapping at the corners.
  Scene e;
  e.stroke_rect({1, 1, 4, 2}, white);
  const auto q = run(e, ascii_atlas());
  // Four edges of four vertices each, yet the statistics count the outline as a single item in
  // slot 1.
  EXPECT_EQ(q.v.size(), 16u);
  EXPECT_EQ(q.stats.items[1], 1u);
  // A rounded outline: three strips over four polygons of one segment count.
  Scene ro;
  ro.stroke_rounded_rect({1, 1, 10, 4}, white, 0.5f);
  const auto p = run(ro, ascii_atlas());
  const std::size_t n = static_cast<std::size_t>(gfx::raster::corner_segments(0.7f + 8.0f));
  // The radius is 0.5 × 16 = 8 pixels, widened by 0.7 before the segment count is taken. Each of
  // the three strips stores its own two rings of 4 × (n + 1) points, so the two middle polygons
  // are stored twice. A common n lets the rings pair up point by point.
  EXPECT_EQ(p.v.size(), 3 * 2 * 4 * (n + 1));
}

TEST(GpuTessellate, ShadowsAreOneQuadShadedByTheShader) {
  Scene s;
  s.shadow({4, 4, 10, 5}, Color{0, 0, 0, 0.5f}, 0.5f, 1, 0.25f, 0.5f);
  const auto o = run(s, ascii_atlas());
  // The rectangle starts at 32, 64 pixels and the offset adds 0.25 × 8 = 2 and 0.5 × 16 = 8,
  // giving 34, 72. The quad reaches three times the blur value beyond that: 3 × 7 = 21 pixels. The
  // extra fields carry the centre and the half sizes (80 / 2 = 40), from which the shader can work
  // out the shadow.
  ASSERT_EQ(o.v.size(), 4u);
  EXPECT_EQ(o.stats.items[0], 1u);  // counted as rect
  const auto& v = o.v[0];
  EXPECT_EQ(v.tex, 2.0f);
  EXPECT_EQ(v.uv[0], 8.0f);   // radius 0.5 cell height
  EXPECT_EQ(v.uv[1], 7.0f);   // blur 1 at scale 1
  EXPECT_EQ(v.pos[0], 34.0f - 21.0f);
  EXPECT_EQ(v.pos[1], 72.0f - 21.0f);
  EXPECT_EQ(v.extra[0], 34.0f + 40.0f);
  EXPECT_EQ(v.extra[2], 40.0f);
  EXPECT_EQ(v.extra[3], 40.0f);

  Scene z;
  z.shadow({4, 4, 10, 5}, Color{0, 0, 0, 0.5f}, 0, 0, 0, 0);
  const auto q = run(z, ascii_atlas());
  // A blur of 0 is raised to 0.6, so the shader never gets a zero width here; the margin follows
  // as 3 × 0.6 = 1.8 pixels.
  EXPECT_EQ(q.v[0].uv[1], 0.6f);
  EXPECT_FLOAT_EQ(q.v[0].pos[0], 32.0f - 1.8f);

  Scene out;
  // The clip ends at 16 × 32 pixels, while the shadow starts at 320, 320. Even with its blur
  // margin it stays outside, so no vertices are written.
  out.push_clip({0, 0, 2, 2});
  out.shadow({40, 20, 4, 4}, Color{0, 0, 0, 1}, 0, 1, 0, 0);
  out.pop_clip();
  EXPECT_TRUE(run(out, ascii_atlas()).v.empty());
}

TEST(GpuTessellate, CellTextUsesTheCellSection) {
  const auto atlas = ascii_atlas();
  Scene s;
  gfx::scene::node::Text t;
  // The escaped bytes are the UTF-8 form of U+4E2D, which takes two cells. From column 1 the
  // glyphs start at pixels 8 (A), 24 (B), 32 (wide) and 48 (exclamation mark), the space having
  // used column 2.
  t.text = "A B\xe4\xb8\xad!";
  t.x = 1;
  t.y = 2;
  t.color = white;
  s.nodes.emplace_back(t);
  const auto o = run(s, atlas);
  ASSERT_EQ(o.v.size(), 4u * 4);  // the space draws nothing
  EXPECT_EQ(o.v[0].pos[0], 8.0f);
  EXPECT_EQ(o.v[4].pos[0], 24.0f);  // after the space's advance
  EXPECT_EQ(o.v[8].pos[0], 32.0f);  // wide character
  EXPECT_EQ(o.v[9].pos[0], 48.0f);
  EXPECT_EQ(o.v[12].pos[0], 48.0f);
  const std::uint32_t slot = *atlas.cell_slot(U'A');
  const float W = static_cast<float>(atlas.width), H = static_cast<float>(atlas.height);
  // Cell slots are laid out 32 to a row, so slot % 32 is the column and slot / 32 the row, in
  // steps of 8 × 16 pixels at this zoom.
  EXPECT_EQ(o.v[0].uv[0], 8.0f * static_cast<float>(slot % 32) / W);
  EXPECT_EQ(o.v[0].uv[1], 16.0f * static_cast<float>(slot / 32) / H);
  // Bold italic reads from the fourth band.
  t.bold = t.italic = 1;
  Scene b;
  b.nodes.emplace_back(t);
  const auto ob = run(b, atlas);
  // A style band is atlas.rows slot rows high; the third band after the plain one therefore adds 3
  // × atlas.rows to the glyph's row.
  EXPECT_EQ(ob.v[0].uv[1], 16.0f * static_cast<float>(slot / 32 + 3 * atlas.rows) / H);
}

TEST(GpuTessellate, ProportionalTextAtHalfSizeShrinksItsGlyphs) {
  const auto ui = gfx_test::ui_font();
  ASSERT_NE(ui, 0);
  const gpu::PropGlyphKey key{U'H', ui, 0, 0, 8};
  const auto atlas = ascii_atlas(4, {key});
  // The atlas entry supplies the glyph's offset and height, from which the expected quad is worked
  // out rather than written as fixed numbers that would depend on the font.
  const auto e = atlas.lookup(key, 0);
  ASSERT_TRUE(e.has_value());
  Scene s;
  gfx::scene::node::Text t;
  // DEL advances the pen by one cell but draws no quad, so the text gives 2 × 4 = 8 vertices.
  t.text = "H\x7fH";
  t.color = white;
  t.font = ui;
  t.size = 0.5f;
  s.nodes.emplace_back(t);
  const auto o = run(s, atlas);
  ASSERT_EQ(o.v.size(), 8u);
  EXPECT_EQ(o.v[0].pos[0], static_cast<float>(e->left) * 0.5f);
  EXPECT_EQ(o.v[2].pos[1] - o.v[0].pos[1], static_cast<float>(e->height) * 0.5f);
  // The second H starts after H's advance plus one cell for DEL, at half size.
  const float pen = (gfx::font::shape::cached_advance(ui, U'H') + 1.0f) * 0.5f * 8.0f;
  // The fraction of the pen position picks one of four glyph images a quarter pixel apart: a
  // fraction of 0.6 gives trunc(2.4) = 2. The quad itself is placed from the whole part, so the
  // fraction must not be added again.
  const auto phase = static_cast<std::uint32_t>((pen - std::floor(pen)) * 4);
  const auto e2 = atlas.lookup(key, phase);
  ASSERT_TRUE(e2.has_value());
  EXPECT_EQ(o.v[4].pos[0], std::floor(pen) + static_cast<float>(e2->left) * 0.5f);
}

TEST(GpuTessellate, ImagesComeFromTheAtlasOrTheVideoPlane) {
  const auto rgba = *gfx::bitmap::Bitmap::from_rgba_vec(4, 4, std::vector<std::uint8_t>(64, 9), false);
  Scene s;
  s.image({1, 1, 2, 2}, rgba);
  // The atlas rectangle is stored as left, top, right, bottom. Vertex 2 is the bottom right corner
  // and so reads u = 0.3.
  gfx::window::gpu::images::UvMap uv{{rgba.id(), {0.1f, 0.2f, 0.3f, 0.4f}}};
  auto o = run(s, ascii_atlas(), uv);
  ASSERT_EQ(o.v.size(), 4u);
  EXPECT_EQ(o.v[0].tex, 1.0f);
  EXPECT_EQ(o.v[2].uv[0], 0.3f);
  EXPECT_EQ(run(s, ascii_atlas()).v.size(), 0u);  // not in the atlas: not drawn

  ts::VideoPlane video;
  video.key = rgba.id();
  // When the plane's key equals the image's id and the kind is 1, the quad samples the plane with
  // the plane's own uv, although the atlas has the image too. With kind 2 the same image goes back
  // to the atlas.
  video.kind = 1;
  video.uv[0] = 0.125f;
  o = run(s, ascii_atlas(), uv, video);
  EXPECT_EQ(o.v[0].tex, 4.0f);
  EXPECT_EQ(o.v[0].uv[0], 0.125f);
  video.kind = 2;
  o = run(s, ascii_atlas(), uv, video);
  EXPECT_EQ(o.v[0].tex, 1.0f);
}

TEST(GpuTessellate, QuadsAreCutToTheScissorWithTheirUv) {
  const auto rgba = *gfx::bitmap::Bitmap::from_rgba_vec(4, 4, std::vector<std::uint8_t>(64, 9), false);
  Scene s;
  s.push_clip({0, 0, 2, 10});
  s.image({1, 0, 2, 1}, rgba);  // x 8..24 px, clip ends at 16
  s.pop_clip();
  gfx::window::gpu::images::UvMap uv{{rgba.id(), {0.0f, 0.0f, 1.0f, 1.0f}}};
  const auto o = run(s, ascii_atlas(), uv);
  ASSERT_EQ(o.v.size(), 4u);
  EXPECT_EQ(o.v[1].pos[0], 16.0f);
  // The cut is made in the geometry, so the uv has to shrink with it: (16 - 8) / (24 - 8) = 0.5 of
  // the image's width. Without that the whole image would be squeezed into the visible half.
  EXPECT_EQ(o.v[1].uv[0], 0.5f);
}

TEST(GpuTessellate, ClipPathsCutShapesIntoRows) {
  Scene s;
  s.push_clip_path(gfx::Path::circle(5, 2.5f, 2));
  s.fill_rect({0, 0, 10, 5}, white);
  s.shadow({2, 1, 6, 3}, Color{0, 0, 0, 1}, 0.2f, 1, 0, 0);
  s.pop_clip();
  const auto o = run(s, ascii_atlas());
  ASSERT_FALSE(o.v.empty());
  for (const auto& v : o.v) EXPECT_EQ(v.tex, 0.0f);  // no analytic shadow under a mask
  // Under a clip path the shapes become quads one pixel high. In each group of four, vertex 3 is
  // the bottom left and vertex 0 the top left corner, so their distance is the row height.
  for (std::size_t k = 0; k < o.v.size(); k += 4) EXPECT_EQ(o.v[k + 3].pos[1] - o.v[k].pos[1], 1.0f);
}

TEST(GpuTessellate, TrimGivesBackStorageAfterAQuietWindow) {
  ts::FrameGeometry g;
  g.batches.resize(100);
  // The mark holds the largest size seen since the last call with true. A call with true first
  // compares the capacity with 4 × mark and then restarts the mark from the current size, so
  // storage used in the window just ended is kept for one more.
  ts::trim_batches(g, false);
  EXPECT_EQ(g.batches_mark, 100u);
  g.batches.resize(3);
  ts::trim_batches(g, true);  // mark 100: capacity 100 is within 4 × mark
  EXPECT_GE(g.batches.capacity(), 100u);
  EXPECT_EQ(g.batches_mark, 3u);
  ts::trim_batches(g, true);  // capacity > 4 × 3: shrinks to 4
  EXPECT_EQ(g.batches.capacity(), 4u);
  EXPECT_EQ(g.batches.size(), 3u);
}

}  // namespace gpu_tessellate_test

namespace gpu_tessellate_test {

// With GFX_DEBUG_TESS set, every call writes one line of counts.
TEST(GpuTessellate, DebugLineCountsItemsAndVertices) {
  // The variable is set in a process of its own, so the other tests in this binary keep running
  // without the debug line.
  gfx_test::in_fresh_process([] {
    setenv("GFX_DEBUG_TESS", "", 1);
    Scene s;
    s.fill_rect({1, 1, 2, 1}, white);
    s.stroke_rect({1, 1, 4, 2}, white);
    s.shadow({4, 4, 10, 5}, Color{0, 0, 0, 0.5f}, 0, 1, 0, 0);
    gfx::scene::node::Text t;
    t.text = "ab";
    t.color = white;
    s.nodes.emplace_back(t);
    testing::internal::CaptureStderr();
    const auto o = run(s, ascii_atlas());
    const std::string err = testing::internal::GetCapturedStderr();
    // The fill and the shadow both count as rect: 2 quads, 8 vertices. The outline adds 4 edges
    // with 16 and the two letters add 8, for 32 in total.
    const std::string want = "tess: rect=2(8v) border=1(16v) text=1(8v) poly=0(0v) image=0(0v) -> 32 verts\n";
    return err == want ? std::string() : "got: " + err;
  });
}

}  // namespace gpu_tessellate_test
