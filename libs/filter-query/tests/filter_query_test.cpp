/*
 * Checks the filter language from both ends: parse for the flat lists and error messages, and
 * parse_filter for the shape of the tree. Trees are compared through show, which prints a nested
 * text form where quoted text, numbers and null look different. The last tests push nesting to its
 * limit and build very long chains, which must parse, flatten and be released without exhausting
 * the call stack.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter-query/parse.hpp"
#include "filter-query/query.hpp"

namespace {

using filter_query::FilterCondition;
using filter_query::FilterExpr;
using filter_query::FilterValue;

// Marks the kind of a value as well as its text: '1' in quotes is text, #1 is a number. Lists
// print in brackets with spaces between the elements, so a comma inside an element stays visible.
std::string show_value(const FilterValue& v) {
  if (const auto* t = std::get_if<FilterValue::Text>(&v.node)) return "'" + t->text + "'";
  if (std::holds_alternative<FilterValue::Null>(v.node)) return "null";
  if (const auto* l = std::get_if<FilterValue::List>(&v.node)) {
    std::string s = "[";
    for (std::size_t i = 0; i < l->items.size(); ++i) s += (i ? " " : "") + show_value(l->items[i]);
    return s + "]";
  }
  // Only numbers and booleans get this far.
  return "#" + filter_query::value_text(v);
}

// Recurses once per tree level, so it suits the short queries of the tables and not the long
// chains at the end.
std::string show(const FilterExpr& e) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, FilterExpr::Compare>) {
          return "(" + n.field + " " + std::string(filter_query::canonical_text(n.op)) + " " +
                 show_value(n.value) + ")";
        } else if constexpr (std::is_same_v<T, FilterExpr::Text>) {
          return n.text;
        } else if constexpr (std::is_same_v<T, FilterExpr::Incomplete>) {
          return "Incomplete(" + n.field + " " + std::string(filter_query::canonical_text(n.op)) + ")";
        } else if constexpr (std::is_same_v<T, FilterExpr::And>) {
          return "And(" + show(*n.left) + ", " + show(*n.right) + ")";
        } else if constexpr (std::is_same_v<T, FilterExpr::Or>) {
          return "Or(" + show(*n.left) + ", " + show(*n.right) + ")";
        } else {
          return "Not(" + show(*n.child) + ")";
        }
      },
      e.node);
}

// One query with the conditions and terms expected from it, each list in the order typed.
struct FlatCase {
  std::string query;
  std::vector<FilterCondition> conditions;
  std::vector<std::string> terms;
};

// Several rows rest on rewinding. In "a NOT LIKE" the operator has no value, so a becomes a term,
// NOT negates the next term, and LIKE is that term. "genre in (drama)" gives three terms, since
// only upper-case IN is an operator. "rating >=" gives nothing, because an incomplete comparison
// is left out of the flat lists. An empty quoted text still counts as a term.
TEST(FilterQueryParse, FlatResults) {
  const std::vector<FlatCase> cases = {
      {"", {}, {}},
      {" \t\u3000 ", {}, {}},
      {"Status:open size>=10", {{"status", ":", "open"}, {"size", ">=", "10"}}, {}},
      {"genre NOT IN (drama, 'sci fi', 3)", {{"genre", "not in", "drama,sci fi,3"}}, {}},
      {"genre IN(drama)", {{"genre", "in", "drama"}}, {}},
      {"title LIKE 'the %'", {{"title", "like", "the %"}}, {}},
      {"title NOT LIKE x", {{"title", "not like", "x"}}, {}},
      {"year > 1999.50", {{"year", ">", "1999.5"}}, {}},
      {"x == 5", {{"x", "=", "5"}}, {}},
      {"x != 5 y<1 z<=2 w>3", {{"x", "!=", "5"}, {"y", "<", "1"}, {"z", "<=", "2"}, {"w", ">", "3"}}, {}},
      {"flag = TRUE", {{"flag", "=", "true"}}, {}},
      {"flag = False", {{"flag", "=", "false"}}, {}},
      {"x = null", {{"x", "=", "null"}}, {}},
      {"a:b:c", {{"a", ":", "b:c"}}, {}},
      {"night train", {}, {"night", "train"}},
      {"not watched or 'blue sky'", {}, {"watched", "blue sky"}},
      {"rating >=", {}, {}},
      {"rating =", {}, {}},
      {"a and", {}, {"a"}},
      {"a ||", {}, {"a"}},
      {"a LIKE", {}, {"a", "LIKE"}},
      {"a NOT LIKE", {}, {"a", "LIKE"}},
      {"genre in (drama)", {}, {"genre", "in", "drama"}},
      {"genre IN drama", {}, {"genre", "IN", "drama"}},
      {"'unterminated", {}, {"unterminated"}},
      {"x = 'it\\'s'", {{"x", "=", "it's"}}, {}},
      {"a NOT b", {}, {"a", "b"}},
      {"a andy", {}, {"a", "andy"}},
      {"a and(b)", {}, {"a", "b"}},
      {"x:1 AND y:2 Or z:3", {{"x", ":", "1"}, {"y", ":", "2"}, {"z", ":", "3"}}, {}},
      {"a && b || !c", {}, {"a", "b", "c"}},
      {"a&b c,d e|f", {}, {"a&b", "c,d", "e|f"}},
      {"a&&b", {}, {"a", "b"}},
      {"a\u00a0b\u2003c", {}, {"a", "b", "c"}},
      {"'my field' = 3", {{"my field", "=", "3"}}, {}},
      {"\u00c4RGER:x \u039f\u0394\u039f\u03a3:y", {{"\u00e4rger", ":", "x"}, {"\u03bf\u03b4\u03bf\u03c2", ":", "y"}}, {}},
      {"x IN ()", {{"x", "in", ""}}, {}},
      {"x IN (a, b,)", {{"x", "in", "a,b"}}, {}},
      // Keyword boundaries leave out ",": TRUE, is the bare word TRUE.
      {"x IN (null, TRUE,1.50)", {{"x", "in", "null,TRUE,1.5"}}, {}},
      {"x IN (null , TRUE ,1.50)", {{"x", "in", "null,true,1.5"}}, {}},
      {"notes:x", {{"notes", ":", "x"}}, {}},
      {"\"a\\nb\\tc\\\\d\\r\" 'abc\\", {}, {"a\nb\tc\\d\r", "abc"}},
      {"'' x", {}, {"", "x"}},
      {"a = b c = 'd' e", {{"a", "=", "b"}, {"c", "=", "d"}}, {"e"}},
  };
  for (const auto& c : cases) {
    const auto q = filter_query::parse(c.query);
    // The lines below dereference q, so a failed parse has to end the test here; the error text is
    // streamed only in that case.
    ASSERT_TRUE(q) << c.query << ": " << q.error().text();
    EXPECT_EQ(q->conditions, c.conditions) << c.query;
    EXPECT_EQ(q->terms, c.terms) << c.query;
  }
}

// Each text is typed as the value of n and read back in its text form. Changed spelling shows that
// it was read as a number: "007" gives 7 and "1e21" gives a 1 with 21 zeros. "0x10", "1.2.3" and
// "1e+" come back as typed because they are kept as text.
TEST(FilterQueryParse, NumberTextForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3", "3"},           {"3.0", "3"},         {"0.5", "0.5"},        {".5", "0.5"},
      {"5.", "5"},          {"+3", "3"},          {"1e3", "1000"},       {"1E+3", "1000"},
      {"-0", "-0"},         {"25e-3", "0.025"},   {"0.1", "0.1"},        {"1e21", "1000000000000000000000"},
      {"INF", "inf"},       {"-Infinity", "-inf"}, {"nan", "NaN"},       {"1e400", "inf"},
      {"-1e400", "-inf"},   {"1e-400", "0"},      {"-1e-400", "-0"},     {"1e", "1e"},
      {"0x10", "0x10"},     {"12abc", "12abc"},   {".", "."},            {"-", "-"},
      {"1.2.3", "1.2.3"},   {"infinit", "infinit"}, {"1e+", "1e+"},      {"007", "7"},
  };
  for (const auto& [typed, text] : cases) {
    const auto q = filter_query::parse("n = " + typed);
    ASSERT_TRUE(q) << typed;
    // Guards the index on the next line.
    ASSERT_EQ(q->conditions.size(), 1u) << typed;
    EXPECT_EQ(q->conditions[0].value, text) << typed;
  }
}

// The position is the byte offset of the character named as found. In "not:done" the colon ends
// the keyword not, so the parser then wants a term at 3 and meets ':'. In "x = !" the sign is not
// one of the tokens refused right after an operator, so the shorter "expected value" comes from
// the value parser.
TEST(FilterQueryParse, ErrorTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a = (", "parse error at pos 4: expected value after '=', found '('"},
      {"(a", "parse error at pos 2: expected closing ')', found end of input"},
      {"a )", "parse error at pos 2: expected end of input, found ')'"},
      {"not", "parse error at pos 3: expected expression, found end of input"},
      {"= 5", "parse error at pos 0: expected identifier or text, found '='"},
      {"a = b = c", "parse error at pos 6: expected end of input, found '='"},
      {"x IN (1 2)", "parse error at pos 8: expected ',' or ')', found '2'"},
      {"x = and", "parse error at pos 4: expected value after '=', found 'a'"},
      {"x = !", "parse error at pos 4: expected value, found '!'"},
      {"not:done", "parse error at pos 3: expected identifier or text, found ':'"},
      {"a = )", "parse error at pos 4: expected value after '=', found ')'"},
      {"a NOT LIKE (x)", "parse error at pos 11: expected value after 'not like', found '('"},
      {"a : OR b", "parse error at pos 4: expected value after ':', found 'O'"},
      {"(a and)", "parse error at pos 6: expected expression, found ')'"},
      {"x IN (1", "parse error at pos 7: expected ',' or ')', found end of input"},
      {"x IN (", "parse error at pos 6: expected value, found end of input"},
      {"!= 5", "parse error at pos 0: expected identifier or text, found '!'"},
      {"&& a", "parse error at pos 0: expected identifier or text, found '&'"},
      {"x IN (1 \u00e9)", "parse error at pos 8: expected ',' or ')', found '\u00e9'"},
      // Positions count from the first character after trimming.
      {"   (a  ", "parse error at pos 2: expected closing ')', found end of input"},
  };
  for (const auto& [query, text] : cases) {
    const auto q = filter_query::parse(query);
    ASSERT_FALSE(q) << query;
    EXPECT_EQ(q.error().text(), text) << query;
  }
}

// Status and status fold to the same field, so the later "closed" hides "open".
TEST(FilterQueryParse, ValueOfTakesTheLastConditionOnTheField) {
  const auto q = filter_query::parse("Status:open year>2000 status=closed");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->value_of("status"), "closed");
  EXPECT_EQ(q->value_of("year"), "2000");
  // The stored name is "status" and the lookup does not fold its argument, so the capital letter
  // makes it miss.
  EXPECT_EQ(q->value_of("Status"), std::nullopt);
  EXPECT_EQ(q->value_of("missing"), std::nullopt);
}

// Fixes precedence and grouping: "a or b c" puts the implied "and" below the "or", and chains lean
// to the left. The pair "(null,b)" and "(null ,b)" shows that a keyword needs a boundary after it,
// which a comma is not; the first gives the text 'null' and the second a real null.
TEST(ParseFilter, Trees) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b c", "And(And(a, b), c)"},
      {"a or b c", "Or(a, And(b, c))"},
      {"a or b or c", "Or(Or(a, b), c)"},
      {"a || b && c", "Or(a, And(b, c))"},
      {"!(a or b)", "Not(Or(a, b))"},
      {"!!a", "Not(Not(a))"},
      {"NOT a", "Not(a)"},
      {"a NOT b", "And(a, Not(b))"},
      {"rating >=", "Incomplete(rating >=)"},
      {"a > 1", "(a > #1)"},
      {"a > '1'", "(a > '1')"},
      {"x = NULL", "(x = null)"},
      {"x = nullish", "(x = 'nullish')"},
      {"x IN (null,b)", "(x in ['null' 'b'])"},
      {"x IN (null ,b)", "(x in [null 'b'])"},
      {"x IN ('a,b', 2)", "(x in ['a,b' #2])"},
      {"t:12:30", "(t : '12:30')"},
      {"a !b", "And(a, Not(b))"},
  };
  for (const auto& [query, tree] : cases) {
    const auto e = filter_query::parse_filter(query);
    ASSERT_TRUE(e) << query << ": " << e.error().display_text();
    EXPECT_EQ(show(*e), tree) << query;
  }
}

// parse accepts blank text as an empty query, whereas parse_filter must refuse it.
TEST(ParseFilter, EmptyTextExpectsAnExpression) {
  for (const std::string text : {"", "   "}) {
    const auto e = filter_query::parse_filter(text);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().expected, "expression");
    EXPECT_EQ(e.error().found, "end of input");
    // White space is skipped before the check, so the error stands at the end: 0 for the empty
    // text and 3 for three spaces.
    EXPECT_EQ(e.error().position, text.size());
  }
}

TEST(ParseQuery, SpanStartsAfterLeadingWhiteSpace) {
  // Five bytes, the first two of them spaces, hence the span from 2 to 5.
  filter_query::Parser p{"  a b", 0, 0};
  const auto r = filter_query::parse_query(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start, 2u);
  EXPECT_EQ(r->end, 5u);
  EXPECT_EQ(show(r->expr), "And(a, b)");
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The limit counts levels open at the same time, whichever sign opened them. Exactly that many
// must parse, and one more must fail at the sign that crosses the line.
TEST(ParseFilter, NestingIsBounded) {
  const std::size_t max = filter_query::kMaxNesting;
  // Up to the limit every form of nesting parses.
  EXPECT_TRUE(filter_query::parse_filter(repeat("(", max) + "a" + repeat(")", max)));
  // Negations have no closing sign; their levels end when the operand has been parsed.
  EXPECT_TRUE(filter_query::parse_filter(repeat("!", max) + "a"));
  EXPECT_TRUE(filter_query::parse_filter(repeat("not ", max) + "a"));
  // Closed levels are given back: many sibling groups are fine.
  EXPECT_TRUE(filter_query::parse_filter(repeat("(a) ", 3 * max)));

  // The expected error for a text nested beyond the limit: the byte offset of the opener that is
  // refused, and that character in quotes.
  struct Deep {
    std::string text;
    std::size_t position;
    std::string found;
  };
  // With a limit of 256, the 257th "(" or "!" sits at offset 256. Each "not " takes four bytes, so
  // the 257th starts at 4 * 256 = 1024. The row of 100000 parentheses fails at the same offset as
  // 257 do, as parsing stops there.
  const std::vector<Deep> too_deep = {
      {repeat("(", max + 1) + "a" + repeat(")", max + 1), max, "'('"},
      {repeat("!", max + 1) + "a", max, "'!'"},
      {repeat("not ", max + 1) + "a", 4 * max, "'n'"},
      {repeat("(", 100000), max, "'('"},
  };
  for (const auto& d : too_deep) {
    const auto e = filter_query::parse_filter(d.text);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().expected, "shallower nesting");
    EXPECT_EQ(e.error().position, d.position);
    EXPECT_EQ(e.error().found, d.found);
  }
  // The flat reading falls back to the error text like any other failure.
  EXPECT_FALSE(filter_query::parse(repeat("(", 100000)));
}

// Odd steps add " and a" and even steps add " or !a", so the query holds n terms and the chain of
// "or" nodes leans left about 50000 levels deep. Each "!" closes its level before the next one
// opens, which keeps the text far below the nesting limit.
TEST(ParseFilter, LongChainsParseFlattenAndRelease) {
  const std::size_t n = 100000;
  std::string text = "a";
  for (std::size_t i = 1; i < n; ++i) text += i % 2 ? " and a" : " or !a";
  {
    // The inner block makes the tree die here, so a destructor that recursed down the chain would
    // show up in this test.
    const auto e = filter_query::parse_filter(text);
    ASSERT_TRUE(e);
  }  // released here
  const auto q = filter_query::parse(text);
  ASSERT_TRUE(q);
  // Every step adds exactly one a to the first, so none may be lost in flattening; the count is
  // compared, since show would recurse too deeply.
  EXPECT_EQ(q->terms.size(), n);
}

}  // namespace
