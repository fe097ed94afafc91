#include "app/jobs.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace app {

Jobs::Jobs(std::size_t capacity) : capacity_(capacity) {}

// The jobs go before the queue they post into.
Jobs::~Jobs() {
  close();
  end_all();
}

void Jobs::push_locked(std::unique_lock<std::mutex>& held, Entry entry) {
  const bool was_empty = queue_.empty();
  queue_.push_back(std::move(entry));
  held.unlock();
  not_empty_.notify_one();
  if (!was_empty) return;  // a wake for the earlier event is still due
  std::shared_ptr<const gfx::input::LoopWake> waker;
  {
    const std::lock_guard w(waker_lock_);
    waker = waker_;
  }
  if (waker) waker->wake();
}

bool Jobs::post(AppEvent event) {
  // A job waits for room only as long as it is not cancelled.
  const base::CancelToken* job = base::current_job_token();
  std::optional<base::CancelToken::Hook> hook;
  if (job != nullptr)
    hook = job->on_cancel([this] {
      { const std::lock_guard held(lock_); }
      not_full_.notify_all();
    });
  const auto cancelled = [job] { return job != nullptr && job->cancelled(); };
  std::unique_lock held(lock_);
  not_full_.wait(held, [&] { return closed_ || queue_.size() < capacity_ || cancelled(); });
  if (closed_ || queue_.size() >= capacity_) return false;
  push_locked(held, Entry{std::move(event), {}});
  return true;
}

bool Jobs::try_post(AppEvent event) {
  std::unique_lock held(lock_);
  if (closed_ || queue_.size() >= capacity_) return false;
  push_locked(held, Entry{std::move(event), {}});
  return true;
}

void Jobs::post_latest(std::string_view key, AppEvent event) {
  std::unique_lock held(lock_);
  if (closed_) return;
  std::erase_if(queue_, [&](const Entry& e) { return !e.key.empty() && e.key == key; });
  push_locked(held, Entry{std::move(event), std::string(key)});
}

// Wakes the loop like any post: one made after this step's drain (a track
// started from the tick) is taken by the next step, which nothing else may bring.
void Jobs::post_now(AppEvent event) {
  std::unique_lock held(lock_);
  if (!closed_) push_locked(held, Entry{std::move(event), {}});
}

std::optional<AppEvent> Jobs::take() {
  std::unique_lock held(lock_);
  if (queue_.empty()) return std::nullopt;
  AppEvent event = std::move(queue_.front().event);
  queue_.pop_front();
  held.unlock();
  not_full_.notify_one();
  return event;
}

std::vector<AppEvent> Jobs::take_waiting() {
  std::deque<Entry> taken;
  {
    const std::lock_guard held(lock_);
    taken.swap(queue_);
  }
  not_full_.notify_all();
  std::vector<AppEvent> events;
  events.reserve(taken.size());
  for (auto& e : taken) events.push_back(std::move(e.event));
  return events;
}

std::optional<AppEvent> Jobs::take_for(std::chrono::milliseconds limit) {
  std::unique_lock held(lock_);
  if (!not_empty_.wait_for(held, limit, [&] { return !queue_.empty(); })) return std::nullopt;
  held.unlock();
  return take();
}

std::size_t Jobs::waiting() const {
  const std::lock_guard held(lock_);
  return queue_.size();
}

void Jobs::set_waker(std::shared_ptr<const gfx::input::LoopWake> waker) {
  const std::lock_guard w(waker_lock_);
  waker_ = std::move(waker);
}

void Jobs::close() {
  std::deque<Entry> dropped;
  {
    const std::lock_guard held(lock_);
    closed_ = true;
    dropped.swap(queue_);
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

bool Jobs::shut_down(std::chrono::milliseconds bound) {
  close();
  const auto late = stop(bound);
  report_late(late, bound);
  if (!late.empty()) left_running_ = true;
  return late.empty();
}

void report_late(const std::vector<std::string>& names, std::chrono::milliseconds bound) {
  for (const auto& name : names)
    std::fputs(fmt::format("zuvfe: background job \"{}\" did not end within {:g} s\n", name,
                           static_cast<double>(bound.count()) / 1000.0)
                   .c_str(),
               stderr);
}

}  // namespace app
