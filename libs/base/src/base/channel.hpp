#pragma once
// Bounded multi-producer channel. Workers post results with a blocking send
// (waits while the channel is full); queues that must not stall their caller use
// try_send. The consumer drains without blocking once per frame.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/cancel.hpp"

namespace base {

enum class SendStatus { ok, full, closed };

template <class T>
class Channel {
public:
  // capacity 0 means unbounded.
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  static std::shared_ptr<Channel> make(std::size_t capacity) {
    return std::make_shared<Channel>(capacity);
  }

  // Blocks while full. Returns false when the channel is closed.
  bool send(T value) {
    std::unique_lock lk(m_);
    not_full_.wait(lk, [&] { return closed_ || capacity_ == 0 || q_.size() < capacity_; });
    if (closed_) return false;
    q_.push_back(std::move(value));
    lk.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Blocks while full, unless `token` is cancelled. False (the value dropped)
  // when the channel is closed or the token cancelled.
  bool send(T value, const CancelToken& token) {
    const CancelToken::Hook hook = token.on_cancel([this] { wake_all(); });
    std::unique_lock lk(m_);
    not_full_.wait(lk, [&] { return closed_ || capacity_ == 0 || q_.size() < capacity_ || token.cancelled(); });
    if (closed_ || token.cancelled()) return false;
    q_.push_back(std::move(value));
    lk.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Never blocks.
  SendStatus try_send(T value) {
    std::unique_lock lk(m_);
    if (closed_) return SendStatus::closed;
    if (capacity_ != 0 && q_.size() >= capacity_) return SendStatus::full;
    q_.push_back(std::move(value));
    lk.unlock();
    not_empty_.notify_one();
    return SendStatus::ok;
  }

  std::optional<T> try_recv() {
    std::unique_lock lk(m_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    lk.unlock();
    not_full_.notify_one();
    return v;
  }

  // Blocks until a value arrives; nullopt once closed and empty.
  std::optional<T> recv() {
    std::unique_lock lk(m_);
    not_empty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return pop_locked(lk);
  }

  // Blocks until a value arrives; nullopt once closed and empty, or as soon as
  // `token` is cancelled.
  std::optional<T> recv(const CancelToken& token) {
    const CancelToken::Hook hook = token.on_cancel([this] { wake_all(); });
    std::unique_lock lk(m_);
    not_empty_.wait(lk, [&] { return closed_ || !q_.empty() || token.cancelled(); });
    if (token.cancelled()) return std::nullopt;
    return pop_locked(lk);
  }

  // Waits at most `timeout`; nullopt on timeout or when closed and empty.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(m_);
    not_empty_.wait_for(lk, timeout, [&] { return closed_ || !q_.empty(); });
    return pop_locked(lk);
  }

  // Everything queued right now, oldest first, without waiting.
  std::vector<T> drain() {
    std::vector<T> out;
    {
      std::lock_guard lk(m_);
      out.reserve(q_.size());
      for (auto& v : q_) out.push_back(std::move(v));
      q_.clear();
    }
    not_full_.notify_all();
    return out;
  }

  // Closes the channel and hands back what was still queued, oldest first:
  // no receiver gets those values, and receivers see the channel closed and empty.
  std::vector<T> close_and_drain() {
    std::vector<T> out;
    {
      std::lock_guard lk(m_);
      closed_ = true;
      out.reserve(q_.size());
      for (auto& v : q_) out.push_back(std::move(v));
      q_.clear();
    }
    not_full_.notify_all();
    not_empty_.notify_all();
    return out;
  }

  // Senders fail from now on; queued values can still be received.
  void close() {
    {
      std::lock_guard lk(m_);
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  bool closed() const {
    std::lock_guard lk(m_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lk(m_);
    return q_.size();
  }
  std::size_t capacity() const noexcept { return capacity_; }

private:
  // For a cancelled token: the lock is taken once so that a waiter is either
  // before its check or inside its wait.
  void wake_all() {
    { const std::lock_guard lk(m_); }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  std::optional<T> pop_locked(std::unique_lock<std::mutex>& lk) {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    lk.unlock();
    not_full_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace base
