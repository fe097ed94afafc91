// Built by the route tests, not linked: routing the UI message and the worker
// event must compile with a handler for every alternative and must not with
// one missing (ROUTE_CHECK_MISSING) or with a catch-all (ROUTE_CHECK_CATCH_ALL).
#include <concepts>
#include <variant>

#include "app/events.hpp"
#include "app/msg.hpp"
#include "base/overload.hpp"

namespace {

// A handler named for each alternative of V but Skip.
template <class V, class Skip>
struct EveryBut;
template <class... T, class Skip>
struct EveryBut<std::variant<T...>, Skip> {
  template <class E>
    requires((std::same_as<E, T> || ...) && !std::same_as<E, Skip>)
  void operator()(E&) const {}
};

#if defined(ROUTE_CHECK_MISSING)
using SkippedMsg = app::IdentifyMsg;
using SkippedEvent = app::AppEvent::Image;
#else
using SkippedMsg = void;
using SkippedEvent = void;
#endif

}  // namespace

void route_msg(app::Msg& msg) {
#if defined(ROUTE_CHECK_CATCH_ALL)
  base::route(msg.v, base::Overload{EveryBut<decltype(msg.v), app::IdentifyMsg>{}, [](auto&) {}});
#else
  base::route(msg.v, EveryBut<decltype(msg.v), SkippedMsg>{});
#endif
}

void route_event(app::AppEvent& event) {
#if defined(ROUTE_CHECK_CATCH_ALL)
  base::route(event.value, base::Overload{EveryBut<app::AppEvent::Variant, app::AppEvent::Image>{}, [](auto&) {}});
#else
  base::route(event.value, EveryBut<app::AppEvent::Variant, SkippedEvent>{});
#endif
}
