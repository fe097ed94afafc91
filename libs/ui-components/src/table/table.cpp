#include "ui-components/table/table.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "fuzzy/text.hpp"
#include "ui-components/fonts.hpp"
#include "ui/element/id.hpp"

namespace ui::table {

namespace {

using element::align_center;
using element::KeyChord;
namespace key = element::key;

const std::string& cell_of(const TableRow& row, std::uint64_t column) {
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

// IEEE 754 totalOrder as an unsigned key.
std::uint64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

float row_height() { return density::is_touch() ? 1.5f : 1.0f; }

std::uint64_t floor_u64(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8e19f) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::floor(v));
}

}  // namespace

std::optional<std::uint64_t> TableState::update(const TableMsg& msg) {
  switch (msg.kind) {
    case TableMsg::Query:
      query = msg.text;
      selected.reset();
      break;
    case TableMsg::Sort:
      sort_ascending = !(msg.index == sort_column && sort_ascending == true);
      sort_column = msg.index;
      break;
    case TableMsg::Select:
      selected = msg.index;
      reveal_selection = true;
      break;
    case TableMsg::Open: return msg.index;
    case TableMsg::Viewport:
      viewport = msg.viewport;
      reveal_selection = false;
      break;
    case TableMsg::FocusQuery: ++focus_requests; break;
  }
  return std::nullopt;
}

int compare_rows(const std::vector<TableRow>& rows, std::uint64_t column, bool ascending, std::uint64_t a,
                 std::uint64_t b) {
  const std::string& x = a < rows.size() ? cell_of(rows[a], column) : cell_of({}, column);
  const std::string& y = b < rows.size() ? cell_of(rows[b], column) : cell_of({}, column);
  int c = 0;
  const auto nx = filter::parse_number(x);
  const auto ny = filter::parse_number(y);
  if (nx && ny) {
    const auto kx = total_order_key(*nx), ky = total_order_key(*ny);
    c = kx < ky ? -1 : (kx > ky ? 1 : 0);
  } else {
    const int r = fuzzy::text::to_lower(x).compare(fuzzy::text::to_lower(y));
    c = r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  return ascending ? c : -c;
}

std::vector<std::uint64_t> visible_rows(const TableSpec& spec, const TableState& state,
                                        const std::vector<TableRow>& rows) {
  auto list = filter_rows(state.query, spec.columns, rows);
  if (state.sort_ascending && list.size() >= 2) {
    const bool asc = *state.sort_ascending;
    const std::uint64_t col = state.sort_column;
    stable_sort_indices(list, [&](std::uint64_t a, std::uint64_t b) { return compare_rows(rows, col, asc, a, b) < 0; });
  }
  return list;
}

std::vector<Completion> suggest_values(const TableSpec& spec, const std::string& query,
                                       const std::vector<TableRow>& rows) {
  std::vector<Completion> out;
  if (!spec.suggest_values) return out;
  // The last word: after the last white-space character.
  std::size_t word_start = 0;
  for (std::size_t i = 0; i < query.size();) {
    const auto d = fuzzy::text::decode(query, i);
    i += d.len;
    if (base::utf8::is_white_space(d.cp)) word_start = i;
  }
  const std::string_view word = std::string_view(query).substr(word_start);
  if (word.empty()) return out;
  const std::string_view head = std::string_view(query).substr(0, word_start);
  const std::size_t op = word.find_first_of(":=");
  if (op == std::string_view::npos) {
    const std::string lw = fuzzy::text::to_lower(word);
    for (const auto& c : spec.columns) {
      const std::string lt = fuzzy::text::to_lower(c.title);
      if (lt.size() > lw.size() && lt.starts_with(lw)) {
        out.push_back({c.title + ":", std::string(head) + c.title + ":"});
        if (out.size() == 5) break;
      }
    }
    return out;
  }
  std::string_view field = word.substr(0, op);
  while (!field.empty() && field.back() == '!') field.remove_suffix(1);
  const std::string lfield = fuzzy::text::to_lower(field);
  const std::string prefix = fuzzy::text::to_lower(word.substr(op + 1));
  std::optional<std::size_t> column;
  for (std::size_t i = 0; i < spec.columns.size() && !column; ++i)
    if (fuzzy::text::to_lower(spec.columns[i].title) == lfield) column = i;
  if (!column) return out;
  std::vector<std::string> seen;
  const std::size_t scan = std::min<std::size_t>(rows.size(), 2000);
  for (std::size_t r = 0; r < scan && out.size() < 5; ++r) {
    if (*column >= rows[r].size() || rows[r][*column].empty()) continue;
    const std::string& cell = rows[r][*column];
    std::string lower = fuzzy::text::to_lower(cell);
    if (lower.size() <= prefix.size() || !lower.starts_with(prefix)) continue;
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(std::move(lower));
    out.push_back({cell, std::string(head) + std::string(word.substr(0, op + 1)) + cell});
  }
  return out;
}

std::optional<std::uint64_t> selection_position(const TableState& state, std::size_t visible) {
  if (!state.selected || visible == 0) return std::nullopt;
  return std::min<std::uint64_t>(*state.selected, visible - 1);
}

BodyWindow body_window(const TableState& state, std::uint64_t k) {
  BodyWindow w;
  if (state.viewport) {
    w.first = std::min(k, floor_u64(state.viewport->offset_y));
    const float vh = std::ceil(state.viewport->box_h);
    w.end = w.first + (vh > 0 ? static_cast<std::uint64_t>(vh) : 0) + 1;
  } else {
    w.first = 0;
    w.end = 64;
  }
  w.end = std::min(k, w.end);
  w.top = static_cast<float>(w.first);
  w.bottom = static_cast<float>(k - w.end);
  return w;
}

TableElement header_cells(FrameArena& arena, const runtime::Theme& theme, const TableSpec& spec,
                          const TableState& state) {
  auto header = TableElement::row(arena).height(Length::fixed(row_height()));
  header.gap = 1;
  for (std::uint64_t i = 0; i < spec.columns.size(); ++i) {
    std::string title = spec.columns[i].title;
    const bool arrow = i == state.sort_column && state.sort_ascending.has_value();
    if (arrow) title += *state.sort_ascending ? " \u25b2" : " \u25bc";
    auto cell = TableElement::text(arena, title)
                    .width(spec.columns[i].width)
                    .id(std::string_view(spec.key), std::string_view("sort"), i)
                    .on_click(TableMsg::sort(i));
    cell.bold = true;
    cell.text_color = arrow ? theme.accent : theme.muted_text;
    header.append_child(std::move(cell));
  }
  return header;
}

TableElement cells(FrameArena& arena, const runtime::Theme& theme, const TableSpec& spec, const TableRow& row,
                   bool selected, TableElement row_el) {
  for (std::uint64_t c = 0; c < spec.columns.size(); ++c) {
    auto t = TableElement::text(arena, cell_of(row, c)).width(spec.columns[c].width);
    if (selected) t.text_color = theme.accent;
    row_el.append_child(std::move(t));
  }
  return row_el;
}

TableElement row_element(FrameArena& arena, const runtime::Theme& theme, const TableSpec& spec,
                         const std::vector<TableRow>& rows, std::uint64_t position, std::uint64_t row,
                         std::optional<std::uint64_t> selection) {
  const bool selected = selection == position;
  auto el = TableElement::row(arena)
                .id(std::string_view(spec.key), std::string_view("row"), row)
                .height(Length::fixed(row_height()))
                .on_click(selected || spec.open_on_click ? TableMsg::open(row) : TableMsg::select(position));
  el.gap = 1;
  el.cross_align = align_center;
  if (selected) {
    el.background = theme.surface;
  } else if (position % 2 == 1) {
    auto c = theme.card;
    c.a *= 0.45f;
    el.background = c;
  }
  return cells(arena, theme, spec, rows[row], selected, std::move(el));
}

TableElement table_view(const TableState& state, FrameArena& arena, const runtime::Theme& theme,
                        const TableSpec& spec, const std::vector<TableRow>& rows) {
  const std::string_view key = spec.key;
  const auto visible = visible_rows(spec, state, rows);
  const std::uint64_t k = visible.size();
  const auto sel = selection_position(state, visible.size());
  const auto completions = suggest_values(spec, state.query, rows);

  // Filter bar.
  auto field = TableElement::text_input(arena, state.query, element::share([](std::string s) {
                                          return TableMsg::query(std::move(s));
                                        }))
                   .placeholder(query_placeholder)
                   .width(Length::fill(1))
                   .id(key, std::string_view("query"))
                   .focus_token(state.focus_requests);
  if (!completions.empty())
    field = std::move(field).on_key(KeyChord::named(key::tab), TableMsg::query(completions.front().completion));
  auto count = TableElement::text(arena, fmt::format("{} / {}", k, rows.size())).height(Length::fixed(1));
  count.text_color = theme.muted_text;
  auto bar = TableElement::row(arena).height(Length::fixed(3)).child(std::move(field)).child(std::move(count));
  bar.gap = 2;
  bar.cross_align = align_center;

  // Body.
  const BodyWindow w = body_window(state, k);
  auto content = TableElement::column(arena).child(
      TableElement::empty(&arena).width(Length::fixed(0)).height(Length::fixed(w.top)));
  for (std::uint64_t p = w.first; p < w.end; ++p)
    content.append_child(row_element(arena, theme, spec, rows, p, visible[p], sel));
  content.append_child(TableElement::empty(&arena).width(Length::fixed(0)).height(Length::fixed(w.bottom)));
  auto body = TableElement::scroll(arena, std::move(content))
                  .id(key, std::string_view("body"))
                  .height(Length::fill(1))
                  .on_viewport(element::share([](const ScrollViewport& v) -> std::optional<TableMsg> {
                    return TableMsg::scrolled(v);
                  }));
  if (state.reveal_selection && sel)
    body = std::move(body).scroll_to(element::ScrollRequest{2, 0, static_cast<float>(*sel), 1, 1});

  auto nav = TableElement::column(arena)
                 .id(key, std::string_view("nav"))
                 .height(Length::fill(1))
                 .on_key(KeyChord::named(key::up), TableMsg::select(sel ? (*sel == 0 ? 0 : *sel - 1) : 0))
                 .on_key(KeyChord::named(key::down),
                         TableMsg::select(sel ? std::min<std::uint64_t>(k - 1, *sel + 1) : 0));
  nav.focusable = true;
  if (sel) nav = std::move(nav).on_key(KeyChord::named(key::enter), TableMsg::open(visible[*sel]));
  nav.append_child(std::move(body));

  auto main = TableElement::column(arena)
                  .child(std::move(bar))
                  .child(header_cells(arena, theme, spec, state))
                  .child(std::move(nav));
  main.gap = 1;
  if (completions.empty()) return main;

  // Completion overlay under the filter bar.
  std::size_t longest = 0;
  for (const auto& c : completions) longest = std::max(longest, base::utf8::count(c.shown));
  auto list = TableElement::column(arena).width(Length::fixed(static_cast<float>(std::max<std::size_t>(16, longest) + 10)));
  list.padding = {0, 1, 0, 1};
  list.background = theme.surface;
  list.border_color = theme.outline;
  auto shadow = theme.shadow;
  shadow.a *= 0.45f;
  list.shadow = element::BoxShadow{shadow, 0.5f, 1.5f, 0.0f};
  list.radius = theme.control_radius;
  list.appear_duration = 0.12f;
  for (std::uint64_t i = 0; i < completions.size(); ++i) {
    auto shown = TableElement::text(arena, completions[i].shown).width(Length::fill(1));
    auto item = TableElement::row(arena)
                    .id(key, std::string_view("suggest"), i)
                    .height(Length::fixed(1))
                    .on_click(TableMsg::query(completions[i].completion));
    item.gap = 1;
    if (i == 0) {
      shown.text_color = theme.accent;
      item.append_child(std::move(shown));
      auto tab = TableElement::text(arena, "tab");
      tab.text_color = theme.muted_text;
      item.append_child(std::move(tab));
    } else {
      item.append_child(std::move(shown));
    }
    list.append_child(std::move(item));
  }
  auto overlay = TableElement::column(arena)
                     .child(TableElement::empty(&arena).height(Length::fixed(3)))
                     .child(TableElement::row(arena).child(std::move(list)).child(
                         TableElement::empty(&arena).width(Length::fill(1))));
  overlay.non_blocking = true;
  return TableElement::stack(arena).child(std::move(main)).child(std::move(overlay));
}

}  // namespace ui::table
