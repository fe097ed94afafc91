/*
 * Checks the numbers and names threads carry and the replaceable step that creates them. Overrides
 * nest by scope: each takes over creation while it lives and puts back what it found.
 */
#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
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
      // The insert fails on a duplicate. Some threads may end before others start, so a number
      // must not be reused after its thread is gone. The set is shared, hence the lock.
      EXPECT_TRUE(seen.insert(n).second);
    });
  for (auto& t : ts) t.join();
}

TEST(Thread, NamesKeepTheirFullTextBeyondTheOsLimit) {
  std::optional<std::string> name;
  // The name has 23 characters, while Linux keeps only 15 for a thread, so the full text has to be
  // stored elsewhere.
  auto t = base::spawn_named("media-video-decode-long", [&] { name = base::current_thread_name(); });
  ASSERT_TRUE(t) << t.error().text();
  t->join();
  EXPECT_EQ(name, "media-video-decode-long");
  // A thread started without spawn_named has no name, which also overwrites the value left from
  // above.
  std::thread([&] { name = base::current_thread_name(); }).join();
  EXPECT_EQ(name, std::nullopt);
}

// An override made inside another hands back to it when it ends, and the
// outer one to the system's creation.
TEST(Thread, AnEndingOverridePutsBackTheCreationItReplaced) {
  std::vector<std::string> made_by;
  const auto creation = [&made_by](std::string who) -> base::ThreadCreate {
    return [&made_by, who](std::string_view name, base::ThreadBody run) {
      made_by.push_back(who);
      // Goes straight to the system's creation, so a start under inner is not recorded by outer as
      // well.
      return base::create_system_thread(name, std::move(run));
    };
  };
  const auto start = [] {
    auto t = base::spawn_named("override-test", [] {});
    ASSERT_TRUE(t) << t.error().text();
    t->join();
  };
  {
    const base::ThreadCreateOverride outer(creation("outer"));
    start();
    {
      const base::ThreadCreateOverride inner(creation("inner"));
      start();
    }
    start();
  }
  start();
  // Four starts leave three entries, since the last ran with no override.
  EXPECT_EQ(made_by, (std::vector<std::string>{"outer", "inner", "outer"}));
}

}  // namespace
