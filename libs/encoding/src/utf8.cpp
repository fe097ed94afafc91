/*
 * Finds the first place where a string stops being valid UTF-8 and puts it into words.
 */
#include "encoding/utf8.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace encoding::detail {

std::optional<Utf8Error> validate_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const base::utf8::Step st = base::utf8::step_at(s, i);
    // An empty length marks input that ended too early, and describe picks its "incomplete"
    // wording from that alone.
    if (!st.valid) return Utf8Error{i, st.cut_short ? std::nullopt : std::optional<std::size_t>(st.length)};
    i += st.length;
  }
  return std::nullopt;
}

std::string describe(const Utf8Error& e) {
  if (e.length) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *e.length, e.index);
  return fmt::format("incomplete utf-8 byte sequence from index {}", e.index);
}

}  // namespace encoding::detail
