#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Channel, TrySendReportsFullAndClosed) {
  base::Channel<int> ch(2);
  EXPECT_EQ(ch.try_send(1), base::SendStatus::ok);
  EXPECT_EQ(ch.try_send(2), base::SendStatus::ok);
  EXPECT_EQ(ch.try_send(3), base::SendStatus::full);
  ch.close();
  EXPECT_EQ(ch.try_send(4), base::SendStatus::closed);
  // Values queued before closing are still delivered.
  EXPECT_EQ(ch.drain(), (std::vector<int>{1, 2}));
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Channel, BlockingSendWaitsForRoomAndKeepsPerSenderOrder) {
  auto ch = base::Channel<int>::make(4);
  constexpr int kSenders = 3;
  constexpr int kPerSender = 2000;
  // A failed send is recorded and ends that sender, so the reader below stops
  // instead of waiting forever for values that will never come.
  std::atomic<int> failed_sends{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i)
        if (!ch->send(s * kPerSender + i)) {
          ++failed_sends;
          break;
        }
      ++finished;
    });
  std::vector<int> last(kSenders, -1);
  int got = 0;
  int out_of_order = 0;
  while (got < kSenders * kPerSender) {
    const bool all_done = finished.load() == kSenders;
    const auto values = ch->drain();
    for (int v : values) {
      int s = v / kPerSender;
      if (v <= last[s]) ++out_of_order;
      last[s] = v;
      ++got;
    }
    EXPECT_LE(ch->size(), 4u);
    if (all_done && values.empty()) break;
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(failed_sends.load(), 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(got, kSenders * kPerSender);
}

// The scheduler state of one of this process's threads ('S' while it waits).
char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

TEST(Channel, CloseWakesBlockedSender) {
  base::Channel<int> ch(1);
  ASSERT_TRUE(ch.send(1));
  std::atomic<pid_t> sender_tid{0};
  std::atomic<int> result{-1};
  std::thread t([&] {
    sender_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    result = ch.send(2) ? 1 : 0;
  });
  // Close only once the sender is asleep inside send: the channel is full and
  // nothing else here takes its lock, so that is the only place it can wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool blocked = false;
  while (!blocked && std::chrono::steady_clock::now() < deadline) {
    const pid_t tid = sender_tid.load();
    blocked = tid != 0 && result.load() == -1 && thread_state(tid) == 'S';
    if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(blocked) << "the sender never blocked on the full channel";
  ch.close();
  const auto woken_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (result.load() == -1 && std::chrono::steady_clock::now() < woken_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(result.load(), 0) << "close did not wake the blocked sender with a failure";
  if (result.load() == -1) ch.drain();  // lets the sender out so the thread can be joined
  t.join();
  EXPECT_EQ(ch.drain(), (std::vector<int>{1}));
}

// What was queued when the channel closed goes back to the closer, not to a
// receiver, and a receiver waiting on it wakes to a closed, empty channel.
TEST(Channel, CloseAndDrainHandsBackWhatNoReceiverTook) {
  base::Channel<int> ch(4);
  ASSERT_TRUE(ch.send(1));
  ASSERT_TRUE(ch.send(2));
  EXPECT_EQ(ch.close_and_drain(), (std::vector<int>{1, 2}));
  EXPECT_EQ(ch.try_send(3), base::SendStatus::closed);
  EXPECT_EQ(ch.recv(), std::nullopt);

  base::Channel<int> waited(4);
  std::atomic<int> got{-1};
  std::thread receiver([&] { got = waited.recv().value_or(0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the receiver waits
  EXPECT_TRUE(waited.close_and_drain().empty());
  receiver.join();
  EXPECT_EQ(got.load(), 0);
}

TEST(Channel, RecvForTimesOut) {
  base::Channel<int> ch(1);
  EXPECT_EQ(ch.recv_for(std::chrono::milliseconds(5)), std::nullopt);
}

}  // namespace
