// Built by the request tests, not linked: a server call states what it asks
// (its kind and item, or that it answers none) and compiles; one made without
// its Answer does not (ROUTE_CHECK_ASK_WITHOUT_KIND), nor does an event whose
// request is named by hand (ROUTE_CHECK_ASK_BY_HAND).
#include <optional>

#include "app/session.hpp"

void call(const app::Session& s) {
  const auto body = [] { return std::optional<app::AppEvent>(app::AppEvent::Movies{base::fail("none")}); };
#if defined(ROUTE_CHECK_ASK_WITHOUT_KIND)
  s.queue_call("request", body).release();
  s.start_call("long", body).release();
#else
  const auto refused = [](base::Error why) { return app::AppEvent(app::AppEvent::Movies{std::unexpected(why)}); };
  s.queue_call("request", body, s.ask(app::Ask::movies, {}), refused).release();
  s.start_call("long", body, s.unasked()).release();
#endif
}

void stamp(app::AppEvent& event, const app::Request& request) {
#if defined(ROUTE_CHECK_ASK_BY_HAND)
  event.request_ = request;
#else
  event = app::Answer(nullptr, request, 0).stamp(std::move(event));
#endif
}
