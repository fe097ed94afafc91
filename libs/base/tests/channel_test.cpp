#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
  constexpr int kPerSender = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < 3; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(ch->send(s * kPerSender + i));
    });
  std::vector<int> last(3, -1);
  int got = 0;
  while (got < 3 * kPerSender) {
    for (int v : ch->drain()) {
      int s = v / kPerSender;
      EXPECT_GT(v, last[s]);
      last[s] = v;
      ++got;
    }
    EXPECT_LE(ch->size(), 4u);
  }
  for (auto& t : senders) t.join();
}

TEST(Channel, CloseWakesBlockedSender) {
  base::Channel<int> ch(1);
  ASSERT_TRUE(ch.send(1));
  std::atomic<bool> result{true};
  std::thread t([&] { result = ch.send(2); });
  ch.close();
  t.join();
  EXPECT_FALSE(result.load());
}

TEST(Channel, RecvForTimesOut) {
  base::Channel<int> ch(1);
  EXPECT_EQ(ch.recv_for(std::chrono::milliseconds(5)), std::nullopt);
}

}  // namespace
