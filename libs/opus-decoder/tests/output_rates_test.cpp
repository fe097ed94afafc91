// Every output rate against libopus decoding the same packets at that rate.
// SILK at its own internal rate, and SILK brought up to a higher rate, equal
// libopus sample for sample. SILK brought down to a lower rate runs through
// this decoder's own low-pass, and CELT bands above the output's Nyquist
// frequency fold down here where libopus clears them: those rows hold a floor
// on the signal-to-noise ratio against libopus instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compare.hpp"
#include "opus-decoder/decoder.hpp"
#include "reference.hpp"

namespace opus_test {
namespace output_rates_test {

constexpr double kExact = -1.0;

struct Row {
  const char* name;
  std::uint32_t rate;
  int channels;               // coded and decoded
  std::vector<Step> steps;    // repeated over the stream's packets
  bool speech;                // else the music-like program
  double floor_db;            // kExact: every sample equal
  int lose_every = 0;         // conceal every n-th packet on both sides
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Step silk(int bandwidth, int frame, int channels, int bitrate = 20000) {
  return Step{Mode::SilkOnly, bandwidth, channels, frame, bitrate};
}
Step celt(int bandwidth, int frame, int channels, int bitrate) {
  return Step{Mode::CeltOnly, bandwidth, channels, frame, bitrate};
}
Step hybrid(int bandwidth, int frame, int channels, int bitrate) {
  return Step{Mode::Hybrid, bandwidth, channels, frame, bitrate};
}

constexpr int NB = OPUS_BANDWIDTH_NARROWBAND;
constexpr int MB = OPUS_BANDWIDTH_MEDIUMBAND;
constexpr int WB = OPUS_BANDWIDTH_WIDEBAND;
constexpr int SWB = OPUS_BANDWIDTH_SUPERWIDEBAND;
constexpr int FB = OPUS_BANDWIDTH_FULLBAND;

const Row kRows[] = {
    // The internal rate is the output rate.
    {"silk_nb_at_8k", 8000, 1, {silk(NB, 960, 1)}, true, kExact},
    {"silk_nb_stereo_60ms_at_8k", 8000, 2, {silk(NB, 2880, 2, 24000)}, true, kExact},
    {"silk_mb_10ms_at_12k", 12000, 1, {silk(MB, 480, 1)}, true, kExact},
    {"silk_mb_stereo_40ms_at_12k", 12000, 2, {silk(MB, 1920, 2, 28000)}, true, kExact},
    {"silk_wb_at_16k", 16000, 1, {silk(WB, 960, 1)}, true, kExact},
    // Up to a higher rate.
    {"silk_nb_at_12k", 12000, 1, {silk(NB, 960, 1)}, true, kExact},
    {"silk_nb_stereo_at_12k", 12000, 2, {silk(NB, 480, 2, 24000)}, true, kExact},
    {"silk_nb_at_16k", 16000, 1, {silk(NB, 960, 1)}, true, kExact},
    {"silk_nb_at_24k", 24000, 1, {silk(NB, 960, 1)}, true, kExact},
    {"silk_mb_at_16k", 16000, 1, {silk(MB, 960, 1)}, true, kExact},
    {"silk_mb_at_24k", 24000, 1, {silk(MB, 960, 1)}, true, kExact},
    {"silk_wb_at_24k", 24000, 1, {silk(WB, 960, 1)}, true, kExact},
    // Down to a lower rate.
    {"silk_mb_at_8k", 8000, 1, {silk(MB, 960, 1)}, true, 30.0},
    {"silk_mb_stereo_10ms_at_8k", 8000, 2, {silk(MB, 480, 2, 28000)}, true, 30.0},
    {"silk_wb_at_8k", 8000, 1, {silk(WB, 960, 1)}, true, 30.0},
    {"silk_wb_stereo_60ms_at_8k", 8000, 2, {silk(WB, 2880, 2, 32000)}, true, 30.0},
    {"silk_wb_at_12k", 12000, 1, {silk(WB, 960, 1)}, true, 34.0},
    {"silk_wb_stereo_40ms_at_12k", 12000, 2, {silk(WB, 1920, 2, 32000)}, true, 34.0},
    // Internal rate changes between packets, with losses.
    {"silk_switching_at_8k", 8000, 2, {silk(NB, 960, 2), silk(WB, 480, 2), silk(MB, 1920, 2), silk(WB, 2880, 1)},
     true, 32.0, 5},
    {"silk_switching_at_12k", 12000, 1, {silk(WB, 960, 1), silk(NB, 480, 1), silk(WB, 1920, 1), silk(MB, 960, 1)},
     true, 33.0, 5},
    // SILK brought down, switching to and from CELT that codes nothing above
    // the output's Nyquist frequency.
    {"silk_celt_switching_at_8k", 8000, 1, {silk(WB, 960, 1), silk(MB, 960, 1), celt(NB, 960, 1, 24000)}, true, 25.0},
    {"silk_celt_switching_stereo_at_12k", 12000, 2, {silk(WB, 480, 2, 32000), celt(NB, 480, 2, 48000)}, true, 26.0},
    // CELT coding nothing above the output's Nyquist frequency, and CELT and
    // hybrid coding more, which folds down.
    {"celt_nb_at_8k", 8000, 1, {celt(NB, 960, 1, 24000)}, false, 100.0},
    {"celt_nb_stereo_5ms_at_12k", 12000, 2, {celt(NB, 240, 2, 48000)}, false, 100.0},
    {"celt_fb_at_8k", 8000, 1, {celt(FB, 960, 1, 64000)}, false, 0.0},
    {"celt_fb_stereo_at_12k", 12000, 2, {celt(FB, 480, 2, 96000)}, false, 1.5},
    {"hybrid_swb_at_8k", 8000, 1, {hybrid(SWB, 960, 1, 32000)}, false, 3.0},
    {"hybrid_fb_stereo_at_12k", 12000, 2, {hybrid(FB, 960, 2, 48000)}, false, 3.0},
    // Every mode in turn.
    {"mode_switching_at_8k", 8000, 2, {silk(WB, 960, 2), hybrid(SWB, 480, 2, 32000), celt(WB, 960, 2, 32000),
                                        silk(NB, 1920, 1), celt(NB, 240, 1, 24000)},
     false, 9.0, 6},
    {"mode_switching_at_12k", 12000, 1, {silk(MB, 960, 1), celt(NB, 480, 1, 24000), hybrid(SWB, 960, 1, 32000),
                                          silk(WB, 480, 1)},
     false, 12.0, 6},
};

class OutputRates : public ::testing::TestWithParam<Row> {};

TEST_P(OutputRates, AgreeWithLibopusAtTheSameRate) {
  const Row& r = GetParam();
  const Pcm pcm = r.speech ? speech(2.0, r.channels) : program(1.5, r.channels);
  const Stream s = encode_steps(pcm, r.channels, r.steps);
  std::vector<bool> lost(s.packets.size(), false);
  if (r.lose_every > 0) {
    for (std::size_t i = static_cast<std::size_t>(r.lose_every); i < lost.size(); i += r.lose_every) lost[i] = true;
  }
  const Comparison c = compare_to_reference(s, r.rate, r.channels, lost);
  ASSERT_FALSE(c.error) << *c.error;
  EXPECT_EQ(c.range_mismatches, 0u) << describe(c);
  RecordProperty("snr_db", std::to_string(c.snr_db));
  if (r.floor_db == kExact) {
    EXPECT_EQ(c.differing_samples, 0u) << describe(c);
  } else {
    EXPECT_GE(c.snr_db, r.floor_db) << describe(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputRates, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace output_rates_test
}  // namespace opus_test
