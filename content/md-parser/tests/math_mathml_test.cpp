/*
 * Checks the path from formula text through the parser to MathML, and the HTML span that wraps the
 * result for a page. One table of formulas serves two tests: the first compares the exact markup,
 * the last hands the same output to Python's XML parser. The exact comparison fixes the layout of
 * each construct, while the XML check finds broken nesting or escaping without knowing the layout.
 * Symbol lookup by name is tested on its own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "process.hpp"

#include "md-parser/math/mathml.hpp"
#include "md-parser/math/parser.hpp"
#include "md-parser/math/symbols.hpp"

namespace md_parser::math {
namespace math_mathml_test {

// Gives the markup without the outer math element. A parse error becomes a string that starts with
// "ERROR: ", so a failing row shows the parser's message in the comparison instead of reading a
// tree that isn't there.
std::string mathml(const std::string& formula) {
  auto root = parse(formula);
  if (!root) return "ERROR: " + root.error().text();
  return write_mathml(*root);
}

struct Case {
  const char* formula;
  // Expected markup without the enclosing math element, which the XML test adds for itself.
  const char* mathml;
};

// Shared by two tests, so a new row is also checked as XML. Some layouts depend on context.
// Grouping parentheses vanish under a power: (a+b)^2 has a plain row as its base. An apostrophe in
// a lone name stays in the name, escaped, but in a called name such as f'(x) it becomes a
// superscript prime. A list turns into a table only if each item is a square-bracket list, so
// [[1], {2}] stays a fence with two fences inside.
const Case kCases[] = {
    {"x", "<mi>x</mi>"},
    {"alpha", "<mi>\u03B1</mi>"},
    {"x_1", "<mi>x_1</mi>"},
    {"3.14", "<mn>3.14</mn>"},
    {"a<b", "<mrow><mi>a</mi><mo>&lt;</mo><mi>b</mi></mrow>"},
    {"a>b", "<mrow><mi>a</mi><mo>&gt;</mo><mi>b</mi></mrow>"},
    {"x == y", "<mrow><mi>x</mi><mo>\u2261</mo><mi>y</mi></mrow>"},
    {"x != y", "<mrow><mi>x</mi><mo>\u2260</mo><mi>y</mi></mrow>"},
    {"x -> y", "<mrow><mi>x</mi><mo>\u2192</mo><mi>y</mi></mrow>"},
    {"x <= y", "<mrow><mi>x</mi><mo>\u2264</mo><mi>y</mi></mrow>"},
    {"x >= y", "<mrow><mi>x</mi><mo>\u2265</mo><mi>y</mi></mrow>"},
    {"p && q", "<mrow><mi>p</mi><mo>\u2227</mo><mi>q</mi></mrow>"},
    {"p or q", "<mrow><mi>p</mi><mo>\u2228</mo><mi>q</mi></mrow>"},
    {"a in A", "<mrow><mi>a</mi><mo>\u2208</mo><mi>A</mi></mrow>"},
    {"a notin A", "<mrow><mi>a</mi><mo>\u2209</mo><mi>A</mi></mrow>"},
    {"a pm b", "<mrow><mi>a</mi><mo>\u00B1</mo><mi>b</mi></mrow>"},
    {"A cup B", "<mrow><mi>A</mi><mo>\u222A</mo><mi>B</mi></mrow>"},
    {"p \u21D2 q", "<mrow><mi>p</mi><mo>\u21D2</mo><mi>q</mi></mrow>"},
    {"a * b", "<mrow><mi>a</mi><mo>*</mo><mi>b</mi></mrow>"},
    {"a : b", "<mrow><mi>a</mi><mo>:</mo><mi>b</mi></mrow>"},
    {"a := b", "<mrow><mi>a</mi><mo>:=</mo><mi>b</mi></mrow>"},
    {"x^2", "<msup><mi>x</mi><mn>2</mn></msup>"},
    {"x**2", "<msup><mi>x</mi><mn>2</mn></msup>"},
    {"x_{1}", "<msub><mi>x</mi><mfenced open=\"{\" close=\"}\"><mn>1</mn></mfenced></msub>"},
    {"a/b", "<mfrac><mi>a</mi><mi>b</mi></mfrac>"},
    {"(a+b)^2", "<msup><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow><mn>2</mn></msup>"},
    {"a = b", "<mrow><mi>a</mi><mo>=</mo><mi>b</mi></mrow>"},
    {"a = b = c", "<mrow><mi>a</mi><mo>=</mo><mi>b</mi><mo>=</mo><mi>c</mi></mrow>"},
    {"not p", "<mrow><mo>\u00AC</mo><mi>p</mi></mrow>"},
    {"-x", "<mrow><mo>-</mo><mi>x</mi></mrow>"},
    {"n!", "<mrow><mi>n</mi><mo>!</mo></mrow>"},
    {"(x+1)'", "<msup><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow><mo>\u2032</mo></msup>"},
    {"f'", "<mi>f&#039;</mi>"},
    {"f'(x)", "<mrow><msup><mi>f</mi><mo>\u2032</mo></msup><mo>(</mo><mi>x</mi><mo>)</mo></mrow>"},
    {"f''(x, y)",
     "<mrow><msup><mi>f</mi><mo>\u2032\u2032</mo></msup><mo>(</mo><mi>x</mi><mo>,</mo><mi>y</mi><mo>)</mo></mrow>"},
    {"alpha'()", "<mrow><msup><mi>\u03B1</mi><mo>\u2032</mo></msup></mrow>"},
    {"[1, 2]", "<mfenced open=\"[\" close=\"]\"><mn>1</mn><mn>2</mn></mfenced>"},
    {"{1, 2}", "<mfenced open=\"{\" close=\"}\"><mn>1</mn><mn>2</mn></mfenced>"},
    {"[[1, 2], [3]]",
     "<mfenced open=\"[\" close=\"]\"><mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd></mtr>"
     "<mtr><mtd><mn>3</mn></mtd></mtr></mtable></mfenced>"},
    {"[[], [1]]", "<mfenced open=\"[\" close=\"]\"><mtable><mtr></mtr><mtr><mtd><mn>1</mn></mtd></mtr></mtable></mfenced>"},
    {"[[1], {2}]",
     "<mfenced open=\"[\" close=\"]\"><mfenced open=\"[\" close=\"]\"><mn>1</mn></mfenced>"
     "<mfenced open=\"{\" close=\"}\"><mn>2</mn></mfenced></mfenced>"},
    {"[]", "<mfenced open=\"[\" close=\"]\"></mfenced>"},
    {"sum(k, k:=1, n)",
     "<mrow><munderover><mo>\u2211</mo><mrow><mi>k</mi><mo>:=</mo><mn>1</mn></mrow><mi>n</mi></munderover>"
     "<mi>k</mi></mrow>"},
    {"prod(k, k, n)", "<mrow><munderover><mo>\u220F</mo><mi>k</mi><mi>n</mi></munderover><mi>k</mi></mrow>"},
    {"sum(k)", "<mo>\u2211</mo>"},
    {"coprod()", "<mo>\u2210</mo>"},
    {"int()", "<mo>\u222B</mo>"},
    {"int(f)", "<mrow><mo>\u222B</mo><mi>f</mi></mrow>"},
    {"int(f, a)", "<mrow><msub><mo>\u222B</mo><mi>a</mi></msub><mi>f</mi></mrow>"},
    {"iint(f, a, b)", "<mrow><msubsup><mo>\u222C</mo><mi>a</mi><mi>b</mi></msubsup><mi>f</mi></mrow>"},
    {"oint(f, a, b, c)", "<mrow><msubsup><mo>\u222E</mo><mi>a</mi><mi>b</mi></msubsup><mi>f</mi></mrow>"},
    {"root(3, x)", "<mroot><mi>x</mi><mn>3</mn></mroot>"},
    {"root(x)", "<mroot></mroot>"},
    {"sqrt(x)", "<msqrt><mi>x</mi></msqrt>"},
    {"sqrt(x, y)", "<msqrt><mi>x</mi><mi>y</mi></msqrt>"},
    {"binom(n, k)", "<mfenced open=\"(\" close=\")\"><mfrac linethickness=\"0\"><mi>n</mi><mi>k</mi></mfrac></mfenced>"},
    {"binom(n)", "<mi>binom</mi>"},
    {"sub(a, b, c)", "<msub><mi>a</mi><mi>b</mi></msub>"},
    {"sub(a)", "<mrow><mi>sub</mi><mo>(</mo><mi>a</mi><mo>)</mo></mrow>"},
    {"sup(a, b)", "<msup><mi>a</mi><mi>b</mi></msup>"},
    {"subsup(x, 1, 2)", "<msubsup><mi>x</mi><mn>1</mn><mn>2</mn></msubsup>"},
    {"subsup(x, 1)", "<mrow><mi>subsup</mi><mo>(</mo><mi>x</mi><mo>,</mo><mn>1</mn><mo>)</mo></mrow>"},
    {"vec(v)", "<mover><mi>v</mi><mo>\u2192</mo></mover>"},
    {"hat(v)", "<mover><mi>v</mi><mo>^</mo></mover>"},
    {"bar(v)", "<mover><mi>v</mi><mo>\u00AF</mo></mover>"},
    {"vec()", "<mrow><mi>vec</mi></mrow>"},
    {"abs(x)", "<mrow><mo>|</mo><mi>x</mi><mo>|</mo></mrow>"},
    {"norm(x, y)", "<mrow><mo>\u2016</mo><mi>x</mi><mo>,</mo><mi>y</mi><mo>\u2016</mo></mrow>"},
    {"floor(x)", "<mrow><mo>\u230A</mo><mi>x</mi><mo>\u230B</mo></mrow>"},
    {"ceil()", "<mrow><mo>\u2308</mo><mo>\u2309</mo></mrow>"},
    {"fact(n)", "<mrow><mi>n</mi><mo>!</mo></mrow>"},
    {"fact()", "<mrow></mrow>"},
    {"lim(x->0, f(x))",
     "<mrow><munder><mo>lim</mo><mrow><mi>x</mi><mo>\u2192</mo><mn>0</mn></mrow></munder>"
     "<mrow><mi>f</mi><mo>(</mo><mi>x</mi><mo>)</mo></mrow></mrow>"},
    {"lim(x)", "<mi>lim</mi>"},
    {"log(2, x)", "<mrow><msub><mi>log</mi><mn>2</mn></msub><mo>(</mo><mi>x</mi><mo>)</mo></mrow>"},
    {"log(x)", "<mrow><mi>log</mi><mo>(</mo><mi>x</mi><mo>)</mo></mrow>"},
    {"matrix(a, b)", "<mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr></mtable>"},
    {"pmatrix(a)", "<mfenced open=\"(\" close=\")\"><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable></mfenced>"},
    {"bmatrix(a)", "<mfenced open=\"[\" close=\"]\"><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable></mfenced>"},
    {"vmatrix(a)", "<mfenced open=\"|\" close=\"|\"><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable></mfenced>"},
    {"Vmatrix(a)",
     "<mfenced open=\"\u2016\" close=\"\u2016\"><mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable></mfenced>"},
    {"sin(x)", "<mrow><mi>sin</mi><mo>(</mo><mi>x</mi><mo>)</mo></mrow>"},
    {"pi(x)", "<mrow><mi>\u03C0</mi><mo>(</mo><mi>x</mi><mo>)</mo></mrow>"},
    {"f()", "<mrow><mi>f</mi></mrow>"},
};

TEST(MathMl, ExamplesAndEdgeCases) {
  // Argument order and count matter in the function rows. sum(k, k:=1, n) takes the body first,
  // then the lower and upper bound, but writes the bounds before the body. root(3, x) writes x
  // before 3, because mroot expects the base first. Extra arguments are dropped, as the c in
  // oint(f, a, b, c). With too few, the result varies by function: sub(a) is written as an
  // ordinary call, binom(n) as the bare name, root(x) as an empty mroot.
  for (const auto& c : kCases) EXPECT_EQ(mathml(c.formula), c.mathml) << c.formula;
}

TEST(MathMl, FormulaSpan) {
  // With false the formula is inline: neither the span nor the math element gets a display
  // setting.
  EXPECT_EQ(render_math_html("x^2", false).value(),
            "<span class=\"math-equation\" data-expression=\"x^2\" data-editable=\"true\" contenteditable=\"false\">"
            "<math><msup><mi>x</mi><mn>2</mn></msup></math>"
            "<span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>");
  // With true both the span and the math element are set to block. The blanks around the formula
  // are gone from the attribute as well as from the markup.
  EXPECT_EQ(render_math_html("  x  ", true).value(),
            "<span class=\"math-equation\" data-expression=\"x\" data-editable=\"true\" contenteditable=\"false\""
            " style=\"display: block;\"><math display=\"block\"><mi>x</mi></math>"
            "<span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>");
  // The attribute holds the source as typed, escaped; the rewriting does not show.
  const std::string quoted = render_math_html("a \u2264 f'", false).value();
  EXPECT_NE(quoted.find("data-expression=\"a \u2264 f&#039;\""), std::string::npos) << quoted;
  // A bare "<" isn't allowed in an XML attribute value, so the source is escaped here too and not
  // only in the operator element.
  EXPECT_EQ(render_math_html("a<b", false).value().find("data-expression=\"a&lt;b\"") != std::string::npos, true);
  // A formula that doesn't parse gives the parser's error and no HTML.
  EXPECT_EQ(render_math_html("f(x", false).error().text(), "Expected ')'");
}

TEST(MathSymbols, Lookup) {
  // Names are case-sensitive: alpha and Alpha are different letters, and ALPHA is unknown. An
  // unknown name comes back unchanged, as does the empty one, so callers can write the result
  // without a check. Several names may share a symbol, as empty and emptyset do, while phi and
  // varphi differ. Operators such as "->" are looked up in the same way.
  const std::pair<const char*, const char*> cases[] = {
      {"alpha", "\u03B1"},      {"Alpha", "\u0391"},       {"ALPHA", "ALPHA"},     {"Alpha2", "Alpha2"},
      {"x", "x"},               {"epsilon", "\u03B5"},     {"varepsilon", "\u03B5"}, {"phi", "\u03C6"},
      {"varphi", "\u03D5"},     {"->", "\u2192"},          {"rightarrow", "\u2192"}, {"Rightarrow", "\u21D2"},
      {"empty", "\u2205"},      {"emptyset", "\u2205"},    {"perp", "\u22A5"},      {"bot", "\u22A5"},
      {"Re", "\u211C"},         {"Im", "\u2111"},          {"Leftrightarrow", "\u21D4"},
      {"nsupseteq", "\u2289"},  {"amalg", "\u2A3F"},       {"longmapsto", "\u27FC"}, {"Omega", "\u03A9"},
      {"", ""},                 {"Leftrightarrowxx", "Leftrightarrowxx"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(symbol_for_name(name), text) << name;
}

// Parses every MathML string of the table with an XML parser of another
// implementation, one document per line.
TEST(MathMl, OutputIsWellFormedXml) {
  const std::string dir = ::testing::TempDir();
  const std::string input = dir + "/mathml-docs.txt";
  {
    // Lives in an inner block so that the stream is flushed and closed before Python opens the
    // file.
    std::ofstream out(input);
    // The script reads one document per line, so neither the formulas nor the markup may contain a
    // line break.
    for (const auto& c : kCases) out << "<math>" << mathml(c.formula) << "</math>\n";
    // Adds the full HTML span to the check, in block form, with a "<" that has to be escaped in
    // both attribute and operator.
    out << render_math_html("a < b + c", true).value() << "\n";
    // The inline form, with a nested table and an apostrophe in the attribute.
    out << render_math_html("[[1, 2], [3, 4]] = x'", false).value() << "\n";
  }
  // Each line is parsed in its own try block, so one bad document doesn't hide the next ones. The
  // index n starts at 0, hence n + 1 in the final count. With an empty file n would never be set,
  // and the script would fail instead of passing with nothing checked.
  const std::string script =
      "import sys, xml.dom.minidom\n"
      "bad = 0\n"
      "for n, line in enumerate(open(sys.argv[1], encoding='utf-8')):\n"
      "    try:\n"
      "        xml.dom.minidom.parseString(line.rstrip('\\n'))\n"
      "    except Exception as e:\n"
      "        bad += 1; print(n, e, line)\n"
      "print('checked', n + 1)\n"
      "sys.exit(1 if bad else 0)\n";
  // With "-c" the script text is not part of sys.argv[1], which is therefore the path of the input
  // file. The test needs a python3 that can be run by that name.
  const auto run = md_parser::testing::run_program({"python3", "-c", script, input}, "", dir + "/mathml-check");
  const std::string& report = run.output;
  // The status is 1 if at least one document failed; the report then names its index, the parser's
  // message and the line.
  EXPECT_EQ(run.exit_status, 0) << report;
  // This word is printed after the loop, so its presence shows that the script read the file to
  // the end.
  EXPECT_NE(report.find("checked"), std::string::npos) << report;
}

}  // namespace math_mathml_test
}  // namespace md_parser::math
