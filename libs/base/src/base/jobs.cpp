#include "base/jobs.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "base/thread.hpp"

namespace base {

namespace {
thread_local const CancelToken* t_job_token = nullptr;

// Runs one job's body with its token current; what the body holds goes
// before it returns.
void run_body(JobOwner::Body body, const CancelToken& token) {
  t_job_token = &token;
  {
    JobOwner::Body run = std::move(body);
    try {
      run(token);
    } catch (const std::exception&) {
    } catch (...) {
    }
  }
  t_job_token = nullptr;
}
}  // namespace

const CancelToken* current_job_token() noexcept { return t_job_token; }

bool current_job_cancelled() noexcept { return t_job_token != nullptr && t_job_token->cancelled(); }

JobHandle& JobHandle::operator=(JobHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    token_ = std::exchange(other.token_, std::nullopt);
  }
  return *this;
}

JobOwner::~JobOwner() { end_all(); }

JobHandle JobOwner::start(std::string name, const CancelToken& scope, Body body) {
  reap();
  CancelToken token = scope.child();
  const std::lock_guard held(lock_);
  if (stopped_) return {};
  const auto self = jobs_.emplace(jobs_.end());
  self->name = name;
  self->token = token;
  try {
    self->thread = std::thread([this, self, token, body = std::move(body), name = std::move(name)]() mutable {
      set_current_thread_name(name);
      run_body(std::move(body), token);
      {
        const std::lock_guard ended(lock_);
        self->ended = true;
      }
      ended_.notify_all();
    });
  } catch (const std::system_error&) {
    jobs_.erase(self);
    return {};
  }
  return JobHandle(std::move(token));
}

void JobOwner::reap() {
  std::vector<std::thread> done;
  {
    const std::lock_guard held(lock_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->ended) {
        done.push_back(std::move(it->thread));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : done) t.join();
}

void JobOwner::cancel_all() {
  root_.cancel();
  std::vector<CancelToken> running;
  {
    const std::lock_guard held(lock_);
    stopped_ = true;
    for (const auto& j : jobs_)
      if (!j.ended) running.push_back(j.token);
  }
  for (const auto& t : running) t.cancel();
}

bool JobOwner::all_ended() const {
  for (const auto& j : jobs_)
    if (!j.ended) return false;
  return true;
}

std::vector<std::string> JobOwner::stop(std::chrono::milliseconds bound) {
  cancel_all();
  std::vector<std::string> late;
  {
    std::unique_lock held(lock_);
    ended_.wait_for(held, bound, [&] { return all_ended(); });
    for (const auto& j : jobs_)
      if (!j.ended) late.push_back(j.name);
  }
  reap();
  return late;
}

void JobOwner::end_all() {
  cancel_all();
  {
    std::unique_lock held(lock_);
    ended_.wait(held, [&] { return all_ended(); });
  }
  reap();
}

std::size_t JobOwner::running(std::string_view name) const {
  const std::lock_guard held(lock_);
  std::size_t n = 0;
  for (const auto& j : jobs_)
    if (!j.ended && (name.empty() || j.name == name)) ++n;
  return n;
}

}  // namespace base
