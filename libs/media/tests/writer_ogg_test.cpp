/*
 * Builds Ogg pages with write_page and checks the raw bytes: the lacing table, the header fields,
 * the checksum and the Opus tags packet. Offsets are written out by hand against the fixed 27-byte
 * header, so the tests don't lean on a reader that could share a mistake with the writer. The
 * checksum routine is tested both against a known value and against what write_page stored.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "media/transcode/ogg.hpp"

namespace writer_ogg_test {

namespace ogg = media::transcode::ogg;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Byte 26 holds the number of lacing values and the table starts at 27, so the page must have at
// least the full fixed header.
Bytes lacing_of(const Bytes& page) { return Bytes(page.begin() + 27, page.begin() + 27 + page[26]); }

std::uint32_t stored_crc(const Bytes& page) {
  // Each byte is widened before the shift; otherwise it would promote to signed int and a top byte
  // of 0x80 or more would shift into the sign bit.
  return std::uint32_t{page[22]} | std::uint32_t{page[23]} << 8 | std::uint32_t{page[24]} << 16 |
         std::uint32_t{page[25]} << 24;
}

}  // namespace

TEST(WriterOgg, LacingValuesPerPacketLength) {
  struct Case {
    std::vector<std::size_t> lengths;
    Bytes lacing;
  };
  // A value below 255 ends a packet, so an exact multiple of 255 needs a closing 0: 510 gives 255,
  // 255, 0. No packets gives an empty table, while one empty packet gives a single 0.
  const Case cases[] = {
      {{}, {}},
      {{0}, {0}},
      {{19}, {19}},
      {{254}, {254}},
      {{255}, {255, 0}},
      {{256}, {255, 1}},
      {{510}, {255, 255, 0}},
      {{3, 255, 7}, {3, 255, 0, 7}},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> packets;
    std::size_t total = 0;
    for (std::size_t n : c.lengths) {
      // Filling by length makes 3, 255 and 7 distinguishable, so swapped packets fail the data
      // check below.
      packets.emplace_back(n, static_cast<std::uint8_t>(n));
      total += n;
    }
    const Bytes page = ogg::write_page(7, 3, 0, 960, packets);
    ASSERT_EQ(page.size(), 27 + c.lacing.size() + total);
    EXPECT_EQ(lacing_of(page), c.lacing) << "first length " << (c.lengths.empty() ? 0 : c.lengths[0]);
    // Packet data back to back after the table.
    std::size_t at = 27 + c.lacing.size();
    for (const auto& p : packets) {
      EXPECT_TRUE(std::equal(p.begin(), p.end(), page.begin() + static_cast<std::ptrdiff_t>(at)));
      at += p.size();
    }
  }
}

TEST(WriterOgg, HeaderFieldsAreLittleEndianAndCrcCoversThePage) {
  const Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
  const Bytes page = ogg::write_page(0x11223344, 0, ogg::first_page, 0, std::vector<Bytes>{head});
  // 27 header bytes, one lacing value and the 19-byte packet make 47.
  ASSERT_EQ(page.size(), 47u);
  EXPECT_EQ(0, std::memcmp(page.data(), "OggS", 4));
  EXPECT_EQ(page[4], 0);
  EXPECT_EQ(page[5], 0x02);
  EXPECT_EQ(Bytes(page.begin() + 14, page.begin() + 18), (Bytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(page[26], 1);
  EXPECT_EQ(page[27], 19);

  const Bytes p2 = ogg::write_page(1, 0x01020304, ogg::last_page, 0x0102030405060708ull, std::vector<Bytes>{});
  ASSERT_EQ(p2.size(), 27u);
  EXPECT_EQ(p2[26], 0);
  EXPECT_EQ(Bytes(p2.begin() + 6, p2.begin() + 14), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Bytes(p2.begin() + 18, p2.begin() + 22), (Bytes{4, 3, 2, 1}));

  for (const Bytes* p : {&page, &p2}) {
    Bytes zeroed = *p;
    // The checksum is computed with its own four bytes set to zero, so they must be cleared before
    // recomputing.
    std::fill(zeroed.begin() + 22, zeroed.begin() + 26, 0);
    EXPECT_EQ(ogg::page_crc(zeroed), stored_crc(*p));
  }
}

TEST(WriterOgg, CrcMatchesKnownCheckValue) {
  // The Ogg CRC (CRC-32/MPEG-2 polynomial, zero init, no reflection, no final XOR)
  // of "123456789" is 0x89A1897F.
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(ogg::page_crc(check), 0x89A1897Fu);
}

TEST(WriterOgg, OpusTagsPacket) {
  const Bytes t = ogg::opus_tags();
  // Both counts are 32-bit little-endian: 5 for the length of "media", then 0 for an empty comment
  // list.
  const Bytes expected = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 5, 0, 0, 0, 'm', 'e', 'd', 'i', 'a', 0, 0, 0, 0};
  EXPECT_EQ(t, expected);
}

}  // namespace writer_ogg_test
