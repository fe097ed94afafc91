/*
 * Cuts UTF-8 text into views of the caller's string, which must outlive them; steps go by whole
 * decoded characters, except that line feeds are found by byte.
 */
#include "state/text.hpp"

namespace state::text {

bool is_blank(std::string_view s) noexcept { return trim_start(s).empty(); }

std::string_view first_chars(std::string_view s, std::size_t n) noexcept {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    std::size_t len = 0;
    decode_at(s, i, len);
    i += len;
  }
  return s.substr(0, i);
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = s.find('\n', start);
    if (lf == std::string_view::npos) {
      // Text that ends in a line feed gives a last empty piece, and empty text gives one empty
      // piece.
      out.push_back(s.substr(start));
      return out;
    }
    std::size_t end = lf;
    // The bound keeps an empty line from reading the byte before it.
    if (end > start && s[end - 1] == '\r') --end;
    out.push_back(s.substr(start, end - start));
    start = lf + 1;
  }
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t word = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 0;
    const bool space = base::utf8::is_white_space(decode_at(s, i, len));
    if (space && word != std::string_view::npos) {
      out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = i;
    }
    i += len;
  }
  // A word that reaches the end has no white space to close it.
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

}  // namespace state::text
