/*
 * Encodes URL components byte by byte, decodes them with a UTF-8 check at the end, and recognises
 * text shaped like a URL. Both encoders share one loop and differ only in how they write a space.
 * The decoder can read either form, because a literal plus is encoded as "%2B" and so a bare "+"
 * can stand for a space.
 */
#include "encoding/url.hpp"

#include "base/utf8.hpp"
#include "encoding/utf8.hpp"

namespace encoding::url {
namespace {

constexpr char k_upper_hex[] = "0123456789ABCDEF";

bool unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == '~';
}

std::string encode(std::string_view text, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (unreserved(b)) {
      out.push_back(ch);
    } else if (b == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(k_upper_hex[b >> 4]);
      out.push_back(k_upper_hex[b & 0xF]);
    }
  }
  return out;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool scheme_ok(std::string_view s) {
  if (s.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(s.front())) return false;
  for (const char c : s.substr(1)) {
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

std::string encode_query_component(std::string_view text) { return encode(text, true); }

std::string percent_encode(std::string_view text) { return encode(text, false); }

base::Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // The loop keeps i below the size, so the subtraction cannot wrap. "%4" leaves two bytes and
      // fails, while "%41" leaves three and passes.
      if (text.size() - i < 3) {  // needs two more bytes
        return base::fail("Invalid percent encoding");
      }
      const int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
      if (hi < 0 || lo < 0) return base::fail("Invalid percent encoding");
      // For "%C3" the digits are 12 and 3, and 12 * 16 + 3 is 195, the byte 0xC3.
      out.push_back(static_cast<char>((hi << 4) | lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The check has to wait for the whole output, since one character may span several escapes, as
  // in "%C3%A9". The index in the message therefore counts decoded bytes, not positions in the
  // input.
  if (auto err = detail::validate_utf8(out)) return base::fail(base::Error(detail::describe(*err)));
  return out;
}

bool is_url(std::string_view text) {
  const std::string_view t = base::utf8::trim(text);

  const std::size_t sep = t.find("://");
  if (sep == std::string_view::npos) return false;
  if (!scheme_ok(t.substr(0, sep))) return false;
  const std::string_view rest = t.substr(sep + 3);
  if (rest.empty()) return false;
  // Steps by whole characters, with decode_at setting len, so that white space outside ASCII is
  // noticed too.
  for (std::size_t i = 0, len = 0; i < rest.size(); i += len) {
    if (base::utf8::is_white_space(base::utf8::decode_at(rest, i, len))) return false;
  }
  return true;
}

}  // namespace encoding::url
