#pragma once
// The flat reading of a filter query that a table filter uses: every
// comparison and every free-text term, left to right, with the and/or/not
// structure dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace filter_query {

struct FilterCondition {
  std::string field;  // lower-cased
  std::string op;     // canonical operator text
  std::string value;  // the value's text form

  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

struct FilterQuery {
  std::vector<FilterCondition> conditions;
  std::vector<std::string> terms;

  // Value of the last condition on this field (compared byte for byte).
  [[nodiscard]] std::optional<std::string> value_of(std::string_view field) const;
};

// Trims the text and parses it; blank text gives an empty query. A parse
// error comes back as its display text.
base::Result<FilterQuery> parse(std::string_view text);

}  // namespace filter_query
