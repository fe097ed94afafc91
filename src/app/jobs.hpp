#pragma once
// The program's one owner of background work. Every job (server calls, image
// and alignment workers, encodes, imports, downloads, range prefetches, media
// opens, the video decode thread) starts here with a cancel token and posts
// its results here. A post does not wake the frame loop: the next paced
// frame step takes it (within 250 ms while the window shows, 33 ms in the
// terminal), so a stream of results that changes nothing on screen leaves an idle
// window at its idle rate.
// A session's alignment worker is cancelled with its session; its image
// workers finish the fetch under way and leave once the session has closed
// their queue. A job ends when its holder drops or cancels its handle; every
// other job runs to its end. At exit every job is cancelled and joined with a
// bound.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/jobs.hpp"

namespace app {

// The event a job posts (app/events.hpp, which a job's starter includes).
struct AppEvent;
class Answer;

inline constexpr std::size_t event_capacity = 256;
// How long the program waits for its jobs at exit before it names the late ones
// and ends anyway. Jobs end within a second of being cancelled; on a starved
// machine a step that cannot stop half-way (loading the speech model, or the
// recogniser's spectrogram of a long track) can take several seconds.
inline constexpr std::chrono::milliseconds exit_bound{30000};

class Jobs final : public base::JobOwner {
public:
  explicit Jobs(std::size_t capacity = event_capacity);
  ~Jobs() override;

  // The event a refused job ends with, made of "spawn failed: " and the
  // system's text: the one its own failures end with. Only an Answer makes
  // one (`Answer::refused`), so it names the request it answers.
  class Failed {
  private:
    friend class Answer;
    friend class Jobs;
    explicit Failed(std::move_only_function<AppEvent(std::string error)> make) : make_(std::move(make)) {}
    AppEvent operator()(std::string error);
    std::move_only_function<AppEvent(std::string error)> make_;
  };
  // Starts `body` on a thread of its own, as try_start does. When no thread
  // starts, nothing waits for a job that never ran: `failed` is posted for
  // the next step and the handle is empty. Called on the UI thread.
  base::JobHandle start_or_fail(std::string name, Body body, Failed failed);
  // Queues `body` for the pool, as try_queue does; when the pool has no thread
  // and none starts, `failed` is posted as start_or_fail posts it.
  base::JobHandle queue_or_fail(std::string name, Body body, Failed failed);

  // The UI thread takes the events in the order they were posted.
  std::optional<AppEvent> take();
  // Every event waiting now, in the order posted: what a frame step handles.
  // Posts made meanwhile wait for the next step, so a producer as fast as the
  // handler cannot hold one step.
  std::vector<AppEvent> take_waiting();
  // Waits at most `limit` for an event (tests).
  std::optional<AppEvent> take_for(std::chrono::milliseconds limit);
  [[nodiscard]] std::size_t waiting() const;

  // Posts fail from now on, and the events still waiting are dropped.
  void close();
  // Closes the queue, cancels every job and waits at most `bound`; the jobs
  // still running then are named on standard error. True when all ended.
  bool shut_down(std::chrono::milliseconds bound);
  // Whether shut_down left jobs running (the program then ends without its
  // static teardown, which those jobs may still use).
  [[nodiscard]] bool left_jobs_running() const { return left_running_; }

private:
  // Only an Answer posts (app/answer.hpp): every event names the request
  // it answers and its sign-in, or that it answers none.
  friend class Answer;
  // Posts for the UI thread. Waits while `capacity` events wait, unless the
  // posting job is cancelled; false (the event dropped) when the queue is
  // closed, or full for a cancelled job.
  bool post(AppEvent event);
  // Never waits; false when the queue is full or closed.
  bool try_post(AppEvent event);
  // A post made on the UI thread itself, which must never wait on its own queue.
  void post_now(AppEvent event);

  // The events waiting, apart so that this header does not carry every
  // event's definition.
  struct Queue;
  const std::unique_ptr<Queue> queue_;
  bool left_running_ = false;
};

// Names each job still running after `bound` on standard error.
void report_late(const std::vector<std::string>& names, std::chrono::milliseconds bound);

}  // namespace app
