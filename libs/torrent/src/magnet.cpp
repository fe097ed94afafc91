/*
 * Turns a magnet link into the info hash, display name and tracker list the download starts from,
 * and writes byte strings as percent or hex text. parse cuts the query at '&' and '=', and sends
 * both halves of each segment through decode_component before it looks at the key, so an escaped
 * key matches like a plain one. Topics go on to parse_btih, which accepts two spellings of the
 * same 20 bytes. Nothing is shared between calls, and a failure comes back as a Result.
 */
#include "torrent/magnet.hpp"

#include "torrent/bencode.hpp"

namespace torrent {

std::string url_escape_bytes(ByteView bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    out.push_back('%');
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string hex_lower(const std::array<std::uint8_t, 20>& id) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : id) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace torrent

namespace torrent::magnet {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-cases s only, so the prefix must be passed in lower case or it can't match.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// The length picks the spelling: 40 characters are hex, 32 are base32 (32 * 5 = 160 bits, the same
// 20 bytes). Other lengths and stray characters give nullopt.
std::optional<InfoHash> parse_btih(std::string_view s) {
  InfoHash h{};
  if (s.size() == 40) {
    for (std::size_t i = 0; i < 20; ++i) {
      int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      h[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return h;
  }
  if (s.size() == 32) {
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t out = 0;
    for (char c : s) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a';
      else if (c >= '2' && c <= '7') v = c - '2' + 26;
      else return std::nullopt;
      acc = (acc << 5) | static_cast<std::uint32_t>(v);
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        // After two characters there are 10 bits: the upper 8 become a byte, bits is 2, and the
        // mask keeps just those 2 for the next round.
        h[out++] = static_cast<std::uint8_t>(acc >> bits);
        acc &= (1u << bits) - 1;
      }
    }
    return h;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::string> decode_component(std::string_view c) {
  std::string out;
  out.reserve(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    char ch = c[i];
    if (ch == '%') {
      if (i + 2 >= c.size()) return base::fail("truncated percent escape");
      int hi = hex_value(c[i + 1]), lo = hex_value(c[i + 2]);
      if (hi < 0 || lo < 0) return base::fail("invalid hex btih");
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (ch == '+') {
      out.push_back(' ');
    } else {
      out.push_back(ch);
    }
  }
  // Checked on the whole result, since one character may be spread over several escapes, as in
  // "%C3%A9".
  if (!bencode::is_valid_utf8(as_bytes(out))) return base::fail("percent-decoded value is not utf-8");
  return out;
}

base::Result<Magnet> parse(std::string_view link) {
  constexpr std::string_view scheme = "magnet:?";
  if (link.size() < scheme.size() || link.substr(0, scheme.size()) != scheme) return base::fail("not a magnet link");
  Magnet m;
  bool have_hash = false, malformed = false, btmh = false;
  std::string_view rest = link.substr(scheme.size());
  for (;;) {
    std::size_t amp = rest.find('&');
    std::string_view seg = rest.substr(0, amp);
    std::size_t eq = seg.find('=');
    std::string_view raw_key = seg.substr(0, eq);
    // A segment without '=' is a key with an empty value. The test is needed because npos + 1
    // would wrap to 0 and return the whole segment.
    std::string_view raw_val = eq == std::string_view::npos ? std::string_view{} : seg.substr(eq + 1);
    auto key = decode_component(raw_key);
    if (!key) return std::unexpected(key.error());
    auto val = decode_component(raw_val);
    if (!val) return std::unexpected(val.error());
    if (*key == "xt") {
      std::string_view v = *val;
      if (iequals_prefix(v, "urn:btmh:")) {
        btmh = true;
      } else if (iequals_prefix(v, "urn:btih:")) {
        if (auto h = parse_btih(v.substr(9))) {
          m.info_hash = *h;
          have_hash = true;
        } else {
          malformed = true;
        }
      }
    } else if (*key == "dn") {
      m.display_name = std::move(*val);
    } else if (*key == "tr") {
      m.trackers.push_back(std::move(*val));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  // A usable hash outweighs bad or unsupported topics elsewhere in the link. With several usable
  // ones the last wins.
  if (have_hash) return m;
  if (malformed) return base::fail("malformed btih infohash");
  if (btmh) return base::fail("BitTorrent v2 btmh links are unsupported");
  return base::fail("missing btih infohash");
}

}  // namespace torrent::magnet
