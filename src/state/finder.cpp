/*
 * Applies one message to the finder's state and returns the follow-up work, which is left to the
 * caller.
 */
#include "state/finder.hpp"

#include <utility>

namespace state {

FinderOutcome finder_update(FinderState& state, FinderMsg msg) {
  namespace fm = finder_msg;
  if (auto* m = std::get_if<fm::Select>(&msg)) {
    state.selected = m->index;
    return {};
  }
  if (auto* m = std::get_if<fm::Open>(&msg)) {
    state.open = false;
    return {FinderOutcome::Opened{m->index}};
  }
  if (std::holds_alternative<fm::Close>(msg)) {
    state.open = false;
    return {};
  }
  auto& q = std::get<fm::Query>(msg);
  state.selected = 0;
  // The selection is reset before this test, so resending the same text still moves it to the
  // first row.
  if (q.text == state.query) return {};
  state.query = q.text;
  return {FinderOutcome::Search{std::move(q.text)}};
}

}  // namespace state
