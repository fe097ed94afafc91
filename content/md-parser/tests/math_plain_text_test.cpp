/*
 * Checks the plain-text form of formulas: each source string goes through parse_for_layout and the
 * result is compared with the expected Unicode text. The helper plain merges success and failure
 * into one string, so a single table covers both. The second test checks script_char, the lookup
 * of raised and lowered forms for single characters, whose gaps explain fallbacks in the table
 * such as x^(q).
 */
#include <gtest/gtest.h>

#include <string>

#include "md-parser/math/plain_text.hpp"

namespace md_parser::math {
namespace math_plain_text_test {

// A failure becomes "ERROR: " plus the error's text, so the row for "x y" can expect a message
// where the other rows expect a layout.
std::string plain(const char* formula) {
  auto text = parse_for_layout(formula);
  return text ? *text : "ERROR: " + text.error().text();
}

TEST(MathPlainText, ExamplesAndEdgeCases) {
  // A script uses Unicode script characters only if its whole content has them: "x^(45)" gives two
  // raised digits, while "x^(n+1)" keeps its brackets because the laid-out "n + 1" contains
  // spaces, which have no raised form. An unbracketed "x_i" stays as typed, unlike "x_(i)".
  const std::pair<const char*, const char*> cases[] = {
      {"x^2", "x\u00B2"},
      {"x^-1", "x\u207B\u00B9"},
      {"x^(ab)", "x\u1D43\u1D47"},
      {"x^(n+1)", "x^(n + 1)"},
      {"x^Q", "x^(Q)"},
      {"x^q", "x^(q)"},
      {"x**3", "x\u00B3"},
      {"x^(45)", "x\u2074\u2075"},
      {"x_(i)", "x\u1D62"},
      {"x_i", "x_i"},
      {"x_(q)", "x_(q)"},
      {"x_(b)", "x_(b)"},
      {"x_(0)", "x\u2080"},
      {"a*b", "a \u00B7 b"},
      {"a := 1", "a \u2254 1"},
      {"a in B", "a \u2208 B"},
      {"a == b", "a \u2261 b"},
      {"a != b", "a \u2260 b"},
      {"a -> b", "a \u2192 b"},
      {"a <= b", "a \u2264 b"},
      {"a >= b", "a \u2265 b"},
      {"p && q", "p \u2227 q"},
      {"p or q", "p \u2228 q"},
      {"a pm b", "a \u00B1 b"},
      {"a : b", "a : b"},
      {"a = b", "a = b"},
      {"a = b = c", "a = b = c"},
      {"(a+b)/c", "(a + b)/c"},
      {"a/b", "a/b"},
      {"a/(b)", "a/(b)"},
      {"a*b/c", "a \u00B7 b/c"},
      {"(a < b)/c", "(a < b)/c"},
      {"x_1/2", "x_1/2"},
      {"not p", "\u00ACp"},
      {"-x", "-x"},
      {"n!", "n!"},
      {"fact(n)", "n!"},
      {"(x+1)'", "(x + 1)\u2032"},
      {"f'(x)", "f\u2032(x)"},
      {"f''", "f''"},
      {"g''()", "g\u2032\u2032"},
      {"sqrt(2)", "\u221A2"},
      {"sqrt(x+1)", "\u221A(x + 1)"},
      {"sqrt(a, b)", "sqrt(a, b)"},
      {"sum(k, i, n)", "\u2211_(i)^(n) k"},
      {"sum(k, (i), (n))", "\u2211_(i)^(n) k"},
      {"sum(k)", "\u2211(k)"},
      {"int(f, a, b)", "\u222B_(a)^(b) f"},
      {"int(f, a)", "\u222B_(a) f"},
      {"int(f)", "\u222B f"},
      {"int()", "\u222B"},
      {"lim(x->0, f(x))", "lim_(x \u2192 0) f(x)"},
      {"lim(x)", "lim(x)"},
      {"log(2, x)", "log\u2082(x)"},
      {"log(x)", "log(x)"},
      {"subsup(x, 1, 2)", "x\u2081^(2)"},
      {"sub(x, 1)", "x\u2081"},
      {"sup(x, n)", "x\u207F"},
      {"binom(n, k)", "C(n, k)"},
      {"abs(x)", "|x|"},
      {"norm(v)", "\u2016v\u2016"},
      {"floor(x)", "\u230Ax\u230B"},
      {"ceil(x, y)", "\u2308x, y\u2309"},
      {"[[1, 2], [3, 4]]", "[[1, 2], [3, 4]]"},
      {"{a, b}", "{a, b}"},
      {"sin(x)", "sin(x)"},
      {"pi(x)", "\u03C0(x)"},
      {"vec(v)", "vec(v)"},
      {"matrix(a, b)", "matrix(a, b)"},
      {"alpha + beta", "\u03B1 + \u03B2"},
      {"x y", "ERROR: Unexpected trailing token at position 2: y"},
  };
  for (const auto& [formula, text] : cases) EXPECT_EQ(plain(formula), text) << formula;
}

TEST(MathPlainText, ScriptCharacters) {
  // Every small letter but "q" has a superscript form; capitals have none.
  for (char32_t c = U'a'; c <= U'z'; ++c) {
    EXPECT_EQ(script_char(c, ScriptDirection::Superscript).has_value(), c != U'q') << static_cast<char>(c);
    EXPECT_FALSE(script_char(c - U'a' + U'A', ScriptDirection::Superscript).has_value());
  }
  // Lowered letters have more gaps than raised ones: b, c and d are among the missing, which is
  // why "x_(b)" above keeps its brackets.
  const std::u32string subscripts = U"aehijklmnoprstuvx";
  for (char32_t c = U'a'; c <= U'z'; ++c) {
    EXPECT_EQ(script_char(c, ScriptDirection::Subscript).has_value(), subscripts.find(c) != std::u32string::npos)
        << static_cast<char>(c);
  }
  for (char32_t d = U'0'; d <= U'9'; ++d) {
    EXPECT_EQ(script_char(d, ScriptDirection::Subscript), static_cast<char32_t>(0x2080 + (d - U'0')));
  }
  // Raised digits do not form one run, so they cannot be checked with a sum as above: 1, 2 and 3
  // are U+00B9, U+00B2 and U+00B3 in the table, while 4 and 9 are U+2074 and U+2079.
  EXPECT_EQ(script_char(U'4', ScriptDirection::Superscript), U'\u2074');
  EXPECT_EQ(script_char(U'9', ScriptDirection::Superscript), U'\u2079');
  EXPECT_EQ(script_char(U' ', ScriptDirection::Superscript), std::nullopt);
}

}  // namespace math_plain_text_test
}  // namespace md_parser::math
