// SILK concealment keeps the level of the reference decoder when every tenth
// packet is lost, and a steady chord, which takes the second pitch
// re-whitening, decodes with libopus's final range on every packet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "reference.hpp"

namespace opus_decoder {
namespace silk_loss_level_test {

// Squares are summed in double, so a full packet of loud 16-bit samples cannot overflow; zero
// samples give 0 instead of a division by zero.
double rms(const std::int16_t* p, std::size_t n) {
  double s = 0;
  for (std::size_t k = 0; k < n; ++k) s += static_cast<double>(p[k]) * p[k];
  return n ? std::sqrt(s / static_cast<double>(n)) : 0;
}

TEST(SilkLossLevel, EveryTenthPacketLostStaysAtTheReferenceLevel) {
  const opus_test::EncodeOptions o{.channels = 1, .mode = opus_test::Mode::SilkOnly,
                                   .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 24000, .frame_size = 960};
  const auto s = opus_test::encode(opus_test::speech(4.0, 1), o);
  std::vector<bool> lost(s.packets.size(), false);
  // Packets 10, 20, 30 and so on are lost, so the decoder has ten received packets behind it
  // before the first concealment, and each loss stands between received packets.
  for (std::size_t i = 10; i < lost.size(); i += 10) lost[i] = true;
  const auto ref = opus_test::reference_decode(s, 48000, 1, lost);
  auto d = Decoder::create(48000, 1);
  ASSERT_TRUE(d.has_value());
  // 5760 samples are 120 ms at 48 kHz, the longest duration an Opus packet can have.
  std::vector<std::int16_t> out(5760);
  std::size_t at = 0, compared = 0;
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    auto n = lost[i] ? d->decode(std::span<const std::uint8_t>{}, out, false) : d->decode(s.packets[i], out, false);
    ASSERT_TRUE(n.has_value()) << "packet " << i;
    // Equal counts also keep `at` pointing to the same packet in the reference's output, which is
    // one continuous buffer.
    ASSERT_EQ(static_cast<int>(*n), ref.samples[i]) << "packet " << i;
    const double ours = rms(out.data(), *n), theirs = rms(ref.pcm.data() + at, *n);
    // In near silence the ratio means little, and a silent reference would divide by zero, so only
    // louder lost packets are judged.
    if (lost[i] && theirs >= 100) {
      ++compared;
      EXPECT_GE(ours / theirs, 0.5) << "packet " << i << " ours " << ours << " libopus " << theirs;
      EXPECT_LE(ours / theirs, 2.0) << "packet " << i << " ours " << ours << " libopus " << theirs;
    }
    // The first packet after a loss must not reach full scale. Widening to int first lets -32768
    // become 32768, which fails too.
    if (i > 0 && lost[i - 1]) {
      for (std::size_t k = 0; k < *n; ++k)
        ASSERT_LT(std::abs(static_cast<int>(out[k])), 32767) << "packet " << i << " clips at " << k;
    }
    at += *n;
  }
  // Without this, the test would pass with no loud lost packet compared.
  EXPECT_GE(compared, 10u);
}

TEST(SilkLossLevel, SteadyChordMatchesTheReferenceFinalRange) {
  opus_test::Pcm chord(48000 * 2);
  for (std::size_t i = 0; i < chord.size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    double v = 0;
    // Three sines of peak 0.15 sum to at most 0.45, about 14745 after scaling, so the cast to 16
    // bits cannot overflow.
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
    ASSERT_TRUE(d->decode(s.packets[i], out, false).has_value()) << "packet " << i;
    EXPECT_EQ(d->final_range(), ref.final_range[i]) << "packet " << i;
  }
}

}  // namespace silk_loss_level_test
}  // namespace opus_decoder
