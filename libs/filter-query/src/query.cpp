/*
 * Trims a query, parses it into a tree and reduces the tree to flat lists of conditions and terms.
 * The tree lives only inside parse; flatten copies the strings it needs before the tree is
 * released. value_of then searches the conditions, whose field names flatten has lower-cased.
 */
#include "filter-query/query.hpp"

#include "base/utf8.hpp"
#include "filter-query/parse.hpp"
#include "fuzzy/text.hpp"

namespace filter_query {

namespace {

std::string_view trim_white(std::string_view s) {
  using fuzzy::text::decode;
  using base::utf8::is_white_space;
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = decode(s, begin);
    if (!is_white_space(d.cp)) break;
    begin += d.len;
  }
  // Scan forward so multi-byte white space at the end is recognised whole.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < s.size()) {
    const auto d = decode(s, pos);
    pos += d.len;
    if (!is_white_space(d.cp)) end = pos;
  }
  return s.substr(begin, end - begin);
}

// Depth first, left before right, without recursion: long chains of and/or
// would otherwise run as deep as they are long.
void flatten(const FilterExpr& root, FilterQuery& out) {
  // Borrowed pointers into the tree, which must outlive the call.
  std::vector<const FilterExpr*> stack{&root};
  while (!stack.empty()) {
    const FilterExpr* e = stack.back();
    stack.pop_back();
    if (const auto* c = std::get_if<FilterExpr::Compare>(&e->node)) {
      out.conditions.push_back(
          {fuzzy::text::to_lower(c->field), std::string(canonical_text(c->op)), value_text(c->value)});
    } else if (const auto* t = std::get_if<FilterExpr::Text>(&e->node)) {
      out.terms.push_back(t->text);
    } else if (const auto* a = std::get_if<FilterExpr::And>(&e->node)) {
      // Right goes on first so that left is popped first, keeping the order in which the query was
      // typed.
      stack.push_back(a->right.get());
      stack.push_back(a->left.get());
    } else if (const auto* o = std::get_if<FilterExpr::Or>(&e->node)) {
      stack.push_back(o->right.get());
      stack.push_back(o->left.get());
    } else if (const auto* n = std::get_if<FilterExpr::Not>(&e->node)) {
      // The negation itself is dropped: "not watched" yields the term watched.
      stack.push_back(n->child.get());
    }
    // Incomplete comparisons contribute nothing.
  }
}

}  // namespace

std::optional<std::string> FilterQuery::value_of(std::string_view field) const {
  // Searches from the back, so the last condition wins. The argument is not folded, and a name
  // with capitals such as "Status" finds nothing.
  for (auto it = conditions.rbegin(); it != conditions.rend(); ++it) {
    if (it->field == field) return it->value;
  }
  return std::nullopt;
}

base::Result<FilterQuery> parse(std::string_view text) {
  const std::string_view trimmed = trim_white(text);
  FilterQuery out;
  // Blank text must return here, since parse_query would report a missing expression.
  if (trimmed.empty()) return out;
  // Positions in errors count from the trimmed text: "   (a  " fails at 2, not 5.
  Parser p{trimmed, 0, 0};
  auto r = parse_query(p);
  if (!r) return base::fail(base::Error(r.error().display_text()));
  flatten(r->expr, out);
  return out;
}

}  // namespace filter_query
