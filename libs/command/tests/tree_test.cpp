/*
 * Checks command trees: how a name yields its key, how the chained builders change a handler or a
 * parent, how flags are matched by either name, and the exact debug text. Builders are mostly
 * called on a copy, as in Command(base).args(2, 1), so that the original can still be compared
 * afterwards. One test goes through the parser to reach an action; the others query the Command
 * directly.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace cmdtest;

// Unicode white space separates words just as ASCII blanks do, so U+00A0 before "add" is skipped
// and U+2003 after it ends the key. Other characters outside ASCII stay part of the word. The Seen
// only fills a parameter here, as no action runs.
TEST(CommandTree, KeyIsTheFirstWord) {
  auto seen = std::make_shared<Seen>();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"add", "add"},
      {"add FILE", "add"},
      {"  add\tFILE", "add"},
      {"\u00a0add\u2003FILE", "add"},
      {"\u3000sync\u205f", "sync"},
      {"gr\u00fc\u00dfe x", "gr\u00fc\u00dfe"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(leaf(name, seen).key(), key) << name;
}

TEST(CommandTreeDeathTest, NameWithoutAWordStops) {
  auto seen = std::make_shared<Seen>();
  for (const std::string name : {"", " \t", "\u3000"}) {
    // Built outside EXPECT_DEATH, so creating a command with such a name has to succeed; it is
    // key() that must end the process. The death happens in a child process, which lets the loop
    // go on to the next name.
    const Command c = leaf(name, seen);
    EXPECT_DEATH((void)c.key(), "Invalid command name: ") << name;
  }
}

TEST(CommandTree, ArgsBringsDescriptorsToTheTotal) {
  auto spec = std::make_shared<HandlerSpec>();
  spec->declared_positional_args = {{"src", "from"}};
  const Command base = Command::Handler{"cp", "", spec};

  // Two required and one optional make three positionals. The declared "src" keeps its place, and
  // the gap is filled with "arg2" and "arg3", numbered by position from one and left without a
  // description.
  const Command grown = Command(base).args(2, 1);
  EXPECT_EQ(grown.num_positional_args(), 2u);
  EXPECT_EQ(grown.num_optional_args(), 1u);
  EXPECT_EQ(grown.positional_args(),
            (std::vector<PositionalArg>{{"src", "from"}, {"arg2", ""}, {"arg3", ""}}));

  const Command shrunk = Command(base).num_args(0);
  EXPECT_TRUE(shrunk.positional_args().empty());
  EXPECT_EQ(shrunk.num_optional_args(), 0u);

  // The source handler is untouched.
  EXPECT_EQ(base.positional_args().size(), 1u);
}

// The source handler accepts extra arguments and declares no flags. The built command must still
// reach its run(), but answer the other questions from what the builders set.
TEST(CommandTree, BuildersKeepTheActionAndDropExtraArgs) {
  struct Extra final : CommandHandler {
    std::vector<FlagMeta> flags() const override { return {}; }
    std::vector<PositionalArg> positional_args() const override { return {}; }
    std::size_t num_positional_args() const override { return 0; }
    std::size_t num_optional_args() const override { return 0; }
    bool accepts_extra_args() const override { return true; }
    base::Result<void> run(const FlagMap& f, std::span<const std::string>) const override {
      ++runs;
      saw_v = f.contains("v");
      return {};
    }
    // Mutable because run() is const, yet has to record that it was called.
    mutable int runs = 0;
    mutable bool saw_v = false;
  };
  auto h = std::make_shared<Extra>();
  Command cmd = Command(Command::Handler{"x", "", h}).flag(bool_flag("verbose", "v")).num_args(0);
  EXPECT_FALSE(cmd.accepts_extra_args());
  EXPECT_TRUE(cmd.has_flag("v"));
  EXPECT_TRUE(cmd.has_flag("verbose"));
  EXPECT_FALSE(cmd.has_flag(""));
  // A plain pointer does not keep the handler alive, so the reads below depend on cmd holding its
  // own reference.
  const Extra* source = h.get();
  h.reset();  // the tree keeps the source alive

  ASSERT_TRUE(command::parser::run(words("--verbose"), cmd));
  EXPECT_EQ(source->runs, 1);
  EXPECT_TRUE(source->saw_v);  // aliases normalised before the action
  // Unknown words are no longer let through.
  const auto r = command::parser::run(words("--other"), cmd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<CommandError::UndeclaredFlag>(r.error().kind));
  // The count is still one: a failed parse must not reach the action.
  EXPECT_EQ(source->runs, 1);
}

TEST(CommandTree, SubcommandAndFlagOnEachVariant) {
  auto seen = std::make_shared<Seen>();
  // A handler that gains a child becomes a parent with the same name.
  const Command grown = leaf("db", seen).subcommand(leaf("migrate", seen));
  ASSERT_TRUE(grown.is_parent());
  EXPECT_EQ(grown.name(), "db");
  EXPECT_EQ(grown.description(), "does things");
  EXPECT_EQ(grown.subcommand_names(), std::vector<std::string>{"migrate"});

  const Command more = Command(grown).subcommand(leaf("seed", seen));
  EXPECT_EQ(more.subcommand_names(), (std::vector<std::string>{"migrate", "seed"}));

  // A parent ignores flags and counts.
  const Command same = Command(more).flag(bool_flag("v", "")).args(3, 1);
  EXPECT_EQ(debug_string(same), debug_string(more));
  EXPECT_TRUE(same.flags().empty());
  EXPECT_EQ(same.num_positional_args(), 0u);
  // The result is the address of the stored child, not a copy. "seed" is at index 1 because
  // children keep the order in which they were added, after "migrate".
  EXPECT_EQ(same.find_subcommand("seed"), &same.subcommands()[1]);
  EXPECT_EQ(same.find_subcommand("nope"), nullptr);
}

// Quotes and tabs inside values come out escaped, and the action is shown as a fixed placeholder.
// The spec therefore needs no action, and its one required argument appears as
// num_positional_args: 1.
TEST(CommandTree, DebugRendering) {
  auto spec = std::make_shared<HandlerSpec>();
  spec->declared_flags = {{"out", "o", "say \"where\"", true, false, false, "<path>"}};
  spec->required_args = 1;
  const Command tree = Command::parent("tool", "a\ttool", {Command::Handler{"cp", "copies", spec}});
  EXPECT_EQ(debug_string(tree),
            "Command::Parent { name: \"tool\", description: \"a\\ttool\", subcommands: ["
            "Command::Handler { name: \"cp\", description: \"copies\", flags: [FlagMeta { name: "
            "\"out\", short_name: \"o\", description: \"say \\\"where\\\"\", required: true, "
            "is_bool: false, multiple: false, type_hint: \"<path>\" }], num_positional_args: 1, "
            "run: \"<handler>\" }] }");
}

TEST(CommandTree, MissingRequiredAndAliases) {
  auto seen = std::make_shared<Seen>();
  const Command cmd = leaf("login", seen,
                           {{"user", "u", "", true, false, false, ""},
                            {"host", "", "", true, false, false, ""},
                            {"port", "p", "", true, false, false, ""}});
  // "user" counts as given through its short name "u". "host" has an empty short name, and the
  // entry under the empty key must not satisfy it. The missing flags come back in declaration
  // order.
  const auto missing = cmd.missing_required_flags({{"u", {"a"}}, {"", {"x"}}});
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].name, "host");
  EXPECT_EQ(missing[1].name, "port");

  // When both names are present the short one wins, so "user" changes from "b" to "a". With only
  // "port" given, its value is copied to "p", after which either name finds it.
  FlagMap m{{"u", {"a"}}, {"user", {"b"}}, {"port", {"1"}}};
  cmd.normalize_flag_aliases(m);
  EXPECT_EQ(m, (FlagMap{{"u", {"a"}}, {"user", {"a"}}, {"port", {"1"}}, {"p", {"1"}}}));
}

}  // namespace
