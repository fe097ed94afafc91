#pragma once
// Composite builders the pages share: a grid of equal-width cards and the
// two-line status block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/numeric.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::element {

// Rows of n = floor(W / max(w, 1)) cards (at least 1); every card fills an
// equal share, and the last row is padded with empty fillers.
template <class M, class Iter>
Element<M> column_from_rows(FrameArena& arena, float available, float card_width, float gap, Iter&& items) {
  float w = card_width < 1.0f ? 1.0f : card_width;
  if (card_width != card_width) w = 1.0f;
  std::uint64_t n = base::saturate_cast<std::uint64_t>(available / w);
  if (n == 0) n = 1;
  auto col = Element<M>::column(arena);
  col.gap = gap;
  auto it = std::begin(items);
  auto end = std::end(items);
  while (true) {
    std::optional<Element<M>> first;
    while (it != end && !first) {
      if constexpr (requires { (*it).has_value(); }) {
        if (*it) first = std::move(**it);
      } else {
        first = std::move(*it);
      }
      ++it;
    }
    if (!first) break;
    auto row = Element<M>::row(arena);
    row.gap = gap;
    std::uint64_t count = 0;
    auto add = [&](Element<M> e) {
      e.set_width(Length::fill(1.0f));
      row.append_child(std::move(e));
      ++count;
    };
    add(std::move(*first));
    while (count < n && it != end) {
      if constexpr (requires { (*it).has_value(); }) {
        if (*it) add(std::move(**it));
      } else {
        add(std::move(*it));
      }
      ++it;
    }
    while (count < n) {
      row.append_child(Element<M>::empty(&arena).width(Length::fill(1.0f)).height(Length::fixed(0)));
      ++count;
    }
    col.append_child(std::move(row));
  }
  return col;
}

// A centred column: the title in bold over the explanation in the muted colour.
template <class M>
Element<M> two_line_text(FrameArena& arena, const runtime::Theme& theme, std::string_view title,
                         std::string_view explanation) {
  auto col = Element<M>::column(arena);
  col.gap = 1.0f;
  col.main_align = align_center;
  col.cross_align = align_center;
  auto head = Element<M>::text(arena, title);
  head.bold = true;
  auto body = Element<M>::text(arena, explanation);
  body.text_color = theme.muted_text;
  col.append_child(std::move(head));
  col.append_child(std::move(body));
  return col;
}

template <class M>
Element<M> two_line_text_owned(FrameArena& arena, const runtime::Theme& theme, std::string_view title,
                               std::string explanation) {
  return two_line_text<M>(arena, theme, title, explanation);
}

}  // namespace ui::element
