#pragma once
// Where a job's results go: the job owner, the request they answer
// (app/requests.hpp) and the sign-in it was made under. A job that answers a
// request is started with its Answer and posts through it: it is the one
// way into the job owner's queue (`Jobs::post` is the Answer's alone, and
// the event a refused job ends with is made by `refused`), and the one place
// that names an event's request and sign-in. It has no default: a call
// states what it asks, through the ledger's request, or `not_a_request()`
// for a result that answers none (a media open, subtitles, an upload's
// reports, a media key), which still names its sign-in.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/events.hpp"
#include "app/jobs.hpp"
#include "app/requests.hpp"

namespace app {

class Answer {
public:
  // `from_session`: the serial of the sign-in whose call it is; 0 for a job of
  // this device's own (an import, a probe, an encode).
  Answer(Jobs& jobs, Request request, std::uint64_t from_session) noexcept
      : jobs_(&jobs), request_(std::move(request)), from_session_(from_session) {}
  // Without a job owner (a session of a test that has none) nothing is posted.
  Answer(Jobs* jobs, Request request, std::uint64_t from_session) noexcept
      : jobs_(jobs), request_(std::move(request)), from_session_(from_session) {}

  [[nodiscard]] const Request& request() const noexcept { return request_; }
  [[nodiscard]] std::uint64_t from_session() const noexcept { return from_session_; }

  // The event, naming the request it answers and its sign-in.
  [[nodiscard]] AppEvent stamp(AppEvent event) const {
    event.request_ = request_;
    event.from_session_ = from_session_;
    return event;
  }
  // Jobs::post, try_post and post_now of the stamped event.
  bool post(AppEvent event) const { return jobs_ != nullptr && jobs_->post(stamp(std::move(event))); }
  bool try_post(AppEvent event) const { return jobs_ != nullptr && jobs_->try_post(stamp(std::move(event))); }
  void post_now(AppEvent event) const {
    if (jobs_ != nullptr) jobs_->post_now(stamp(std::move(event)));
  }
  // What `Jobs::start_or_fail` posts when the job's thread is refused: the
  // event `make` builds of the failure's text, answering the request.
  [[nodiscard]] Jobs::Failed refused(std::function<AppEvent(std::string error)> make) const {
    return Jobs::Failed([answer = *this, make = std::move(make)](std::string error) {
      return answer.stamp(make(std::move(error)));
    });
  }

private:
  Jobs* jobs_;
  Request request_;
  std::uint64_t from_session_;
};

}  // namespace app
