#pragma once
// The data table's filter: a query of plain words or field:value
// comparisons becomes a row filter over the table's columns. The query's
// and/or/not structure is not evaluated: every comparison and every term
// must hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter-query/query.hpp"

namespace ui::table {

struct TableColumn;
using TableRow = std::vector<std::string>;

namespace filter {

struct FilterCondition {
  std::string op;            // ":", "=", "!=", ">", "<", ">=", "<=", "like", "not like", "in", "not in"
  std::uint64_t column = 0;
  std::string value;         // lower case
};

struct RowFilter {
  std::vector<FilterCondition> conditions;
  std::vector<std::string> terms;  // lower case
};

// Binds each comparison to the first column whose title equals its field
// (ASCII letters without regard to case); unknown fields are dropped.
std::vector<FilterCondition> compile(const std::vector<filter_query::FilterCondition>& comparisons,
                                     const std::vector<TableColumn>& columns);
bool matches_row(const RowFilter& filter, const TableRow& cells);
// Some cell, lower-cased, contains the text.
bool matches_text(std::string_view lower_text, const TableRow& cells);

// A cell or value as a 64-bit float: decimal with an optional sign, or inf,
// infinity, nan in any case; nothing trimmed.
std::optional<double> parse_number(std::string_view text);

}  // namespace filter

// Binds each parsed comparison to the first column whose name equals its field
// (ASCII letters without regard to case), with the value in lower case; a
// comparison naming no column is dropped. Order is kept.
std::vector<filter::FilterCondition> bind_filter_terms(std::vector<filter_query::FilterCondition> terms,
                                                       const std::vector<std::string>& column_names);
// Every string in its Unicode lower-case form, order kept.
std::vector<std::string> lowercase_all(std::vector<std::string> texts);

// Indices of the rows that pass the query, ascending.
std::vector<std::uint64_t> filter_rows(std::string_view query, const std::vector<TableColumn>& columns,
                                       const std::vector<TableRow>& rows);

}  // namespace ui::table
