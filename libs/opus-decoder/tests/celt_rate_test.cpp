// Pulse-count conversions and the bit allocation's budget rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "opus-decoder/celt/mode.hpp"
#include "opus-decoder/celt/rate.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::celt {
namespace celt_rate_test {

TEST(CeltRate, PulsesFromPseudoPulses) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {7, 7}, {8, 8}, {15, 15}, {16, 16},
                                       {17, 18}, {23, 30}, {24, 32}, {31, 60}, {40, 128}};
  for (auto [q, k] : cases) EXPECT_EQ(rate::pulses_from_pseudo(q), k) << "q = " << q;
}

// Every pulse-cache row: the exact cost of q pseudo-pulses converts back to q
// where the cost grows with q (a one-bin band costs the same for any count),
// and a budget between two costs picks the nearer (the smaller on a tie).
TEST(CeltRate, BitsAndPulsesConvertBothWays) {
  const CeltMode& m = mode();
  int rows = 0;
  int checked = 0;
  for (int lm = -1; lm <= 3; ++lm) {
    for (std::size_t band = 0; band < kBandCount; ++band) {
      if (m.cache_index[static_cast<std::size_t>(lm + 1) * kBandCount + band] < 0) continue;
      ++rows;
      EXPECT_EQ(rate::pulses_to_bits(m, band, lm, 0), 0);
      const int qmax = m.cache_bits[static_cast<std::size_t>(m.cache_index[static_cast<std::size_t>(lm + 1) * kBandCount + band])];
      for (int q = 1; q <= qmax; ++q) {
        const int cost = rate::pulses_to_bits(m, band, lm, q);
        const int prev = rate::pulses_to_bits(m, band, lm, q - 1);
        if (cost == prev) continue;
        ++checked;
        EXPECT_EQ(rate::bits_to_pulses(m, band, lm, cost), q) << "lm " << lm << " band " << band << " q " << q;
        if ((cost - prev) % 2 == 0) {
          EXPECT_EQ(rate::bits_to_pulses(m, band, lm, (cost + prev) / 2), q - 1) << "tie at lm " << lm;
        }
      }
    }
  }
  EXPECT_GT(rows, 80);
  EXPECT_GT(checked, 1000);
}

TEST(CeltRate, BandCaps) {
  const CeltMode& m = mode();
  // (cache cap + 64) * C * N / 4 with N the band's bins.
  EXPECT_EQ(rate::band_caps(m, 0, 1)[0], (224 + 64) / 4);
  const auto caps = rate::band_caps(m, 3, 2);
  for (std::size_t j = 0; j < kBandCount; ++j) {
    EXPECT_EQ(caps[j], (2 * (m.cache_caps[7 * kBandCount + j] + 64) * (m.width0(j) << 3)) >> 2);
  }
}

struct AllocCase {
  std::size_t start;
  std::size_t end;
  int channels;
  int lm;
  int trim;
  std::int32_t total;  // 1/8 bit
};

// Decoding from a buffer of pseudo-random bytes exercises the skip, intensity
// and dual-stereo symbols; whatever they say, the allocation keeps to its budget.
TEST(CeltRate, AllocationStaysWithinBudget) {
  const AllocCase cases[] = {
      {0, 21, 1, 3, 5, 8 * 160}, {0, 21, 2, 3, 5, 8 * 320}, {0, 21, 2, 0, 0, 8 * 40},  {0, 13, 1, 2, 10, 8 * 60},
      {17, 21, 2, 3, 5, 8 * 90}, {0, 21, 1, 1, 7, 5},        {0, 21, 2, 3, 5, -20},     {0, 17, 2, 2, 3, 8 * 1000},
  };
  const CeltMode& m = mode();
  for (const AllocCase& c : cases) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      std::vector<std::uint8_t> bytes(64);
      std::uint32_t s = seed;
      for (auto& b : bytes) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(s >> 24);
      }
      RangeDecoder dec(bytes);
      const auto caps = rate::band_caps(m, c.lm, c.channels);
      const rate::BandInts offsets{};
      const rate::Allocation a =
          rate::compute_allocation(m, c.start, c.end, offsets, caps, c.trim, c.total, c.channels, c.lm, dec);
      std::int64_t used = 0;
      for (std::size_t j = c.start; j < c.end; ++j) {
        EXPECT_GE(a.pulses[j], 0);
        EXPECT_LE(a.pulses[j], caps[j]);
        EXPECT_GE(a.fine_bits[j], 0);
        EXPECT_LE(a.fine_bits[j], 8);
        used += a.pulses[j] + 8 * c.channels * a.fine_bits[j];
      }
      EXPECT_LE(used, std::max(c.total, 0)) << "start " << c.start << " channels " << c.channels << " lm " << c.lm;
      EXPECT_GE(a.coded_bands, c.start + 1);
      EXPECT_LE(a.coded_bands, c.end);
      if (c.channels == 1) {
        EXPECT_EQ(a.intensity, 0);
        EXPECT_FALSE(a.dual_stereo);
      } else {
        EXPECT_LE(a.intensity, static_cast<std::int32_t>(a.coded_bands));
      }
    }
  }
}

TEST(CeltRate, BoostedBandStopsSkipping) {
  const CeltMode& m = mode();
  // Zero bytes decode every skip flag as "skip".
  const std::vector<std::uint8_t> bytes(32, 0x00);
  const auto caps = rate::band_caps(m, 3, 1);
  rate::BandInts offsets{};
  RangeDecoder plain(bytes);
  const rate::Allocation without = rate::compute_allocation(m, 0, 21, offsets, caps, 5, 8 * 30, 1, 3, plain);
  EXPECT_LT(without.coded_bands, 16u);
  offsets[15] = 48;
  RangeDecoder boosted(bytes);
  const rate::Allocation with = rate::compute_allocation(m, 0, 21, offsets, caps, 5, 8 * 30, 1, 3, boosted);
  EXPECT_EQ(with.coded_bands, 16u);
}

}  // namespace celt_rate_test
}  // namespace opus_decoder::celt
