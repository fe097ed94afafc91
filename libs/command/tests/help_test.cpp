/*
 * Checks the exact text that print_help writes, byte for byte, including the escape codes that
 * switch underlining on and off. Each test builds a command, captures standard output through
 * help_of and compares it with a string put together by hand. Column widths come from the longest
 * entry, so a change in padding shows up as a failure here.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace cmdtest;

const std::string U = "\x1b[4m";
const std::string R = "\x1b[0m";

std::string help_of(const Command& c) {
  testing::internal::CaptureStdout();
  c.print_help();
  return testing::internal::GetCapturedStdout();
}

TEST(Help, ParentAlignsSubcommandsOnTheColon) {
  auto seen = std::make_shared<Seen>();
  const Command root =
      Command::parent("git", "version control", {leaf("add FILE", seen), leaf("rm", seen)});
  // The listing shows the full name "add FILE", not just the word it is matched by. That name is 8
  // bytes long, so "rm" gets 6 spaces before its colon.
  EXPECT_EQ(help_of(root), U + "git" + R + ": version control\n" +
                               U + "Positional Arguments" + R + ": 0\n" +
                               U + "Arguments" + R + ":\n" +
                               "  No flags available\n" +
                               U + "Subcommands" + R + ":\n" +
                               "add FILE: does things\n" +
                               "rm      : does things\n");
}

TEST(Help, PositionalCountOrDescriptors) {
  auto seen = std::make_shared<Seen>();
  const Command counted = leaf("cp", seen, {}, 2, 0);
  EXPECT_EQ(help_of(counted), U + "cp" + R + ": does things\n" +
                                  U + "Positional Arguments" + R + ": 2\n" +
                                  U + "Arguments" + R + ":\n" +
                                  "  No flags available\n" +
                                  U + "Subcommands" + R + ":\n" +
                                  "  No subcommands available\n");

  // Descriptors are listed whatever the counts say.
  auto spec = std::make_shared<HandlerSpec>();
  // The longest entry, "<destination>", takes 13 bytes and two spaces follow it, so "<src>" with
  // its 5 bytes gets 10. The required count of 5 set below does not appear in the output.
  spec->declared_positional_args = {{"src", "copy from"}, {"destination", "copy to"}};
  spec->required_args = 5;
  const Command described = Command::Handler{"cp", "copies", spec};
  EXPECT_EQ(help_of(described), U + "cp" + R + ": copies\n" +
                                    U + "Positional Arguments" + R + ":\n" +
                                    "  <src>          copy from\n" +
                                    "  <destination>  copy to\n" +
                                    U + "Arguments" + R + ":\n" +
                                    "  No flags available\n" +
                                    U + "Subcommands" + R + ":\n" +
                                    "  No subcommands available\n");
}

TEST(Help, FlagColumns) {
  struct Case {
    std::string what;
    std::vector<FlagMeta> flags;
    std::vector<std::string> lines;
  };
  // Fields are name, short name, description, required, is_bool, multiple and type hint. In the
  // first case "-v --verbose" is the widest entry at 12 bytes, so hints start after 14. A required
  // flag shows <value>, an optional one [value] and a boolean one blanks. An empty short name
  // still prints its dash. A type hint of the flag's own is printed as given, without added
  // brackets.
  const std::vector<Case> cases = {
      {"mixed kinds, empty short name",
       {{"output", "o", "where to", true, false, false, ""},
        {"level", "", "how hard", false, false, false, ""},
        {"verbose", "v", "talk", false, true, false, ""}},
       {"-o --output   <value>  where to", "- --level     [value]  how hard",
        "-v --verbose           talk"}},
      {"all boolean: empty hint column",
       {{"verbose", "v", "talk", false, true, false, ""}, {"q", "", "hush", false, true, false, ""}},
       {"-v --verbose    talk", "- --q           hush"}},
      {"a long type hint widens the column",
       {{"size", "s", "how big", false, false, false, "<bytes|auto>"},
        {"name", "n", "called", true, false, false, ""},
        {"dry", "d", "pretend", false, true, false, ""}},
       {"-s --size  <bytes|auto>  how big", "-n --name  <value>       called",
        "-d --dry                 pretend"}},
      {"multi-byte names fill by bytes",
       {{"gr\u00f6\u00dfe", "g", "size", false, true, false, ""}, {"abcdef", "a", "x", false, true, false, ""}},
       // größe is 7 bytes, abcdef 6: the shorter-looking name gets less fill.
       {"-g --gr\u00f6\u00dfe    size", "-a --abcdef     x"}},
  };
  for (const auto& c : cases) {
    auto spec = std::make_shared<HandlerSpec>();
    spec->declared_flags = c.flags;
    const Command cmd = Command::Handler{"t", "d", spec};
    // Everything around the flag lines is the same in each case, so just those lines vary in the
    // table.
    std::string want = U + "t" + R + ": d\n" + U + "Positional Arguments" + R + ": 0\n" + U +
                       "Arguments" + R + ":\n";
    for (const auto& l : c.lines) want += l + "\n";
    want += U + "Subcommands" + R + ":\n  No subcommands available\n";
    EXPECT_EQ(help_of(cmd), want) << c.what;
  }
}

}  // namespace
