#include "api/text.hpp"


#include "base/utf8.hpp"

namespace api {

std::string_view trim_white_space(std::string_view text) { return base::utf8::trim(text); }

bool is_valid_utf8(std::string_view text) { return base::utf8::valid(text); }

namespace {

// One line of text: each control character (C0, DEL and C1) becomes a space,
// so that a carriage return or an escape in a reply body can neither break a
// toast or a log line nor move a terminal's cursor.
std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      line += ' ';
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      line += ' ';
      ++i;
    } else {
      line += text[i];
    }
  }
  return line;
}

}  // namespace

std::string ellipsize(std::string_view text, std::size_t limit) {
  // One line: a cut reply body goes into toasts and log lines.
  const std::string line = one_line(text);
  std::size_t chars = 0;
  std::size_t cut_at = 0;  // bytes of the first limit - 1 characters
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (base::utf8::is_continuation(line[i])) continue;
    if (limit > 0 && chars == limit - 1) cut_at = i;
    if (++chars > limit) return line.substr(0, cut_at) + "\u2026";
  }
  return line;
}

}  // namespace api
