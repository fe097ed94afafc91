// The generated test streams carry the modes and layouts the decoder tests rely on.
#include <gtest/gtest.h>

#include "reference.hpp"

namespace opus_test {
namespace test_streams_test {

// Checks the coding mode through the first byte of each packet, then decodes the stream to confirm
// that each packet yields a full frame.
TEST(TestStreams, EncoderIsPinnedToTheRequestedMode) {
  struct Case {
    EncodeOptions o;
    int first_config;  // lowest configuration number expected
    int last_config;
  };
  const Case cases[] = {
      {{.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_NARROWBAND, .bitrate = 12000}, 0, 3},
      {{.channels = 2, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 24000,
        .frame_size = 2880},
       8, 11},
      {{.channels = 1, .mode = Mode::Hybrid, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 32000}, 12, 15},
      {{.channels = 2, .mode = Mode::CeltOnly, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 96000,
        .frame_size = 120},
       28, 31},
  };
  for (const auto& c : cases) {
    const Stream s = encode(speech(0.3, c.o.channels), c.o);
    ASSERT_FALSE(s.packets.empty());
    for (const auto& p : s.packets) {
      // The top five bits hold the configuration and the bit of value 4 marks stereo, so 0x4C is
      // configuration 9 in stereo.
      const int config = p[0] >> 3;
      EXPECT_GE(config, c.first_config) << describe(c.o);
      EXPECT_LE(config, c.last_config) << describe(c.o);
      EXPECT_EQ((p[0] & 4) != 0, c.o.channels == 2) << describe(c.o);
    }
    const Decoded d = reference_decode(s, 48000, c.o.channels);
    EXPECT_EQ(d.samples.size(), s.packets.size());
    // Holds because encode fills the last frame with silence: 0.3 s in stereo frames of 2880 is 5
    // packets and 28800 values.
    EXPECT_EQ(d.pcm.size(), s.packets.size() * static_cast<std::size_t>(c.o.frame_size * c.o.channels));
  }
}

// Six channels are coded as two coupled pairs, front and rear, plus centre and LFE alone: four
// streams, two of them coupled.
TEST(TestStreams, SurroundUsesSeveralStreams) {
  const MultiStream m = encode_surround(program(0.2, 6), 6, 256000);
  EXPECT_EQ(m.streams, 4);
  EXPECT_EQ(m.coupled, 2);
  const Decoded d = reference_decode_multistream(m, 48000);
  EXPECT_EQ(d.pcm.size(), m.packets.size() * 960u * 6u);
}

}  // namespace test_streams_test
}  // namespace opus_test
