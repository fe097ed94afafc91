#pragma once
// The home page's part of the App: its member and what the App's routes call
// (app/parts.hpp).
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/home/page.hpp"

namespace app {

struct HomeSlot {
  HomePage home_page;

  static constexpr Page tab = page::home;
  static constexpr Hooks hooks = hook::tab | hook::view | hook::lists_shown;
  void update(HomeMsg msg, const PageContext& ctx);
  // Its rows' lists: what the user is part way through, the movies and the shows.
  void lists_shown(std::vector<ShownList>& out) const {
    out.insert(out.end(), {{LibraryList::continue_watching}, {LibraryList::movies}, {LibraryList::shows}});
  }
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;

private:
  // A movie or show on its page; a continue-watching item in the player,
  // where it was left.
  void open_card(HomeCard card, const PageContext& ctx);
};

}  // namespace app
