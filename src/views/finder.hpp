#pragma once
// The finder: a search modal over results from several sources, with its own
// state, messages and update rule, for whoever embeds it (it joins a tree
// through `map_msg`). Also the paging arithmetic of the carousel rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace views {

struct FinderState {
  std::string query;
  std::size_t selected = 0;  // counted over all sections
  bool open = false;
};

namespace finder_msg {
struct Query { std::string text; };
struct Select { std::size_t index = 0; };
struct Open { std::size_t index = 0; };
struct Close {};
}  // namespace finder_msg
using FinderMsg = std::variant<finder_msg::Query, finder_msg::Select, finder_msg::Open, finder_msg::Close>;

struct FinderRow {
  std::string title, subtitle, note;
};

// One source's answer: none yet, a failure, or its rows.
struct FinderSection {
  struct Pending {};
  struct Failed {
    std::string source, error;
  };
  struct Results {
    std::string source;
    std::vector<FinderRow> rows;
  };
  std::variant<Pending, Failed, Results> v;
};

// What the embedder does after an update: nothing, search for the text, or act on the row.
struct FinderOutcome {
  struct None {};
  struct Search {
    std::string query;
  };
  struct Opened {
    std::size_t index = 0;
  };
  std::variant<None, Search, Opened> v;
};

FinderOutcome finder_update(FinderState& state, FinderMsg msg);

using FinderElement = ui::Element<FinderMsg>;

// None while closed. `now` (seconds) drives the busy bar.
std::optional<FinderElement> finder_modal_view(const FinderState& state, ui::FrameArena& arena,
                                               const ui::runtime::Theme& theme,
                                               const std::vector<FinderSection>& sections, bool loading, float width,
                                               float height, float now);

struct FinderViewArgs {
  const ui::runtime::Theme& theme;
  const std::vector<FinderSection>& sections;
  float width = 0, height = 0;
  bool loading = false;
  float now = 0;
};
// The modal, or a zero-height spacer while closed.
FinderElement finder_view(const FinderState& state, ui::FrameArena& arena, const FinderViewArgs& args);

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
