/*
 * Tests how Opus packet headers are split into frames. Hand-built byte strings go through
 * parse_opus_packet or its self-delimited variant, and the frame sizes, counts and lengths that
 * come back are compared with values worked out by hand. In tables that list expected lengths, an
 * empty list marks a packet that has to be refused. No audio is decoded, so the payload bytes are
 * arbitrary filler.
 */
#include "opus-decoder/packet.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace opus_decoder {
namespace packet_test {

using Bytes = std::vector<std::uint8_t>;

Bytes packet(std::initializer_list<std::uint8_t> head, std::size_t payload = 0) {
  Bytes b(head);
  b.resize(b.size() + payload, 0xAB);
  return b;
}

// The error is read only once the result is known to have failed. Another error kind, such as
// PacketTooLarge, gives false.
bool is_invalid(const DecodeResult<ParsedPacket>& r) {
  return !r && std::holds_alternative<InvalidPacket>(r.error());
}

TEST(PacketParse, FramesOfEachCode) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::size_t> lengths;  // empty: InvalidPacket
    std::size_t frame_size;
  };
  // TOC 0x08: SILK NB 20 ms; 0x78 hybrid FB 20 ms; 0xF8 CELT FB 20 ms; 0x18 SILK NB 60 ms; 0x80 CELT NB 2.5 ms.
  const Case cases[] = {
      {"code 0, TOC only", packet({0x08}), {0}, 960},
      {"code 0, 1400 bytes", packet({0xF8}, 1399), {1399}, 960},
      {"code 1, one byte", packet({0x09}), {}, 960},
      {"code 1, three bytes", packet({0x09}, 2), {1, 1}, 960},
      {"code 1, four bytes", packet({0x09}, 3), {}, 960},
      {"code 2, lengths 3 and 5", packet({0x7A, 3}, 8), {3, 5}, 960},
      {"code 2, empty second frame", packet({0x7A, 3}, 3), {3, 0}, 960},
      {"code 2, no payload", packet({0x7A}), {}, 960},
      {"code 2, length past the end", packet({0x7A, 9}, 8), {}, 960},
      {"code 2, two-byte length missing its second byte", packet({0x7A, 252}), {}, 960},
      {"code 2, two-byte length 1272", packet({0x7A, 252, 255}, 1273), {1272, 1}, 960},
      {"code 3, count 0", packet({0xFB, 0x00}, 4), {}, 960},
      {"code 3, count 49", packet({0x83, 49}), {}, 120},
      {"code 3, 48 frames of 2.5 ms", packet({0x83, 48}, 48), std::vector<std::size_t>(48, 1), 120},
      {"code 3, 3 frames of 60 ms", packet({0x1B, 3}, 3), {}, 2880},
      {"code 3, 2 frames of 60 ms", packet({0x1B, 2}, 4), {2, 2}, 2880},
      {"code 3 CBR, 10 bytes in 3 frames", packet({0xFB, 3}, 10), {}, 960},
      {"code 3 CBR, 9 bytes in 3 frames", packet({0xFB, 3}, 9), {3, 3, 3}, 960},
      {"code 3 VBR, 2 + 3 + rest", packet({0xFB, 0x83, 2, 3}, 10), {2, 3, 5}, 960},
      {"code 3 VBR, lengths past the data", packet({0xFB, 0x82, 20}, 10), {}, 960},
      {"code 3, padding 255 255 10", packet({0xFB, 0x41, 255, 255, 10}, 518 + 4), {4}, 960},
      {"code 3, padding larger than the packet", packet({0xFB, 0x41, 200}, 10), {}, 960},
      {"code 3, padding field cut short", packet({0xFB, 0x41, 255}), {}, 960},
      {"empty packet", Bytes{}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = parse_opus_packet(c.bytes);
    // A lone TOC byte is not such a case: its list is {0}, one frame of length zero.
    if (c.lengths.empty()) {
      EXPECT_TRUE(is_invalid(r));
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->frame_size, c.frame_size);
    ASSERT_EQ(r->frame_count, c.lengths.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_EQ(r->frames[i].length, c.lengths[i]) << "frame " << i;
      // Frames have to lie back to back. The first start is left unchecked because it depends on
      // the header's length.
      if (i > 0) {
        EXPECT_EQ(r->frames[i].start, at) << "frame " << i;
      }
      at = r->frames[i].start + r->frames[i].length;
    }
  }
}

// The limit counts the TOC byte and is inclusive: 1 + 65534 bytes pass, 1 + 65535 do not.
TEST(PacketParse, TooLargePacket) {
  const Bytes big = packet({0xF8}, 69999);
  const auto r = parse_opus_packet(big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), DecodeError(PacketTooLarge{65535, 70000}));
  EXPECT_EQ(to_string(r.error()), "Opus packet too large (max 65535, got 70000)");
  EXPECT_FALSE(parse_opus_packet(packet({0xF8}, 65535)).has_value());
  EXPECT_TRUE(parse_opus_packet(packet({0xF8}, 65534)).has_value());
  EXPECT_TRUE(parse_opus_packet(packet({0xF8}, 1500)).has_value());
}

// The top five TOC bits select the frame size and bit 2 selects stereo: 0x64 is configuration 12
// (480 samples) with the stereo bit set. The low two bits are 0 here, so the two bytes after the
// TOC form a single frame.
TEST(PacketParse, TocFields) {
  struct Case {
    std::uint8_t toc;
    std::size_t frame_size;
    std::uint8_t channels;
  };
  const Case cases[] = {
      {0x00, 480, 1},  {0x08, 960, 1},  {0x10, 1920, 1}, {0x18, 2880, 1}, {0x64, 480, 2},
      {0x68, 960, 1},  {0x80, 120, 1},  {0x88, 240, 1},  {0x90, 480, 1},  {0x9C, 960, 2},
  };
  for (const auto& c : cases) {
    const Bytes b{c.toc, 1, 2};
    const auto r = parse_opus_packet(b);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->frame_size, c.frame_size) << int(c.toc);
    EXPECT_EQ(r->channels, c.channels) << int(c.toc);
  }
}

// Self-delimited packets also code the length of the last frame, so parsing can stop before
// trailing bytes, here the 9s. In the padded row, 4 header bytes, two frames of 2 and 1 padding
// byte make 9 bytes used.
TEST(PacketParse, SelfDelimited) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::size_t> lengths;  // empty: InvalidPacket
    std::size_t used;
  };
  const Case cases[] = {
      {"code 0", {0x08, 2, 7, 7, 9, 9}, {2}, 4},
      {"code 1", {0x09, 2, 7, 7, 8, 8, 9}, {2, 2}, 6},
      {"code 2", {0x0A, 1, 2, 7, 8, 8, 9}, {1, 2}, 6},
      {"code 3 CBR with padding", {0x0B, 0x42, 1, 2, 7, 7, 8, 8, 0, 9}, {2, 2}, 9},
      {"code 3 VBR", {0x0B, 0x82, 1, 2, 7, 8, 8, 9}, {1, 2}, 7},
      {"frame past the end", {0x08, 5, 7, 7}, {}, 0},
      {"missing length", {0x08}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = parse_opus_packet_self_delimited(c.bytes);
    if (c.lengths.empty()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes_used, c.used);
    ASSERT_EQ(r->packet.frame_count, c.lengths.size());
    for (std::size_t i = 0; i < c.lengths.size(); ++i) EXPECT_EQ(r->packet.frames[i].length, c.lengths[i]);
  }
}

}  // namespace packet_test
}  // namespace opus_decoder
