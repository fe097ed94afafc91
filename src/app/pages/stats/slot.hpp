#pragma once
// The statistics page's part of the App: its member and what the App's routes
// call (app/parts.hpp).
#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/stats/page.hpp"

namespace app {

struct StatsSlot {
  StatsPage stats_page;

  static constexpr Page tab = page::stats;
  static constexpr Hooks hooks = hook::tab | hook::opened | hook::view;
  void update(StatsMsg msg, const PageContext& ctx);
  void opened(const PageContext& ctx);
  void handle(AppEvent::Stats& e, const PageContext& ctx);
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;
};

}  // namespace app
