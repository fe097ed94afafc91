// Pyramid codewords, band shapes, and the band-level transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "opus-decoder/celt/bands.hpp"
#include "opus-decoder/celt/mode.hpp"
#include "opus-decoder/celt/vq.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::celt {
namespace celt_vq_test {

// A linear congruential generator seeded by the caller, so a failing seed gives the same bytes on
// a rerun. Each byte is the top eight bits of the 32-bit state, because the low bits of such a
// generator repeat with a short period.
std::vector<std::uint8_t> random_bytes(std::uint32_t seed, std::size_t n = 48) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

// Number of integer vectors of n dimensions whose absolute values sum to k.
std::uint64_t codebook_size(int n, int k) {
  // Table v[i][j] holds the count for i dimensions and sum j, filled row by row so that every
  // entry needed is ready. For n = 2, k = 1: v[1][1] = 0 + 1 + 1 = 2, then v[2][1] = 2 + 1 + 1 =
  // 4, which are the vectors (1,0), (-1,0), (0,1) and (0,-1).
  std::vector<std::vector<std::uint64_t>> v(static_cast<std::size_t>(n + 1), std::vector<std::uint64_t>(static_cast<std::size_t>(k + 1), 0));
  // Exactly one vector has sum 0, the all-zero one, even in zero dimensions. The rest of row 0
  // stays 0, since no pulses fit in no dimensions.
  for (int i = 0; i <= n; ++i) v[static_cast<std::size_t>(i)][0] = 1;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= k; ++j) {
      // The neighbours above, to the left and diagonally above-left add up to the count, so the
      // table must be walked with both indices rising.
      v[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
          v[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j)] + v[static_cast<std::size_t>(i)][static_cast<std::size_t>(j - 1)] +
          v[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    }
  }
  return v[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)];
}

// Checks cwrs_decode against the independent count from codebook_size. The shapes include extremes
// such as one dimension, where {1, 3} has just two codewords, +3 and -3, and {176, 1}, which has
// 352.
TEST(CeltPvq, CodewordsHaveKPulsesAndTheRightCodebookSize) {
  const std::pair<int, int> shapes[] = {{2, 1}, {2, 9}, {3, 2}, {4, 1}, {8, 4}, {16, 5},
                                        {24, 6}, {40, 3}, {176, 1}, {64, 4}, {3, 128}, {1, 3}};
  for (auto [n, k] : shapes) {
    const std::uint64_t expected = codebook_size(n, k);
    // Keeps the table to shapes whose codebook size fits in 32 bits; a new shape beyond that stops
    // the test here and not in a confusing mismatch below.
    ASSERT_LT(expected, std::uint64_t{1} << 32) << n << "," << k;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      const auto bytes = random_bytes(seed);
      RangeDecoder dec(bytes);
      const PulseVector y = cwrs_decode(dec, n, k);
      EXPECT_EQ(y.codebook_size, expected) << n << "," << k;
      EXPECT_LT(y.index, y.codebook_size);
      int sum = 0;
      int energy = 0;
      // The pulse count is the sum of magnitudes and the energy the sum of squares: pulses (2, -1)
      // give 3 and 5. The decoder reports the energy itself, so it has to agree with its own
      // pulses.
      for (int p : y.pulses) {
        sum += std::abs(p);
        energy += p * p;
      }
      EXPECT_EQ(sum, k) << n << "," << k;
      EXPECT_EQ(energy, y.energy);
    }
  }
}

TEST(CeltPvq, NoPulsesReadNothing) {
  const auto bytes = random_bytes(3);
  RangeDecoder dec(bytes);
  // Positions are compared in fractions of a bit, so that even a read costing less than a whole
  // bit would show.
  const int before = dec.tell_frac();
  const PulseVector y = cwrs_decode(dec, 8, 0);
  EXPECT_EQ(dec.tell_frac(), before);
  EXPECT_EQ(y.pulses, std::vector<std::int32_t>(8, 0));
  // With k = 0 the reported size is 0, although codebook_size(8, 0) would count the zero vector
  // and give 1. The pulses still come back as eight zeros, not as an empty vector.
  EXPECT_EQ(y.codebook_size, 0u);
}

TEST(CeltPvq, ShapesHaveTheRequestedNormAndBlockMask) {
  struct Case {
    int n, k, spread, blocks;
  };
  // In each row n is a multiple of blocks. Rows with several blocks and a nonzero spread have only
  // their norm checked, because spreading moves energy between positions and the mask can't be
  // read back from x.
  const Case cases[] = {{8, 1, 0, 1}, {8, 2, 2, 1}, {16, 3, 1, 1}, {32, 4, 3, 1},
                        {16, 2, 0, 4}, {48, 5, 2, 8}, {64, 3, 0, 16}, {176, 30, 2, 8}};
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      const auto bytes = random_bytes(seed);
      std::vector<float> x(static_cast<std::size_t>(c.n));
      RangeDecoder dec(bytes);
      const std::uint32_t mask = vq::decode_shape(x, c.k, c.spread, c.blocks, dec, 0.75f);
      // Summed in double so that the check's own rounding stays far below the 1e-5 tolerance.
      double e = 0;
      for (float v : x) e += static_cast<double>(v) * v;
      EXPECT_NEAR(std::sqrt(e), 0.75, 1e-5) << c.n << "," << c.k;
      if (c.blocks == 1) {
        EXPECT_EQ(mask, 1u);
      } else if (c.spread == 0) {
        // Without spreading the shape is the scaled pulse vector.
        const int len = c.n / c.blocks;
        std::uint32_t expected = 0;
        for (int b = 0; b < c.blocks; ++b) {
          for (int j = 0; j < len; ++j) {
            // The mask has eight bits, so later blocks share them: with 16 blocks, block 9 sets
            // bit 1 just as block 1 does.
            if (x[static_cast<std::size_t>(b * len + j)] != 0.0f) expected |= 1u << (b % 8);
          }
        }
        EXPECT_EQ(mask, expected) << c.n << "," << c.k << " blocks " << c.blocks;
      }
    }
  }
}

// A zero vector has no direction to scale, so it must come back unchanged and not as NaN. The
// vector (3, 4) has norm 5, so gain 2 multiplies it by 0.4 and gives (1.2, 1.6).
TEST(CeltPvq, RenormaliseKeepsZeroAndScalesToGain) {
  std::vector<float> zero(10, 0.0f);
  vq::renormalise(zero, 1.0f);
  EXPECT_EQ(zero, std::vector<float>(10, 0.0f));
  std::vector<float> x = {3.0f, 4.0f};
  vq::renormalise(x, 2.0f);
  EXPECT_FLOAT_EQ(x[0], 1.2f);
  EXPECT_FLOAT_EQ(x[1], 1.6f);
}

// The band's time-frequency change is orthonormal: undoing it returns the
// folding source exactly as prepared (up to rounding).
TEST(CeltBands, TimeFrequencyChangeIsUndone) {
  struct Case {
    int n, blocks, tf;
  };
  // Positive tf joins short blocks, negative tf splits blocks further in time, and 0 leaves the
  // block count alone.
  const Case cases[] = {{16, 1, -1}, {16, 1, -2}, {48, 1, -3}, {32, 4, 1}, {64, 8, 3}, {64, 8, -1}, {24, 2, 1}, {8, 8, 0}};
  for (const Case& c : cases) {
    std::vector<float> src(static_cast<std::size_t>(c.n));
    // The squared index keeps the source from repeating, so a value restored to the wrong place
    // shows up as a difference.
    for (int j = 0; j < c.n; ++j) src[static_cast<std::size_t>(j)] = std::sin(0.37f * static_cast<float>(j * j + 1));
    const int recombine = std::max(c.tf, 0);
    const bool long_block = c.blocks == 1;
    std::vector<float> x = bands::prepare_fold_source(src, c.n, c.blocks, recombine, c.tf, long_block);
    // undo_tf_change wants the layout as it is after the change, so it is worked out here. For
    // {32, 4, 1}, 4 blocks of 8 become 2 blocks of 16. The product of blocks and n_b stays n
    // throughout.
    int blocks = c.blocks >> recombine;
    int n_b = (c.n / c.blocks) << recombine;
    int time_divide = 0;
    // Each step halves the block length and doubles the block count, stopping early if the length
    // turns odd. For {48, 1, -3} the length goes 48, 24, 12, 6, ending with 8 blocks and
    // time_divide 3.
    for (int tf = c.tf; (n_b & 1) == 0 && tf < 0; ++tf) {
      blocks <<= 1;
      n_b >>= 1;
      ++time_divide;
    }
    // Works in place on x. The mask passed is 0 because only the samples matter here; the next
    // test covers the mask.
    bands::undo_tf_change(x, n_b, blocks, recombine, time_divide, long_block, 0);
    for (int j = 0; j < c.n; ++j) {
      EXPECT_NEAR(x[static_cast<std::size_t>(j)], src[static_cast<std::size_t>(j)], 1e-5f)
          << "n " << c.n << " blocks " << c.blocks << " tf " << c.tf << " at " << j;
    }
  }
}

TEST(CeltBands, CollapseMaskFoldsBackToTheBandsBlocks) {
  // The samples can be zero, since the test looks only at the returned mask. ANDing with 0b11
  // keeps the bits of the two original blocks and ignores anything above them.
  std::vector<float> x(16, 0.0f);
  // A band of two blocks split once more in time: blocks 1 and 3 of the four
  // are halves of block 1, block 2 is half of block 0.
  EXPECT_EQ(bands::undo_tf_change(x, 4, 4, 0, 1, false, 0b1010u) & 0b11u, 0b10u);
  EXPECT_EQ(bands::undo_tf_change(x, 4, 4, 0, 1, false, 0b0100u) & 0b11u, 0b01u);
  EXPECT_EQ(bands::undo_tf_change(x, 4, 4, 0, 1, false, 0b0110u) & 0b11u, 0b11u);
}

TEST(CeltBands, DenormaliseWritesOnlyItsBandsAndLimitsTheGain) {
  const CeltMode& m = mode();
  std::vector<float> shape(120, 1.0f);
  std::vector<float> energies(21, 0.0f);
  energies[3] = 100.0f;   // far above the cap
  energies[4] = -100.0f;  // far below it
  // With an all-ones shape each written bin equals its band's gain, which is positive, so -7 can
  // only mean an untouched bin.
  std::vector<float> out(120, -7.0f);
  // Bands 2 to 5 are written; the end, 6, is exclusive. At this frame size these low bands are one
  // bin wide, so out[i] belongs to band i, and out[1] and out[6] are the neighbours on either
  // side.
  bands::denormalise(m, shape, out, energies, 2, 6, 0, false);
  EXPECT_EQ(out[1], -7.0f);
  EXPECT_EQ(out[6], -7.0f);
  // The exponent is held within -32 and 32, so energies of 100 and -100 give finite, nonzero
  // gains.
  EXPECT_FLOAT_EQ(out[3], std::exp2(32.0f));
  EXPECT_FLOAT_EQ(out[4], std::exp2(-32.0f));
  EXPECT_NEAR(out[2], std::exp2(5.75f), 1e-3f);  // band mean of band 2
  // The last argument asks for silence, which clears the whole buffer, including the bins outside
  // bands 2 to 5 that the first call left alone.
  bands::denormalise(m, shape, out, energies, 2, 6, 0, true);
  EXPECT_EQ(out, std::vector<float>(120, 0.0f));
}

TEST(CeltBands, AntiCollapseFillsOnlyEmptyBlocks) {
  const CeltMode& m = mode();
  const int lm = 2;  // four short blocks
  std::vector<float> x(480, 0.0f);
  const std::size_t band = 12;  // bins 12*4 .. 14*4
  const int lo = m.band_edges[band] << lm;
  const int width = m.width0(band) << lm;
  // Short blocks are interleaved, so bin lo + j belongs to block j % 4. With a width of 8, block 0
  // owns offsets 0 and 4, and blocks 1 to 3 own the other six.
  for (int j = 0; j < width; j += 4) x[static_cast<std::size_t>(lo + j)] = 0.5f;  // block 0 only
  std::vector<std::uint8_t> masks(21, 0xFF);
  // Only bit 0 is set, so blocks 1 to 3 count as collapsed. The other bands have all bits set and
  // must not be filled, even though their bins are zero too.
  masks[band] = 0b0001;
  std::vector<float> energies(42, 0.0f);
  std::vector<float> prev(42, 0.0f);
  rate::BandInts pulses{};
  const std::vector<float> before = x;
  bands::anti_collapse(m, x, {}, masks, lm, 1, 0, 21, energies, prev, prev, pulses, 1234);
  double e = 0;
  int filled = 0;
  for (int j = 0; j < width; ++j) {
    const float v = x[static_cast<std::size_t>(lo + j)];
    e += static_cast<double>(v) * v;
    if (j % 4 != 0 && v != 0.0f) ++filled;
  }
  // The band starts with energy 2 x 0.25 = 0.5 and must end at 1. Block 0 is rescaled along with
  // the noise, so its old values aren't compared.
  EXPECT_NEAR(e, 1.0, 1e-5);  // renormalised
  EXPECT_EQ(filled, width - width / 4);
  // Outside the band the comparison is exact, as nothing there may be written.
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (static_cast<int>(j) < lo || static_cast<int>(j) >= lo + width) {
      EXPECT_EQ(x[j], before[j]);
    }
  }
}

}  // namespace celt_vq_test
}  // namespace opus_decoder::celt
