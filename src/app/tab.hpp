#pragma once
// A page with a tab in the header, named by its tab: the page's family states
// the tab beside its messages (`static constexpr Tab tab` in
// app/pages/stats/msg.hpp) and names it (`page::stats`). The list of parts
// is the table of the tabs: the header's strip shows them in its order, and
// Ctrl+1 opens the first (app/parts.hpp: `page_tabs`).
#include <string_view>

namespace app {

// What the header shows of a page's tab.
struct Tab {
  std::string_view label;
  std::string_view icon;  // an SVG path's outline
  // Shown to, and opened for, an administrator of the server alone: anyone
  // else who asks for the page gets Home.
  bool administrators_only = false;
};

struct Page {
  const Tab* tab = nullptr;
  friend constexpr bool operator==(Page, Page) = default;
  // Tests print a page by its label.
  template <class Out>
  friend Out& operator<<(Out& out, Page page) {
    out << (page.tab ? page.tab->label : std::string_view("no page"));
    return out;
  }
};

}  // namespace app
