/*
 * Decodes UTF-8 one step at a time with base::utf8::step_at and searches a table of code point
 * ranges. The tail reader in sink.cpp passes each line through utf8_lossy and then is_blank. Both
 * loops move on by the step's length, for invalid bytes too.
 */
#include "loglib/unicode.hpp"

#include <algorithm>
#include "base/utf8.hpp"

namespace loglib::detail {
namespace {

bool in_ranges(const CodeRange* table, std::size_t size, char32_t c) {
  const CodeRange* end = table + size;
  // Finds the first range starting after c, so only the one before it can contain c. The table
  // must be sorted by first, without overlaps.
  const CodeRange* it =
      std::upper_bound(table, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != table && c <= (it - 1)->last;
}

}  // namespace

bool is_alphanumeric(char32_t c) { return in_ranges(k_alphanumeric, k_alphanumeric_size, c); }

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const base::utf8::Step st = base::utf8::step_at(s, i);
    if (st.valid) {
      out.append(s.substr(i, st.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  base::utf8::append(out, c);
}

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const base::utf8::Step st = base::utf8::step_at(s, i);
    if (!st.valid || !base::utf8::is_white_space(st.code_point)) return false;
    i += st.length;
  }
  return true;
}

}  // namespace loglib::detail
