/*
 * Builds the search dialog afresh from the state and the result sections, and separately works out
 * the paging of a card row. The sections are read twice: a first pass counts the rows so that the
 * selection can be clamped and the keys bound, a second lays them out while adding up their
 * heights. Both passes must count rows alike, since one running number across the sections serves
 * as selection, row id and the index sent on opening. Nothing here changes the state; keys, clicks
 * and typing only produce messages.
 */
#include "views/finder.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui-components/widgets.hpp"
#include "views/dialog_card.hpp"

namespace views {

namespace fm = state::finder_msg;
using E = FinderElement;
using ui::Length;

namespace {

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

E muted_line(ui::FrameArena& arena, const ui::runtime::Theme& theme, std::string_view text) {
  auto e = E::text(arena, text).height(Length::fixed(1));
  e.text_color = theme.muted_text;
  return e;
}

}  // namespace

std::optional<FinderElement> finder_modal_view(const FinderState& state, ui::FrameArena& arena,
                                               const ui::runtime::Theme& theme,
                                               const std::vector<FinderSection>& sections, bool loading, float width,
                                               float height, float now) {
  if (!state.open) return std::nullopt;
  std::size_t total = 0;
  bool pending = false;
  for (const auto& s : sections) {
    if (const auto* r = std::get_if<FinderSection::Results>(&s.v)) total += r->rows.size();
    if (std::holds_alternative<FinderSection::Pending>(s.v)) pending = true;
  }
  // Without rows this stays 0 rather than wrapping below zero, so the selection and the arrow keys
  // remain valid.
  const std::size_t last = total > 0 ? total - 1 : 0;
  // The stored selection may point past a result list that has since shrunk, so everything below
  // uses the clamped one.
  const std::size_t c = std::min(state.selected, last);
  const float u = std::clamp(width - 8, 20.0f, 72.0f);

  using namespace ui::element::key;
  auto input = E::text_input(arena, state.query,
                             ui::element::share([](std::string s) -> FinderMsg { return fm::Query{std::move(s)}; }))
                   .id(std::string_view("finder-input"))
                   .autofocus()
                   .placeholder("search everything\u2026")
                   .width(Length::fill(1))
                   .height(Length::fixed(1.5f))
                   .on_named_key(escape, 0, fm::Close{})
                   .on_named_key(up, 0, fm::Select{c > 0 ? c - 1 : 0})
                   .on_named_key(down, 0, fm::Select{std::min(c + 1, last)});
  // Enter is bound only when there is a row to open; with no results it sends no message from
  // here.
  if (total > 0) input = std::move(input).on_named_key(enter, 0, fm::Open{c});

  auto panel = E::column(arena).width(Length::fixed(u));
  dialog_card_frame(panel, theme, theme.surface);
  panel.append_child(std::move(input));

  if (loading) {
    auto holder = E::column(arena).height(Length::fixed(1));
    holder.main_align = ui::element::align_center;
    // The bar is two cells narrower than the panel because the dialog frame pads one cell on
    // either side.
    holder.append_child(ui::busy_bar<FinderMsg>(arena, theme, now, u - 2));
    panel.append_child(std::move(holder));
  }

  // Rows still present keep the list on show even when the query is blank.
  if (!blank(state.query) || total > 0) {
    auto list = E::column(arena);
    float list_height = 0, selected_top = 0;
    std::size_t j = 0;
    for (const auto& s : sections) {
      if (const auto* f = std::get_if<FinderSection::Failed>(&s.v)) {
        auto line = E::text(arena, fmt::format("\u2715 {}: failed: {}", f->source, f->error)).height(Length::fixed(1));
        line.text_color = theme.error;
        list.append_child(std::move(line));
        list_height += 1;
      } else if (const auto* r = std::get_if<FinderSection::Results>(&s.v); r && !r->rows.empty()) {
        auto name = E::text(arena, r->source).height(Length::fixed(1));
        name.bold = true;
        list.append_child(std::move(name));
        list_height += 1;
        for (const auto& row : r->rows) {
          // Notes the selected row's top before its own height is added. With sections of 2 and 3
          // rows and selection 3, that is 1 + 3 + 1 + 1.5 = 6.5.
          if (j == c) selected_top = list_height;
          list.append_child(
              ui::element::labelled_text<FinderMsg>(arena, theme, row.title, row.subtitle, row.note, j == c)
                  .id(std::string_view("finder-row"), j)
                  .on_click(fm::Open{j}));
          // Must equal the row height given to the scroll request below, or the scrolling drifts
          // from the selection.
          list_height += 1.5f;
          ++j;
        }
      }
    }
    if (list_height > 0) {
      panel.append_child(E::scroll(arena, std::move(list))
                             .id(std::string_view("finder-rows"))
                             .height(Length::fixed(std::min(list_height, std::max(height - 10, 3.0f))))
                             .scroll_to(ui::element::ScrollRequest{2, 0, selected_top, 1, 1.5f}));
    }
    // Waits until no source is pending, so an early empty answer is not shown as final.
    if (!loading && !pending && total == 0) panel.append_child(muted_line(arena, theme, "no matches"));
    auto footer = E::row(arena).height(Length::fixed(1));
    footer.append_child(muted_line(arena, theme, u >= 44 ? "\u2191\u2193 move \u00b7 enter open \u00b7 esc close" : "esc close"));
    footer.append_child(E::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
    footer.append_child(
        muted_line(arena, theme, loading && total == 0 ? std::string("searching\u2026") : fmt::format("{} results", total)));
    panel.append_child(std::move(footer));
  } else {
    panel.append_child(muted_line(arena, theme, "type to search"));
  }
  return ui::modal::build<FinderMsg>(arena, theme, "finder-modal", std::nullopt, std::move(panel));
}

// Takes as many whole items as fit, the last needing no gap after it. A row of 100 with items of
// 18 and gaps of 1.5 gives 101.5 / 19.5, so 5 per page; 12 items then make 3 pages, and index 7 is
// place 2 on page 1. An empty row counts as one item, giving one page and index 0.
CarouselPage carousel_page_count(std::size_t count, float row_width, float item_width, float gap, std::size_t index,
                                 float threshold, bool compact) {
  CarouselPage p;
  p.per_page = static_cast<std::size_t>(std::max(std::floor((row_width + gap) / (std::max(item_width, 1.0f) + gap)), 1.0f));
  const std::size_t n = std::max<std::size_t>(count, 1);
  p.pages = (n + p.per_page - 1) / p.per_page;
  p.index = std::min(n - 1, index);
  p.page = p.index / p.per_page;
  p.in_page = p.index % p.per_page;
  p.compact = compact || row_width < threshold;
  return p;
}

}  // namespace views
