/*
 * Fixes the grammar of the formula parser: the tree for each construct, the exact error text, the
 * precedence numbers and the small reading steps on the cursor. Trees are compared in their dumped
 * form, errors by message and position. The last two tests belong together: nested brackets have a
 * bound of 256 levels, while a flat chain of operators has none, and the tree writers must cope
 * with the tall trees such chains give.
 */
#include <gtest/gtest.h>

#include <string>

#include "dump.hpp"
#include "md-parser/math/cursor.hpp"
#include "md-parser/math/mathml.hpp"
#include "md-parser/math/parser.hpp"
#include "md-parser/math/plain_text.hpp"

namespace md_parser::math {
namespace math_parser_test {

using md_parser::testing::dump;

struct TreeCase {
  const char* formula;
  const char* tree;
};

TEST(MathParser, TreesFollowPrecedenceAndAssociativity) {
  // Operators of one level group to the left, and "*", "/" and "^" share a level, so a/b^2 is
  // (a/b)^2 and a^b^c is (a^b)^c. A prefix operator binds before them: -x^2 is the square of -x.
  // Spacing can decide the reading: in x!=y the "!" is taken as a postfix of x and "=" splits the
  // equation, while x != y has one operator.
  const TreeCase cases[] = {
      {"x", "(eq x)"},
      {"a = b = c", "(eq a b c)"},
      {"x^2 + y^2 = r^2", "(eq (+ (^ x #2) (^ y #2)) (^ r #2))"},
      {"a/b^2", "(eq (^ (/ a b) #2))"},
      {"2*x^2", "(eq (^ (* #2 x) #2))"},
      {"a^b^c", "(eq (^ (^ a b) c))"},
      {"a-b-c", "(eq (- (- a b) c))"},
      {"-x^2", "(eq (^ (pre - x) #2))"},
      {"a in A cup B", "(eq (in a (cup A B)))"},
      {"p and q or r", "(eq (or (and p q) r))"},
      {"a + b * c", "(eq (+ a (* b c)))"},
      {"a ** b", "(eq (** a b))"},
      {"x -> y", "(eq (-> x y))"},
      {"a := 1", "(eq (:= a #1))"},
      {"x!=y", "(eq (post ! x) y)"},
      {"x != y", "(eq (!= x y))"},
      {"x_1", "(eq x_1)"},
      {"a_ij_2", "(eq a_ij_2)"},
      {"x_{1}", "(eq (_ x { #1 }))"},
      {"x_i^2", "(eq (^ x_i #2))"},
      {"x_(i+1)", "(eq (_ x (group (+ i #1))))"},
      {"f'", "(eq f')"},
      {"f''", "(eq f'')"},
      {"(a+b)'", "(eq (post ' (group (+ a b))))"},
      {"n!", "(eq (post ! n))"},
      {"x++", "(eq (post ++ x))"},
      {"not p", "(eq (pre not p))"},
      {"nota", "(eq nota)"},
      {"++x", "(eq (pre ++ x))"},
      {"!p", "(eq (pre ! p))"},
      {"3.14", "(eq #3.14)"},
      {"2.", "(eq #2.)"},
      {"sin(x)", "(eq (call sin x))"},
      {"sin (x)", "(eq (call sin x))"},
      {"f()", "(eq (call f))"},
      {"f(a; b)", "(eq (call f a b))"},
      {"f(a, b)", "(eq (call f a b))"},
      {"sum(k^2, k:=1, n)", "(eq (call sum (^ k #2) (:= k #1) n))"},
      {"[[1, 2], [3, 4]]", "(eq [ [ #1 #2 ] [ #3 #4 ] ])"},
      {"[]", "(eq [ ])"},
      {"{}", "(eq { })"},
      {"{a, b}", "(eq { a b })"},
      {"p \u21D2 q", "(eq (Rightarrow p q))"},
      {"a\u2264b", "(eq (<= a b))"},
      {"a \u2192 b", "(eq (-> a b))"},
      {"a \u2260 b", "(eq (!= a b))"},
      {"a \u2261 b", "(eq (equiv a b))"},
      {"a \u27FA b", "(eq (Leftrightarrow a b))"},
      {"\u00A0x\u00A0", "(eq x)"},
      {"  x + 1\n", "(eq (+ x #1))"},
      {"in2", "(eq in2)"},
  };
  for (const auto& c : cases) {
    auto root = parse(c.formula);
    // Ends the test before the tree of a failed parse is read.
    ASSERT_TRUE(root) << c.formula << ": " << root.error().text();
    EXPECT_EQ(dump(*root), c.tree) << c.formula;
  }
}

struct ErrorCase {
  // Both fields are std::string because an expected text may contain a NUL character, at which a C
  // string would end.
  std::string formula;
  std::string error;
};

TEST(MathParser, ErrorTexts) {
  // At the end of the input the message shows a NUL as the character found, so the expected text
  // needs a real one.
  const std::string nul(1, '\0');
  const ErrorCase cases[] = {
      {"", "Expected primary expression but found " + nul},
      {"1 +", "Expected primary expression but found " + nul},
      {"[", "Expected primary expression but found " + nul},
      {"f(", "Expected primary expression but found " + nul},
      {"(a = b)", "Expected ')'"},
      {"f(x", "Expected ')'"},
      {"x y", "Unexpected trailing token at position 2: y"},
      {"2x", "Unexpected trailing token at position 1: x"},
      {"-x!", "Unexpected trailing token at position 2: !"},
      {"x!!", "Unexpected trailing token at position 2: !"},
      {"--x", "Expected primary expression but found -"},
      {"f(a,)", "Expected primary expression but found )"},
      {"g_1(x)", "Unexpected trailing token at position 3: ("},
      {"[1; 2]", "Expected ']'"},
      {"[1, 2", "Expected ']'"},
      {"{1", "Expected '}'"},
      {"x__1", "Expected primary expression but found _"},
      {"a \u2192 b c", "Unexpected trailing token at position 7: c"},
      {"\u00E9", "Expected primary expression but found \u00E9"},
      {"\u03B1 + 1", "Expected primary expression but found \u03B1"},
      {"a\u00A0b", "Unexpected trailing token at position 1: \u00A0"},
      {".5", "Expected primary expression but found ."},
      {"1.5.2", "Unexpected trailing token at position 3: ."},
      {"a inside b", "Unexpected trailing token at position 2: i"},
      {"a orb", "Unexpected trailing token at position 2: o"},
      {"a & b", "Unexpected trailing token at position 2: &"},
      {"a , b", "Unexpected trailing token at position 2: ,"},
  };
  for (const auto& c : cases) {
    auto root = parse(c.formula);
    // The dump is evaluated only if this assertion fails, which is when a tree exists.
    ASSERT_FALSE(root) << c.formula << " parsed as " << dump(*root);
    EXPECT_EQ(root.error().text(), c.error) << c.formula;
  }
}

TEST(MathParser, PrecedenceLevels) {
  // A higher number binds tighter. An unknown operator gets 0, the same as "->" or "in", so the
  // level alone doesn't tell whether a name is an operator.
  const std::pair<const char*, int> cases[] = {
      {"_", 7},  {"*", 6},   {"/", 6},     {"^", 6},      {"**", 6},  {"+", 5},         {"-", 5},
      {"pm", 5}, {"mp", 5},  {"<", 4},     {"<=", 4},     {":=", 4},  {"==", 3},        {"!=", 3},
      {"&&", 2}, {"and", 2}, {"wedge", 2}, {"cap", 2},    {"||", 1},  {"or", 1},        {"vee", 1},
      {"cup", 1}, {":", 0},  {"->", 0},    {"in", 0},     {"equiv", 0}, {"Leftrightarrow", 0}, {"bogus", 0},
  };
  for (const auto& [op, level] : cases) EXPECT_EQ(operator_precedence(op), level) << op;
}

TEST(MathParser, ReadingStepsLeaveTheCursorWhereTheGrammarNeedsIt) {
  const std::string text = "nota x";
  MathCursor c{text, 0, 0};
  // "not" counts as an operator only as a whole word. The refusal must not move the cursor, since
  // the next step reads the full word from the same place.
  EXPECT_EQ(read_affix_operator(c, Affix::Prefix), std::nullopt);
  EXPECT_EQ(c.pos, 0u);  // "nota" is no "not"
  EXPECT_EQ(read_word(c), "nota");

  const std::string ident = "a_ij_ x";
  MathCursor d{ident, 0, 0};
  EXPECT_EQ(read_identifier(d), "a_ij");  // an underscore without a letter or digit ends it
  // The second underscore stays unread at offset 4.
  EXPECT_EQ(d.pos, 4u);

  const std::string primes = "f''_1'";
  MathCursor e{primes, 0, 0};
  // The apostrophe after "_1" is left for the next reading step.
  EXPECT_EQ(read_identifier(e), "f''_1");  // apostrophes only in the first run
}

TEST(MathParser, DeepNestingFailsInsteadOfOverflowing) {
  // The opening that passes 256 levels is reported.
  for (const std::string open : {"(", "[", "{", "f("}) {
    std::string s;
    // Far more levels than the bound, so a parser that recursed without a limit would be likely to
    // exhaust the stack.
    for (int i = 0; i < 100000; ++i) s += open;
    s += "x";
    auto root = parse(s);
    ASSERT_FALSE(root) << open;
    // The 257th opening starts after 256 earlier ones: offset 256 for "(", but 512 for "f(", which
    // is two bytes long.
    EXPECT_EQ(root.error().text(), fmt::format("Nesting too deep at position {}", 256 * open.size())) << open;
  }
  // Exactly 256 levels are still accepted; the next line adds one more.
  EXPECT_TRUE(parse(std::string(256, '(') + "x" + std::string(256, ')')));
  EXPECT_EQ(parse(std::string(257, '(') + "x" + std::string(257, ')')).error().text(),
            "Nesting too deep at position 256");

}

// A chain of operators at one level is not nesting: a sum of 300 terms, and
// chains of 100,000 operators of every kind, parse and are written out.
TEST(MathParser, FlatOperatorChainsHaveNoBound) {
  std::string sum = "x";
  for (int i = 0; i < 300; ++i) sum += " + x";
  auto root = parse(sum);
  ASSERT_TRUE(root) << root.error().text();
  std::string plain = "x";
  for (int i = 0; i < 300; ++i) plain += " + x";
  EXPECT_EQ(write_plain_text(*root), plain);
  std::string rows;
  // Grouping to the left puts the first sum innermost, so 300 operators open 300 rows before the
  // first x is written.
  for (int i = 0; i < 300; ++i) rows += "<mrow>";
  EXPECT_TRUE(write_mathml(*root).starts_with(rows + "<mi>x</mi><mo>+</mo><mi>x</mi></mrow>"));

  // The word operator carries its own spaces, without which "xandy" would read as one name.
  for (const std::string op : {"+", "*", "/", "^", "_", " and ", "->"}) {
    std::string chain = "x";
    for (int i = 0; i < 100000; ++i) chain += op + "y";
    auto r = parse(chain);
    ASSERT_TRUE(r) << op << ": " << r.error().text();
    // The operands alone make 100,001 characters, so a shorter result would have lost some of
    // them.
    EXPECT_GT(write_plain_text(*r).size(), 100000u) << op;
    EXPECT_GT(write_mathml(*r).size(), 100000u) << op;
  }
  // Inside a group the chain still counts one level.
  std::string grouped = std::string(255, '(') + "x";
  // Within 255 groups, 1,000 operators would pass the bound of 256 if each counted as a level.
  for (int i = 0; i < 1000; ++i) grouped += "-x";
  grouped += std::string(255, ')');
  EXPECT_TRUE(parse(grouped));
}

}  // namespace math_parser_test
}  // namespace md_parser::math
