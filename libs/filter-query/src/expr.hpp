#pragma once
// The tree of a filter query: comparisons and free-text terms joined by
// and, or and not.
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace filter_query {

// Codes 0 to 10, in this order.
enum class FilterOp : std::uint8_t { Colon, Eq, Ne, Gt, Lt, Ge, Le, Like, NotLike, In, NotIn };

// ":", "=", "!=", ">", "<", ">=", "<=", "like", "not like", "in", "not in".
std::string_view canonical_text(FilterOp op);

struct FilterValue {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Number {
    double value;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Bool {
    bool value;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  // Made only by IN and NOT IN; its elements are never lists.
  struct List {
    std::vector<FilterValue> items;
    friend bool operator==(const List&, const List&) = default;
  };
  using Node = std::variant<Text, Number, Bool, Null, List>;
  Node node;

  friend bool operator==(const FilterValue&, const FilterValue&) = default;
};

// The value's text form: numbers in the shortest decimal that reads back to
// the same value, never with an exponent; lists joined by ",".
std::string value_text(const FilterValue& v);

struct FilterExpr {
  struct Compare {
    std::string field;
    FilterOp op;
    FilterValue value;
  };
  struct Text {
    std::string text;
  };
  // A field and an operator whose value is still missing at the end.
  struct Incomplete {
    std::string field;
    FilterOp op;
  };
  struct And {
    std::unique_ptr<FilterExpr> left;
    std::unique_ptr<FilterExpr> right;
  };
  struct Or {
    std::unique_ptr<FilterExpr> left;
    std::unique_ptr<FilterExpr> right;
  };
  struct Not {
    std::unique_ptr<FilterExpr> child;
  };
  using Node = std::variant<Compare, Text, Incomplete, And, Or, Not>;
  Node node;

  // Implicit from any variant, so a level can return `FilterExpr::Text{...}`.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, FilterExpr> && std::constructible_from<Node, T>)
  FilterExpr(T&& n) : node(std::forward<T>(n)) {}  // NOLINT(google-explicit-constructor)
  FilterExpr(FilterExpr&&) noexcept = default;
  FilterExpr& operator=(FilterExpr&&) noexcept = default;
  // Long chains and deep nests are released without recursion.
  ~FilterExpr();
};

struct FilterParseError {
  std::string expected;
  std::string found;
  std::size_t position = 0;

  // "parse error at pos <position>: expected <expected>, found <found>"
  [[nodiscard]] std::string display_text() const;

  friend bool operator==(const FilterParseError&, const FilterParseError&) = default;
};

}  // namespace filter_query

template <>
struct fmt::formatter<filter_query::FilterParseError> : fmt::formatter<std::string_view> {
  auto format(const filter_query::FilterParseError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display_text(), ctx);
  }
};
