#pragma once
// Walks a command tree along the leading words of an argument list, collects
// and checks flags and positional arguments, then runs or returns the result.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "command/types.hpp"

namespace command::types {

struct CommandError {
  struct UndeclaredFlag {
    std::string flag;  // the key as typed
    std::string command;
    std::vector<std::string> available;  // long names of the command's flags
    friend bool operator==(const UndeclaredFlag&, const UndeclaredFlag&) = default;
  };
  struct MissingSubcommand {
    std::string command;
    std::vector<std::string> available;
    friend bool operator==(const MissingSubcommand&, const MissingSubcommand&) = default;
  };
  struct UnmatchedSubcommand {
    std::string given;
    std::string command;
    std::vector<std::string> available;
    friend bool operator==(const UnmatchedSubcommand&, const UnmatchedSubcommand&) = default;
  };
  struct WrongArgCount {
    std::string command;
    std::size_t required;
    std::size_t given;
    friend bool operator==(const WrongArgCount&, const WrongArgCount&) = default;
  };
  struct BadFlagSyntax {
    std::string given;
    std::string message;  // always "Flags must start with '-' or '--'"
    friend bool operator==(const BadFlagSyntax&, const BadFlagSyntax&) = default;
  };
  struct MissingRequiredFlag {
    std::string name;
    std::string short_name;
    std::string description;
    std::string command;
    friend bool operator==(const MissingRequiredFlag&, const MissingRequiredFlag&) = default;
  };
  struct HandlerFailed {
    std::string message;
    friend bool operator==(const HandlerFailed&, const HandlerFailed&) = default;
  };
  struct HelpShown {
    friend bool operator==(const HelpShown&, const HelpShown&) = default;
  };
  using Kind = std::variant<UndeclaredFlag, MissingSubcommand, UnmatchedSubcommand, WrongArgCount,
                            BadFlagSyntax, MissingRequiredFlag, HandlerFailed, HelpShown>;
  Kind kind;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

struct Invocation {
  std::vector<std::string> path;  // matched subcommand words, as typed
  std::vector<std::string> positional;
  FlagMap flags;

  // A copy without the first word of the path; the path must not be empty.
  [[nodiscard]] Invocation shift() const;
};

}  // namespace command::types

namespace command::parser {

using types::CommandError;
using types::Invocation;

// Resolves, checks and runs. A help request succeeds without running.
std::expected<void, CommandError> run(std::span<const std::string> args, const types::Command& root);
// Everything run does except the action; a help request gives HelpShown.
std::expected<Invocation, CommandError> parse(std::span<const std::string> args,
                                              const types::Command& root);

}  // namespace command::parser
