/*
 * Turns dropped paths into UTF-8, reads or shifts event positions, and queues window requests.
 * FileDropped::text picks the decoder by the wide flag; both decoders replace bad input with
 * U+FFFD instead of failing. The position methods act on whichever variant alternatives have a pos
 * member.
 */
#include "gfx/input/input.hpp"
#include "base/utf8.hpp"

namespace gfx::input {

namespace {

void put_utf8(std::string& out, char32_t c) {
  base::utf8::append(out, c);
}

constexpr char32_t replacement = 0xFFFD;

std::string from_utf8_lossy(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char b = byte(i);
    std::size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Leads 0xC0 and 0xC1 could only start overlong forms, so they fall to the replacement branch,
    // as do stray continuation bytes and leads above 0xF4.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      c = b & 0x07;
    } else {
      put_utf8(out, replacement);
      ++i;
      continue;
    }
    // k counts the bytes used, lead included. It reaches n + 1 only if all continuation bytes
    // matched, so k <= n afterwards means a cut or broken sequence.
    std::size_t k = 1;
    for (; k <= n && i + k < s.size(); ++k) {
      const unsigned char t = byte(i + k);
      if ((t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    const bool overlong = (n == 2 && c < 0x800) || (n == 3 && c < 0x10000);
    if (k <= n || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // For E2 82 41, k stops at 2: one replacement is written and 41 is then decoded as itself.
      put_utf8(out, replacement);
      i += k;  // the lead byte and the continuation bytes that matched
      continue;
    }
    put_utf8(out, c);
    i += n + 1;
  }
  return out;
}

std::string from_utf16le_lossy(const std::string& s) {
  std::string out;
  const std::size_t units = s.size() / 2;
  const auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(s[2 * k]) |
                                 (static_cast<unsigned char>(s[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t l = unit(k + 1);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        put_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (l - 0xDC00));
        ++k;
        continue;
      }
    }
    // A lone surrogate is replaced by itself; the unit after it is decoded afresh.
    put_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? replacement : static_cast<char32_t>(u));
  }
  // An odd last byte is half a unit, which the loop never reads.
  if (s.size() % 2 != 0) put_utf8(out, replacement);
  return out;
}

}  // namespace

std::string InputEvent::FileDropped::text() const {
  return wide != 0 ? from_utf16le_lossy(bytes) : from_utf8_lossy(bytes);
}

std::optional<Vec2> InputEvent::position() const noexcept {
  return std::visit(
      [](const auto& e) -> std::optional<Vec2> {
        // Chosen at compile time for each alternative, so a new event type with a pos is covered
        // here and in translated.
        if constexpr (requires { e.pos; })
          return e.pos;
        else
          return std::nullopt;
      },
      value);
}

InputEvent InputEvent::translated(float dx, float dy) const {
  InputEvent out = *this;
  std::visit(
      [&](auto& e) {
        if constexpr (requires { e.pos; }) {
          // Only pos moves; a Scroll keeps its delta.
          e.pos.x += dx;
          e.pos.y += dy;
        }
      },
      out.value);
  return out;
}

void push_request(std::vector<WindowRequest>& requests, const WindowRequest& request) {
  // When the queue is full the new request is dropped and the earlier ones stay. Two WakeAt
  // requests with different times are not equal, so both take a place.
  if (requests.size() >= max_requests) return;
  for (const auto& r : requests)
    if (r == request) return;
  requests.push_back(request);
}

}  // namespace gfx::input
