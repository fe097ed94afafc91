#pragma once
// The finder: a search modal over results from several sources, drawn from
// its state (state/finder.hpp, which holds its messages and update rule too)
// for whoever embeds it (it joins a tree through `map_msg`). Also the paging
// arithmetic of the carousel rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/finder.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace views {

using state::FinderMsg;
using state::FinderSection;
using state::FinderState;

using FinderElement = ui::Element<FinderMsg>;

// None while closed. `now` (seconds) drives the busy bar.
std::optional<FinderElement> finder_modal_view(const FinderState& state, ui::FrameArena& arena,
                                               const ui::runtime::Theme& theme,
                                               const std::vector<FinderSection>& sections, bool loading, float width,
                                               float height, float now);

struct CarouselPage {
  std::size_t per_page = 1, pages = 1, page = 0, index = 0;
  bool compact = false;
  std::size_t in_page = 0;
};
// Items per page of a row `row_width` wide, the page count, the page of the
// (clamped) index and its place on the page; `compact` is or'ed with a row
// narrower than `threshold`.
CarouselPage carousel_page_count(std::size_t count, float row_width, float item_width, float gap, std::size_t index,
                                 float threshold, bool compact);

}  // namespace views
