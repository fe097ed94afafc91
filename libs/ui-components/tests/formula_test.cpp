/*
 * Checks formulas from source text to drawn outlines: font metrics, the box tree that layout
 * builds, the cache, and the contours made from the boxes. Most layout tests call lay, step into
 * the tree with side, child and glyph, and compare offsets and sizes in ems. Drawing tests collect
 * contours with drawn and probe points with covers. The layout cache and its counter are shared by
 * the tests, so counts are taken as differences from a value read beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/font/embedded.hpp"
#include "harness.hpp"
#include "md-parser/math/parser.hpp"
#include "ui-components/math/cache.hpp"
#include "ui-components/math/draw.hpp"
#include "ui-components/math/font.hpp"
#include "ui-components/math/layout.hpp"

namespace formula_test {

namespace {

using namespace uic_test;
namespace ml = ui::math::layout;
using ui::math::MathBox;
using ui::math::MathShape;

// The tree is returned by value and owns its children. Tests therefore store it in a local, the
// one named with _box, before taking references into it with side or child; references into a
// temporary would dangle.
MathBox lay(std::string_view formula, float s = 1.0f) {
  auto node = md_parser::math::parse(formula);
  EXPECT_TRUE(node.has_value()) << formula;
  return ml::layout_row(*node, s);
}

// The single side of an equation.
const MathBox& side(const MathBox& eq) {
  // A formula without "=" is laid out as a composite holding just one side, and this removes that
  // outer layer. With "=" signs the sides and signs lie next to each other in the row, so such a
  // test uses the row directly.
  const auto* c = eq.get<MathBox::Composite>();
  EXPECT_TRUE(c && c->children.size() == 1);
  return *c->children[0].box;
}
// These accessors expect a box of the right kind, since the result of get is used unchecked; only
// the index is checked, by at.
const MathBox& child(const MathBox& b, std::size_t i) { return *b.get<MathBox::Composite>()->children.at(i).box; }
float child_x(const MathBox& b, std::size_t i) { return b.get<MathBox::Composite>()->children.at(i).x; }
float child_y(const MathBox& b, std::size_t i) { return b.get<MathBox::Composite>()->children.at(i).y; }
const ui::math::GlyphItem& glyph(const MathBox& b, std::size_t i = 0) { return b.get<MathBox::Glyphs>()->items.at(i); }

// The italic correction that the built-in font's MATH table gives a glyph,
// in font units, read straight from the file; nothing when it is not covered.
std::optional<int> table_italic_correction(std::uint16_t glyph) {
  // Follows the offsets of the font file by hand, so that the expected value does not come from
  // the code under test. The path goes from the table directory to MATH, then to its glyph info,
  // the italics table and that table's coverage list.
  const auto font = gfx::font::embedded::dejavu_math();
  // Font files are big-endian, so the first byte is the high one whatever the host's byte order.
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(font[at] << 8 | font[at + 1]); };
  auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} << 16 | u16(at + 2); };
  std::size_t math = 0;
  for (std::size_t i = 0, n = u16(4); i < n; ++i) {
    // Directory records are 16 bytes each and follow a 12-byte header; a record begins with the
    // tag and has the table's offset at byte 8.
    const std::size_t rec = 12 + 16 * i;
    if (std::string_view(reinterpret_cast<const char*>(&font[rec]), 4) == "MATH") math = u32(rec + 8);
  }
  if (math == 0) return std::nullopt;
  // Offsets within the table are relative to the subtable that holds them, so each step adds to
  // the start of the previous one.
  const std::size_t glyph_info = math + u16(math + 6);
  const std::size_t italics = glyph_info + u16(glyph_info);
  const std::size_t coverage = italics + u16(italics);
  std::optional<std::size_t> index;
  // Coverage format 1 lists single glyphs, and the position in the list is the index. The other
  // branch reads ranges of first glyph, last glyph and index of the first: a range from 10 with
  // index 5 puts glyph 12 at index 7.
  if (u16(coverage) == 1) {
    for (std::size_t i = 0, n = u16(coverage + 2); i < n; ++i)
      if (u16(coverage + 4 + 2 * i) == glyph) index = i;
  } else {
    for (std::size_t i = 0, n = u16(coverage + 2); i < n; ++i) {
      const std::size_t r = coverage + 4 + 6 * i;
      if (glyph >= u16(r) && glyph <= u16(r + 2)) index = u16(r + 4) + (glyph - u16(r));
    }
  }
  if (!index || *index >= u16(italics + 2)) return std::nullopt;
  // Value records are 4 bytes long, the value coming first. The cast to a signed type keeps
  // negative corrections negative.
  return static_cast<std::int16_t>(u16(italics + 4 + 4 * *index));
}

TEST(MathFont, TallVariantsCarryTheFontsItalicCorrection) {
  namespace f = ui::math::font;
  const auto integral = f::vertical_variant(U'\u222B', 2.0f);
  ASSERT_TRUE(integral);
  const auto units = table_italic_correction(integral->glyph);
  ASSERT_TRUE(units) << "the integral's variant has an italic correction in the font";
  // The table holds font units, and dividing by 1000 gives the ems that layout works in.
  EXPECT_FLOAT_EQ(integral->italic_correction, static_cast<float>(*units) / 1000.0f);
  // A second, rough bound on the number itself, so that the reader above and the font code cannot
  // agree on a wrong value unnoticed.
  EXPECT_NEAR(integral->italic_correction, 0.19f, 0.03f);
  // A glyph the table does not cover has none.
  const auto paren = f::vertical_variant(U'(', 2.0f);
  ASSERT_TRUE(paren);
  EXPECT_EQ(table_italic_correction(paren->glyph).value_or(0), 0);
  EXPECT_EQ(paren->italic_correction, 0.0f);

  // Integral limits lean with the sign: the upper one starts past it by the
  // correction, the lower one that much further in, 0.1 more.
  const auto in_box = lay("int(f, a, b)");
  const auto& limits = child(side(in_box), 0);
  // Child 0 of the limits box is the sign, child 1 the upper limit and child 2 the lower one.
  const float w = child(limits, 0).width, v = integral->italic_correction;
  EXPECT_NEAR(child_x(limits, 1), w + v, 1e-5);
  EXPECT_NEAR(child_x(limits, 2), w - v - 0.1f, 1e-5);
}

TEST(MathFont, AdvancesItalicLettersAndVariants) {
  namespace f = ui::math::font;
  ASSERT_TRUE(f::available());
  EXPECT_EQ(f::advance(U'x', true), f::advance(U'\U0001D465', false));
  // The mathematical italic alphabet has no h of its own in Unicode; the older Planck constant
  // character U+210E serves instead.
  EXPECT_EQ(f::advance(U'h', true), f::advance(U'\u210E', false));
  EXPECT_EQ(f::advance(U'1', true), f::advance(U'1', false));
  // A character the font lacks still gets a fixed advance of 0.6, so layout can go on.
  EXPECT_EQ(f::advance(U'\U0010FFFD', false), 0.6f);
  auto g = f::glyph_for_char(U'x', true);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->second);
  EXPECT_FALSE(g->first->contours.empty());
  auto paren = f::vertical_variant(U'(', 2.0f);
  ASSERT_TRUE(paren);
  // The requested height is a minimum, with a little room for float rounding.
  EXPECT_GE(paren->height + 0.001f, 2.0f);
  EXPECT_NE(paren->glyph, 0);
  EXPECT_FALSE(f::vertical_variant(U'(', 3.0f));  // the largest "(" of this font is about 2.6 ems
}

TEST(MathLayout, OperatorRowsAndSpacing) {
  const auto ab_box = lay("a+b");
  const auto& ab = side(ab_box);
  // The children are a, space, plus, space, b, so the spaces around the operator are boxes of
  // their own at 1 and 3.
  ASSERT_EQ(ab.get<MathBox::Composite>()->children.size(), 5u);
  EXPECT_TRUE(glyph(child(ab, 0)).italic);
  EXPECT_FALSE(glyph(child(ab, 2)).italic);
  // Binary operators have 2/9 em on each side, while the relation below has 1/6.
  EXPECT_NEAR(child(ab, 1).width, 2.0f / 9, 1e-6);
  EXPECT_NEAR(child(ab, 3).width, 2.0f / 9, 1e-6);
  const auto le_box = lay("a<=b");
  const auto& le = side(le_box);
  EXPECT_EQ(glyph(child(le, 2)).ch, U'\u2264');
  EXPECT_NEAR(child(le, 1).width, 1.0f / 6, 1e-6);
  const auto andb_box = lay("a and b");
  const auto& andb = side(andb_box);
  EXPECT_EQ(glyph(child(andb, 2)).ch, U'\u2227');
  EXPECT_NEAR(child(andb, 1).width, 2.0f / 9, 1e-6);
  // Two "=" give three sides.
  const auto eq = lay("a = b = c");
  EXPECT_EQ(eq.get<MathBox::Composite>()->children.size(), 9u);  // a, kern, =, kern, b, kern, =, kern, c
  EXPECT_NEAR(child(eq, 1).width, 1.0f / 6, 1e-6);
  const auto neg = lay("-x");
  // A leading minus has no left operand, so it is the first child, and it is drawn as the true
  // minus sign and not the hyphen.
  EXPECT_EQ(glyph(child(side(neg), 0)).ch, U'\u2212');
}

TEST(MathLayout, FractionsScriptsAndPrimes) {
  const auto half_box = lay("1/2");
  const auto& half = side(half_box);
  // In a fraction, child 0 is the numerator and child 1 the bar.
  const auto& bar = child(half, 1);
  ASSERT_TRUE(bar.get<MathBox::Rule>());
  EXPECT_NEAR(bar.height, 0.062f, 1e-6);
  EXPECT_NEAR(bar.width, child(half, 0).width + 0.2f, 1e-5);  // narrow digits widen the bar
  // The bar's centre line lies on the axis, 0.25 above the baseline.
  EXPECT_NEAR(child_y(half, 1) + bar.height / 2, half.ascent - 0.25f, 1e-5);

  const auto fx_box = lay("sub(f, x)");  // "f_x" is one identifier of the language
  const auto& fx = side(fx_box);
  const float advance_f = child(fx, 0).width;
  // The subscript starts 0.09 after the advance of its base and is set at 0.7 of the base's size.
  EXPECT_NEAR(child_x(fx, 1), advance_f + 0.07f + 0.02f, 1e-5);
  EXPECT_NEAR(glyph(child(fx, 1)).size, 0.7f, 1e-6);

  // No parentheses around a raised group; the base keeps them.
  const auto sup_box = lay("x^(a+b)");
  const auto& sup = side(sup_box);
  EXPECT_TRUE(child(sup, 1).get<MathBox::Composite>()->children.size() == 5u);
  const auto base_box = lay("(a+b)^2");
  const auto& base = side(base_box);
  EXPECT_EQ(child(base, 0).get<MathBox::Composite>()->children.size(), 3u);  // "(", content, ")"

  const auto prime_box = lay("(x+1)'");
  const auto& prime = side(prime_box);
  // The prime is a script on the whole parenthesised group, so it is child 1 beside the group and
  // has script size.
  EXPECT_NEAR(glyph(child(prime, 1)).size, 0.7f, 1e-6);
  EXPECT_EQ(glyph(child(prime, 1)).ch, U'\u2032');
}

TEST(MathLayout, FunctionWordsRootsOperatorsAndLimits) {
  const auto sq_box = lay("sqrt(x)");
  const auto& sq = side(sq_box);
  const auto& sign = child(sq, 0);
  const auto& rule = child(sq, 1);
  ASSERT_TRUE(rule.get<MathBox::Rule>());
  EXPECT_NEAR(rule.height, 0.062f, 1e-6);
  // The rule starts 0.04 before the sign's right edge; the overlap leaves no gap between the two.
  EXPECT_NEAR(child_x(sq, 1), sign.width - 0.04f, 1e-5);

  const auto rt_box = lay("root(3, x)");
  const auto& rt = side(rt_box);
  // The root's index is the first child, at half size, and the next child starts 0.12 from the
  // left edge.
  EXPECT_NEAR(glyph(child(rt, 0)).size, 0.5f, 1e-6);
  EXPECT_NEAR(child_x(rt, 1), 0.12f, 1e-6);

  const auto sum_box = lay("sum(k, k, n)");
  const auto& sum = side(sum_box);
  const auto& stack = child(sum, 0);
  ASSERT_EQ(stack.get<MathBox::Composite>()->children.size(), 3u);  // over, under, nucleus
  // The arguments are body, index and upper limit, so n goes over the sign and the index k under
  // it.
  EXPECT_EQ(glyph(child(stack, 0)).ch, U'n');
  EXPECT_EQ(glyph(child(stack, 1)).ch, U'k');
  EXPECT_NEAR(child(sum, 1).width, 1.0f / 6, 1e-6);
  EXPECT_LT(child_y(stack, 0), child_y(stack, 2));  // the upper limit above the sign
  const auto few_box = lay("sum(k, k)");
  const auto& few = side(few_box);
  // Without an upper limit the sign is not wrapped in a stack, so the side's first child is the
  // glyph itself.
  EXPECT_EQ(glyph(child(few, 0)).ch, U'\u2211');

  const auto in_box = lay("int(f, a, b)");
  const auto& in = side(in_box);
  const auto& limits = child(in, 0);
  const auto& isign = child(limits, 0);
  const float w = isign.width;
  // The small allowance only absorbs rounding; the exact offsets are checked in the font test
  // above.
  EXPECT_GT(child_x(limits, 1), w - 1e-4f);          // upper limit at w + italic correction
  EXPECT_LE(child_x(limits, 2), child_x(limits, 1));  // lower limit further left
  EXPECT_GE(child_x(limits, 2), 0.0f);

  // "iint" and "iiint" draw their own signs.
  for (auto [word, sign] : {std::pair{"iint(f)", U'\u222C'}, std::pair{"iiint(f)", U'\u222D'}}) {
    const auto box = lay(word);
    // Without limits the sign is the side's first child. get gives null for a box of another kind,
    // which the assertion below reports before the glyph is read.
    const auto* glyph_box = child(side(box), 0).get<MathBox::FontGlyph>();
    const auto variant = ui::math::font::vertical_variant(sign, 2.0f);
    ASSERT_TRUE(glyph_box && variant) << word;
    EXPECT_EQ(glyph_box->glyph, variant->glyph) << word;
  }
  const auto lim_box = lay("lim(x, f)");
  const auto& lim = side(lim_box);
  const auto& under = child(lim, 0);
  EXPECT_NEAR(glyph(child(under, 0)).size, 0.7f, 1e-6);
  // The limit's top lies 0.12 below the bottom of "lim".
  EXPECT_NEAR(child_y(under, 0), child_y(under, 1) + child(under, 1).height + 0.12f, 1e-5);

  const auto binom_box = lay("binom(n, k)");
  const auto& binom = side(binom_box);
  const auto& stackb = child(binom, 1);
  // The two entries are stacked with a gap of 0.18 and no rule between them, and the stack is
  // child 1, after the opening delimiter.
  EXPECT_NEAR(child_y(stackb, 1), child(stackb, 0).height + 0.18f, 1e-5);
  const auto fpp_box = lay("f''(x)");
  const auto& fpp = side(fpp_box);
  EXPECT_EQ(glyph(child(child(fpp, 0), 1)).ch, U'\u2032');
  // Both primes share one glyph box, so a double prime is one script with two items and not a
  // script on a script.
  EXPECT_EQ(child(child(fpp, 0), 1).get<MathBox::Glyphs>()->items.size(), 2u);
}

TEST(MathLayout, ListsMatricesAndDelimiters) {
  const auto m_box = lay("[[1, 2], [3]]");
  const auto& m = side(m_box);
  const auto& matrix = child(m, 1);
  // The three children are the cells 1, 2 and 3; nothing is stored for the missing fourth.
  EXPECT_EQ(matrix.get<MathBox::Composite>()->children.size(), 3u);  // a short row leaves its cell empty
  const auto cw = ml::matrix_column_widths({}, 0, 2);
  // With no cells at all, both requested columns still get an entry, with width 0.
  EXPECT_EQ(cw, (std::vector<float>{0, 0}));
  // The matrix is centred on the axis, 0.25 above the baseline, so half its height plus 0.25 lies
  // above the baseline.
  EXPECT_NEAR(matrix.ascent, 0.25f + matrix.height / 2, 1e-5);
  const auto list_box = lay("[[1, 2], 3]");
  const auto& list = side(list_box);
  // One item is not a list, so the whole is set as a plain list with a separator and not as a
  // matrix.
  EXPECT_EQ(child(list, 1).get<MathBox::Composite>()->children.size(), 3u);  // item, ", ", item
  // A tall group gets a taller delimiter than the font's own "(".
  const auto tall_box = lay("(a/b/c)");
  const auto& tall = side(tall_box);
  EXPECT_GT(child(tall, 0).height, 1.3f);
  // A tall delimiter may be a variant from the font or a drawn shape, depending on what the font
  // offers at that height, so both kinds pass.
  EXPECT_TRUE(child(tall, 0).get<MathBox::FontGlyph>() || child(tall, 0).get<MathBox::Shape>());
  const auto low_box = lay("(x)");
  const auto& low = side(low_box);
  EXPECT_TRUE(child(low, 0).get<MathBox::Glyphs>());
}

TEST(FormulaCache, EntriesStringsAndSizes) {
  // a is held to the end of the test, so its layout stays alive after leaving the cache and no
  // later layout can reuse its address. The pointer comparisons below depend on that.
  auto a = ui::math::layout_cached("x^2 + 1");
  auto b = ui::math::layout_cached("x^2 + 1");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(a->ok);
  EXPECT_FALSE(a->contours.empty());
  auto empty = ui::math::layout_cached("");
  EXPECT_FALSE(empty->ok);
  EXPECT_TRUE(empty->contours.empty());
  // Empty input still has a size, so an element built from it keeps a line's height.
  EXPECT_FLOAT_EQ(empty->width, 0.1f);
  EXPECT_FLOAT_EQ(empty->height, 1.0f);
  auto bad = ui::math::layout_cached("1 +");
  EXPECT_FALSE(bad->ok);
  // A formula that does not parse has outlines all the same, so a view has something to show in
  // its error colour.
  EXPECT_FALSE(bad->contours.empty());
  // The least recently used entry leaves when 64 are held; a use makes an
  // entry the newest again.
  const auto before = ui::math::formula_layouts_made();
  // The lookup after these 60 makes x^2 + 1 the newest entry, so the 30 that follow cannot push it
  // out. Without that use, 90 newer entries would have passed the limit of 64. The count of 90
  // covers the y formulas alone.
  for (int i = 0; i < 60; ++i) (void)ui::math::layout_cached("y + " + std::to_string(i));
  (void)ui::math::layout_cached("x^2 + 1");
  for (int i = 60; i < 90; ++i) (void)ui::math::layout_cached("y + " + std::to_string(i));
  EXPECT_EQ(ui::math::layout_cached("x^2 + 1").get(), a.get());
  EXPECT_EQ(ui::math::formula_layouts_made() - before, 90u);
  // These 64 new formulas fill the whole cache after the last use of x^2 + 1, so it has to be laid
  // out again at a new address.
  for (int i = 90; i < 154; ++i) (void)ui::math::layout_cached("y + " + std::to_string(i));
  EXPECT_NE(ui::math::layout_cached("x^2 + 1").get(), a.get());
  const auto [w, h] = ui::math::formula_size("x", 0.5f);
  // Width is doubled because a column is half as wide as a row is high. The scale is held between
  // 0.75 and 8: here 0.5 counts as 0.75, and below 100 counts as 8.
  EXPECT_EQ(w, std::ceil(ui::math::layout_cached("x")->width * 2 * 0.75f));
  EXPECT_EQ(h, std::ceil(ui::math::layout_cached("x")->height * 0.75f));
  EXPECT_EQ(ui::math::formula_size("x", 100).second, std::ceil(ui::math::layout_cached("x")->height * 8));
}

std::vector<ui::math::Contour> drawn(const MathBox& box, float x = 0, float y = 0) {
  std::vector<ui::math::Contour> out;
  ui::math::draw_math_formula(box, x, y, out);
  return out;
}

// Whether the filled outlines cover a point (non-zero winding over all of them).
bool covers(const std::vector<ui::math::Contour>& contours, float px, float py) {
  // Casts a ray from the point to the right and counts the edges it crosses, plus one where y
  // rises and minus one where it falls. For a unit square listed from (0, 0) through (1, 0), the
  // centre meets only the edge at x = 1, giving winding 1.
  int winding = 0;
  for (const auto& c : contours)
    for (std::size_t i = 0; i < c.size(); ++i) {
      const auto [x0, y0] = c[i];
      // The modulo joins the last point to the first, so contours need not repeat their start.
      const auto [x1, y1] = c[(i + 1) % c.size()];
      const float cross = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
      // Each edge includes its lower y and leaves out its higher one. A ray through a shared
      // corner is thus counted once, and level edges are skipped.
      if (y0 <= py && y1 > py && cross > 0) ++winding;
      if (y0 > py && y1 <= py && cross < 0) --winding;
    }
  return winding != 0;
}

MathBox shape(MathShape kind, std::uint8_t side, float w, float h, float stroke) {
  MathBox b;
  // Builds a drawn delimiter directly, without layout, so any kind, size and stroke can be tested.
  // Side 0 is the opening form and side 1 the closing one.
  b.kind = MathBox::Shape{kind, side, stroke};
  b.width = w;
  b.height = h;
  b.ascent = h / 2;
  return b;
}

TEST(FormulaDrawing, GlyphsRulesAndComposites) {
  // Kerns and spaces take up width but add no contours.
  EXPECT_TRUE(drawn(ml::kern(0.5f)).empty());
  EXPECT_TRUE(drawn(ml::layout_text(1, " ", false)).empty());

  MathBox rule;
  rule.kind = MathBox::Rule{};
  rule.width = 1;
  rule.height = 0.062f;
  EXPECT_EQ(drawn(rule), (std::vector<ui::math::Contour>{{{0, 0}, {1, 0}, {1, 0.062f}, {0, 0.062f}}}));

  // An italic letter comes from its mathematical italic glyph, unslanted.
  EXPECT_EQ(drawn(ml::layout_text(1, "x", true)), drawn(ml::layout_text(1, "\U0001D465", false)));
  // A character without an italic form is its upright glyph leaning right by
  // 0.21 of each point's height above the baseline.
  const auto upright = drawn(ml::layout_text(1, "1", false));
  const auto slanted = drawn(ml::layout_text(1, "1", true));
  // The sizes are asserted before the loop because the points are compared pair by pair at equal
  // indices.
  ASSERT_EQ(slanted.size(), upright.size());
  ASSERT_FALSE(upright.empty());
  const float baseline = 0.792f;
  for (std::size_t c = 0; c < upright.size(); ++c) {
    ASSERT_EQ(slanted[c].size(), upright[c].size());
    for (std::size_t i = 0; i < upright[c].size(); ++i) {
      const auto [x, y] = upright[c][i];
      // A point 0.5 above the baseline moves right by 0.105. Points on the baseline stay put, and
      // points below it move left.
      EXPECT_NEAR(slanted[c][i].first, x + 0.21f * (baseline - y), 1e-5);
      EXPECT_FLOAT_EQ(slanted[c][i].second, y);
    }
  }

  // A child at (0.2, 0.3) draws as it would alone there.
  MathBox composite;
  MathBox::Composite kids;
  kids.children.push_back({0.2f, 0.3f, std::make_unique<MathBox>(ml::layout_text(1, "x+1", true))});
  composite.kind = std::move(kids);
  // Exact equality holds because a child's offset is only added to the drawing position.
  EXPECT_EQ(drawn(composite), drawn(ml::layout_text(1, "x+1", true), 0.2f, 0.3f));
}

TEST(FormulaDrawing, MissingCharacterIsAClosedRectangleOutline) {
  const auto out = drawn(ml::layout_text(1, "\U0010FFFD", false));
  ASSERT_FALSE(out.empty());
  // 0.5 × 0.6 standing on the baseline, 0.1 from the pen, stroked 0.062 wide.
  const float x0 = 0.1f, top = 0.792f - 0.6f, bottom = 0.792f, right = 0.6f, half = 0.031f;
  // The bounds start inverted, so the first point sets all four of them.
  float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
  for (const auto& c : out) {
    // Every contour must turn the same way. Under the non-zero rule, overlapping pieces of
    // opposite direction would cancel and leave holes where strokes meet.
    EXPECT_GE(ui::math::draw::signed_area(c), 0.0f);
    for (const auto& [x, y] : c) {
      lo_x = std::fmin(lo_x, x), lo_y = std::fmin(lo_y, y);
      hi_x = std::fmax(hi_x, x), hi_y = std::fmax(hi_y, y);
    }
  }
  EXPECT_NEAR(lo_x, x0 - half, 1e-5);
  EXPECT_NEAR(lo_y, top - half, 1e-5);
  EXPECT_NEAR(hi_x, right + half, 1e-5);
  EXPECT_NEAR(hi_y, bottom + half, 1e-5);
  // Every corner is filled, the one where the outline starts and ends too;
  // the inside stays open.
  for (const auto [cx, cy, dx, dy] : {std::array{x0, top, -1.f, -1.f}, std::array{right, top, 1.f, -1.f},
                                      std::array{right, bottom, 1.f, 1.f}, std::array{x0, bottom, -1.f, 1.f}})
    EXPECT_TRUE(covers(out, cx + dx * 0.8f * half, cy + dy * 0.8f * half)) << cx << "," << cy;
  EXPECT_FALSE(covers(out, (x0 + right) / 2, (top + bottom) / 2));
}

TEST(FormulaDrawing, DrawnShapes) {
  const float w = 0.5f, h = 2.0f, stroke = 0.062f, half = stroke / 2;
  // Runs over the kinds by number up to DoubleBar, so a kind placed after it in the enumeration
  // would not be tested.
  for (int k = 0; k <= static_cast<int>(MathShape::DoubleBar); ++k)
    for (int side : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "shape " << k << " side " << side);
      const auto out = drawn(shape(static_cast<MathShape>(k), static_cast<std::uint8_t>(side), w, h, stroke));
      ASSERT_FALSE(out.empty());
      for (const auto& c : out) EXPECT_GE(ui::math::draw::signed_area(c), 0.0f);
    }
  // Uniform strokes end square: a bar reaches half the stroke past its ends.
  const auto bar = drawn(shape(MathShape::Bar, 0, w, h, stroke));
  // The stroke reaches 0.031 past each end. The probes at 0.8 and 1.5 of that distance lie just
  // inside and just outside it.
  EXPECT_TRUE(covers(bar, 0.5f * w, -0.8f * half));
  EXPECT_TRUE(covers(bar, 0.5f * w, h + 0.8f * half));
  EXPECT_FALSE(covers(bar, 0.5f * w, -1.5f * half));
  EXPECT_FALSE(covers(bar, 0.5f * w + 1.5f * half, h / 2));
  // A width below 0.02 is drawn 0.02 wide.
  const auto thin = drawn(shape(MathShape::Bar, 0, w, h, 0.001f));
  // Half of 0.02 is 0.01, so one probe lies 0.002 inside the edge and the other 0.002 outside.
  EXPECT_TRUE(covers(thin, 0.5f * w + 0.008f, h / 2));
  EXPECT_FALSE(covers(thin, 0.5f * w + 0.012f, h / 2));

  // A closing parenthesis is the opening one mirrored within the box.
  auto points = [](const std::vector<ui::math::Contour>& cs) {
    std::vector<std::pair<float, float>> pts;
    for (const auto& c : cs) pts.insert(pts.end(), c.begin(), c.end());
    return pts;
  };
  const auto open = points(drawn(shape(MathShape::Parenthesis, 0, w, h, stroke)));
  const auto close = points(drawn(shape(MathShape::Parenthesis, 1, w, h, stroke)));
  ASSERT_EQ(open.size(), close.size());
  for (const auto& [x, y] : close) {
    // Each mirrored point is matched with the nearest one, because mirroring may change the order
    // or the starting point of a contour.
    float nearest = 1e9f;
    for (const auto& [ox, oy] : open) nearest = std::fmin(nearest, std::hypot(w - ox - x, oy - y));
    EXPECT_LT(nearest, 1e-5f) << x << "," << y;
  }
  EXPECT_GT(open.front().first, 0.5f * w);  // the opening one bulges left
}

TEST(FormulaCache, LongFlatChainsAreLaidOutAndDrawn) {
  // A chain at one level is no nesting and has no length limit.
  constexpr int terms = 100'000;
  auto chain = [](std::string_view op) {
    std::string text = "1";
    // Builds the text "1" followed by 99,999 pairs of operator and "1".
    for (int i = 1; i < terms; ++i) (text += op) += "1";
    return text;
  };
  for (std::string_view op : {"+", "^", "/"}) {
    SCOPED_TRACE(op);
    const auto r = ui::math::layout_cached(chain(op));
    ASSERT_TRUE(r->ok);
    // Each term draws at least one contour, so a layout that stopped early would fall short of
    // this count.
    EXPECT_GE(r->contours.size(), static_cast<std::size_t>(terms));
    EXPECT_TRUE(std::isfinite(r->width) && std::isfinite(r->height));
  }
  // The sum is as wide as its terms and operators with their spaces.
  namespace f = ui::math::font;
  // The operator's share includes its 2/9 em on both sides, 4/9 in total. There is one operator
  // fewer than there are terms.
  const double term = f::advance(U'1', false), plus = f::advance(U'+', false) + 4.0 / 9.0;
  const double width = terms * term + (terms - 1) * plus;
  EXPECT_NEAR(ui::math::layout_cached(chain("+"))->width, width, 0.01 * width);  // float sums drift a little
}

// A formula as an element: its outlines filled into the element's box.
E formula_element(FrameArena& a, const std::string& text, float scale, const ui::runtime::Theme& theme) {
  // The paint callback takes its own copy of this handle, so the outlines remain available when
  // the cache drops the entry before the element is painted.
  auto render = ui::math::formula_layout(text);
  const auto [w, h] = ui::math::formula_size(text, scale);
  const auto colour = render->ok ? theme.text : theme.error;
  return E::custom_paint(ui::element::share([render, scale, colour](gfx::scene::Scene& scene, float, float, float) {
                           gfx::Path path;
                           for (const auto& c : render->contours) {
                             // Contours are in ems from the top left of the formula, so the scale
                             // alone takes them to the element's units. Each contour needs at
                             // least one point here.
                             path.move_to(c[0].first * scale, c[0].second * scale);
                             for (std::size_t i = 1; i < c.size(); ++i)
                               path.line_to(c[i].first * scale, c[i].second * scale);
                             path.close();
                           }
                           // All contours go into one path and are filled together, so the counter
                           // of a letter is cut out by its own inner contour.
                           scene.fill_path(std::move(path), colour);
                         }),
                         &a)
      .width(Length::fixed(w))
      .height(Length::fixed(h));
}

TEST(FormulaView, TableOfFormulasDrawnAndCachedAcrossFrames) {
  const auto theme = ui::runtime::Theme::dark();
  const std::vector<std::string> formulas = {
      "(a+b)/(c+d) = 1/2",      "sqrt(x^2 + y^2)",          "root(3, x + 1)",      "sum(k^2, k, n)",
      "prod(i, i, n) = fact(n)", "int(f(x), a, b)",        "lim(x -> 0, sin(x)/x) = 1", "[[1, 0], [0, 1]]",
      "e^(i*pi) + 1 = 0",       "x_(i_j)^(2^k)",            "binom(n, k) = n!/(k!*(n-k)!)", "abs(x) <= norm(v)",
      "f''(t) + omega^2 * f(t)", "vec(v) * hat(n) + bar(x)", "log(2, x) + ln(y)",   "{1, 2, 3}",
  };
  int views = 0;
  Driver d(120, 64, [&](App&, FrameArena& a, float, float) {
    // Counts how often the view is built, to prove that the second frame ran the builder again and
    // did not replay the first result.
    ++views;
    auto col = E::column(a);
    col.gap = 1;
    col.padding = {1, 2, 1, 2};
    for (const auto& f : formulas) {
      auto label = E::text(a, f).width(Length::fixed(34));
      label.text_color = theme.muted_text;
      col.append_child(E::row(a).child(std::move(label)).child(formula_element(a, f, 1.0f, theme)));
    }
    return col;
  });
  // Formulas that earlier tests left in the cache add nothing to the counter, so the test does not
  // expect a fixed number for the first frame.
  const auto before = ui::math::formula_layouts_made();
  d.frame();
  const auto first = ui::math::formula_layouts_made() - before;
  d.rt.app.change_counter++;  // the view is built again
  d.frame();
  EXPECT_EQ(views, 2);
  // The 16 formulas fit within the cache's 64 entries, so none is pushed out between the two
  // frames.
  EXPECT_EQ(ui::math::formula_layouts_made() - before, first);  // the second frame only hits the cache
  for (const auto& f : formulas) EXPECT_TRUE(ui::math::formula_layout(f)->ok) << f;
  const auto pic = render_png(*d.last, 120, 64, "formulas");
  // The threshold is far below a full picture and is there to catch a blank or nearly blank one.
  EXPECT_GT(pic.inked(gfx::window::cpu::background_word(theme.background)), 2000u);
}

}  // namespace

}  // namespace formula_test
