#include "ui-components/table/filter.hpp"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/utf8.hpp"
#include "fuzzy/text.hpp"
#include "ui-components/table/table.hpp"

namespace ui::table {

namespace filter {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool iequals_word(std::string_view s, std::string_view word) { return ascii_iequal(s, word); }

// Byte-wise three-way comparison, a prefix counting as smaller.
int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (iequals_word(s, "inf") || iequals_word(s, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (iequals_word(s, "nan")) return negative ? -std::nan("") : std::nan("");
  // digits [. digits] [e [sign] digits], at least one mantissa digit
  std::size_t i = 0, mantissa = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  }
  if (mantissa == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::vector<FilterCondition> compile(const std::vector<filter_query::FilterCondition>& comparisons,
                                     const std::vector<TableColumn>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c.title);
  return bind_filter_terms(comparisons, names);
}

bool matches_text(std::string_view lower_text, const TableRow& cells) {
  for (const auto& cell : cells)
    if (fuzzy::text::to_lower(cell).find(lower_text) != std::string::npos) return true;
  return false;
}

bool matches_row(const RowFilter& f, const TableRow& cells) {
  for (const auto& c : f.conditions) {
    const std::string cell = c.column < cells.size() ? fuzzy::text::to_lower(cells[c.column]) : std::string();
    bool holds = false;
    if (c.op == "=") {
      holds = cell == c.value;
    } else if (c.op == "!=") {
      holds = cell != c.value;
    } else if (c.op == "<" || c.op == ">" || c.op == "<=" || c.op == ">=") {
      int cmp = 0;
      const auto a = parse_number(cell);
      const auto b = parse_number(c.value);
      if (a && b) {
        // A NaN compares false under every operator.
        if (std::isnan(*a) || std::isnan(*b)) return false;
        cmp = *a < *b ? -1 : (*a > *b ? 1 : 0);
      } else {
        cmp = compare_bytes(cell, c.value);
      }
      holds = c.op == "<" ? cmp < 0 : c.op == ">" ? cmp > 0 : c.op == "<=" ? cmp <= 0 : cmp >= 0;
    } else {
      holds = cell.find(c.value) != std::string::npos;
    }
    if (!holds) return false;
  }
  for (const auto& t : f.terms)
    if (!matches_text(t, cells)) return false;
  return true;
}

}  // namespace filter

std::vector<filter::FilterCondition> bind_filter_terms(std::vector<filter_query::FilterCondition> terms,
                                                       const std::vector<std::string>& column_names) {
  std::vector<filter::FilterCondition> out;
  for (auto& t : terms) {
    for (std::size_t i = 0; i < column_names.size(); ++i) {
      if (filter::ascii_iequal(column_names[i], t.field)) {
        out.push_back(filter::FilterCondition{std::move(t.op), i, fuzzy::text::to_lower(t.value)});
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> lowercase_all(std::vector<std::string> texts) {
  for (auto& t : texts) t = fuzzy::text::to_lower(t);
  return texts;
}


std::vector<std::uint64_t> filter_rows(std::string_view query, const std::vector<TableColumn>& columns,
                                       const std::vector<TableRow>& rows) {
  // Trim Unicode white space.
  std::size_t start = 0, end = query.size();
  while (start < end) {
    const auto d = fuzzy::text::decode(query, start);
    if (!base::utf8::is_white_space(d.cp)) break;
    start += d.len;
  }
  while (end > start) {
    const std::size_t p = base::utf8::char_start(query, end - 1, start);
    const auto d = fuzzy::text::decode(query, p);
    if (!base::utf8::is_white_space(d.cp)) break;
    end = p;
  }
  const std::string_view q = query.substr(start, end - start);
  std::vector<std::uint64_t> out;
  if (q.empty()) {
    out.resize(rows.size());
    std::iota(out.begin(), out.end(), std::uint64_t{0});
    return out;
  }
  auto parsed = filter_query::parse(q);
  if (!parsed) {
    const std::string lower = fuzzy::text::to_lower(q);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (filter::matches_text(lower, rows[i])) out.push_back(i);
    return out;
  }
  filter::RowFilter f;
  f.conditions = filter::compile(parsed->conditions, columns);
  f.terms = lowercase_all(std::move(parsed->terms));
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (filter::matches_row(f, rows[i])) out.push_back(i);
  return out;
}

}  // namespace ui::table
