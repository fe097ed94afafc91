// The statistics page's messages, the query they send and the reply.
#include <algorithm>
#include <utility>

#include "app/pages/stats/slot.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "views/element.hpp"

namespace app {

// Turns the statistics page's messages into filter state and a fetch, then takes the reply back
// in. The slot passes messages and the session to the page, which moves focus, writes the period
// or type filter and asks the session to spawn a fetch with the query built from both. Opening the
// page fetches the same way. The reply returns through the slot's event handler, which drops
// expired outcomes before the page stores them.
std::optional<std::string> stats::period_query(std::uint8_t period) {
  switch (period) {
    case 1: return "days=7";
    case 2: return "days=30";
    case 3: return "days=90";
    case 4: return std::nullopt;
    default: return "days=14";
  }
}

std::optional<std::string> type_filter(std::uint8_t type) {
  switch (type) {
    case 1: return "type=movie";
    case 2: return "type=episode";
    case 3: return "type=track";
    default: return std::nullopt;
  }
}

std::string stats_query(std::uint8_t period, std::uint8_t type) {
  std::string q;
  // Joins only the filters that exist, so no stray '&' appears: period 2 with type 1 gives
  // "days=30&type=movie", while period 4 with type 0 gives an empty query.
  if (auto p = stats::period_query(period)) q = *p;
  if (auto t = type_filter(type)) {
    if (!q.empty()) q += '&';
    q += *t;
  }
  return q;
}

void StatsPage::fetch_stats(const Session* session) {
  // Only the first request turns to loading; a later one leaves the present result or error in
  // place until the reply lands.
  if (stats.not_requested()) stats.set_loading();
  if (session) session->spawn_stats_fetch(stats_query(stats_period, stats_type));
}

void StatsPage::update(StatsMsg msg, const Session* session) {
  // Focus index → (is the type filter, value written).
  static constexpr std::pair<bool, std::uint8_t> choices[9] = {{false, 1}, {false, 0}, {false, 2}, {false, 3}, {false, 4},
                                                               {true, 0},  {true, 1},  {true, 2},  {true, 3}};
  auto apply = [&](Index focus) {
    const auto [is_type, value] = choices[std::min<Index>(focus, 8)];
    (is_type ? stats_type : stats_period) = value;
  };
  base::route(msg.v, base::Overload{
                         [&](stats_msg::Refresh&) { fetch_stats(session); },
                         [&](stats_msg::MoveFocus& m) {
                           // Signed arithmetic makes the focus wrap both ways: from 0 a delta of
                           // -1 gives -1 % 9 = -1, then 8. Moving alone changes no filter.
                           const std::int64_t r = (static_cast<std::int64_t>(stats_focus) + m.delta) % 9;
                           stats_focus = static_cast<Index>(r < 0 ? r + 9 : r);
                         },
                         [&](stats_msg::Activate&) {
                           apply(stats_focus);
                           fetch_stats(session);
                         },
                         [&](stats_msg::Select& m) {
                           if (m.index > 8) return;
                           stats_focus = m.index;
                           apply(m.index);
                           fetch_stats(session);
                         },
                     });
}

void StatsSlot::update(StatsMsg msg, const PageContext& ctx) { stats_page.update(std::move(msg), ctx.session()); }

void StatsSlot::opened(const PageContext& ctx) { stats_page.fetch_stats(ctx.session()); }

void StatsSlot::handle(AppEvent::Stats& e, const PageContext& ctx) {
  if (!ctx.expired(e.outcome)) stats_page.loaded(std::move(e.outcome));
}

ui::Element<Msg> StatsSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                 const ViewFacts& facts) const {
  return views::stats_page(arena, stats_page, theme, facts.width);
}

}  // namespace app
