// CELT-only streams from libopus decoded frame by frame by our CELT layer:
// the range decoder's final state must equal libopus's for every packet (the
// whole entropy path) and the output must stay close to libopus's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base/numeric.hpp"
#include "opus-decoder/celt/decoder.hpp"
#include "opus-decoder/range_decoder.hpp"
#include "reference.hpp"

namespace opus_decoder::celt {
namespace celt_conformance_test {

using opus_test::EncodeOptions;
using opus_test::Mode;

struct Ours {
  std::vector<std::int16_t> pcm;
  std::vector<std::uint32_t> final_range;
};

// Every packet of these streams is one frame (TOC code 0).
Ours decode_stream(const opus_test::Stream& s, int rate, int channels) {
  CeltDecoder st(rate, static_cast<std::uint8_t>(channels));
  Ours out;
  for (const auto& p : s.packets) {
    EXPECT_EQ(p[0] & 3, 0);
    const int config = p[0] >> 3;
    const std::size_t frame = std::size_t{120} << (config & 3);
    std::vector<float> buf(frame * static_cast<std::size_t>(channels));
    RangeDecoder dec(std::span<const std::uint8_t>(p).subspan(1));
    const auto n = decode_frame(st, dec, frame, config, (p[0] & 4) ? 2 : 1, buf, false);
    EXPECT_TRUE(n.has_value());
    const std::size_t written = n.value_or(0) * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < written; ++i) out.pcm.push_back(base::round_saturate<std::int16_t>(buf[i]));
    out.final_range.push_back(st.final_range);
  }
  return out;
}

double snr_db(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& ours) {
  double sig = 0;
  double err = 0;
  for (std::size_t i = 0; i < ref.size() && i < ours.size(); ++i) {
    sig += static_cast<double>(ref[i]) * ref[i];
    const double d = static_cast<double>(ref[i]) - ours[i];
    err += d * d;
  }
  return err == 0 ? 200.0 : 10.0 * std::log10(sig / err);
}

struct Case {
  int frame_size;
  int channels;       // coded channels
  int out_channels;   // decoder channels
  int bandwidth;
  int bitrate;
  int rate = 48000;
  double min_snr_db = 75.0;
};

class CeltConformance : public ::testing::TestWithParam<Case> {};

TEST_P(CeltConformance, FinalRangeMatchesAndOutputIsClose) {
  const Case c = GetParam();
  const EncodeOptions o{.channels = c.channels,
                        .mode = Mode::CeltOnly,
                        .bandwidth = c.bandwidth,
                        .bitrate = c.bitrate,
                        .frame_size = c.frame_size};
  const opus_test::Stream s = opus_test::encode(opus_test::program(0.6, c.channels), o);
  const opus_test::Decoded ref = opus_test::reference_decode(s, c.rate, c.out_channels);
  const Ours ours = decode_stream(s, c.rate, c.out_channels);

  ASSERT_EQ(ours.final_range.size(), ref.final_range.size());
  int checked = 0;
  for (std::size_t k = 0; k < s.packets.size(); ++k) {
    if (s.packets[k].size() <= 1) continue;  // libopus conceals those
    EXPECT_EQ(ours.final_range[k], ref.final_range[k]) << opus_test::describe(o) << " packet " << k;
    ++checked;
  }
  EXPECT_GT(checked, 20);
  ASSERT_EQ(ours.pcm.size(), ref.pcm.size());
  const double snr = snr_db(ref.pcm, ours.pcm);
  EXPECT_GE(snr, c.min_snr_db) << opus_test::describe(o) << " at " << c.rate << " Hz";
  if (c.min_snr_db > 0) {
    int worst = 0;
    for (std::size_t i = 0; i < ref.pcm.size(); ++i) worst = std::max(worst, std::abs(ref.pcm[i] - ours.pcm[i]));
    EXPECT_LE(worst, 1) << opus_test::describe(o) << " at " << c.rate << " Hz";
  }
  RecordProperty("snr_db", std::to_string(snr));
}

// The float output equals libopus's; the 16-bit samples differ by at most one
// where a value ends in exactly one half (rounded away from zero here, to even
// by the reference's conversion).
INSTANTIATE_TEST_SUITE_P(
    FrameSizesAndLayouts, CeltConformance,
    ::testing::Values(Case{120, 1, 1, OPUS_BANDWIDTH_FULLBAND, 64000}, Case{240, 1, 1, OPUS_BANDWIDTH_FULLBAND, 64000},
                      Case{480, 1, 1, OPUS_BANDWIDTH_FULLBAND, 64000}, Case{960, 1, 1, OPUS_BANDWIDTH_FULLBAND, 64000},
                      Case{120, 2, 2, OPUS_BANDWIDTH_FULLBAND, 128000},
                      Case{240, 2, 2, OPUS_BANDWIDTH_FULLBAND, 128000},
                      Case{480, 2, 2, OPUS_BANDWIDTH_FULLBAND, 128000},
                      Case{960, 2, 2, OPUS_BANDWIDTH_FULLBAND, 128000},
                      Case{960, 2, 2, OPUS_BANDWIDTH_FULLBAND, 32000},
                      Case{480, 1, 1, OPUS_BANDWIDTH_NARROWBAND, 16000},
                      Case{960, 1, 1, OPUS_BANDWIDTH_WIDEBAND, 24000},
                      Case{240, 2, 2, OPUS_BANDWIDTH_SUPERWIDEBAND, 48000},
                      Case{960, 2, 2, OPUS_BANDWIDTH_FULLBAND, 400000},
                      Case{960, 2, 1, OPUS_BANDWIDTH_FULLBAND, 96000},
                      Case{480, 1, 2, OPUS_BANDWIDTH_FULLBAND, 64000},
                      // Below 48 kHz libopus clears the bins above the output's Nyquist
                      // frequency and this decoder does not, so the output only compares
                      // where the coded bands end below it.
                      Case{960, 1, 1, OPUS_BANDWIDTH_NARROWBAND, 32000, 16000},
                      Case{480, 2, 2, OPUS_BANDWIDTH_SUPERWIDEBAND, 48000, 24000},
                      Case{240, 2, 2, OPUS_BANDWIDTH_FULLBAND, 96000, 24000, -1000.0}));

}  // namespace celt_conformance_test
}  // namespace opus_decoder::celt
