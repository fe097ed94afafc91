/*
 * Resolves small hand-built scenes into a sink and checks which characters and opaque rectangles
 * it collects, with their edges, rows and paint-order indices. Text is measured through installed
 * font services, so each test installs its own before it resolves anything. Two tests use a stub
 * with fixed widths, which keeps the expected edges easy to work out by hand; the last uses the
 * built-in services.
 */
#include "gfx/scene/visible_text.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "gfx/font/services.hpp"
#include "gfx/scene/text_services.hpp"

namespace visible_text_test {

using namespace gfx::scene;

// Every character one cell wide, "W" two.
void install_fonts() {
  TextServices fonts;
  fonts.advance_offsets = [](std::string_view text, gfx::font::FontId) {
    // Offsets are character edges, one more than there are characters: "aW" gives 0, 1, 3.
    std::vector<float> out{0};
    for (auto ch : base::utf8::decode(text)) out.push_back(out.back() + (ch == 'W' ? 2.0f : 1.0f));
    return out;
  };
  install_text_services(std::move(fonts));
}

Node text(std::string s, float x, float y, float size = 1) {
  return node::Text{std::move(s), x, y, {1, 1, 1, 1}, size, 0, 0, 0, 0, 0};
}

VisibleTextSink collect(const Scene& s, std::uint64_t rows = 10) {
  VisibleTextSink sink(rows);
  // The viewport is as high as the sink's row count, so both cut at the same row.
  resolve(s, {0, 0, 40, static_cast<float>(rows)}, 0.2f, sink);
  return sink;
}

TEST(VisibleText, CharactersGetEdgesRowsAndPaintOrderIndices) {
  install_fonts();
  Scene s;
  s.fill_rect({0, 0, 40, 1}, {0, 0, 0, 0.5f});  // translucent: hides nothing
  s.nodes.push_back(text("aWé", 2, 3.6f, 1.5f));
  s.fill_rect({5, 3, 2, 2}, {0, 0, 0, 1});
  const auto sink = collect(s);
  ASSERT_EQ(sink.chars.size(), 3u);
  // Offsets 0, 1, 3, 4 times size 1.5, plus x 2, give the edges 2, 3.5, 6.5 and 8.
  const VisibleChar want[] = {{1, 4, 3.6f, 2, 3.5f, 'a'}, {1, 4, 3.6f, 3.5f, 6.5f, 'W'}, {1, 4, 3.6f, 6.5f, 8, 0xE9}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.chars[i].item, want[i].item);
    EXPECT_EQ(sink.chars[i].row, want[i].row);
    EXPECT_EQ(sink.chars[i].x0, want[i].x0);
    EXPECT_EQ(sink.chars[i].x1, want[i].x1);
    EXPECT_EQ(sink.chars[i].ch, want[i].ch);
  }
  // The later rectangle covers part of W, yet W stays in the list; the higher item index tells
  // which was painted on top.
  ASSERT_EQ(sink.opaque.size(), 1u);
  EXPECT_EQ(sink.opaque[0].item, 2u);
  EXPECT_EQ(sink.opaque[0].rect, (Rect{5, 3, 2, 2}));
}

TEST(VisibleText, ClipsAndRowsDecideWhatIsVisible) {
  install_fonts();
  Scene s;
  s.nodes.push_back(text("off", 0, -0.5f));   // row floor(-0.5) = -1
  s.nodes.push_back(text("low", 0, 10.2f));   // beyond the 10 rows
  s.push_clip({3, 0, 2, 10});
  s.nodes.push_back(text("abcdef", 1, 2));  // middles 1.5 .. 6.5: c (3.5) and d (4.5)
  s.fill_rect({0, 0, 10, 10}, {1, 1, 1, 1});   // cut to the clip
  s.pop_clip();
  s.push_clip_path(gfx::Path::rect(0, 5, 3, 1));
  s.nodes.push_back(text("xyz12", 0, 5));    // only x, y, z are inside the path
  s.pop_clip();
  const auto sink = collect(s);
  std::u32string got;
  for (const auto& c : sink.chars) got.push_back(c.ch);
  EXPECT_EQ(got, U"cdxyz");
  ASSERT_EQ(sink.opaque.size(), 1u);
  EXPECT_EQ(sink.opaque[0].rect, (Rect{3, 0, 2, 10}));
  // The two unseen texts still take items 0 and 1, while the clip takes none: "abcdef" is 2 and
  // the fill 3.
  EXPECT_EQ(sink.opaque[0].item, 3u);
}


}  // namespace visible_text_test

namespace visible_text_test {

TEST(VisibleText, BuiltInFontServicesGiveCellEdges) {
  // The real font services: on the cell font a CJK character spans two cells.
  gfx::font::install_text_services();
  Scene s;
  s.nodes.push_back(text("a\xE4\xB8\xADz", 1, 2));  // "a中z"
  const auto sink = collect(s);
  ASSERT_EQ(sink.chars.size(), 3u);
  EXPECT_EQ(sink.chars[0].x0, 1.0f);
  EXPECT_EQ(sink.chars[1].x0, 2.0f);
  // The stub would make this character one cell wide and end it at 3.
  EXPECT_EQ(sink.chars[1].x1, 4.0f);
  EXPECT_EQ(sink.chars[2].x1, 5.0f);
}

}  // namespace visible_text_test
