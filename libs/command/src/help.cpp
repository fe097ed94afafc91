/*
 * Prints a command's help to stdout as aligned columns: a title line, then positional arguments,
 * flags and subcommands. Each table is walked twice, first to find its widest entry and then to
 * write the padded rows. Every row goes through one writer that ends the process if output fails.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command/types.hpp"

namespace command::types {

namespace {

constexpr std::string_view kUnderline = "\x1b[4m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::size_t kValueWidth = 7;  // "<value>" and "[value]"

// One write per line; a failed write ends the program rather than going unseen.
void write_line(std::string line) {
  // The newline joins the text so that both go out in one write. The flush makes an error show up
  // here and not at exit.
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    std::fputs("failed printing to stdout\n", stderr);
    std::exit(1);
  }
}

std::string underlined(std::string_view s) {
  std::string out(kUnderline);
  out.append(s).append(kReset);
  return out;
}

// Gives no spaces when the text fills the column or overruns it; the test also keeps the unsigned
// subtraction from wrapping.
std::string pad(std::size_t width, std::size_t used) {
  return std::string(width > used ? width - used : 0, ' ');
}

// A hint set on the flag wins, even for a boolean one.
std::string value_hint(const FlagMeta& f) {
  if (!f.type_hint.empty()) return f.type_hint;
  if (f.is_bool) return "";
  return f.required ? "<value>" : "[value]";
}

}  // namespace

void Command::print_help() const {
  write_line(underlined(name()) + ": " + description());

  const auto positional = positional_args();
  // A parent command, or one that describes no positional arguments, gets only the count.
  if (!is_parent() && !positional.empty()) {
    write_line(underlined("Positional Arguments") + ":");
    std::size_t width = 0;
    // The 2 stands for the angle brackets around the name.
    for (const auto& p : positional) width = std::max(width, p.name.size() + 2);
    for (const auto& p : positional) {
      write_line("  <" + p.name + ">" + pad(width, p.name.size() + 2) + "  " + p.description);
    }
  } else {
    write_line(underlined("Positional Arguments") + ": " + std::to_string(num_positional_args()));
  }

  write_line(underlined("Arguments") + ":");
  const auto metas = flags();
  if (metas.empty()) {
    write_line("  No flags available");
  } else {
    std::size_t names_width = 0;
    std::size_t hint_width = 0;
    for (const auto& f : metas) {
      names_width = std::max(names_width, f.short_name.size() + f.name.size());
      // Has to agree with value_hint about which flags show a hint, or the descriptions would no
      // longer line up.
      const std::size_t hint = !f.type_hint.empty() ? f.type_hint.size() : f.is_bool ? 0 : kValueWidth;
      hint_width = std::max(hint_width, hint);
    }
    for (const auto& f : metas) {
      const std::string hint = value_hint(f);
      // The dashes are the same in every row and stay out of the width: with "v" and "verbose" as
      // the widest pair, 8, the pair "o" and "out" uses 4 and gets 4 spaces.
      write_line("-" + f.short_name + " --" + f.name + pad(names_width, f.short_name.size() + f.name.size()) +
                 "  " + hint + pad(hint_width, hint.size()) + "  " + f.description);
    }
  }

  write_line(underlined("Subcommands") + ":");
  const auto subs = subcommands();
  if (subs.empty()) {
    write_line("  No subcommands available");
  } else {
    std::size_t width = 0;
    for (const auto& c : subs) width = std::max(width, c.name().size());
    for (const auto& c : subs) write_line(c.name() + pad(width, c.name().size()) + ": " + c.description());
  }
}

}  // namespace command::types
