#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.hpp"
#include "md-parser/math/parser.hpp"
#include "ui-components/math/cache.hpp"
#include "ui-components/math/font.hpp"
#include "ui-components/math/layout.hpp"

namespace formula_test {

namespace {

using namespace uic_test;
namespace ml = ui::math::layout;
using ui::math::MathBox;
using ui::math::MathShape;

MathBox lay(std::string_view formula, float s = 1.0f) {
  auto node = md_parser::math::parse(formula);
  EXPECT_TRUE(node.has_value()) << formula;
  return ml::layout_row(*node, s);
}

// The single side of an equation.
const MathBox& side(const MathBox& eq) {
  const auto* c = eq.get<MathBox::Composite>();
  EXPECT_TRUE(c && c->children.size() == 1);
  return *c->children[0].box;
}
const MathBox& child(const MathBox& b, std::size_t i) { return *b.get<MathBox::Composite>()->children.at(i).box; }
float child_x(const MathBox& b, std::size_t i) { return b.get<MathBox::Composite>()->children.at(i).x; }
float child_y(const MathBox& b, std::size_t i) { return b.get<MathBox::Composite>()->children.at(i).y; }
const ui::math::GlyphItem& glyph(const MathBox& b, std::size_t i = 0) { return b.get<MathBox::Glyphs>()->items.at(i); }

TEST(MathFont, AdvancesItalicLettersAndVariants) {
  namespace f = ui::math::font;
  ASSERT_TRUE(f::available());
  EXPECT_EQ(f::advance(U'x', true), f::advance(U'\U0001D465', false));
  EXPECT_EQ(f::advance(U'h', true), f::advance(U'\u210E', false));
  EXPECT_EQ(f::advance(U'1', true), f::advance(U'1', false));
  EXPECT_EQ(f::advance(U'\U0010FFFD', false), 0.6f);
  auto g = f::glyph_for_char(U'x', true);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->second);
  EXPECT_FALSE(g->first->contours.empty());
  auto paren = f::vertical_variant(U'(', 2.0f);
  ASSERT_TRUE(paren);
  EXPECT_GE(paren->height + 0.001f, 2.0f);
  EXPECT_NE(paren->glyph, 0);
  EXPECT_FALSE(f::vertical_variant(U'(', 3.0f));  // the largest "(" of this font is about 2.6 ems
}

TEST(MathLayout, OperatorRowsAndSpacing) {
  const auto ab_box = lay("a+b");
  const auto& ab = side(ab_box);
  ASSERT_EQ(ab.get<MathBox::Composite>()->children.size(), 5u);
  EXPECT_TRUE(glyph(child(ab, 0)).italic);
  EXPECT_FALSE(glyph(child(ab, 2)).italic);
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
  EXPECT_EQ(glyph(child(side(neg), 0)).ch, U'\u2212');
}

TEST(MathLayout, FractionsScriptsAndPrimes) {
  const auto half_box = lay("1/2");
  const auto& half = side(half_box);
  const auto& bar = child(half, 1);
  ASSERT_TRUE(bar.get<MathBox::Rule>());
  EXPECT_NEAR(bar.height, 0.062f, 1e-6);
  EXPECT_NEAR(bar.width, child(half, 0).width + 0.2f, 1e-5);  // narrow digits widen the bar
  // The bar's centre line lies on the axis, 0.25 above the baseline.
  EXPECT_NEAR(child_y(half, 1) + bar.height / 2, half.ascent - 0.25f, 1e-5);

  const auto fx_box = lay("sub(f, x)");  // "f_x" is one identifier of the language
  const auto& fx = side(fx_box);
  const float advance_f = child(fx, 0).width;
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
  EXPECT_NEAR(child_x(sq, 1), sign.width - 0.04f, 1e-5);

  const auto rt_box = lay("root(3, x)");
  const auto& rt = side(rt_box);
  EXPECT_NEAR(glyph(child(rt, 0)).size, 0.5f, 1e-6);
  EXPECT_NEAR(child_x(rt, 1), 0.12f, 1e-6);

  const auto sum_box = lay("sum(k, k, n)");
  const auto& sum = side(sum_box);
  const auto& stack = child(sum, 0);
  ASSERT_EQ(stack.get<MathBox::Composite>()->children.size(), 3u);  // over, under, nucleus
  EXPECT_EQ(glyph(child(stack, 0)).ch, U'n');
  EXPECT_EQ(glyph(child(stack, 1)).ch, U'k');
  EXPECT_NEAR(child(sum, 1).width, 1.0f / 6, 1e-6);
  EXPECT_LT(child_y(stack, 0), child_y(stack, 2));  // the upper limit above the sign
  const auto few_box = lay("sum(k, k)");
  const auto& few = side(few_box);
  EXPECT_EQ(glyph(child(few, 0)).ch, U'\u2211');

  const auto in_box = lay("int(f, a, b)");
  const auto& in = side(in_box);
  const auto& limits = child(in, 0);
  const auto& isign = child(limits, 0);
  const float w = isign.width;
  EXPECT_GT(child_x(limits, 1), w - 1e-4f);          // upper limit at w + italic correction
  EXPECT_LE(child_x(limits, 2), child_x(limits, 1));  // lower limit further left
  EXPECT_GE(child_x(limits, 2), 0.0f);

  // "iint" and "iiint" draw their own signs.
  for (auto [word, sign] : {std::pair{"iint(f)", U'\u222C'}, std::pair{"iiint(f)", U'\u222D'}}) {
    const auto box = lay(word);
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
  EXPECT_NEAR(child_y(stackb, 1), child(stackb, 0).height + 0.18f, 1e-5);
  const auto fpp_box = lay("f''(x)");
  const auto& fpp = side(fpp_box);
  EXPECT_EQ(glyph(child(child(fpp, 0), 1)).ch, U'\u2032');
  EXPECT_EQ(child(child(fpp, 0), 1).get<MathBox::Glyphs>()->items.size(), 2u);
}

TEST(MathLayout, ListsMatricesAndDelimiters) {
  const auto m_box = lay("[[1, 2], [3]]");
  const auto& m = side(m_box);
  const auto& matrix = child(m, 1);
  EXPECT_EQ(matrix.get<MathBox::Composite>()->children.size(), 3u);  // a short row leaves its cell empty
  const auto cw = ml::matrix_column_widths({}, 0, 2);
  EXPECT_EQ(cw, (std::vector<float>{0, 0}));
  EXPECT_NEAR(matrix.ascent, 0.25f + matrix.height / 2, 1e-5);
  const auto list_box = lay("[[1, 2], 3]");
  const auto& list = side(list_box);
  EXPECT_EQ(child(list, 1).get<MathBox::Composite>()->children.size(), 3u);  // item, ", ", item
  // A tall group gets a taller delimiter than the font's own "(".
  const auto tall_box = lay("(a/b/c)");
  const auto& tall = side(tall_box);
  EXPECT_GT(child(tall, 0).height, 1.3f);
  EXPECT_TRUE(child(tall, 0).get<MathBox::FontGlyph>() || child(tall, 0).get<MathBox::Shape>());
  const auto low_box = lay("(x)");
  const auto& low = side(low_box);
  EXPECT_TRUE(child(low, 0).get<MathBox::Glyphs>());
}

TEST(FormulaCache, EntriesStringsAndSizes) {
  auto a = ui::math::layout_cached("x^2 + 1");
  auto b = ui::math::layout_cached("x^2 + 1");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(a->ok);
  EXPECT_FALSE(a->contours.empty());
  auto empty = ui::math::layout_cached("");
  EXPECT_FALSE(empty->ok);
  EXPECT_TRUE(empty->contours.empty());
  EXPECT_FLOAT_EQ(empty->width, 0.1f);
  EXPECT_FLOAT_EQ(empty->height, 1.0f);
  auto bad = ui::math::layout_cached("1 +");
  EXPECT_FALSE(bad->ok);
  EXPECT_FALSE(bad->contours.empty());
  // The least recently used entry leaves when 64 are held; a use makes an
  // entry the newest again.
  const auto before = ui::math::formula_layouts_made();
  for (int i = 0; i < 60; ++i) (void)ui::math::layout_cached("y + " + std::to_string(i));
  (void)ui::math::layout_cached("x^2 + 1");
  for (int i = 60; i < 90; ++i) (void)ui::math::layout_cached("y + " + std::to_string(i));
  EXPECT_EQ(ui::math::layout_cached("x^2 + 1").get(), a.get());
  EXPECT_EQ(ui::math::formula_layouts_made() - before, 90u);
  for (int i = 90; i < 154; ++i) (void)ui::math::layout_cached("y + " + std::to_string(i));
  EXPECT_NE(ui::math::layout_cached("x^2 + 1").get(), a.get());
  const auto [w, h] = ui::math::formula_size("x", 0.5f);
  EXPECT_EQ(w, std::ceil(ui::math::layout_cached("x")->width * 2 * 0.75f));
  EXPECT_EQ(h, std::ceil(ui::math::layout_cached("x")->height * 0.75f));
  EXPECT_EQ(ui::math::formula_size("x", 100).second, std::ceil(ui::math::layout_cached("x")->height * 8));
}

// A formula as an element: its outlines filled into the element's box.
E formula_element(FrameArena& a, const std::string& text, float scale, const ui::runtime::Theme& theme) {
  auto render = ui::math::formula_layout(text);
  const auto [w, h] = ui::math::formula_size(text, scale);
  const auto colour = render->ok ? theme.text : theme.error;
  return E::custom_paint(ui::element::share([render, scale, colour](gfx::scene::Scene& scene, float, float, float) {
                           gfx::Path path;
                           for (const auto& c : render->contours) {
                             path.move_to(c[0].first * scale, c[0].second * scale);
                             for (std::size_t i = 1; i < c.size(); ++i)
                               path.line_to(c[i].first * scale, c[i].second * scale);
                             path.close();
                           }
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
  const auto before = ui::math::formula_layouts_made();
  d.frame();
  const auto first = ui::math::formula_layouts_made() - before;
  d.rt.app.change_counter++;  // the view is built again
  d.frame();
  EXPECT_EQ(views, 2);
  EXPECT_EQ(ui::math::formula_layouts_made() - before, first);  // the second frame only hits the cache
  for (const auto& f : formulas) EXPECT_TRUE(ui::math::formula_layout(f)->ok) << f;
  const auto pic = render_png(*d.last, 120, 64, "formulas");
  EXPECT_GT(pic.inked(gfx::window::cpu::background_word(theme.background)), 2000u);
}

}  // namespace

}  // namespace formula_test
