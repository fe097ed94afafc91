/*
 * Builds command trees, looks things up in them, runs a leaf's action and prints a tree for
 * debugging. A node is either a parent or a handler, and the list and count accessors answer for
 * the wrong kind with an empty result, 0 or false, so callers need not test the kind first. The
 * flag and args builders never edit a shared handler: they wrap it in a new HandlerSpec that
 * forwards to it. Flag lookups accept the long or the short name, and normalize_flag_aliases
 * copies values so that an action can read either one.
 */
#include "command/types.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace command::types {

namespace {

// Length of the Unicode white-space character at s[i], or 0.
std::size_t white_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  // Reading past the end gives 0, which matches none of the continuation bytes below, so a
  // sequence cut off at the end of the string counts as ordinary text.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (b == 0xE2 && at(1) == 0x80) {
    const unsigned c = at(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

[[noreturn]] void invalid_name(const std::string& name) {
  std::fprintf(stderr, "Invalid command name: %s\n", name.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool names(const FlagMeta& f, std::string_view word) {
  // An empty short name means "no short form": it never matches a word.
  return f.name == word || (!f.short_name.empty() && f.short_name == word);
}

}  // namespace

HandlerSpec HandlerSpec::from_handler(std::shared_ptr<const CommandHandler> source) {
  HandlerSpec spec;
  spec.declared_flags = source->flags();
  spec.declared_positional_args = source->positional_args();
  spec.required_args = source->num_positional_args();
  spec.optional_args = source->num_optional_args();
  // The move empties source, so it has to come after the four reads above. The lambda then shares
  // ownership of the old handler, and wrapping again adds one more forwarding call.
  spec.action = [source = std::move(source)](const FlagMap& flags,
                                             std::span<const std::string> positional) {
    return source->run(flags, positional);
  };
  return spec;
}

Command Command::parent(std::string name, std::string description, std::vector<Command> subcommands) {
  return Parent{std::move(name), std::move(description), std::move(subcommands)};
}

Command Command::subcommand(Command child) && {
  if (auto* p = std::get_if<Parent>(&node)) {
    p->subcommands.push_back(std::move(child));
    return std::move(*this);
  }
  auto& h = std::get<Handler>(node);
  std::vector<Command> subs;
  subs.push_back(std::move(child));
  return Parent{std::move(h.name), std::move(h.description), std::move(subs)};
}

Command Command::flag(FlagMeta meta) && {
  if (auto* h = std::get_if<Handler>(&node)) {
    // The command's own pointer is null from here until the wrapper is stored below. Another
    // command sharing the old handler keeps its flag list unchanged.
    auto spec = HandlerSpec::from_handler(std::move(h->handler));
    spec.declared_flags.push_back(std::move(meta));
    h->handler = std::make_shared<HandlerSpec>(std::move(spec));
  }
  return std::move(*this);
}

Command Command::args(std::size_t required, std::size_t optional) && {
  if (auto* h = std::get_if<Handler>(&node)) {
    auto spec = HandlerSpec::from_handler(std::move(h->handler));
    spec.required_args = required;
    spec.optional_args = optional;
    const std::size_t total = required > SIZE_MAX - optional ? SIZE_MAX : required + optional;
    auto& list = spec.declared_positional_args;
    // Existing descriptors are kept from the front. With one descriptor and args(2, 1), total is 3
    // and the loop appends arg2 and arg3; with args(0, 0) the list is emptied.
    if (list.size() > total) list.resize(total);
    while (list.size() < total) list.push_back({fmt::format("arg{}", list.size() + 1), ""});
    h->handler = std::make_shared<HandlerSpec>(std::move(spec));
  }
  return std::move(*this);
}

Command Command::num_args(std::size_t required) && { return std::move(*this).args(required, 0); }

const std::string& Command::name() const {
  return std::visit([](const auto& n) -> const std::string& { return n.name; }, node);
}

const std::string& Command::description() const {
  return std::visit([](const auto& n) -> const std::string& { return n.description; }, node);
}

// Skips leading white space and takes the bytes up to the next one: for "add FILE", i is 0 and j
// stops at 3, giving "add". The view points into this command's name, so it must not outlive the
// command or a change of the name.
std::string_view Command::key() const {
  const std::string& n = name();
  std::size_t i = 0;
  while (i < n.size()) {
    const std::size_t w = white_len(n, i);
    if (w == 0) break;
    i += w;
  }
  if (i == n.size()) invalid_name(n);
  // Stepping by single bytes cannot split a valid UTF-8 character, because continuation bytes
  // (0x80 to 0xBF) never begin a white-space sequence.
  std::size_t j = i;
  while (j < n.size() && white_len(n, j) == 0) ++j;
  return std::string_view(n).substr(i, j - i);
}

std::vector<FlagMeta> Command::flags() const {
  const auto* h = std::get_if<Handler>(&node);
  return h ? h->handler->flags() : std::vector<FlagMeta>{};
}

std::vector<PositionalArg> Command::positional_args() const {
  const auto* h = std::get_if<Handler>(&node);
  return h ? h->handler->positional_args() : std::vector<PositionalArg>{};
}

std::size_t Command::num_positional_args() const {
  const auto* h = std::get_if<Handler>(&node);
  return h ? h->handler->num_positional_args() : 0;
}

std::size_t Command::num_optional_args() const {
  const auto* h = std::get_if<Handler>(&node);
  return h ? h->handler->num_optional_args() : 0;
}

bool Command::accepts_extra_args() const {
  const auto* h = std::get_if<Handler>(&node);
  return h ? h->handler->accepts_extra_args() : false;
}

std::span<const Command> Command::subcommands() const {
  const auto* p = std::get_if<Parent>(&node);
  return p ? std::span<const Command>(p->subcommands) : std::span<const Command>{};
}

bool Command::has_flag(std::string_view word) const { return find_flag(word).has_value(); }

std::optional<FlagMeta> Command::find_flag(std::string_view word) const {
  for (auto& f : flags()) {
    if (names(f, word)) return f;
  }
  return std::nullopt;
}

// The pointer leads into this command's own subcommand list, so it dies with that list. The
// earlier child wins when two share a key.
const Command* Command::find_subcommand(std::string_view word) const {
  for (const auto& c : subcommands()) {
    if (c.key() == word) return &c;
  }
  return nullptr;
}

std::vector<std::string> Command::flag_names() const {
  std::vector<std::string> out;
  for (auto& f : flags()) out.push_back(f.name);
  return out;
}

std::vector<std::string> Command::subcommand_names() const {
  std::vector<std::string> out;
  for (const auto& c : subcommands()) out.emplace_back(c.key());
  return out;
}

std::vector<FlagMeta> Command::missing_required_flags(const FlagMap& given) const {
  std::vector<FlagMeta> out;
  for (auto& f : flags()) {
    if (!f.required) continue;
    // Testing both names makes the answer the same before and after aliases are normalized. An
    // empty short name is not looked up, since a lone "-" can leave an empty key in the map.
    const bool by_name = given.contains(f.name);
    const bool by_short = !f.short_name.empty() && given.contains(f.short_name);
    if (!by_name && !by_short) out.push_back(std::move(f));
  }
  return out;
}

// Copies short to long first and long to short second; this order lets the short form win. Given o
// = [a] and out = [b], the first step sets out to [a] and the second writes [a] back under o. With
// just out given, the first step finds nothing and the second adds o.
void Command::normalize_flag_aliases(FlagMap& given) const {
  if (given.empty()) return;
  for (const auto& f : flags()) {
    // Without a short form there is nothing to mirror; an empty key would
    // otherwise carry one flag's values over to every other such flag.
    if (f.short_name.empty()) continue;
    if (auto it = given.find(f.short_name); it != given.end()) {
      // The values are copied out before operator[], because inserting a new key may rehash the
      // map and invalidate the iterator.
      auto values = it->second;
      given[f.name] = std::move(values);
    }
    if (auto it = given.find(f.name); it != given.end()) {
      auto values = it->second;
      given[f.short_name] = std::move(values);
    }
  }
}

base::Result<void> Command::run_handler(const FlagMap& flags,
                                        std::span<const std::string> positional) const {
  const auto* h = std::get_if<Handler>(&node);
  if (!h) return base::fail("Cannot run a parent command directly");
  return h->handler->run(flags, positional);
}

std::string debug_string(const FlagMeta& f) {
  return fmt::format(
      "FlagMeta {{ name: {}, short_name: {}, description: {}, required: {}, is_bool: {}, "
      "multiple: {}, type_hint: {} }}",
      quoted(f.name), quoted(f.short_name), quoted(f.description), f.required, f.is_bool,
      f.multiple, quoted(f.type_hint));
}

// Recurses into children, so a whole subtree ends up in one string. A handler shows its required
// count but not its optional count or descriptors.
std::string debug_string(const Command& c) {
  if (const auto* p = std::get_if<Command::Parent>(&c.node)) {
    std::string subs;
    for (std::size_t i = 0; i < p->subcommands.size(); ++i) {
      if (i) subs += ", ";
      subs += debug_string(p->subcommands[i]);
    }
    return fmt::format("Command::Parent {{ name: {}, description: {}, subcommands: [{}] }}",
                       quoted(p->name), quoted(p->description), subs);
  }
  const auto& h = std::get<Command::Handler>(c.node);
  std::string flags;
  const auto metas = h.handler->flags();
  for (std::size_t i = 0; i < metas.size(); ++i) {
    if (i) flags += ", ";
    flags += debug_string(metas[i]);
  }
  return fmt::format(
      "Command::Handler {{ name: {}, description: {}, flags: [{}], num_positional_args: {}, "
      "run: \"<handler>\" }}",
      quoted(h.name), quoted(h.description), flags, h.handler->num_positional_args());
}

}  // namespace command::types
