/*
 * Exercises cancellation and the threads that depend on it. Cancelling a token reaches the tokens
 * made below it, which ends waits on condition variables and channels. A JobOwner runs bodies on
 * threads of their own or on a small pool, each with a token under the given scope, and a
 * JobHandle ties a job's life to a variable. Most job tests park their bodies on an empty channel,
 * so a body ends only through its token, and then count the endings before and after stop.
 */
#include "base/jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <set>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/thread.hpp"

namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for `done`.
template <class F>
bool eventually(F done) {
  // Sleeps at most 1000 times for 10 ms. The condition is asked once more after the loop, so one
  // that came true during the last sleep still counts. It may run many times and must bear that.
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(CancelToken, CancellingAScopeCancelsEveryTokenMadeFromItButNotItsParent) {
  base::CancelToken root;
  base::CancelToken session = root.child();
  base::CancelToken job = session.child();
  base::CancelToken other = root.child();
  // The cancel goes down the tree to job, but neither up to root nor across to other, which is a
  // sibling.
  session.cancel();
  EXPECT_TRUE(job.cancelled());
  EXPECT_TRUE(session.cancelled());
  EXPECT_FALSE(root.cancelled());
  EXPECT_FALSE(other.cancelled());
  // A token made from a cancelled one starts cancelled.
  EXPECT_TRUE(session.child().cancelled());
}

TEST(CancelToken, AHookRunsOnceOnCancelAndNeverAfterItIsGone) {
  base::CancelToken token;
  int kept = 0, dropped = 0;
  // The returned object is the registration, so it has to be kept in a variable. The one named
  // gone dies at its closing brace, before the cancel, and its hook must not run.
  const auto hook = token.on_cancel([&] { ++kept; });
  { const auto gone = token.on_cancel([&] { ++dropped; }); }
  token.cancel();
  // A second cancel finds the token already cancelled and must not run the hook again, so kept
  // stays at 1.
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  // Registered after the cancel: not run; the caller checks cancelled() instead.
  const auto late = token.on_cancel([&] { ++kept; });
  EXPECT_EQ(kept, 1);
}

TEST(CancelToken, AWaitEndsWhenItsTokenIsCancelledFromAnotherThread) {
  std::mutex m;
  std::condition_variable cv;
  base::CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  // The condition never holds, so the cancel is the only thing that can end this wait, and false
  // tells that it ended without the condition being met.
  const bool ready = base::wait_unless_cancelled(m, cv, token, [] { return false; });
  canceller.join();
  EXPECT_FALSE(ready);
}

TEST(JobOwner, AJobRunsOnANamedThreadWithItsTokenAndIsJoinedOnStop) {
  base::JobOwner owner;
  std::optional<std::string> name;
  std::atomic<bool> saw_token{false};
  std::atomic<bool> done{false};
  const auto job = owner.start("probe-job", [&](const base::CancelToken& token) {
    name = base::current_thread_name();
    // The pointer is tested before it is read because it is null on a thread that runs no job, as
    // the last check shows for the test's own thread.
    saw_token = base::current_job_token() != nullptr && *base::current_job_token() == token;
    done = true;
  });
  ASSERT_TRUE(job);
  // An empty list means that every job ended within the bound. Only then may name be read here,
  // since the job writes it without a lock.
  EXPECT_TRUE(owner.stop(5s).empty());
  EXPECT_TRUE(done.load());
  EXPECT_EQ(name, "probe-job");
  EXPECT_TRUE(saw_token.load());
  EXPECT_EQ(base::current_job_token(), nullptr);
}

TEST(JobOwner, StopCancelsWaitingJobsAndRefusesNewOnes) {
  base::JobOwner owner;
  auto queue = base::Channel<int>::make(4);
  std::atomic<bool> ended{false};
  const auto waiter = owner.start("waiter", [&](const base::CancelToken& token) {
    (void)queue->recv(token);  // nothing is ever sent
    ended = true;
  });
  ASSERT_TRUE(waiter);
  // Counted by name, and already 1 when start has returned, whether or not the body has begun to
  // run.
  EXPECT_EQ(owner.running("waiter"), 1u);
  EXPECT_TRUE(owner.stop(5s).empty());
  EXPECT_TRUE(ended.load());
  bool ran = false;
  EXPECT_FALSE(owner.start("late", [&](const base::CancelToken&) { ran = true; }));
  EXPECT_FALSE(owner.queue("late", owner.root(), [&](const base::CancelToken&) { ran = true; }));
  EXPECT_FALSE(ran);
}

// A start the system refuses fails with its words; only a start refused
// because the owner has stopped says that the program is ending.
TEST(JobOwner, AStartFailsWithTheSystemsTextAndOnlyAtTheEndAsTheProgramEnding) {
  base::JobOwner owner;
  std::atomic<int> ran{0};
  {
    // In force for this block only. Thread creation fails in it with an error code whose system
    // message is the text expected below.
    const base::ThreadCreateOverride refuse([](std::string_view, base::ThreadBody) {
      return std::expected<std::thread, std::error_code>(
          std::unexpect, std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    auto refused = owner.try_start("refused", owner.root(), [&](const base::CancelToken&) { ++ran; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Resource temporarily unavailable");
    EXPECT_FALSE(owner.start("refused", [&](const base::CancelToken&) { ++ran; }));
    // A pool without a thread cannot take a job either.
    auto unqueued = owner.try_queue("refused", owner.root(), [&](const base::CancelToken&) { ++ran; });
    ASSERT_FALSE(unqueued);
    EXPECT_EQ(unqueued.error().text(), "Resource temporarily unavailable");
    // Neither refusal leaves a job behind in the count.
    EXPECT_EQ(owner.running(), 0u);
  }
  auto started = owner.try_start("after", owner.root(), [&](const base::CancelToken&) { ++ran; });
  ASSERT_TRUE(started) << started.error().text();
  // The earlier refusal must not stick: the pool gets its thread now that the override is gone.
  auto queued = owner.try_queue("after", owner.root(), [&](const base::CancelToken&) { ++ran; });
  ASSERT_TRUE(queued) << queued.error().text();
  // Both bodies have to run before stop is called, because stop cancels and a job still waiting in
  // the queue would then be skipped.
  ASSERT_TRUE(eventually([&] { return ran.load() == 2; }));
  EXPECT_TRUE(owner.stop(5s).empty());
  EXPECT_EQ(ran.load(), 2);
  auto late = owner.try_start("late", owner.root(), [&](const base::CancelToken&) { ++ran; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "the program is ending");
  auto late_queued = owner.try_queue("late", owner.root(), [&](const base::CancelToken&) { ++ran; });
  ASSERT_FALSE(late_queued);
  EXPECT_EQ(late_queued.error().text(), "the program is ending");
  EXPECT_EQ(ran.load(), 2);
}

TEST(JobOwner, AScopeEndsItsOwnJobsOnly) {
  base::JobOwner owner;
  const base::CancelToken session = owner.root().child();
  auto queue = base::Channel<int>::make(4);
  std::atomic<int> ended{0};
  std::vector<base::JobHandle> waiters;
  // The first waiter hangs on session, the second directly on the root. Cancelling session brings
  // ended to 1 and leaves one job running, and stop then ends the other and brings it to 2.
  for (const auto* scope : {&session, &owner.root()}) {
    waiters.push_back(owner.start("waiter", *scope, [&](const base::CancelToken& token) {
      (void)queue->recv(token);
      ++ended;
    }));
    ASSERT_TRUE(waiters.back());
  }
  session.cancel();
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && ended.load() < 1; ++i) std::this_thread::sleep_for(10ms);
    return ended.load() == 1;
  }());
  EXPECT_EQ(owner.running(), 1u);
  EXPECT_TRUE(owner.stop(5s).empty());
  EXPECT_EQ(ended.load(), 2);
}

TEST(JobOwner, AJobThatIgnoresItsTokenIsNamedWhenTheBoundPasses) {
  base::JobOwner owner;
  std::atomic<bool> release{false};
  const auto stubborn = owner.start("stubborn", [&](const base::CancelToken&) {
    while (!release.load()) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(stubborn);
  // The body looks only at release, so the cancel does nothing to it. After 50 ms stop gives up
  // waiting and returns the names of the jobs still running.
  EXPECT_EQ(owner.stop(50ms), std::vector<std::string>{"stubborn"});
  release = true;  // the owner's destructor joins it
}

// What a job's thread keeps for itself (as the TLS library does) is let go
// only as the thread ends, after its body returned; stopping waits for that too.
std::atomic<int> released{0};
// The 200 ms make an early return visible: if stop waited only for the bodies, released would
// still be below 3 when it is read.
struct PerThread {
  ~PerThread() {
    std::this_thread::sleep_for(200ms);  // a slow release
    released.fetch_add(1);
  }
};
// Each thread that touches this gets its own copy, destroyed as that thread exits. The job bodies
// take its address for that reason alone.
thread_local PerThread per_thread;

TEST(JobOwner, StopReturnsOnceTheThreadsHaveLetGoOfTheirState) {
  base::JobOwner owner;
  // Without release, the temporary handle would cancel its job at the end of the statement.
  for (int i = 0; i < 3; ++i)
    owner.start("holder", [](const base::CancelToken&) { [[maybe_unused]] auto* touch = &per_thread; }).release();
  EXPECT_TRUE(owner.stop(60s).empty());
  EXPECT_EQ(released.load(), 3);
}

TEST(JobHandle, DroppingOrReplacingAHandleCancelsItsJobAndLettingGoDoesNot) {
  base::JobOwner owner;
  auto queue = base::Channel<int>::make(4);
  std::atomic<int> ended{0};
  auto waiter = [&](const base::CancelToken& token) {
    (void)queue->recv(token);  // nothing is ever sent
    ++ended;
  };
  { const auto dropped = owner.start("waiter", waiter); }
  auto replaced = owner.start("waiter", waiter);
  // Assigning over a handle cancels the job it held. With the dropped one, two waiters have ended
  // by now, while the pooled one and the one let go below keep waiting. The later cancel makes
  // three, and stop makes four.
  replaced = owner.queue("pooled", owner.root(), waiter);
  owner.start("waiter", waiter).release();
  ASSERT_TRUE(eventually([&] { return ended.load() == 2 && owner.running("pooled") == 1; }));
  replaced.cancel();
  ASSERT_TRUE(eventually([&] { return ended.load() == 3; }));
  EXPECT_TRUE(eventually([&] { return owner.running() == 1; }));  // the one let go, until the owner stops
  EXPECT_TRUE(owner.stop(5s).empty());
  EXPECT_EQ(ended.load(), 4);
}

TEST(JobHandle, AMovedHandleCarriesTheJobAndTheOneMovedFromCancelsNothing) {
  // A handle can be built on a bare token with no owner or thread, so the token alone shows when a
  // handle cancels.
  const base::CancelToken job;
  base::JobHandle first(job);
  base::JobHandle second(std::move(first));
  { const base::JobHandle emptied = std::move(first); }
  EXPECT_FALSE(first);
  EXPECT_FALSE(job.cancelled());
  base::JobHandle third;
  third = std::move(second);
  EXPECT_FALSE(job.cancelled());
  // Assigning an empty handle drops the job that had travelled from first through second to third,
  // and this is the first point at which it is cancelled.
  third = base::JobHandle();
  EXPECT_TRUE(job.cancelled());
}

TEST(JobOwner, QueuedJobsShareAFewThreadsAndOneCancelledWhileWaitingNeverRuns) {
  base::JobOwner owner;
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::set<std::thread::id> threads;
  std::set<int> started;
  std::vector<int> ran;
  std::vector<base::JobHandle> jobs;
  constexpr int count = 40;
  for (int i = 0; i < count; ++i)
    jobs.push_back(owner.queue("request", owner.root(), [&, i](const base::CancelToken& token) {
      std::unique_lock held(m);
      threads.insert(std::this_thread::get_id());
      started.insert(i);
      EXPECT_EQ(base::current_job_token(), &token);
      // Waiting lets go of m, so the other pool threads can enter and park here too. With open
      // still false, no thread gets free to take a fifth job.
      cv.wait(held, [&] { return open; });
      ran.push_back(i);
    }));
  // Every pool thread holds one of the first jobs queued; the others wait their turn.
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard held(m);
    return started.size() == base::JobOwner::pool_size;
  }));
  EXPECT_EQ(owner.running("request"), base::JobOwner::pool_size);
  {
    const std::lock_guard held(m);
    // Jobs are taken in the order they were queued, so the four pool threads hold the first four.
    EXPECT_EQ(started, (std::set<int>{0, 1, 2, 3}));
  }
  // This is job 39, which is still queued because all the threads are held, so its body must never
  // be entered.
  jobs.back().cancel();
  {
    const std::lock_guard held(m);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard held(m);
    // With 40 jobs queued, 39 run. The same count - 1 serves further down as the index of the job
    // that must be missing.
    return ran.size() == count - 1;
  }));
  EXPECT_TRUE(owner.stop(5s).empty());
  EXPECT_EQ(threads.size(), base::JobOwner::pool_size);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), count - 1), 0);
}

TEST(Channel, ABlockedSendEndsWhenItsTokenIsCancelled) {
  base::Channel<int> ch(1);
  ASSERT_TRUE(ch.send(1));
  base::CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  EXPECT_FALSE(ch.send(2, token));
  canceller.join();
  // The cancelled send must not leave its value behind: only the 1 that filled the channel is in
  // it.
  EXPECT_EQ(ch.size(), 1u);
}

}  // namespace
