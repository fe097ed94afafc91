#pragma once
// The data table: rows of text cells under column headers, with a filter bar
// (plain words or field:value comparisons), completions for the filter,
// sorting by a clicked header, a keyboard selection and only the visible
// window of rows built. The caller owns `TableState`, applies the table's
// `TableMsg`s with `TableState::update` and opens the rows it returns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui-components/table/filter.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::table {

using element::ScrollViewport;

struct TableColumn {
  std::string title;  // also the field name of the filter
  Length width;
};

struct TableSpec {
  std::vector<TableColumn> columns;
  std::string key;  // starts every element identifier of the table
  bool suggest_values = true;
  bool open_on_click = false;
};

struct TableMsg {
  enum Kind : std::uint8_t { Query = 0, Sort, Select, Open, Viewport, FocusQuery };
  Kind kind = FocusQuery;
  std::string text;         // Query
  std::uint64_t index = 0;  // Sort: column; Select: visible position; Open: row index
  ScrollViewport viewport;  // Viewport

  static TableMsg query(std::string t) { return {Query, std::move(t), 0, {}}; }
  static TableMsg sort(std::uint64_t column) { return {Sort, {}, column, {}}; }
  static TableMsg select(std::uint64_t position) { return {Select, {}, position, {}}; }
  static TableMsg open(std::uint64_t row) { return {Open, {}, row, {}}; }
  static TableMsg scrolled(const ScrollViewport& v) { return {Viewport, {}, 0, v}; }
  static TableMsg focus_query() { return {FocusQuery, {}, 0, {}}; }
  friend bool operator==(const TableMsg& a, const TableMsg& b) {
    return a.kind == b.kind && a.text == b.text && a.index == b.index && a.viewport.offset_y == b.viewport.offset_y &&
           a.viewport.box_h == b.viewport.box_h;
  }
};

struct TableState {
  std::optional<std::uint64_t> selected;  // a visible position, not a row index
  std::string query;
  std::uint64_t sort_column = 0;
  std::optional<bool> sort_ascending;
  std::uint64_t focus_requests = 0;
  std::optional<ScrollViewport> viewport;
  bool reveal_selection = false;

  // Applies a message; the row index to open for `Open`.
  std::optional<std::uint64_t> update(const TableMsg& msg);
};

using TableElement = Element<TableMsg>;

inline constexpr std::string_view query_placeholder = "filter  \u00b7  field:value  \u00b7  press / to focus";

// The rows the body shows, in display order: filtered, then stably sorted.
std::vector<std::uint64_t> visible_rows(const TableSpec& spec, const TableState& state,
                                        const std::vector<TableRow>& rows);
// Ordering of two rows by a column: numbers by IEEE total order, other
// texts by their lower-cased bytes; reversed for a descending sort.
int compare_rows(const std::vector<TableRow>& rows, std::uint64_t column, bool ascending, std::uint64_t a,
                 std::uint64_t b);

struct Completion {
  std::string shown;
  std::string completion;  // the whole query after taking it
  friend bool operator==(const Completion&, const Completion&) = default;
};
// Up to five completions of the query's last word: column names, or values
// of the named column.
std::vector<Completion> suggest_values(const TableSpec& spec, const std::string& query,
                                       const std::vector<TableRow>& rows);

// The selection position clamped to the visible list.
std::optional<std::uint64_t> selection_position(const TableState& state, std::size_t visible);

struct BodyWindow {
  std::uint64_t first = 0, end = 0;  // built positions [first, end)
  float top = 0, bottom = 0;         // spacer heights
};
BodyWindow body_window(const TableState& state, std::uint64_t visible);

TableElement header_cells(FrameArena& arena, const runtime::Theme& theme, const TableSpec& spec,
                          const TableState& state);
TableElement cells(FrameArena& arena, const runtime::Theme& theme, const TableSpec& spec, const TableRow& row,
                   bool selected, TableElement row_element);
TableElement row_element(FrameArena& arena, const runtime::Theme& theme, const TableSpec& spec,
                         const std::vector<TableRow>& rows, std::uint64_t position, std::uint64_t row,
                         std::optional<std::uint64_t> selection);

TableElement table_view(const TableState& state, FrameArena& arena, const runtime::Theme& theme,
                        const TableSpec& spec, const std::vector<TableRow>& rows);

// A stable merge sort of indices that stays in bounds and keeps every entry
// once for any comparison, consistent or not.
template <class Less>
void stable_sort_indices(std::vector<std::uint64_t>& v, Less less) {
  std::vector<std::uint64_t> buf(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) buf[k++] = v[i++];
      while (j < hi) buf[k++] = v[j++];
    }
    v.swap(buf);
  }
}

}  // namespace ui::table
