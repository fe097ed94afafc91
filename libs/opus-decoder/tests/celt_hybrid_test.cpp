// Streams with CELT frames through the whole decoder: hybrid frames (SILK up
// to 8 kHz plus CELT above), CELT-only packets of several frames, and streams
// that switch modes. The final range must match libopus for every packet.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "compare.hpp"
#include "reference.hpp"

namespace opus_decoder {
namespace celt_hybrid_test {

using opus_test::EncodeOptions;
using opus_test::Mode;

// One stream to encode and the quality it must reach. The name becomes part of the test's name, so
// it has to be unique and made of letters, digits and underscores.
struct Case {
  const char* name;
  EncodeOptions o;
  double min_snr_db;  // measured at the time of writing: 94 to 108 dB
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// otherwise failures would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Frame sizes are samples at 48 kHz. A CELT frame lasts at most 20 ms, so the 1920-sample packets
// carry two frames and the 2880-sample one three. Options not named keep their EncodeOptions
// defaults.
const Case kCases[] = {
    {"hybrid_swb_10ms_mono",
     {.channels = 1, .mode = Mode::Hybrid, .bandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND, .bitrate = 24000,
      .frame_size = 480},
     80.0},
    {"hybrid_fb_20ms_mono", {.channels = 1, .mode = Mode::Hybrid, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 32000}, 80.0},
    {"hybrid_fb_20ms_stereo",
     {.channels = 2, .mode = Mode::Hybrid, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 48000},
     80.0},
    {"hybrid_swb_40ms_stereo",
     {.channels = 2, .mode = Mode::Hybrid, .bandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND, .bitrate = 40000,
      .frame_size = 1920},
     80.0},
    {"celt_40ms_stereo",
     {.channels = 2, .mode = Mode::CeltOnly, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 96000,
      .frame_size = 1920},
     80.0},
    {"celt_60ms_mono_cbr",
     {.channels = 1, .mode = Mode::CeltOnly, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 64000,
      .frame_size = 2880, .vbr = false},
     80.0},
    {"auto_switching_mono", {.channels = 1, .mode = Mode::Auto, .bitrate = 24000}, 80.0},
    {"auto_switching_stereo", {.channels = 2, .mode = Mode::Auto, .bitrate = 40000}, 80.0},
};

class CeltThroughDecoder : public ::testing::TestWithParam<Case> {};

TEST_P(CeltThroughDecoder, FinalRangeMatchesLibopus) {
  const Case& c = GetParam();
  const opus_test::Stream s = opus_test::encode(opus_test::program(2.4, c.o.channels), c.o);
  // Confirms that the encoder really produced hybrid packets, as the comparison would otherwise
  // pass without testing them.
  if (c.o.mode == Mode::Hybrid) {
    for (const auto& p : s.packets) ASSERT_EQ(opus_test::packet_mode(p), Mode::Hybrid);
  }
  if (c.o.mode == Mode::Auto) {
    // A set keeps each mode once, so its size tells whether the automatic stream switched at all.
    std::set<Mode> modes;
    for (const auto& p : s.packets) modes.insert(opus_test::packet_mode(p));
    EXPECT_GE(modes.size(), 2u) << "the stream should switch modes";
  }
  const auto r = opus_test::compare_to_reference(s, 48000, c.o.channels);
  ASSERT_FALSE(r.error) << *r.error;
  // Entropy decoding has to be exact, so not one packet may differ, while the samples only need to
  // reach the case's signal-to-noise limit.
  EXPECT_EQ(r.range_mismatches, 0u) << describe(r);
  EXPECT_GE(r.snr_db, c.min_snr_db) << describe(r);
  RecordProperty("snr_db", std::to_string(r.snr_db));
}

INSTANTIATE_TEST_SUITE_P(Streams, CeltThroughDecoder, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace celt_hybrid_test
}  // namespace opus_decoder
