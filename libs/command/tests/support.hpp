/*
 * Builds leaf commands whose action records its call in a shared Seen, splits test input into
 * argument vectors, and makes flag declarations of three kinds. A test keeps one pointer to the
 * Seen and gives another to leaf, so after a run it can read what the action received.
 */
#pragma once
// Small builders shared by the command tests.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command/parser.hpp"
#include "command/types.hpp"

namespace cmdtest {

using namespace command::types;

// What the action saw, and how often it ran.
struct Seen {
  int calls = 0;
  FlagMap flags;
  std::vector<std::string> positional;
};

inline Command leaf(std::string name, std::shared_ptr<Seen> seen, std::vector<FlagMeta> flags = {},
                    std::size_t required = 0, std::size_t optional = 0) {
  auto spec = std::make_shared<HandlerSpec>();
  spec->declared_flags = std::move(flags);
  spec->required_args = required;
  spec->optional_args = optional;
  // The lambda owns a share of seen, so the record lives as long as the command does. Each run
  // overwrites flags and positional, while calls adds up.
  spec->action = [seen](const FlagMap& f, std::span<const std::string> p) -> base::Result<void> {
    ++seen->calls;
    seen->flags = f;
    seen->positional.assign(p.begin(), p.end());
    return {};
  };
  return Command::Handler{std::move(name), "does things", spec};
}

// Words separated by single spaces; "''" stands for an empty argument.
inline std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w == "''" ? "" : w);
  return out;
}

// The three booleans are required, is_bool and multiple, in that order; none of these builders
// sets required.
inline FlagMeta value_flag(std::string name, std::string short_name) {
  return FlagMeta{std::move(name), std::move(short_name), "", false, false, false, ""};
}
inline FlagMeta bool_flag(std::string name, std::string short_name) {
  return FlagMeta{std::move(name), std::move(short_name), "", false, true, false, ""};
}
inline FlagMeta multi_flag(std::string name, std::string short_name) {
  return FlagMeta{std::move(name), std::move(short_name), "", false, false, true, ""};
}

}  // namespace cmdtest
