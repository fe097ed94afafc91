// Built by the request tests, not linked: a server call states what it asks
// (its kind and item, or that it answers none) and compiles; one made without
// its Answer does not (ROUTE_CHECK_ASK_WITHOUT_KIND), nor does an event whose
// request is named by hand (ROUTE_CHECK_ASK_BY_HAND). Nor does any other way
// past the ledger: an event posted straight into the job owner
// (ROUTE_CHECK_POST_RAW), a job whose refusal is posted without an Answer
// (ROUTE_CHECK_QUEUE_RAW), an Answer around a request made by hand
// (ROUTE_CHECK_ANSWER_BY_HAND), a kind kept per item superseded without its
// item (ROUTE_CHECK_SUPERSEDE_WITHOUT_ITEM), a whole session assigned in
// (ROUTE_CHECK_SIGNED_IN_ASSIGNED), or the records of a changed title
// superseded before the pages took the change
// (ROUTE_CHECK_RECORDS_BEFORE_PAGES).
#include <optional>
#include <string>

#include "app/app.hpp"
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

void post(app::Jobs& jobs) {
  const auto movies = [] { return app::AppEvent(app::AppEvent::Movies{base::fail("none")}); };
#if defined(ROUTE_CHECK_POST_RAW)
  jobs.post(movies());
#elif defined(ROUTE_CHECK_QUEUE_RAW)
  jobs.queue_or_fail("raw", [](const base::CancelToken&) {}, [&](std::string) { return movies(); }).release();
#elif defined(ROUTE_CHECK_ANSWER_BY_HAND)
  app::Answer(jobs, app::Request{app::Ask::movies, {}, 0}, 0).post(movies());
#else
  const app::Answer unasked(jobs, app::not_a_request(), 0);
  unasked.post(movies());
  jobs.queue_or_fail("unasked", [](const base::CancelToken&) {}, unasked.refused([&](std::string) { return movies(); }))
      .release();
#endif
}

void supersede(app::Requests& requests) {
#if defined(ROUTE_CHECK_SUPERSEDE_WITHOUT_ITEM)
  (void)requests.supersede(app::Ask::episodes);
#else
  (void)requests.supersede(app::Ask::episodes, app::episodes_item(7));
  (void)requests.supersede(app::Ask::movies);
#endif
}

void sign_in(app::App& app, app::Session session) {
#if defined(ROUTE_CHECK_SIGNED_IN_ASSIGNED)
  app.session = app::SignedIn{};
#endif
  app.begin_session(std::move(session));
}

void title_changed(app::App& app, const app::TitleChange& change) {
#if defined(ROUTE_CHECK_RECORDS_BEFORE_PAGES)
  app.supersede_what_changed(app::TitleTaken(change));
#else
  app.supersede_what_changed(app::compose::title_changed(app, change));
#endif
}
