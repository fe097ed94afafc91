#pragma once
// The statistics page: what the server counts for the signed-in user over a
// chosen period and media kind. Its state, the query it sends, the handling
// of its messages and of the reply, and its view.
#include <cstdint>
#include <optional>
#include <string>

#include "api/records/stats.hpp"
#include "app/loadable.hpp"
#include "app/pages/stats/msg.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace app {

struct Msg;
struct Session;

namespace stats {
// The period part of the statistics query: 1 "days=7", 2 "days=30", 3 "days=90",
// 4 none, 0 and any other value "days=14".
std::optional<std::string> period_query(std::uint8_t period);
}  // namespace stats

// "type=movie", "type=episode" or "type=track" for 1, 2, 3; none for all kinds.
std::optional<std::string> type_filter(std::uint8_t type);

// The statistics query text: the parts that exist, period first, joined by "&".
std::string stats_query(std::uint8_t period, std::uint8_t type);

struct StatsPage {
  Loadable<api::ZuvStats> stats;
  Index stats_focus = 0;  // the tab the arrow keys stand on: periods 0-4, kinds 5-8
  std::uint8_t stats_type = 0;
  std::uint8_t stats_period = 0;  // 0 = the last 14 days

  // Asks for the chosen period and kind; the page shows "loading" only the
  // first time, an earlier record or error stays until the reply replaces it.
  void fetch_stats(const Session* session);
  void update(StatsMsg msg, const Session* session);
  void loaded(base::Result<api::ZuvStats> outcome) { stats.set(std::move(outcome)); }
};

}  // namespace app

namespace views {
ui::Element<app::Msg> stats_page(ui::FrameArena& arena, const app::StatsPage& page, const ui::runtime::Theme& theme,
                                 float width);
}  // namespace views
