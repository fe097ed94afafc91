/*
 * Turns operators, values and parse errors into text, and tears expression trees down without
 * recursion. value_text hands one output string to append_scalar, which appends to it by value
 * kind and calls itself for list elements. The destructor keeps its pending nodes on an explicit
 * stack filled by take_children, so a deep tree costs heap memory rather than call stack.
 */
#include "filter-query/expr.hpp"

#include <charconv>
#include <cmath>

namespace filter_query {

std::string_view canonical_text(FilterOp op) {
  switch (op) {
    case FilterOp::Colon: return ":";
    case FilterOp::Eq: return "=";
    case FilterOp::Ne: return "!=";
    case FilterOp::Gt: return ">";
    case FilterOp::Lt: return "<";
    case FilterOp::Ge: return ">=";
    case FilterOp::Le: return "<=";
    case FilterOp::Like: return "like";
    case FilterOp::NotLike: return "not like";
    case FilterOp::In: return "in";
    case FilterOp::NotIn: return "not in";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}

namespace {

// NaN and the infinities are named before to_chars can see them, and NaN loses its sign. Finite
// values keep theirs: -0 gives "-0", and 1999.50 gives "1999.5".
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation with no precision is the shortest round-trip form; the
  // widest double (about 1.8e308, or 5e-324 written out) fits in 400 bytes.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void append_scalar(std::string& out, const FilterValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, FilterValue::Text>) {
          out += x.text;
        } else if constexpr (std::is_same_v<T, FilterValue::Number>) {
          out += number_text(x.value);
        } else if constexpr (std::is_same_v<T, FilterValue::Bool>) {
          out += x.value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, FilterValue::Null>) {
          out += "null";
        } else {
          // An empty list appends nothing, so its text is empty.
          for (std::size_t i = 0; i < x.items.size(); ++i) {
            if (i) out += ',';
            append_scalar(out, x.items[i]);
          }
        }
      },
      v.node);
}

// Moves the children of e onto the stack so that e dies without recursing.
void take_children(FilterExpr& e, std::vector<std::unique_ptr<FilterExpr>>& stack) {
  auto push = [&](std::unique_ptr<FilterExpr>& c) {
    // Null children, such as those already moved out, are skipped, so the destructor can
    // dereference each stack entry.
    if (c) stack.push_back(std::move(c));
  };
  if (auto* a = std::get_if<FilterExpr::And>(&e.node)) {
    push(a->left), push(a->right);
  } else if (auto* o = std::get_if<FilterExpr::Or>(&e.node)) {
    push(o->left), push(o->right);
  } else if (auto* n = std::get_if<FilterExpr::Not>(&e.node)) {
    push(n->child);
  }
}

}  // namespace

std::string value_text(const FilterValue& v) {
  std::string out;
  append_scalar(out, v);
  return out;
}

FilterExpr::~FilterExpr() {
  std::vector<std::unique_ptr<FilterExpr>> stack;
  take_children(*this, stack);
  while (!stack.empty()) {
    // The node leaves the stack before its children are pushed, as a push may reallocate the
    // vector. When e dies at the end of this pass its child pointers are null, so its own
    // destructor finds nothing to descend into.
    std::unique_ptr<FilterExpr> e = std::move(stack.back());
    stack.pop_back();
    take_children(*e, stack);
  }
}

std::string FilterParseError::display_text() const {
  return fmt::format("parse error at pos {}: expected {}, found {}", position, expected, found);
}

}  // namespace filter_query
