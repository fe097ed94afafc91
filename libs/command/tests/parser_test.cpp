/*
 * Exercises parse and run from the argument list to the resulting Invocation or error. Most tests
 * build a small tree, feed it words and compare path, flags, positional arguments or the exact
 * CommandError; the Seen record shows whether and with what the action was called. The tables
 * cover two ways of reading flags: one value per flag, and the greedy multi-value reading that a
 * single flag marked multiple turns on for its whole command. Other tests pin down which error
 * comes first and when help is printed.
 */
#include "command/parser.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support.hpp"

namespace {

using namespace cmdtest;
using command::parser::parse;
using command::parser::run;

using Flags = std::map<std::string, std::vector<std::string>>;

Flags sorted(const FlagMap& m) { return Flags(m.begin(), m.end()); }

// Gives null both on success and when the error is of another kind, so one ASSERT_TRUE covers
// both. The pointer leads into r, which therefore has to be a named variable that outlives it.
template <class T>
const T* error_as(const std::expected<Invocation, CommandError>& r) {
  return r ? nullptr : std::get_if<T>(&r.error().kind);
}

TEST(Parser, RootHandlerWithEmptyListRunsWithNothing) {
  auto seen = std::make_shared<Seen>();
  const Command root = leaf("tool", seen);
  const std::vector<std::string> none;
  ASSERT_TRUE(run(none, root));
  EXPECT_EQ(seen->calls, 1);
  EXPECT_TRUE(seen->flags.empty());
  EXPECT_TRUE(seen->positional.empty());
}

TEST(Parser, HelpRequestOnlyRightAfterThePath) {
  auto seen = std::make_shared<Seen>();
  const Command root = Command::parent("tool", "a tool", {leaf("add FILE", seen), leaf("rm", seen)});

  testing::internal::CaptureStdout();
  ASSERT_TRUE(run(words("-h"), root));
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("\x1b[4mtool\x1b[0m: a tool\n"));

  testing::internal::CaptureStdout();
  const auto r = parse(words("add --help"), root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError{CommandError::HelpShown{}});
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("\x1b[4madd FILE\x1b[0m: does things\n"));
  EXPECT_EQ(seen->calls, 0);

  // Later in the list -h is an ordinary flag word.
  testing::internal::CaptureStdout();
  const auto later = parse(words("rm --x -h"), root);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const auto* u = error_as<CommandError::UndeclaredFlag>(later);
  ASSERT_TRUE(u);
  // Neither word is declared, and flags are kept in an unordered map, so the test does not fix
  // which of the two is reported.
  EXPECT_TRUE(u->flag == "x" || u->flag == "h") << u->flag;
  EXPECT_EQ(u->command, "rm");
}

TEST(Parser, SubcommandResolution) {
  auto seen = std::make_shared<Seen>();
  const Command root = Command::parent(
      "tool", "a tool",
      {leaf("add FILE", seen), Command::parent("remote", "remotes", {leaf("show", seen)})});
  const std::vector<std::string> keys = {"add", "remote"};

  struct Case {
    std::vector<std::string> args;
    std::optional<CommandError> error;
  };
  // The error names the command where matching stopped, so "remote add" blames remote and lists
  // its children. A dash word in place of a subcommand counts as missing, while an empty string
  // counts as a word that matches nothing. "add FILE" as one argument fails because children are
  // matched by the first word of their name, "add".
  const std::vector<Case> cases = {
      {{}, CommandError{CommandError::MissingSubcommand{"tool", keys}}},
      {{"--verbose"}, CommandError{CommandError::MissingSubcommand{"tool", keys}}},
      {{"nope"}, CommandError{CommandError::UnmatchedSubcommand{"nope", "tool", keys}}},
      {{""}, CommandError{CommandError::UnmatchedSubcommand{"", "tool", keys}}},
      {{"add FILE"}, CommandError{CommandError::UnmatchedSubcommand{"add FILE", "tool", keys}}},
      {{"remote"}, CommandError{CommandError::MissingSubcommand{"remote", {"show"}}}},
      {{"remote", "add"}, CommandError{CommandError::UnmatchedSubcommand{"add", "remote", {"show"}}}},
      {{"add"}, std::nullopt},
      {{"remote", "show"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.args, root);
    if (c.error) {
      ASSERT_FALSE(r) << testing::PrintToString(c.args);
      EXPECT_EQ(r.error(), *c.error) << testing::PrintToString(c.args);
    } else {
      ASSERT_TRUE(r) << testing::PrintToString(c.args);
      EXPECT_EQ(r->path, c.args);
    }
  }
}

TEST(Parser, PathAndShift) {
  auto seen = std::make_shared<Seen>();
  const Command root = Command::parent(
      "tool", "", {Command::parent("remote", "", {std::move(leaf("add", seen)).num_args(1)})});
  const auto r = parse(words("remote add origin"), root);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, words("remote add"));
  EXPECT_EQ(r->positional, words("origin"));
  const Invocation s = r->shift();
  EXPECT_EQ(s.path, words("add"));
  EXPECT_EQ(s.positional, words("origin"));
  // shift returns a copy, so the original still has both path words.
  EXPECT_EQ(r->path.size(), 2u);
}

// With no children to choose from, a missing word is not an error: parse succeeds with the parent
// itself, and the failure comes from run_handler when run tries the action. Leftover words are
// checked against a parent's limits, which are no flags and 0 positional arguments.
TEST(Parser, ParentWithoutSubcommands) {
  const Command root = Command::parent("empty", "nothing here", {});
  const std::vector<std::string> none;
  const auto ran = run(none, root);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(),
            CommandError{CommandError::HandlerFailed{"Cannot run a parent command directly"}});
  EXPECT_TRUE(parse(none, root));

  EXPECT_EQ(parse(words("x"), root).error(),
            (CommandError{CommandError::WrongArgCount{"empty", 0, 1}}));
  EXPECT_EQ(parse(words("--v"), root).error(),
            (CommandError{CommandError::UndeclaredFlag{"v", "empty", {}}}));
}

struct SingleCase {
  std::string args;
  Flags flags;
  std::vector<std::string> positional;
  std::optional<std::string> undeclared;  // the key of an UndeclaredFlag failure
};

TEST(Parser, SingleValueMode) {
  // A value flag takes the next word unless that word starts with a dash, so "--out -5" reports an
  // unknown flag "5". Without a value the flag is present with an empty list, unlike "--out ''",
  // which stores one empty string. A repeated flag keeps its last value. "--" ends flag reading,
  // and a second "--" is then plain text. Neither "=" nor joined short letters are split, so
  // "--out=a" and "-ov" are looked up whole.
  const std::vector<SingleCase> cases = {
      {"--out a b", {{"out", {"a"}}, {"o", {"a"}}}, {"b"}, {}},
      {"--v b", {{"v", {}}}, {"b"}, {}},
      {"-v b", {{"v", {}}}, {"b"}, {}},
      {"--out a --out b", {{"out", {"b"}}, {"o", {"b"}}}, {}, {}},
      {"-- -x --", {}, {"-x", "--"}, {}},
      {"a -- --out b", {}, {"a", "--out", "b"}, {}},
      {"---out a", {{"out", {"a"}}, {"o", {"a"}}}, {}, {}},
      {"-o a", {{"out", {"a"}}, {"o", {"a"}}}, {}, {}},
      // Both forms typed: the short one wins.
      {"-o a --out b", {{"out", {"a"}}, {"o", {"a"}}}, {}, {}},
      {"--out", {{"out", {}}, {"o", {}}}, {}, {}},
      {"--out ''", {{"out", {""}}, {"o", {""}}}, {}, {}},
      {"'' b", {}, {"", "b"}, {}},
      {"--out -5", {}, {}, "5"},
      {"--out=a", {}, {}, "out=a"},
      {"-ov", {}, {}, "ov"},
      {"-", {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto seen = std::make_shared<Seen>();
    // Up to three optional positional arguments keep the count check out of the way. The flag v
    // has no short name, so its results hold one key where out has two.
    const Command cmd = leaf("cp", seen, {value_flag("out", "o"), bool_flag("v", "")}, 0, 3);
    const auto r = parse(words(c.args), cmd);
    if (c.undeclared) {
      const auto* u = error_as<CommandError::UndeclaredFlag>(r);
      ASSERT_TRUE(u) << c.args;
      EXPECT_EQ(u->flag, *c.undeclared) << c.args;
      EXPECT_EQ(u->available, (std::vector<std::string>{"out", "v"})) << c.args;
      continue;
    }
    ASSERT_TRUE(r) << c.args;
    EXPECT_EQ(sorted(r->flags), c.flags) << c.args;
    EXPECT_EQ(r->positional, c.positional) << c.args;
  }
}

TEST(Parser, FlagsWithoutShortNamesDoNotShareAnEmptyKey) {
  auto seen = std::make_shared<Seen>();
  const Command cmd = leaf("cp", seen, {value_flag("out", ""), bool_flag("verbose", "")});
  const auto r = parse(words("--out x"), cmd);
  ASSERT_TRUE(r);
  // If empty short names were mirrored, the value x would be stored under "" and then be copied
  // from there to verbose, which was not typed.
  EXPECT_EQ(sorted(r->flags), (Flags{{"out", {"x"}}}));
}

TEST(Parser, UndeclaredBeforeMissingRequired) {
  auto seen = std::make_shared<Seen>();
  FlagMeta user{"user", "u", "who", true, false, false, ""};
  FlagMeta token{"token", "t", "secret", true, false, false, ""};
  const Command cmd = leaf("login", seen, {value_flag("host", ""), user, token});

  testing::internal::CaptureStdout();
  // The required user and token are absent here as well, so this shows that the unknown flag is
  // reported first, and without printing help.
  const auto bogus = parse(words("--bogus"), cmd);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(error_as<CommandError::UndeclaredFlag>(bogus));

  testing::internal::CaptureStdout();
  const auto missing = run(words("--host h"), cmd);
  const std::string help = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(help.starts_with("\x1b[4mlogin\x1b[0m: does things\n")) << help;
  ASSERT_FALSE(missing);
  // Both user and token are missing; the one declared first is reported.
  EXPECT_EQ(missing.error(),
            (CommandError{CommandError::MissingRequiredFlag{"user", "u", "who", "login"}}));

  // Short names satisfy the requirement and the action sees both names.
  ASSERT_TRUE(run(words("-u ann -t x"), cmd));
  EXPECT_EQ(seen->calls, 1);
  EXPECT_EQ(sorted(seen->flags),
            (Flags{{"user", {"ann"}}, {"u", {"ann"}}, {"token", {"x"}}, {"t", {"x"}}}));
}

struct MultiCase {
  std::string args;
  std::size_t required;
  std::size_t optional;
  Flags flags;
  std::vector<std::string> positional;
  std::optional<CommandError> error;
};

TEST(Parser, MultiValueMode) {
  using E = CommandError;
  const std::string bad = "Flags must start with '-' or '--'";
  // Up to required + optional words are cut from the end as positional arguments, and the words
  // before them must be flags with their values. For "--files a b c" with 1 + 1, the tail is b and
  // c, which leaves a for files. In "--files a" with 2 + 0 the tail takes both words, dash or not.
  // A word in the front part with no flag to collect it is a syntax error, as is the first word of
  // "a b c d" with 1 + 2. Here "--" is an ordinary flag word with an empty key.
  const std::vector<MultiCase> cases = {
      {"--files a b c x", 1, 0, {{"files", {"a", "b", "c"}}, {"f", {"a", "b", "c"}}}, {"x"}, {}},
      {"a --files b x", 1, 0, {}, {}, E{E::BadFlagSyntax{"a", bad}}},
      {"--files a b c", 1, 1, {{"files", {"a"}}, {"f", {"a"}}}, {"b", "c"}, {}},
      {"--files a", 2, 0, {}, {"--files", "a"}, {}},
      {"x", 2, 0, {}, {}, E{E::WrongArgCount{"pack", 2, 1}}},
      {"--files", 1, 1, {}, {}, E{E::WrongArgCount{"pack", 1, 0}}},
      // Without any dash argument the flags part must be empty.
      {"a b c d", 1, 2, {}, {}, E{E::BadFlagSyntax{"a", bad}}},
      {"a b", 1, 2, {}, {"a", "b"}, {}},
      // A boolean flag takes nothing; the next one collects greedily.
      {"--v --files a '' b x", 1, 0, {{"v", {}}, {"files", {"a", "", "b"}}, {"f", {"a", "", "b"}}}, {"x"}, {}},
      {"--v a x", 1, 0, {}, {}, E{E::BadFlagSyntax{"a", bad}}},
      {"--files a --files b c x", 1, 0, {{"files", {"b", "c"}}, {"f", {"b", "c"}}}, {"x"}, {}},
      {"--zzz a b", 1, 1, {}, {}, E{E::UndeclaredFlag{"zzz", "pack", {"files", "v"}}}},
      {"-- a", 1, 0, {}, {}, E{E::UndeclaredFlag{"", "pack", {"files", "v"}}}},
      {"--files a b", 0, 0, {{"files", {"a", "b"}}, {"f", {"a", "b"}}}, {}, {}},
  };
  for (const auto& c : cases) {
    auto seen = std::make_shared<Seen>();
    const Command cmd =
        leaf("pack", seen, {multi_flag("files", "f"), bool_flag("v", "")}, c.required, c.optional);
    const auto r = parse(words(c.args), cmd);
    if (c.error) {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), *c.error) << c.args;
      continue;
    }
    ASSERT_TRUE(r) << c.args;
    EXPECT_EQ(sorted(r->flags), c.flags) << c.args;
    EXPECT_EQ(r->positional, c.positional) << c.args;
  }
}

TEST(Parser, PositionalCounts) {
  struct Case {
    std::string args;
    bool ok;
    std::size_t given;
  };
  // One required and two optional arguments allow 1 to 3. The error carries the lower bound even
  // when there are too many, so four words give required 1, given 4.
  const std::vector<Case> cases = {
      {"", false, 0}, {"a", true, 1}, {"a b", true, 2}, {"a b c", true, 3}, {"a b c d", false, 4},
  };
  for (const auto& c : cases) {
    auto seen = std::make_shared<Seen>();
    const Command cmd = leaf("mv", seen, {}, 1, 2);
    const auto r = parse(words(c.args), cmd);
    if (c.ok) {
      EXPECT_TRUE(r) << c.args;
    } else {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), (CommandError{CommandError::WrongArgCount{"mv", 1, c.given}})) << c.args;
    }
  }
}

// A handler that lets unknown flag words through as positional arguments.
class Passthrough final : public CommandHandler {
public:
  std::vector<FlagMeta> flags() const override { return {bool_flag("v", "")}; }
  std::vector<PositionalArg> positional_args() const override { return {}; }
  std::size_t num_positional_args() const override { return 1; }
  std::size_t num_optional_args() const override { return 0; }
  bool accepts_extra_args() const override { return true; }
  base::Result<void> run(const FlagMap&, std::span<const std::string> p) const override {
    // The span just views the caller's list, so the words are copied to be read after run has
    // returned. The member is mutable because run is const.
    last = std::vector<std::string>(p.begin(), p.end());
    return {};
  }
  mutable std::vector<std::string> last;
};

TEST(Parser, ExtraArgsGoToThePositionalList) {
  auto h = std::make_shared<Passthrough>();
  const Command cmd = Command::Handler{"exec", "", h};
  ASSERT_TRUE(run(words("cc --std=c11 -v -O2 x.c y.c"), cmd));
  // The declared -v is taken out as a flag, while the unknown words keep their dashes and their
  // place in the order. Four more words pass although one is required and none are optional, as
  // the upper limit is lifted.
  EXPECT_EQ(h->last, words("cc --std=c11 -O2 x.c y.c"));
  // The lower limit still holds: -v is a flag, which leaves 0 positional arguments where 1 is
  // required.
  EXPECT_EQ(parse(words("-v"), cmd).error(), (CommandError{CommandError::WrongArgCount{"exec", 1, 0}}));
}

TEST(Parser, HandlerFailureBecomesHandlerFailed) {
  auto spec = std::make_shared<HandlerSpec>();
  spec->action = [](const FlagMap&, std::span<const std::string>) -> base::Result<void> {
    return base::fail("disk full");
  };
  const Command cmd = Command::Handler{"save", "", spec};
  const std::vector<std::string> none;
  // The action's message arrives unchanged inside the error. The parse call below succeeds with
  // the same command because it never starts the action.
  EXPECT_EQ(run(none, cmd).error(), CommandError{CommandError::HandlerFailed{"disk full"}});
  EXPECT_TRUE(parse(none, cmd));
}

}  // namespace
