/*
 * Filters a list of entries by a typed query and builds the modal panel that shows them. The view
 * changes no state: its keys, clicks and text input carry messages, which the caller feeds to the
 * update method before building the view again. Two kinds of number are in play: the selection is
 * a position among the matches, while an opened entry is named by its index in the caller's full
 * list.
 */
#include "ui-components/palette.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "fuzzy/fuzzy.hpp"
#include "ui-components/widgets.hpp"

namespace ui::palette {

namespace key = element::key;
using element::KeyChord;

// Returns a value for Open alone: the item index the caller should run. Closing leaves the query
// and selection as they were.
std::optional<std::uint64_t> PaletteState::update(const PaletteMsg& msg) {
  switch (msg.kind) {
    case PaletteMsg::Query:
      query = msg.text;
      // A new query changes which entries match, so the old position would point at an unrelated
      // row.
      selected = 0;
      break;
    case PaletteMsg::Select: selected = msg.index; break;
    case PaletteMsg::Open:
      open = false;
      return msg.index;
    case PaletteMsg::Close: open = false; break;
  }
  return std::nullopt;
}

// The results are indices into `items`, not copies, so they hold only while that list keeps its
// order. An empty query keeps every entry.
std::vector<std::uint64_t> filter_items(const std::vector<PaletteItem>& items, std::string_view query) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < items.size(); ++i)
    if (query.empty() || fuzzy::matches_subsequence(query, items[i].label) ||
        fuzzy::matches_subsequence(query, items[i].detail))
      out.push_back(i);
  return out;
}

// The stored selection is not checked when set, so it is clamped on reading: selected 7 with 3
// matches gives 2.
std::uint64_t highlighted(const PaletteState& state, std::size_t n) {
  return n == 0 ? 0 : std::min<std::uint64_t>(state.selected, n - 1);
}

// Leaves 8 units of the area free within limits: an area of 40 gives 32, 100 gives 52, and 10
// still gives 20.
float panel_width(float area_width) { return std::fmax(20.0f, std::fmin(52.0f, area_width - 8)); }

PaletteElement palette_view(const PaletteState& state, FrameArena& arena, const runtime::Theme& theme,
                            const std::vector<PaletteItem>& items, float width, float height) {
  if (!state.open) return PaletteElement::empty(&arena).width(Length::fixed(0)).height(Length::fixed(0));
  const auto matches = filter_items(items, state.query);
  const std::uint64_t n = matches.size();
  const std::uint64_t hl = highlighted(state, n);

  // Up and Down carry the finished target position, worked out from the clamped highlight. The
  // tests for hl == 0 and n == 0 keep the unsigned subtractions from wrapping round.
  auto input = PaletteElement::text_input(arena, state.query, element::share([](std::string s) {
                                            return PaletteMsg::query(std::move(s));
                                          }))
                   .placeholder("search\u2026")
                   .id(std::string_view("palette-input"))
                   .width(Length::fill(1))
                   .height(Length::fixed(1.5f))
                   .autofocus()
                   .on_key(KeyChord::named(key::escape), PaletteMsg::close())
                   .on_key(KeyChord::named(key::up), PaletteMsg::select(hl == 0 ? 0 : hl - 1))
                   .on_key(KeyChord::named(key::down), PaletteMsg::select(n == 0 ? 0 : std::min(n - 1, hl + 1)));
  // Enter is bound only when there is a match, since `matches[hl]` would otherwise read past the
  // end of an empty list.
  if (n >= 1) input = std::move(input).on_key(KeyChord::named(key::enter), PaletteMsg::open(matches[hl]));

  std::optional<PaletteElement> results;
  if (n >= 1) {
    auto rows = PaletteElement::column(arena);
    for (std::uint64_t i = 0; i < n && i < max_rows; ++i) {
      // The row's id and click message use the item index, so both stay tied to the entry when
      // filtering moves it to another row.
      const auto k = matches[i];
      rows.append_child(element::labelled_text<PaletteMsg>(arena, theme, items[k].label, "", items[k].detail, i == hl)
                            .id(std::string_view("palette-item"), k)
                            .on_click(PaletteMsg::open(k)));
    }
    // Each row counts 1.5 units: 10 matches want 15, but a height of 20 limits the list to 10. The
    // limit itself never drops below 3.
    const float h = std::fmin(static_cast<float>(std::min<std::uint64_t>(n, max_rows)) * 1.5f,
                              std::fmax(height - 10, 3.0f));
    auto scroll = PaletteElement::scroll(arena, std::move(rows))
                      .id(std::string_view("palette-rows"))
                      .height(Length::fixed(h))
                      .scroll_to(element::ScrollRequest{2, 0, static_cast<float>(hl) * 1.5f, 1, 1.5f});
    std::get<element::ScrollData<PaletteMsg>>(scroll.payload).hide_scrollbar = true;
    results = std::move(scroll);
  } else {
    auto none = PaletteElement::text(arena, "no matches").height(Length::fixed(1));
    none.text_color = theme.muted_text;
    results = std::move(none);
  }

  auto hint = PaletteElement::text(arena, "\u2191\u2193 move \u00b7 enter open \u00b7 esc close");
  hint.underline = true;
  // With 12 entries this reads "12" before typing and, say, "3 of 12" afterwards.
  auto count = PaletteElement::text(
      arena, state.query.empty() ? fmt::format("{}", items.size()) : fmt::format("{} of {}", n, items.size()));
  count.underline = true;
  auto footer = PaletteElement::row(arena)
                    .height(Length::fixed(1))
                    .child(std::move(hint))
                    .child(PaletteElement::empty(&arena).width(Length::fill(1)))
                    .child(std::move(count));

  auto panel = PaletteElement::column(arena)
                   .width(Length::fixed(panel_width(width)))
                   .on_click_outside(PaletteMsg::close())
                   .child(std::move(input))
                   .child(std::move(results))
                   .child(std::move(footer));
  panel.padding = {1, 1, 1, 1};
  panel.gap = 1;
  panel.background = theme.panel;
  panel.border_color = theme.panel_border;
  panel.radius = theme.control_radius;
  // A copy is faded, so the theme's own shadow colour stays unchanged.
  auto shadow = theme.shadow;
  shadow.a *= 0.45f;
  panel.shadow = element::BoxShadow{shadow, 0.5f, 1.5f, 0.0f};
  return modal::build<PaletteMsg>(arena, theme, "palette-modal", 2.0f, std::move(panel));
}

}  // namespace ui::palette
