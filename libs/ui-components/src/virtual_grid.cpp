/*
 * Lays out a long grid and builds elements only for the part near the scroll position. metrics
 * turns a width into columns, rows and a stride, and window walks rows and headers from top to
 * bottom to pick the entries inside a band around the viewport. build_virtual_grid runs window
 * first, then places the picked entries between two spacers and wraps them in a scroll element and
 * a focusable column. Selection and scroll position come in with the state, nothing is kept
 * between calls, and input leaves as VirtualGridMsg values.
 */
#include "ui-components/virtual_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "ui/element/id.hpp"

namespace ui::virtual_grid {

namespace key = element::key;
using element::KeyChord;

namespace {

// Converting a float outside the target range is undefined, so both ends are cut first. The
// negated test also sends NaN to 0, and values from about 2^64 upwards give the maximum.
std::uint64_t to_u64(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8446744e19f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

GridMetrics metrics(const VirtualGridSpec& spec, float w) {
  GridMetrics g;
  const float m = std::fmax(spec.min_cell_width, 1.0f);
  // n cells with n - 1 gaps fit when n * m + (n - 1) * gap <= w, which rearranges to this
  // quotient. With gap 1 and minimum 10, a width of 80 gives 81 / 11, so 7 columns.
  g.columns = to_u64(std::floor((spec.gap + w) / (spec.gap + m)));
  if (g.columns == 0) g.columns = 1;
  // Rounds up by testing the remainder, since adding columns - 1 to count first could overflow.
  g.rows = spec.count / g.columns + (spec.count % g.columns != 0 ? 1 : 0);
  const auto c = static_cast<float>(g.columns);
  // The cells share what the gaps leave: (80 - 6) / 7 is about 10.57, so the row fills the width.
  g.cell_width = std::fmax((w - (c - 1) * spec.gap) / c, 1.0f);
  g.cell_height = g.cell_width / std::fmax(spec.aspect, 0.1f);
  g.stride = spec.gap + g.cell_height;
  return g;
}

GridWindow window(const VirtualGridSpec& spec, const std::optional<ScrollViewport>& scroll) {
  GridWindow out;
  out.m = metrics(spec, std::fmax(scroll ? scroll->box_w : spec.width, 1.0f));
  const float e = out.m.stride;
  const float h = spec.gap + spec.header_height;
  // Until a report arrives, four rows stand in for the viewport height, so the first build reaches
  // 8 strides down.
  const float vh = scroll ? scroll->box_h : 4 * e;
  const float sy = scroll ? scroll->offset_y : 0;
  if (out.m.rows == 0) return out;
  const float total = static_cast<float>(spec.sections.size()) * h + static_cast<float>(out.m.rows) * e;
  // The band adds one viewport height above and below the visible part: offset 100 and height 20
  // give 80 to 140.
  const float top = std::fmax(sy - vh, 0.0f);
  const float bottom = std::fmin(sy + 2 * vh, total);
  float y = 0;
  std::optional<float> first_y;
  float last_end = 0;
  for (std::uint64_t j = 0; j < out.m.rows; ++j) {
    const std::uint64_t s = j * out.m.columns;
    for (std::uint64_t k = 0; k < spec.sections.size(); ++k) {
      if (spec.sections[k].start != s) continue;
      if (y <= bottom && y + h >= top) {
        if (!first_y) first_y = y;
        out.entries.push_back(GridEntry{true, k, 0, 0, 0});
        last_end = y + h;
      }
      y += h;
    }
    // Both comparisons include equality, so a row that only touches the band is kept. As y only
    // moves down, the kept entries are contiguous and one spacer on each side is enough.
    if (y <= bottom && y + e >= top) {
      if (!first_y) first_y = y;
      out.entries.push_back(GridEntry{false, 0, j, s, std::min(s + out.m.columns, spec.count)});
      last_end = y + e;
    }
    y += e;
  }
  out.content_height = std::fmax(y, 0.0f);
  if (out.entries.empty()) {
    out.top_space = 0;
    out.bottom_space = out.content_height;
  } else {
    out.top_space = *first_y;
    // The top spacer, the entries and this rest add up to content_height, so the scroll range
    // stays the same as rows enter and leave the tree.
    out.bottom_space = std::fmax(out.content_height - last_end, 0.0f);
  }
  return out;
}

CellRect cell_rect(std::uint64_t index, const GridMetrics& m, const std::vector<Section>& sections, float header_height,
                   float gap) {
  const std::uint64_t cols = std::max<std::uint64_t>(m.columns, 1);
  const std::uint64_t r = index / cols, c = index % cols;
  std::uint64_t a = 0;
  // Each comparison adds 0 or 1, so a counts the sections starting in row r or above. With 7
  // columns and sections at 0 and 14, item 15 is in row 2, column 1, and has two headers above it.
  for (const auto& s : sections) a += s.start / cols <= r;
  const float h = gap + header_height;
  return {static_cast<float>(c) * (gap + m.cell_width), static_cast<float>(a) * h + static_cast<float>(r) * m.stride,
          m.cell_width, m.cell_height};
}

GridElement build_virtual_grid(const VirtualGridState& state, FrameArena& arena, const runtime::Theme& theme,
                               const VirtualGridSpec& spec) {
  const std::string_view k = spec.key;
  const GridWindow w = window(spec, state.scroll);
  const float h = spec.gap + spec.header_height;
  // The limit keeps the count representable as a signed step, and so its negation for the up key.
  const auto cols = static_cast<std::int64_t>(std::min<std::uint64_t>(w.m.columns, INT64_MAX));

  auto content = GridElement::column(arena).child(
      GridElement::empty(&arena).width(Length::fixed(0)).height(Length::fixed(w.top_space)));
  for (const auto& e : w.entries) {
    if (e.header) {
      auto t = GridElement::text(arena, spec.sections[e.section].title)
                   .id(k, std::string_view("section"), e.section)
                   .cache_key(element::key_id(k, e.section, std::numeric_limits<std::uint64_t>::max()))
                   .height(Length::fixed(h));
      t.bold = true;
      t.text_color = theme.accent;
      content.append_child(std::move(t));
      continue;
    }
    auto row = GridElement::row(arena).id(k, std::string_view("row"), e.row).height(Length::fixed(w.m.stride));
    // The key names a row by its index and the column count only, and the
    // runtime replays a keyed subtree as it was drawn: the row holding the
    // selection is built afresh so that its highlight follows the selection.
    const bool holds_selection = state.selected && *state.selected >= e.first && *state.selected < e.end;
    if (!holds_selection) row.set_cache_key(element::key_id(k, e.row, w.m.columns));
    row.gap = spec.gap;
    for (std::uint64_t i = e.first; i < e.end; ++i) {
      // An empty optional compares unequal to every index, so no cell is marked without a
      // selection.
      const bool sel = state.selected == i;
      auto cell = GridElement::column(arena)
                      .id(k, std::string_view("cell"), i)
                      .width(Length::fixed(w.m.cell_width))
                      .height(Length::fixed(w.m.cell_height))
                      .child(GridElement::text(arena, sel ? fmt::format("item {}", i) : fmt::format("{}", i)));
      cell.main_align = element::align_center;
      cell.cross_align = element::align_center;
      cell.radius = theme.control_radius;
      cell.background = sel ? theme.surface : theme.card;
      row.append_child(std::move(cell));
    }
    content.append_child(std::move(row));
  }
  content.append_child(GridElement::empty(&arena).width(Length::fixed(0)).height(Length::fixed(w.bottom_space)));

  auto scroll = GridElement::scroll(arena, std::move(content))
                    .id(k, std::string_view("scroll"))
                    .height(Length::fill(1))
                    .on_viewport(element::share([](const ScrollViewport& m) -> std::optional<VirtualGridMsg> {
                      return VirtualGridMsg::scrolled(m);
                    }));
  // An index at or past count has no cell to scroll to, which can happen when the list has shrunk
  // under a kept selection.
  if (state.reveal && state.selected && *state.selected < spec.count) {
    const auto r = cell_rect(*state.selected, w.m, spec.sections, spec.header_height, spec.gap);
    scroll = std::move(scroll).scroll_to(element::ScrollRequest{2, r.x, r.y, r.w, r.h});
  }

  auto root = GridElement::column(arena)
                  .id(k, std::string_view("nav"))
                  .on_key(KeyChord::named(key::left), VirtualGridMsg::move(-1))
                  .on_key(KeyChord::named(key::right), VirtualGridMsg::move(1))
                  .on_key(KeyChord::named(key::up), VirtualGridMsg::move(-cols))
                  .on_key(KeyChord::named(key::down), VirtualGridMsg::move(cols));
  root.focusable = true;
  // Enter is bound only while the selection names an existing item, and the message carries the
  // index as it was at this build.
  if (state.selected && *state.selected < spec.count)
    root = std::move(root).on_key(KeyChord::named(key::enter), VirtualGridMsg::activate(*state.selected));
  return std::move(root).child(std::move(scroll));
}

}  // namespace ui::virtual_grid
