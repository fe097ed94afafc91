/*
 * Turns an argument list into a command and its input, and optionally runs it. prepare walks down
 * the subcommands, answers a help request, splits the rest into flags and positional arguments,
 * and checks them against what the command declares. The split has two forms: one value for each
 * flag, or, if the command has a flag marked multiple, value lists with the positional arguments
 * taken from the end. run and parse both build on prepare and differ in how they treat shown help.
 */
#include "command/parser.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace command::types {

// Works on a copy. An empty path stays empty, and flags and positional arguments are kept.
Invocation Invocation::shift() const {
  Invocation out = *this;
  if (!out.path.empty()) out.path.erase(out.path.begin());
  return out;
}

}  // namespace command::types

namespace command::parser {

using types::Command;
using types::FlagMap;

namespace {

constexpr std::string_view kBadFlagSyntax = "Flags must start with '-' or '--'";

bool is_dash(std::string_view a) { return !a.empty() && a.front() == '-'; }

// Drops all leading dashes, so "-out" and "--out" give the same key. An argument of dashes alone
// gives an empty key.
std::string flag_key(std::string_view a) {
  const std::size_t i = a.find_first_not_of('-');
  return i == std::string_view::npos ? std::string() : std::string(a.substr(i));
}

// Stops at SIZE_MAX: a wrapped sum would turn a huge optional count into a tiny limit.
std::size_t saturating_add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// False for a flag the command does not know.
bool takes_value(const Command& cmd, std::string_view key) {
  const auto f = cmd.find_flag(key);
  return f && !f->is_bool;
}

struct Collected {
  FlagMap flags;
  std::vector<std::string> positional;
};

Collected collect_single(const Command& cmd, std::span<const std::string> rest) {
  Collected out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (!is_dash(a)) {
      out.positional.push_back(a);
      continue;
    }
    // Must come before the key is taken, or "--" would be stored as a flag with an empty name.
    // Everything after it is positional, dashes included.
    if (a == "--") {
      out.positional.insert(out.positional.end(), rest.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            rest.end());
      break;
    }
    std::string key = flag_key(a);
    const auto f = cmd.find_flag(key);
    if (f && f->is_bool) {
      out.flags[std::move(key)] = {};
      continue;
    }
    // An unknown flag is passed on as it was typed, and a value after it follows as an ordinary
    // positional argument. Without extra arguments it is stored as a flag, and prepare then
    // reports it as undeclared.
    if (!f && cmd.accepts_extra_args()) {
      out.positional.push_back(a);
      continue;
    }
    std::vector<std::string> values;
    // A value beginning with a dash, such as "-5", is not taken, and the flag is left with an
    // empty list.
    if (i + 1 < rest.size() && !is_dash(rest[i + 1])) values.push_back(rest[++i]);
    // A repeated flag replaces its earlier value.
    out.flags[std::move(key)] = std::move(values);
  }
  return out;
}

// Positional arguments come from the end; everything before them is flags
// whose values run up to the next dash argument.
std::expected<Collected, CommandError> collect_multi(const Command& cmd,
                                                     std::span<const std::string> rest) {
  const std::size_t n = rest.size();
  const std::size_t r = cmd.num_positional_args();
  const std::size_t o = cmd.num_optional_args();
  std::size_t take = r;
  std::size_t avail = r;
  if (o > 0) {
    // Counts the arguments after the last dash argument. For "--tag a b c" with one required and
    // one optional argument, t is 3. If --tag takes a value, one is kept for it, so avail is 2, b
    // and c become positional and a goes to the flag.
    std::size_t t = 0;
    while (t < n && !is_dash(rest[n - 1 - t])) ++t;
    // With no dash argument at all, no flag needs a value kept back.
    if (t == n) {
      avail = t;
    } else {
      const std::string& last_dash = rest[n - 1 - t];
      avail = takes_value(cmd, flag_key(last_dash)) && t > 0 ? t - 1 : t;
    }
    take = std::min(saturating_add(r, o), avail);
  }
  if (n < r || avail < r) {
    return std::unexpected(CommandError{CommandError::WrongArgCount{cmd.name(), r, std::min(n, avail)}});
  }

  Collected out;
  const std::size_t flags_end = n - take;
  out.positional.assign(rest.begin() + static_cast<std::ptrdiff_t>(flags_end), rest.end());
  for (std::size_t i = 0; i < flags_end;) {
    const std::string& a = rest[i];
    // The positional tail is already cut off, so a bare word here belongs to no flag: it stands
    // first or follows a boolean flag.
    if (!is_dash(a)) {
      return std::unexpected(CommandError{CommandError::BadFlagSyntax{a, std::string(kBadFlagSyntax)}});
    }
    std::string key = flag_key(a);
    ++i;
    std::vector<std::string> values;
    const auto f = cmd.find_flag(key);
    // An unknown flag gathers values too, so that prepare can report it by name.
    if (!(f && f->is_bool)) {
      while (i < flags_end && !is_dash(rest[i])) values.push_back(rest[i++]);
    }
    out.flags[std::move(key)] = std::move(values);
  }
  return out;
}

// The pointer owns nothing; it refers to the root or to a command found below it, so the command
// tree must outlive this.
struct Prepared {
  const Command* command;
  Invocation invocation;
};

std::expected<Prepared, CommandError> prepare(std::span<const std::string> args, const Command& root) {
  const Command* cur = &root;
  std::size_t pos = 0;
  std::vector<std::string> path;
  while (pos < args.size() && !is_dash(args[pos])) {
    // A command without subcommands ends the descent, and the remaining words are its arguments.
    if (!cur->is_parent() || cur->subcommands().empty()) break;
    const Command* sub = cur->find_subcommand(args[pos]);
    if (!sub) {
      return std::unexpected(CommandError{
          CommandError::UnmatchedSubcommand{args[pos], cur->name(), cur->subcommand_names()}});
    }
    path.push_back(args[pos]);
    ++pos;
    cur = sub;
  }

  // Help is recognised only directly after the command path. Further along, "--help" is treated
  // like other flags.
  if (pos < args.size() && (args[pos] == "--help" || args[pos] == "-h")) {
    cur->print_help();
    return std::unexpected(CommandError{CommandError::HelpShown{}});
  }

  if (cur->is_parent() && !cur->subcommands().empty()) {
    return std::unexpected(
        CommandError{CommandError::MissingSubcommand{cur->name(), cur->subcommand_names()}});
  }

  const auto rest = args.subspan(pos);
  const auto metas = cur->flags();
  // One flag marked multiple changes how the whole command line is split, its other flags
  // included.
  const bool multi = std::any_of(metas.begin(), metas.end(), [](const auto& f) { return f.multiple; });
  Collected got;
  if (multi) {
    auto c = collect_multi(*cur, rest);
    if (!c) return std::unexpected(std::move(c.error()));
    got = std::move(*c);
  } else {
    got = collect_single(*cur, rest);
  }

  for (const auto& [key, values] : got.flags) {
    if (!cur->has_flag(key)) {
      return std::unexpected(
          CommandError{CommandError::UndeclaredFlag{key, cur->name(), cur->flag_names()}});
    }
  }

  // Only the first missing flag is reported, after the full help.
  if (const auto missing = cur->missing_required_flags(got.flags); !missing.empty()) {
    cur->print_help();
    const auto& m = missing.front();
    return std::unexpected(CommandError{
        CommandError::MissingRequiredFlag{m.name, m.short_name, m.description, cur->name()}});
  }

  const std::size_t r = cur->num_positional_args();
  const std::size_t o = cur->num_optional_args();
  const std::size_t given = got.positional.size();
  // Extra arguments lift the upper limit but not the lower one.
  if (given < r || (!cur->accepts_extra_args() && given > saturating_add(r, o))) {
    return std::unexpected(CommandError{CommandError::WrongArgCount{cur->name(), r, given}});
  }

  // Comes after the flag checks, which therefore see the keys as they were typed.
  cur->normalize_flag_aliases(got.flags);
  return Prepared{cur, Invocation{std::move(path), std::move(got.positional), std::move(got.flags)}};
}

}  // namespace

std::expected<void, CommandError> run(std::span<const std::string> args, const Command& root) {
  auto p = prepare(args, root);
  if (!p) {
    // Shown help counts as success here and no handler runs, whereas parse hands HelpShown to its
    // caller as an error.
    if (std::holds_alternative<CommandError::HelpShown>(p.error().kind)) return {};
    return std::unexpected(std::move(p.error()));
  }
  if (auto r = p->command->run_handler(p->invocation.flags, p->invocation.positional); !r) {
    return std::unexpected(CommandError{CommandError::HandlerFailed{r.error().text()}});
  }
  return {};
}

std::expected<Invocation, CommandError> parse(std::span<const std::string> args, const Command& root) {
  auto p = prepare(args, root);
  if (!p) return std::unexpected(std::move(p.error()));
  return std::move(p->invocation);
}

}  // namespace command::parser
