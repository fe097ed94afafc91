#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <set>
#include <mutex>
#include <vector>

namespace {

TEST(Thread, NumbersAreUniqueAndStablePerThread) {
  std::set<std::uint64_t> seen;
  std::mutex m;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      auto n = base::current_thread_number();
      EXPECT_GT(n, 0u);
      EXPECT_EQ(n, base::current_thread_number());
      std::lock_guard lk(m);
      EXPECT_TRUE(seen.insert(n).second);
    });
  for (auto& t : ts) t.join();
}

TEST(Thread, NamesKeepTheirFullTextBeyondTheOsLimit) {
  std::optional<std::string> name;
  auto t = base::spawn_named("media-video-decode-long", [&] { name = base::current_thread_name(); });
  ASSERT_TRUE(t) << t.error().text();
  t->join();
  EXPECT_EQ(name, "media-video-decode-long");
  std::thread([&] { name = base::current_thread_name(); }).join();
  EXPECT_EQ(name, std::nullopt);
}

}  // namespace
