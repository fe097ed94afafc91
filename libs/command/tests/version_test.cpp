/*
 * Checks that print_version_if_asked answers only when the list holds exactly one accepted
 * spelling, and that it then prints the name, a space, the version and a newline. Each call runs
 * inside a standard output capture, so a refusal must also print nothing.
 */
#include "command/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<std::string> args;
  bool answered;
};

TEST(VersionSwitch, AnswersOnlyALoneExactFlag) {
  const std::vector<Case> cases = {
      {{}, false},
      {{"--version"}, true},
      {{"-V"}, true},
      {{"-v"}, true},
      {{"--version", "--tui"}, false},
      {{"--tui", "-v"}, false},
      {{"--VERSION"}, false},
      {{"-version"}, false},
      {{"--vers"}, false},
      {{"-vv"}, false},
      {{"-v "}, false},
      {{""}, false},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    bool got = command::print_version_if_asked(c.args, "zuvfe", "0.9.0");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.answered) << (c.args.empty() ? "<empty>" : c.args[0]);
    EXPECT_EQ(out, c.answered ? "zuvfe 0.9.0\n" : "");
  }
}

// An empty version does not change the shape of the line: the space and the newline stay.
TEST(VersionSwitch, OneLetterNameAndEmptyVersion) {
  testing::internal::CaptureStdout();
  std::vector<std::string> args{"-v"};
  EXPECT_TRUE(command::print_version_if_asked(args, "z", ""));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "z \n");
}

}  // namespace
