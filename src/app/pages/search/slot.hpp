#pragma once
// The search page's part of the App: its member and what the App's routes
// and its frame hooks call (app/parts.hpp).
#include <optional>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/search/page.hpp"

namespace app {

struct SearchSlot {
  SearchPage search_page;

  static constexpr Page tab = page::search;
  static constexpr Hooks hooks = hook::tab | hook::tick | hook::wake_at | hook::view;
  void update(SearchMsg msg, const PageContext& ctx);
  void handle(AppEvent::LibrarySearch& e, const PageContext& ctx);
  // The query's debounce, fired by the frame hook at the time `wake_at` declares.
  static constexpr TickAt tick_at = TickAt::after_events;
  bool tick(base::Instant t, const PageContext& ctx);
  [[nodiscard]] std::optional<base::Instant> wake_at() const { return search_page.wake_at(); }
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;

private:
  // The hit at `index` opens on the page of its kind, or waits for that page's list.
  void open_search_hit(Index index, const PageContext& ctx);
};

}  // namespace app
