#pragma once
// A program's command line as a tree of commands. Parents only group
// subcommands; leaves carry flag descriptors, positional-argument rules and an
// action behind the CommandHandler interface.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace command::types {

struct FlagMeta {
  std::string name;        // long name, without dashes
  std::string short_name;  // without the dash; empty means the flag has no short form
  std::string description;
  bool required = false;
  bool is_bool = false;    // takes no value
  bool multiple = false;   // switches the whole command to multi-value parsing
  std::string type_hint;   // value placeholder in help; empty means none

  friend bool operator==(const FlagMeta&, const FlagMeta&) = default;
};

struct PositionalArg {
  std::string name;
  std::string description;

  friend bool operator==(const PositionalArg&, const PositionalArg&) = default;
};

// Flag words as typed with every leading '-' removed, to their values.
using FlagMap = std::unordered_map<std::string, std::vector<std::string>>;

// A leaf's action and rules.
class CommandHandler {
public:
  virtual ~CommandHandler() = default;
  [[nodiscard]] virtual std::vector<FlagMeta> flags() const = 0;
  [[nodiscard]] virtual std::vector<PositionalArg> positional_args() const = 0;
  [[nodiscard]] virtual std::size_t num_positional_args() const = 0;
  // How many more positional arguments may follow the required ones.
  [[nodiscard]] virtual std::size_t num_optional_args() const = 0;
  // When true, unknown flag words become positional arguments and there is no
  // upper bound on the positional count.
  [[nodiscard]] virtual bool accepts_extra_args() const = 0;
  [[nodiscard]] virtual base::Result<void> run(const FlagMap& flags,
                                               std::span<const std::string> positional) const = 0;
};

using RunFn = std::function<base::Result<void>(const FlagMap&, std::span<const std::string>)>;

// The standard handler: plain data plus a callback. Its members carry their
// own names because the interface's operations already use the plain ones.
struct HandlerSpec final : CommandHandler {
  std::vector<FlagMeta> declared_flags;
  std::vector<PositionalArg> declared_positional_args;
  RunFn action = [](const FlagMap&, std::span<const std::string>) -> base::Result<void> {
    return {};
  };
  std::size_t required_args = 0;
  std::size_t optional_args = 0;

  // No flags, no descriptors, both counts 0, an action that succeeds.
  static HandlerSpec new_() { return HandlerSpec{}; }
  // Copies the source's rules; the action forwards to the source, which it
  // keeps alive. accepts_extra_args is not carried over.
  static HandlerSpec from_handler(std::shared_ptr<const CommandHandler> source);

  [[nodiscard]] std::vector<FlagMeta> flags() const override { return declared_flags; }
  [[nodiscard]] std::vector<PositionalArg> positional_args() const override {
    return declared_positional_args;
  }
  [[nodiscard]] std::size_t num_positional_args() const override { return required_args; }
  [[nodiscard]] std::size_t num_optional_args() const override { return optional_args; }
  [[nodiscard]] bool accepts_extra_args() const override { return false; }
  [[nodiscard]] base::Result<void> run(const FlagMap& flags,
                                       std::span<const std::string> positional) const override {
    return action(flags, positional);
  }
};

class Command {
public:
  struct Parent {
    std::string name;
    std::string description;
    std::vector<Command> subcommands;
  };
  struct Handler {
    std::string name;
    std::string description;
    std::shared_ptr<const CommandHandler> handler;
  };
  std::variant<Parent, Handler> node;

  Command(Parent p) : node(std::move(p)) {}   // NOLINT(google-explicit-constructor)
  Command(Handler h) : node(std::move(h)) {}  // NOLINT(google-explicit-constructor)

  static Command parent(std::string name, std::string description, std::vector<Command> subcommands);

  // Builders consume the command and return the changed one.
  // On a handler command, the result is a parent holding only the child.
  [[nodiscard]] Command subcommand(Command child) &&;
  // Ignored on a parent.
  [[nodiscard]] Command flag(FlagMeta meta) &&;
  // Sets the counts and brings the positional descriptors to required +
  // optional entries, naming new ones "arg<n>". Ignored on a parent.
  [[nodiscard]] Command args(std::size_t required, std::size_t optional) &&;
  [[nodiscard]] Command num_args(std::size_t required) &&;

  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] const std::string& description() const;
  [[nodiscard]] bool is_parent() const { return std::holds_alternative<Parent>(node); }
  // The first word of the name; subcommands are matched by it. A name with no
  // word is a broken tree and stops the program.
  [[nodiscard]] std::string_view key() const;

  [[nodiscard]] std::vector<FlagMeta> flags() const;
  [[nodiscard]] std::vector<PositionalArg> positional_args() const;
  [[nodiscard]] std::size_t num_positional_args() const;
  [[nodiscard]] std::size_t num_optional_args() const;
  [[nodiscard]] bool accepts_extra_args() const;
  // Empty for a handler command.
  [[nodiscard]] std::span<const Command> subcommands() const;

  [[nodiscard]] bool has_flag(std::string_view word) const;
  [[nodiscard]] std::optional<FlagMeta> find_flag(std::string_view word) const;
  [[nodiscard]] const Command* find_subcommand(std::string_view word) const;
  [[nodiscard]] std::vector<std::string> flag_names() const;
  [[nodiscard]] std::vector<std::string> subcommand_names() const;
  [[nodiscard]] std::vector<FlagMeta> missing_required_flags(const FlagMap& flags) const;
  // Makes each given flag present under both its long and its short name;
  // values typed under the short name win.
  void normalize_flag_aliases(FlagMap& flags) const;
  [[nodiscard]] base::Result<void> run_handler(const FlagMap& flags,
                                               std::span<const std::string> positional) const;

  // Title, positional arguments, flags and subcommands on standard output.
  void print_help() const;
};

// Variant or type name with its fields by name, texts quoted.
std::string debug_string(const Command& c);
std::string debug_string(const FlagMeta& f);

}  // namespace command::types
