/*
 * Locates the frames of an Opus packet without copying payload bytes. One parser serves both
 * framings: the ordinary form takes the whole input as the packet, while the self-delimited form
 * reads one extra length and reports where the packet ends, so the caller can go on to the next
 * one. The low two bits of the first byte choose the frame layout, and each layout fills the
 * ranges and the number of bytes used. Common limits are applied at the end.
 */
#include "opus-decoder/packet.hpp"

#include <limits>
#include <optional>

namespace opus_decoder {

namespace {

constexpr std::size_t kMaxSamples = 5760;

// One- or two-byte frame length at `pos` (advanced past it).
std::optional<std::size_t> read_length(std::span<const std::uint8_t> p, std::size_t& pos, std::size_t end) {
  if (pos >= end) return std::nullopt;
  const std::size_t first = p[pos];
  if (first < 252) {
    ++pos;
    return first;
  }
  // Values from 252 up need a second byte. pos moves only on success.
  if (pos + 1 >= end) return std::nullopt;
  // Bytes 252, 1 give 252 + 4 = 256; the largest result is 255 + 4 * 255 = 1275.
  const std::size_t len = first + 4 * static_cast<std::size_t>(p[pos + 1]);
  pos += 2;
  return len;
}

// Clamps at the maximum instead of wrapping, so a huge sum still fails the later comparisons with
// the remaining bytes.
std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

DecodeResult<SelfDelimited> parse(std::span<const std::uint8_t> p, bool self_delimited) {
  if (p.empty()) return invalid_packet();
  // In the self-delimited form p may also hold later streams, so its size says nothing about this
  // packet; the limit is applied to `used` at the end instead.
  if (!self_delimited && p.size() > kMaxPacketBytes) return decode_fail(PacketTooLarge{kMaxPacketBytes, p.size()});
  SelfDelimited out;
  ParsedPacket& pp = out.packet;
  pp.toc = p[0];
  pp.frame_size = frame_size_of(pp.toc);
  pp.channels = (pp.toc & 0x04) ? 2 : 1;
  const std::size_t end = p.size();
  std::size_t pos = 1;
  std::size_t used = 0;

  switch (pp.toc & 3) {
    case 0: {
      std::size_t len = end - pos;
      if (self_delimited) {
        auto l = read_length(p, pos, end);
        if (!l) return invalid_packet();
        len = *l;
        if (len > end - pos) return invalid_packet();
      }
      pp.frame_count = 1;
      pp.frames[0] = {pos, len};
      used = pos + len;
      break;
    }
    case 1: {
      if (self_delimited) {
        auto l = read_length(p, pos, end);
        if (!l) return invalid_packet();
        const std::size_t len = *l;
        // Both frames share one length, and halving the remainder avoids doubling len.
        if (len > (end - pos) / 2) return invalid_packet();
        pp.frames[0] = {pos, len};
        pp.frames[1] = {pos + len, len};
        used = pos + 2 * len;
      } else {
        // The bytes after the first must split evenly: a 5-byte packet has 4, giving 2-byte frames
        // at offsets 1 and 3.
        if (p.size() < 3 || (end - pos) % 2 != 0) return invalid_packet();
        const std::size_t len = (end - pos) / 2;
        pp.frames[0] = {pos, len};
        pp.frames[1] = {pos + len, len};
        used = end;
      }
      pp.frame_count = 2;
      break;
    }
    case 2: {
      if (pos >= end) return invalid_packet();
      auto l1 = read_length(p, pos, end);
      if (!l1) return invalid_packet();
      const std::size_t n1 = *l1;
      if (n1 > end - pos) return invalid_packet();
      std::size_t n2;
      if (self_delimited) {
        auto l2 = read_length(p, pos, end);
        if (!l2) return invalid_packet();
        n2 = *l2;
        // n1 is tested again because reading the second length moved pos. It must come first, or
        // end - pos - n1 could wrap.
        if (n1 > end - pos || n2 > end - pos - n1) return invalid_packet();
      } else {
        n2 = end - pos - n1;
      }
      pp.frames[0] = {pos, n1};
      pp.frames[1] = {pos + n1, n2};
      pp.frame_count = 2;
      used = pos + n1 + n2;
      break;
    }
    default: {
      if (pos >= end) return invalid_packet();
      const std::uint8_t count_byte = p[pos++];
      const std::size_t m = count_byte & 0x3F;
      if (m < 1 || m > 48) return invalid_packet();
      std::size_t padding = 0;
      if (count_byte & 0x40) {
        while (true) {
          if (pos >= end) return invalid_packet();
          const std::uint8_t b = p[pos++];
          // 255 adds 254 padding bytes and says another length byte follows: 255, 10 means 254 +
          // 10 = 264.
          if (b == 255) {
            padding = sat_add(padding, 254);
          } else {
            padding = sat_add(padding, b);
            break;
          }
        }
      }
      // Keeps end - padding from falling below pos.
      if (padding > end - pos) return invalid_packet();
      // Data region for the undelimited form: from here to the padding.
      std::size_t data_end = end - padding;
      std::array<std::size_t, 48> lens{};
      if (count_byte & 0x80) {
        std::size_t sum = 0;
        // The ordinary form omits the last length because the remaining data implies it; the
        // self-delimited form codes all m.
        const std::size_t coded = self_delimited ? m : m - 1;
        for (std::size_t i = 0; i < coded; ++i) {
          // Stopping at data_end keeps the ordinary form from reading lengths out of the padding.
          auto l = read_length(p, pos, self_delimited ? end : data_end);
          if (!l) return invalid_packet();
          lens[i] = *l;
          sum = sat_add(sum, *l);
        }
        if (self_delimited) {
          if (sum > end - pos || padding > end - pos - sum) return invalid_packet();
          data_end = pos + sum;
        } else {
          if (sum > data_end - pos) return invalid_packet();
          lens[m - 1] = data_end - pos - sum;
        }
      } else {
        if (self_delimited) {
          auto l = read_length(p, pos, end);
          if (!l) return invalid_packet();
          const std::size_t len = *l;
          // Testing by division first means len * m below cannot overflow; a zero length skips the
          // division.
          if (len != 0 && m > (end - pos) / len) return invalid_packet();
          if (len * m > end - pos || padding > end - pos - len * m) return invalid_packet();
          for (std::size_t i = 0; i < m; ++i) lens[i] = len;
          data_end = pos + len * m;
        } else {
          const std::size_t bytes = data_end - pos;
          if (bytes % m != 0) return invalid_packet();
          for (std::size_t i = 0; i < m; ++i) lens[i] = bytes / m;
        }
      }
      std::size_t at = pos;
      for (std::size_t i = 0; i < m; ++i) {
        pp.frames[i] = {at, lens[i]};
        at += lens[i];
      }
      pp.frame_count = m;
      used = self_delimited ? data_end + padding : end;
      break;
    }
  }
  if (self_delimited && used > kMaxPacketBytes) return decode_fail(PacketTooLarge{kMaxPacketBytes, used});
  // 5760 samples are 120 ms at 48 kHz: two frames of 2880 pass, three (8640) do not.
  if (pp.frame_count * pp.frame_size > kMaxSamples) return invalid_packet();
  // data starts at the first byte of the packet, so frame offsets count from there too.
  pp.data = p.first(used);
  out.bytes_used = used;
  return out;
}

}  // namespace

std::size_t frame_size_of(std::uint8_t toc) {
  const unsigned c = toc >> 3;
  if (toc >= 0x80) return (48000u << (c & 3)) / 400;
  if (toc >= 0x60) return (toc & 0x08) ? 960 : 480;
  // The doubling rule below would give 3840 here, but the longest frame is 2880 (60 ms); the other
  // three sizes are 480, 960 and 1920.
  if ((c & 3) == 3) return 2880;
  return (48000u << (c & 3)) / 100;
}

DecodeResult<ParsedPacket> parse_opus_packet(std::span<const std::uint8_t> packet) {
  auto r = parse(packet, false);
  if (!r) return std::unexpected(r.error());
  return r->packet;
}

DecodeResult<SelfDelimited> parse_opus_packet_self_delimited(std::span<const std::uint8_t> rest) {
  return parse(rest, true);
}

}  // namespace opus_decoder
