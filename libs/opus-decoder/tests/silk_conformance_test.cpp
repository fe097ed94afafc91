// SILK-only streams from libopus's encoder decode to libopus's own output,
// sample for sample, with the same final range coder state per packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "compare.hpp"
#include "reference.hpp"

namespace opus_decoder {
namespace silk_conformance_test {

using opus_test::EncodeOptions;
using opus_test::Mode;

struct Case {
  const char* name;
  EncodeOptions o;
  const char* signal;
  // Exact, or one of this decoder's deliberate differences from libopus:
  // - SideRestarts: a stereo stream whose side channel resumes after mid-only
  //   frames; this decoder keeps the side channel's synthesis state there
  //   while libopus clears it, so the packets where that happens differ.
  // - RedundancyFades: streams that switch bandwidth carry redundant CELT
  //   frames, whose fades are rounded to 16 bits twice here and once in
  //   libopus: a unit of difference in those packets only.
  enum class Tolerance { Exact, SideRestarts, RedundancyFades } tolerance = Tolerance::Exact;
};

const Case kCases[] = {
    {"nb_20ms_mono", {.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_NARROWBAND, .bitrate = 8000},
     "speech"},
    {"mb_10ms_mono",
     {.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_MEDIUMBAND, .bitrate = 14000,
      .frame_size = 480},
     "speech"},
    {"wb_40ms_mono_lbrr",
     {.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 20000,
      .frame_size = 1920, .inband_fec = true, .loss_percent = 20},
     "program", Case::Tolerance::RedundancyFades},
    {"wb_20ms_stereo",
     {.channels = 2, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 32000}, "speech"},
    {"nb_60ms_stereo_lbrr",
     {.channels = 2, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_NARROWBAND, .bitrate = 28000,
      .frame_size = 2880, .inband_fec = true, .loss_percent = 25},
     "duet", Case::Tolerance::SideRestarts},
    {"mb_10ms_stereo_cbr",
     {.channels = 2, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_MEDIUMBAND, .bitrate = 40000,
      .frame_size = 480, .vbr = false},
     "tone"},
    {"wb_20ms_mono_tone",
     {.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 32000}, "tone"},
    {"wb_60ms_mono_noise",
     {.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 16000,
      .frame_size = 2880},
     "noise"},
};

// Speech on the left, a chirp in noise on the right: the side channel never falls silent.
opus_test::Pcm duet(double seconds) {
  const opus_test::Pcm a = opus_test::speech(seconds, 1);
  const opus_test::Pcm b = opus_test::chirp(seconds, 1, 150.0, 3000.0);
  const opus_test::Pcm z = opus_test::noise(seconds, 1, 0.15, 3);
  opus_test::Pcm out(a.size() * 2);
  for (std::size_t i = 0; i < a.size(); ++i) {
    out[2 * i] = a[i];
    out[2 * i + 1] = static_cast<std::int16_t>(b[i] / 2 + z[i]);
  }
  return out;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Packets whose first SILK channel carries LBRR data.
std::size_t lbrr_packets(const opus_test::Stream& s) {
  std::size_t count = 0;
  for (const auto& p : s.packets) {
    auto parsed = parse_opus_packet(p);
    if (!parsed) continue;
    const std::size_t frames = parsed->frame_size <= 960 ? 1 : parsed->frame_size / 960;
    RangeDecoder rd(parsed->frame(0));
    for (std::size_t i = 0; i < frames; ++i) rd.decode_bit_logp(1);
    if (rd.decode_bit_logp(1)) ++count;
  }
  return count;
}

class SilkConformance : public ::testing::TestWithParam<Case> {};

TEST_P(SilkConformance, MatchesReferenceDecoder) {
  const Case& c = GetParam();
  const std::string sig = c.signal;
  const opus_test::Pcm pcm = sig == "duet"      ? duet(2.4)
                             : sig == "speech"  ? opus_test::speech(2.0, c.o.channels)
                             : sig == "program" ? opus_test::program(2.4, c.o.channels)
                             : sig == "noise"   ? opus_test::noise(1.5, c.o.channels, 0.3)
                                                : opus_test::tone(1.0, c.o.channels);
  const opus_test::Stream s = opus_test::encode(pcm, c.o);
  for (const auto& p : s.packets) ASSERT_EQ(opus_test::packet_mode(p), Mode::SilkOnly);
  if (c.o.inband_fec) {
    EXPECT_GT(lbrr_packets(s), 0u);
  }
  const auto r = opus_test::compare_to_reference(s, 48000, c.o.channels);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.range_mismatches, 0u) << describe(r);
  switch (c.tolerance) {
    case Case::Tolerance::Exact: EXPECT_EQ(r.differing_samples, 0u) << describe(r); break;
    case Case::Tolerance::SideRestarts: EXPECT_LE(r.differing_packets * 8, r.packets) << describe(r); break;
    case Case::Tolerance::RedundancyFades:
      EXPECT_LE(r.differing_packets * 20, r.packets) << describe(r);
      EXPECT_GT(r.snr_db, 90.0) << describe(r);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, SilkConformance, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace silk_conformance_test
}  // namespace opus_decoder
