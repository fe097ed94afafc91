/*
 * Implements cancel tokens as handles on a shared, locked state. Parents and hooks refer to a
 * state weakly, so neither keeps it alive. Registering a hook or child and setting the flag happen
 * under the same lock, so a registration either is seen by cancel() or finds the flag already set.
 */
#include "base/cancel.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace base {

struct CancelToken::State {
  std::atomic<bool> flag{false};
  std::mutex lock;  // guards the lists; held while callbacks run
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::vector<std::weak_ptr<State>> children;
};

CancelToken::CancelToken() : s_(std::make_shared<State>()) {}

CancelToken CancelToken::child() const {
  auto c = std::make_shared<State>();
  {
    const std::lock_guard held(s_->lock);
    if (!s_->flag.load()) {
      // Dropping expired children here keeps a long-lived token from gathering entries for
      // short-lived ones.
      std::erase_if(s_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      s_->children.push_back(c);
      return CancelToken(std::move(c));
    }
  }
  c->flag.store(true);
  return CancelToken(std::move(c));
}

void CancelToken::cancel() const {
  std::vector<std::weak_ptr<State>> children;
  {
    const std::lock_guard held(s_->lock);
    // A second cancel stops here, so the callbacks run only once.
    if (s_->flag.exchange(true)) return;
    for (auto& [id, f] : s_->callbacks) f();
    s_->callbacks.clear();
    // Taken out under the lock but cancelled after it is released, so no parent's lock is held
    // while a child's callbacks run.
    children.swap(s_->children);
  }
  for (auto& w : children)
    if (auto c = w.lock()) CancelToken(std::move(c)).cancel();
}

bool CancelToken::cancelled() const noexcept { return s_->flag.load(); }

const std::atomic<bool>& CancelToken::flag() const noexcept { return s_->flag; }

CancelToken::Hook CancelToken::on_cancel(std::function<void()> f) const {
  Hook hook;
  const std::lock_guard held(s_->lock);
  if (s_->flag.load()) return hook;
  hook.state_ = s_;
  hook.id_ = s_->next_id++;
  s_->callbacks.emplace_back(hook.id_, std::move(f));
  return hook;
}

CancelToken::Hook::Hook(Hook&& other) noexcept
    : state_(std::exchange(other.state_, {})), id_(std::exchange(other.id_, 0)) {}

CancelToken::Hook& CancelToken::Hook::operator=(Hook&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::exchange(other.state_, {});
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelToken::Hook::~Hook() { release(); }

void CancelToken::Hook::release() {
  auto s = state_.lock();
  state_.reset();
  if (!s) return;
  const std::lock_guard held(s->lock);
  // Finds nothing when cancel() has already cleared the list.
  std::erase_if(s->callbacks, [&](const auto& entry) { return entry.first == id_; });
}

}  // namespace base
