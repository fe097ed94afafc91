#pragma once
// playerctl aimed at the client's player on a test's private session bus.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"

namespace playerctl_test {

// The output (trimmed) of one playerctl command, which must run and succeed.
inline std::string ctl(const std::string& playerctl, const testkit::SessionBus& bus, std::vector<std::string> args) {
  std::vector<std::string> argv{playerctl, "-p", "zuv"};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::SpawnOptions o;
  o.env = {bus.env()};
  auto r = testkit::run(argv, std::chrono::seconds(20), o);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  if (!r) return {};
  EXPECT_EQ(r->status, 0) << args[0] << ": " << r->err;
  std::string out = r->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace playerctl_test
