// A steady chord, which takes the second pitch re-whitening of SILK, decodes
// with libopus's final range on every packet.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "reference.hpp"

namespace opus_decoder {
namespace {

TEST(SilkChord, SteadyChordMatchesTheReferenceFinalRange) {
  // Two seconds of mono at 48 kHz, or 100 packets' worth of 960 samples.
  opus_test::Pcm chord(48000 * 2);
  for (std::size_t i = 0; i < chord.size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    double v = 0;
    // Three sines of 0.15 peak at 0.45 at most, about 14745 after scaling, so the chord can't
    // clip.
    for (const double f : {261.63, 329.63, 392.00}) v += 0.15 * std::sin(2 * std::numbers::pi * f * t);
    chord[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
  }
  const opus_test::EncodeOptions o{.channels = 1, .mode = opus_test::Mode::SilkOnly,
                                   .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 32000, .frame_size = 960};
  const auto s = opus_test::encode(chord, o);
  const auto ref = opus_test::reference_decode(s, 48000, 1);
  auto d = Decoder::create(48000, 1);
  ASSERT_TRUE(d.has_value());
  std::vector<std::int16_t> out(5760);
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    // One decoder takes all packets in order, as its state carries over. The final range belongs
    // to the packet just decoded, so it has to be read before the next call.
    ASSERT_TRUE(d->decode(s.packets[i], out, false).has_value()) << "packet " << i;
    EXPECT_EQ(d->final_range(), ref.final_range[i]) << "packet " << i;
  }
}

}  // namespace
}  // namespace opus_decoder
