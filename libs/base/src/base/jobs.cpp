/*
 * Runs background jobs on threads recorded in jobs_, each job under a child token of its scope. A
 * started job gets a thread that marks its record ended; a queued one waits in waiting_ until a
 * pool thread in serve() takes it. The lists, counters and stopped_ are shared under lock_, while
 * job bodies, cancels and joins run without it. Threads do not remove their own records: a later
 * reap() erases the ended ones and joins them. Shutdown cancels, waits on ended_, then reaps.
 */
#include "base/jobs.hpp"

#include <algorithm>
#include <exception>
#include <new>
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
    // Moved into this inner scope so that destructors of its captures still see t_job_token;
    // leaving them to the parameter would run them after the reset.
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

// The header of JobHandle only forward-declares CancelToken, so the size and alignment of its raw
// buffer are checked here, where the type is complete.
static_assert(sizeof(CancelToken) <= 2 * sizeof(void*) && alignof(CancelToken) <= alignof(void*));

JobHandle::JobHandle(const CancelToken& token) noexcept : held_(true) { new (token_) CancelToken(token); }

JobHandle::JobHandle(JobHandle&& other) noexcept : held_(other.held_) {
  if (held_) {
    new (token_) CancelToken(std::move(other.token()));
    // Destroys the moved-from token and clears held_, so the destructor of `other` does not cancel
    // the job that changed hands.
    other.release();
  }
}

JobHandle& JobHandle::operator=(JobHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    release();
    if (other.held_) {
      new (token_) CancelToken(std::move(other.token()));
      held_ = true;
      other.release();
    }
  }
  return *this;
}

JobHandle::~JobHandle() {
  cancel();
  release();
}

CancelToken& JobHandle::token() const noexcept { return *std::launder(reinterpret_cast<CancelToken*>(token_)); }

void JobHandle::cancel() const {
  if (held_) token().cancel();
}

void JobHandle::release() noexcept {
  if (!held_) return;
  token().~CancelToken();
  held_ = false;
}

JobOwner::~JobOwner() { end_all(); }

Result<JobHandle> JobOwner::try_start(std::string name, const CancelToken& scope, Body body) {
  reap();
  CancelToken token = scope.child();
  const std::lock_guard held(lock_);
  if (stopped_) return std::unexpected(Error(std::string(ending)));
  const auto self = jobs_.emplace(jobs_.end());
  self->name = name;
  self->token = token;
  // lock_ is still held while the thread starts, so even a body that returns at once cannot set
  // ended before self->thread is assigned below; reap() thus never sees an ended record without
  // its thread.
  auto thread = spawn_named(std::move(name), [this, self, token, body = std::move(body)]() mutable {
    run_body(std::move(body), token);
    {
      const std::lock_guard ended(lock_);
      self->ended = true;
    }
    ended_.notify_all();
  });
  if (!thread) {
    jobs_.erase(self);
    return std::unexpected(std::move(thread.error()));
  }
  self->thread = std::move(*thread);
  return JobHandle(token);
}

JobHandle JobOwner::start(std::string name, const CancelToken& scope, Body body) {
  auto started = try_start(std::move(name), scope, std::move(body));
  return started ? std::move(*started) : JobHandle();
}

Result<JobHandle> JobOwner::try_queue(std::string name, const CancelToken& scope, Body body) {
  reap();
  CancelToken token = scope.child();
  {
    const std::lock_guard held(lock_);
    if (stopped_) return std::unexpected(Error(std::string(ending)));
    // One more thread while the pool, counting this job, is short of idle
    // ones and below its size.
    if (waiting_.size() + 1 > pool_idle_ && pool_threads_ < pool_size) {
      // A notified thread counts as idle until it wakes, so with one idle and one job already
      // waiting, 1 + 1 > 1 starts another thread.
      const auto self = jobs_.emplace(jobs_.end());
      self->pool = true;
      self->token = root_;
      auto thread = spawn_named("job-pool", [this, self] { serve(self); });
      if (thread) {
        self->thread = std::move(*thread);
        ++pool_threads_;
      } else {
        jobs_.erase(self);
        // With no thread to take it the job would wait for ever; with one it
        // waits its turn.
        if (pool_threads_ == 0) return std::unexpected(std::move(thread.error()));
      }
    }
    waiting_.push_back(Queued{std::move(name), token, std::move(body)});
  }
  queued_.notify_one();
  return JobHandle(token);
}

JobHandle JobOwner::queue(std::string name, const CancelToken& scope, Body body) {
  auto queued = try_queue(std::move(name), scope, std::move(body));
  return queued ? std::move(*queued) : JobHandle();
}

void JobOwner::serve(JobIt self) {
  std::unique_lock held(lock_);
  while (true) {
    ++pool_idle_;
    queued_.wait(held, [&] { return stopped_ || !waiting_.empty(); });
    --pool_idle_;
    if (stopped_) break;
    Queued job = std::move(waiting_.front());
    waiting_.pop_front();
    const bool run = !job.token.cancelled();
    if (run) {
      self->name = job.name;
      self->token = job.token;
      self->busy = true;
    }
    // The body runs and is destroyed without lock_, so it may itself start or queue jobs on this
    // owner.
    held.unlock();
    if (run) {
      set_current_thread_name(job.name);
      run_body(std::move(job.body), job.token);
    }
    job = {};  // a job cancelled while it waited goes without running
    held.lock();
    self->busy = false;
    self->name.clear();
  }
  self->ended = true;
  held.unlock();
  ended_.notify_all();
}

void JobOwner::reap() {
  std::vector<std::thread> done;
  {
    const std::lock_guard held(lock_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->ended) {
        if (it->pool) --pool_threads_;
        // Joined after unlocking, so other starts are not held up meanwhile.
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
  std::deque<Queued> dropped;
  {
    const std::lock_guard held(lock_);
    // Set in the same critical section that copies the tokens: a concurrent start is either in
    // jobs_ already and cancelled below, or finds stopped_ and is refused.
    stopped_ = true;
    for (const auto& j : jobs_)
      if (!j.ended) running.push_back(j.token);
    // Swapped out so that the dropped bodies are destroyed when this function returns, after lock_
    // is free.
    dropped.swap(waiting_);
  }
  queued_.notify_all();
  for (const auto& t : running) t.cancel();
  for (const auto& q : dropped) q.token.cancel();
}

// Needs lock_ held; true for an empty list, so stopping an owner without jobs does not wait.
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
      if (!j.ended) late.push_back(j.pool && !j.busy ? "job-pool" : j.name);
  }
  // Joins only what has ended; late threads keep their records, and end_all() waits for them.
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
    if (!j.ended && (!j.pool || j.busy) && (name.empty() || j.name == name)) ++n;
  return n;
}

std::size_t JobOwner::queued(std::string_view name) const {
  const std::lock_guard held(lock_);
  return static_cast<std::size_t>(
      std::count_if(waiting_.begin(), waiting_.end(), [&](const Queued& q) { return name.empty() || q.name == name; }));
}

}  // namespace base
