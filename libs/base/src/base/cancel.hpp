#pragma once
// Cancel tokens: one shared flag that background work checks, and that wakes
// whatever waits on its behalf. Tokens form a tree: cancelling one cancels
// every token made from it with child(), so a session's own workers end with
// the session and every job ends with the program.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace base {

class CancelToken {
  struct State;

public:
  // A new root token, not cancelled.
  CancelToken();

  // A token that is cancelled with this one (and may be cancelled alone).
  [[nodiscard]] CancelToken child() const;

  // Sets the flag and runs the registered callbacks once, then cancels the children.
  void cancel() const;
  [[nodiscard]] bool cancelled() const noexcept;
  // The flag itself, for loops and libraries that poll an atomic flag.
  [[nodiscard]] const std::atomic<bool>& flag() const noexcept;

  // Runs `f` when the token is cancelled later on; `f` is not run when it is
  // cancelled already, so check cancelled() after registering. `f` runs on
  // the cancelling thread under the token's own lock, so destroying the hook
  // waits for a running `f`: keep `f` short, never touch this token from it,
  // and never create or destroy a hook while holding a lock that `f` takes.
  class Hook {
  public:
    Hook() = default;
    Hook(Hook&& other) noexcept;
    Hook& operator=(Hook&& other) noexcept;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    ~Hook();

  private:
    friend class CancelToken;
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
    void release();
  };
  [[nodiscard]] Hook on_cancel(std::function<void()> f) const;

  friend bool operator==(const CancelToken& a, const CancelToken& b) noexcept { return a.s_ == b.s_; }

private:
  explicit CancelToken(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Waits on `cv` until `ready()` holds or `token` is cancelled, and returns
// ready(). `mutex` guards what ready() reads; it must not be held by the caller.
template <class Pred>
bool wait_unless_cancelled(std::mutex& mutex, std::condition_variable& cv, const CancelToken& token, Pred ready) {
  const CancelToken::Hook hook = token.on_cancel([&] {
    { const std::lock_guard held(mutex); }
    cv.notify_all();
  });
  std::unique_lock held(mutex);
  cv.wait(held, [&] { return ready() || token.cancelled(); });
  return ready();
}

}  // namespace base
