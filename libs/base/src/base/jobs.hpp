#pragma once
// The owner of background jobs: every job runs with a cancel token made from a
// scope the starter chooses (the owner's own root, or a narrower one such as a
// signed-in session), either on a named thread of its own or on one of the
// owner's few pool threads, which take short jobs in the order queued. Every
// start gives the starter a handle that cancels the job on demand or when
// dropped. Threads are joined, never detached: ended jobs are reaped as new
// ones start, and stopping the owner cancels every job and waits for them
// with a bound.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/job_handle.hpp"
#include "base/result.hpp"

namespace base {

class JobOwner {
public:
  using Body = std::move_only_function<void(const CancelToken&)>;
  // Threads of the pool, started as jobs are queued and kept until the owner stops.
  static constexpr std::size_t pool_size = 4;

  JobOwner() = default;
  JobOwner(const JobOwner&) = delete;
  JobOwner& operator=(const JobOwner&) = delete;
  // Cancels every job and waits for them, however long they take.
  virtual ~JobOwner();

  // The token every job of this owner is made from.
  [[nodiscard]] const CancelToken& root() const noexcept { return root_; }

  // Why a start was refused once the owner has stopped.
  static constexpr std::string_view ending = "the program is ending";

  // Runs `body` on a new thread named `name` with a token made from `scope`;
  // stopping the owner cancels it whatever the scope. Fails, with `body` never
  // run, with `ending` once the owner has stopped, or with the system's error
  // text when it would not create the thread.
  Result<JobHandle> try_start(std::string name, const CancelToken& scope, Body body);
  // The same, with an empty handle for either failure.
  JobHandle start(std::string name, const CancelToken& scope, Body body);
  JobHandle start(std::string name, Body body) { return start(std::move(name), root_, std::move(body)); }

  // Runs `body` on a pool thread once the jobs queued before it have been
  // taken, with a token made from `scope`. A job cancelled before a pool
  // thread takes it never runs. Fails, with `body` never run, with `ending`
  // once the owner has stopped, or with the system's error text when the pool
  // has no thread yet and the system would not create one (the next job
  // queued tries again).
  Result<JobHandle> try_queue(std::string name, const CancelToken& scope, Body body);
  // The same, with an empty handle for either failure.
  JobHandle queue(std::string name, const CancelToken& scope, Body body);

  // Cancels every job, refuses new ones, and waits at most `bound` for the
  // running ones to end; queued jobs are dropped. Returns the names of those still running.
  std::vector<std::string> stop(std::chrono::milliseconds bound);

  // Jobs that run now (queued ones not yet); with a name, only those of that name.
  [[nodiscard]] std::size_t running(std::string_view name = {}) const;
  // Jobs queued that no pool thread has taken yet; with a name, only those of that name.
  [[nodiscard]] std::size_t queued(std::string_view name = {}) const;

protected:
  // Cancels every job and joins them all, however long they take; a derived
  // owner calls it first in its own destructor, before its members go.
  void end_all();

private:
  struct Job {
    std::string name;   // a pool thread: of the job it runs
    CancelToken token;  // a pool thread: of the job it runs
    std::thread thread;
    bool ended = false;
    bool pool = false;  // a pool thread
    bool busy = false;  // a pool thread running a job
  };
  struct Queued {
    std::string name;
    CancelToken token;
    Body body;
  };
  using JobIt = std::list<Job>::iterator;
  void reap();
  // Cancels the root and every job (also those of a scope not made from the
  // root), and drops the queued ones.
  void cancel_all();
  // A pool thread: takes queued jobs until the owner stops.
  void serve(JobIt self);
  [[nodiscard]] bool all_ended() const;

  mutable std::mutex lock_;
  std::condition_variable ended_, queued_;
  std::list<Job> jobs_;
  std::deque<Queued> waiting_;
  std::size_t pool_threads_ = 0, pool_idle_ = 0;
  bool stopped_ = false;
  CancelToken root_;
};

// The token of the job that the calling thread runs, or null on any other
// thread (the UI thread, a test's own thread).
const CancelToken* current_job_token() noexcept;
// Whether the calling thread runs a job that has been cancelled.
bool current_job_cancelled() noexcept;

}  // namespace base
