#include "api/text.hpp"

#include <algorithm>
#include <cstdint>

namespace api {

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point starting at `at`; `len` gets its byte length (1 for a stray byte).
std::uint32_t decode_at(std::string_view s, std::size_t at, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  auto cont = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k]) & 0x3F); };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && at + 1 < s.size()) {
    len = 2;
    return (static_cast<std::uint32_t>(b0 & 0x1F) << 6) | cont(1);
  }
  if ((b0 & 0xF0) == 0xE0 && at + 2 < s.size()) {
    len = 3;
    return (static_cast<std::uint32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  }
  if ((b0 & 0xF8) == 0xF0 && at + 3 < s.size()) {
    len = 4;
    return (static_cast<std::uint32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  }
  len = 1;
  return 0xFFFD;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, start, len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    std::size_t at = end - 1;
    while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, at, len)) || at + len != end) break;
    end = at;
  }
  return text.substr(start, end - start);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string ellipsize(std::string_view text, std::size_t limit) {
  if (limit == 0) return {};
  // One line: a cut reply body goes into toasts and log lines.
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::size_t chars = 0;
  std::size_t cut_at = line.size();  // bytes of the first limit - 1 characters
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (chars == limit - 1) cut_at = i;
    if (++chars > limit) return line.substr(0, cut_at) + "\u2026";
  }
  return line;
}

}  // namespace api
