/*
 * Carries events from job threads to the UI thread through a bounded queue, with one mutex
 * guarding both the entries and the closed flag. Jobs post and may wait for room, while the UI
 * thread's own posts go past the bound and its takes free room and wake the waiting posters.
 * Closing drops what waits and makes later posts fail, and it comes before jobs are ended so that
 * none stays blocked on a full queue.
 */
#include "app/jobs.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "app/events.hpp"

namespace app {

struct Jobs::Queue {
  struct Entry {
    AppEvent event;
  };

  explicit Queue(std::size_t capacity) : capacity(capacity) {}

  // Adds at the back and tells a waiting taker.
  void push_locked(std::unique_lock<std::mutex>& held, Entry entry);

  const std::size_t capacity;
  mutable std::mutex lock;
  std::condition_variable not_full, not_empty;
  std::deque<Entry> entries;
  bool closed = false;
};

Jobs::Jobs(std::size_t capacity) : queue_(std::make_unique<Queue>(capacity)) {}

// The jobs go before the queue they post into.
Jobs::~Jobs() {
  close();
  end_all();
}

// The caller holds the lock and gets it back released: the notify comes after the unlock, so the
// woken taker doesn't run straight into a held mutex.
void Jobs::Queue::push_locked(std::unique_lock<std::mutex>& held, Entry entry) {
  entries.push_back(std::move(entry));
  held.unlock();
  not_empty.notify_one();
}

AppEvent Jobs::Failed::operator()(std::string error) { return make_(std::move(error)); }

base::JobHandle Jobs::start_or_fail(std::string name, Body body, Failed failed) {
  auto started = try_start(std::move(name), root(), std::move(body));
  if (started) return std::move(*started);
  // On the UI thread: never wait on its own queue.
  post_now(failed("spawn failed: " + started.error().text()));
  return {};
}

base::JobHandle Jobs::queue_or_fail(std::string name, Body body, Failed failed) {
  auto queued = try_queue(std::move(name), root(), std::move(body));
  if (queued) return std::move(*queued);
  post_now(failed("spawn failed: " + queued.error().text()));
  return {};
}

bool Jobs::post(AppEvent event) {
  Queue& q = *queue_;
  // A job waits for room only as long as it is not cancelled.
  const base::CancelToken* job = base::current_job_token();
  // Set up before `q.lock` is taken, because its callback takes that lock. Being declared before
  // `held`, it is also destroyed after `held` has let go.
  std::optional<base::CancelToken::Hook> hook;
  if (job != nullptr)
    hook = job->on_cancel([&q] {
      { const std::lock_guard held(q.lock); }
      // Passing through the lock first keeps a cancel from falling between a poster's check and
      // its sleep, where the wake-up would be lost. All are woken because posters share the
      // condition and the cancelled one can't be picked out.
      q.not_full.notify_all();
    });
  const auto cancelled = [job] { return job != nullptr && job->cancelled(); };
  std::unique_lock held(q.lock);
  q.not_full.wait(held, [&] { return q.closed || q.entries.size() < q.capacity || cancelled(); });
  // A cancelled job still posts when there is room: with a capacity of 256 its event goes in
  // behind 255 others, but is dropped behind 256.
  if (q.closed || q.entries.size() >= q.capacity) return false;
  q.push_locked(held, {std::move(event)});
  return true;
}

bool Jobs::try_post(AppEvent event) {
  Queue& q = *queue_;
  std::unique_lock held(q.lock);
  if (q.closed || q.entries.size() >= q.capacity) return false;
  q.push_locked(held, {std::move(event)});
  return true;
}

// One made after this step's drain (a track started from the tick) is taken
// by the next step.
void Jobs::post_now(AppEvent event) {
  Queue& q = *queue_;
  std::unique_lock held(q.lock);
  // Capacity is not checked, so the queue can grow past it; posting jobs then wait until it is
  // below the limit again.
  if (!q.closed) q.push_locked(held, {std::move(event)});
}

std::optional<AppEvent> Jobs::take() {
  Queue& q = *queue_;
  std::unique_lock held(q.lock);
  if (q.entries.empty()) return std::nullopt;
  AppEvent event = std::move(q.entries.front().event);
  q.entries.pop_front();
  held.unlock();
  q.not_full.notify_one();
  return event;
}

std::vector<AppEvent> Jobs::take_waiting() {
  Queue& q = *queue_;
  std::deque<Queue::Entry> taken;
  {
    const std::lock_guard held(q.lock);
    // Swapping keeps the lock short: the events are moved out one by one after it is released.
    taken.swap(q.entries);
  }
  // Every slot came free at once, so every waiting poster may try.
  q.not_full.notify_all();
  std::vector<AppEvent> events;
  events.reserve(taken.size());
  for (auto& e : taken) events.push_back(std::move(e.event));
  return events;
}

std::optional<AppEvent> Jobs::take_for(std::chrono::milliseconds limit) {
  Queue& q = *queue_;
  std::unique_lock held(q.lock);
  if (!q.not_empty.wait_for(held, limit, [&] { return !q.entries.empty(); })) return std::nullopt;
  // `take` locks the same mutex, which is not recursive.
  held.unlock();
  return take();
}

std::size_t Jobs::waiting() const {
  const std::lock_guard held(queue_->lock);
  return queue_->entries.size();
}

void Jobs::close() {
  Queue& q = *queue_;
  // Outlives the locked block, so the dropped events are destroyed without the lock held.
  std::deque<Queue::Entry> dropped;
  {
    const std::lock_guard held(q.lock);
    q.closed = true;
    dropped.swap(q.entries);
  }
  q.not_full.notify_all();
  q.not_empty.notify_all();
}

bool Jobs::shut_down(std::chrono::milliseconds bound) {
  close();
  const auto late = stop(bound);
  report_late(late, bound);
  // Never set back to false here, so a later call that finds no late job doesn't hide an earlier
  // one.
  if (!late.empty()) left_running_ = true;
  return late.empty();
}

// The bound is printed in seconds with fractions kept: 30000 ms reads "30 s" and 1500 ms "1.5 s".
void report_late(const std::vector<std::string>& names, std::chrono::milliseconds bound) {
  for (const auto& name : names)
    std::fputs(fmt::format("zuvfe: background job \"{}\" did not end within {:g} s\n", name,
                           static_cast<double>(bound.count()) / 1000.0)
                   .c_str(),
               stderr);
}

}  // namespace app
