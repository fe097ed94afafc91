#include "opus-decoder/range_decoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "reference.hpp"

namespace opus_decoder {
namespace range_decoder_test {

using Bytes = std::vector<std::uint8_t>;

TEST(RangeDecoder, StartState) {
  struct Case {
    Bytes bytes;
    std::uint32_t val;
    std::size_t offs;
  };
  const Case cases[] = {
      {{}, 0x7FFFFFFFu, 0},
      {{0x80, 0x00}, (1u << 30) - 1, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x12}, 0x7FFFFFFFu - (0xFFu << 23) - (0xFFu << 15) - (0xFFu << 7) - 0x7F, 4},
  };
  for (const auto& c : cases) {
    RangeDecoder d(c.bytes);
    EXPECT_EQ(d.val(), c.val);
    EXPECT_EQ(d.rng(), 1u << 31);
    EXPECT_EQ(d.offs(), c.offs);
    EXPECT_EQ(d.tell(), 1);
    EXPECT_EQ(d.tell_frac(), 8);
    EXPECT_FALSE(d.error());
  }
}

TEST(RangeDecoder, RawBitsComeFromTheEndLeastSignificantFirst) {
  const Bytes bytes{0x00, 0x00, 0xA5, 0x3C};
  RangeDecoder d(bytes);
  EXPECT_EQ(d.decode_bits(0), 0u);
  EXPECT_EQ(d.end_offs(), 0u);
  EXPECT_EQ(d.decode_bits(4), 0xCu);  // low nibble of the last byte
  EXPECT_EQ(d.end_offs(), 4u);        // the window filled with every byte
  EXPECT_EQ(d.decode_bits(8), 0x53u);
  EXPECT_EQ(d.decode_bits(4), 0xAu);
  EXPECT_EQ(d.tell(), 1 + 16);
  // Past the data the window holds zeros.
  EXPECT_EQ(d.decode_bits(25), 0u);
}

TEST(RangeDecoder, TwentyFiveBitsReadFourBytes) {
  const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  RangeDecoder d(bytes);
  EXPECT_EQ(d.decode_bits(25), 0x05060708u & 0x1FFFFFFu);
  EXPECT_EQ(d.end_offs(), 4u);
}

TEST(RangeDecoder, DecodeUintPaths) {
  const Bytes bytes{0x5A, 0x17, 0xC3, 0x90, 0x44, 0x21, 0x08, 0xFF};
  {
    RangeDecoder d(bytes);
    EXPECT_EQ(d.decode_uint(1), 0u);
    EXPECT_TRUE(d.error());
  }
  {
    // One-step path: the whole value is range coded, no raw bits.
    RangeDecoder d(bytes);
    const std::uint32_t v = d.decode_uint(256);
    EXPECT_LT(v, 256u);
    EXPECT_EQ(d.end_offs(), 0u);
    EXPECT_FALSE(d.error());
  }
  {
    // Split path with one raw bit.
    RangeDecoder d(bytes);
    const std::uint32_t v = d.decode_uint(257);
    EXPECT_LE(v, 256u);
    EXPECT_EQ(d.end_offs(), 4u);
    EXPECT_EQ(v & 1u, 1u);  // lowest bit of the last byte
  }
  // Exact values, against libopus's decoder, over both paths and the widest
  // totals, one call after another so each starts from the state the last left.
  const std::vector<std::uint32_t> totals{256, 257, 3, 1000, 65536, 65537, 2, 1u << 20, 0xFFFFFFFFu, 5, 300};
  for (const Bytes& b : {bytes, Bytes{0xFF, 0x00, 0x80, 0x7F, 0x01, 0xFE, 0x33, 0xCC, 0x0F, 0xF0, 0x55, 0xAA},
                         Bytes{0x00, 0x00, 0x00}}) {
    const auto want = opus_test::reference_decode_uints(b, totals);
    RangeDecoder d(b);
    for (std::size_t i = 0; i < totals.size(); ++i) EXPECT_EQ(d.decode_uint(totals[i]), want[i]) << "call " << i;
  }
}

TEST(RangeDecoder, ExhaustedIcdfTableSetsError) {
  const std::array<std::uint8_t, 2> no_final_zero{255, 255};
  {
    // Leading zero bytes give the largest val: the first entry matches.
    const Bytes low{0x00, 0x00, 0x00, 0x00};
    RangeDecoder d(low);
    EXPECT_EQ(d.decode_icdf(no_final_zero, 8), 0);
    EXPECT_FALSE(d.error());
  }
  {
    // 0xFF bytes give a val below every scaled entry: the table runs out.
    const Bytes high{0xFF, 0xFF, 0xFF, 0xFF};
    RangeDecoder d(high);
    const auto rng = d.rng();
    const auto val = d.val();
    EXPECT_EQ(d.decode_icdf(no_final_zero, 8), 1);
    EXPECT_TRUE(d.error());
    EXPECT_EQ(d.rng(), rng);
    EXPECT_EQ(d.val(), val);
  }
}

TEST(RangeDecoder, ShrinkStorage) {
  const Bytes bytes{1, 2, 3, 4, 5, 6};
  {
    RangeDecoder d(bytes);
    d.shrink_storage(2);
    EXPECT_EQ(d.storage(), 4u);
    EXPECT_FALSE(d.error());
    EXPECT_EQ(d.decode_bits(8), 4u);  // the end is now byte 3
  }
  {
    RangeDecoder d(bytes);
    d.shrink_storage(100);
    EXPECT_EQ(d.storage(), 0u);
    EXPECT_EQ(d.offs(), 0u);
    EXPECT_TRUE(d.error());
  }
  {
    const Bytes none;
    RangeDecoder d(none);
    d.shrink_storage(5);
    EXPECT_EQ(d.storage(), 0u);
    EXPECT_FALSE(d.error());
  }
}

TEST(RangeDecoder, BitLogpAndTellAdvance) {
  // An all-zero frame decodes as the most probable symbol each time: the
  // 0 branch of a low-probability bit costs a fraction of a bit.
  const Bytes zeros(16, 0);
  RangeDecoder d(zeros);
  std::int32_t last = d.tell_frac();
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(d.decode_bit_logp(4));
    EXPECT_GE(d.tell_frac(), last);
    last = d.tell_frac();
  }
  // 40 symbols at -log2(15/16) = 0.093 bits each: about 3.7 bits.
  EXPECT_NEAR((last - 8) / 8.0, 40 * 0.0931, 0.5);
  EXPECT_GT(d.rng(), 1u << 23);
}

}  // namespace range_decoder_test
}  // namespace opus_decoder
