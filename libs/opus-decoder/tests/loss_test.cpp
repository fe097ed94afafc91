// Lost packets: our concealment differs from libopus's, but it stays at the
// signal's level and both decoders agree again a few packets after the loss.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "reference.hpp"

namespace opus_decoder {
namespace loss_test {

// Levels of one packet over all its channels, on the 16-bit scale. An snr_db of 999 is a marker
// for identical output, not a measured ratio.
struct PacketLevels {
  double ours_rms = 0;
  double ref_rms = 0;
  double snr_db = 0;
};

// Decodes the stream with both decoders under the same loss pattern and compares them packet by
// packet. lost needs one entry per packet. After a failed decode the result is shorter than the
// stream, which the caller detects by its size.
std::vector<PacketLevels> decode_with_losses(const opus_test::Stream& s, int channels, const std::vector<bool>& lost) {
  const auto ref = opus_test::reference_decode(s, 48000, channels, lost);
  auto d = Decoder::create(48000, static_cast<std::size_t>(channels));
  std::vector<PacketLevels> levels;
  std::vector<std::int16_t> out(5760 * 2);
  // Position in the reference output, which is one long interleaved run, while out is overwritten
  // from the start by each packet.
  std::size_t at = 0;
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    // An empty span tells the decoder that the packet is missing.
    auto n = lost[i] ? d->decode(std::span<const std::uint8_t>{}, out, false) : d->decode(s.packets[i], out, false);
    EXPECT_TRUE(n.has_value());
    if (!n) return levels;
    EXPECT_EQ(static_cast<int>(*n), ref.samples[i]);
    double so = 0, sr = 0, err = 0;
    const std::size_t count = *n * static_cast<std::size_t>(channels);
    for (std::size_t k = 0; k < count; ++k) {
      const double a = out[k], b = ref.pcm[at + k];
      so += a * a;
      sr += b * b;
      err += (a - b) * (a - b);
    }
    at += count;
    // Identical output would divide by zero, hence the marker. The + 1 keeps the logarithm finite
    // for a silent reference. With sr = 999999 and err = 1000 the result is 30 dB.
    levels.push_back({std::sqrt(so / count), std::sqrt(sr / count), err == 0 ? 999.0 : 10 * std::log10((sr + 1) / err)});
  }
  return levels;
}

TEST(PacketLoss, ConcealsAtTheSignalLevelAndRecovers) {
  struct Case {
    int channels;
    int frame_size;
    std::size_t recover_within;  // decoded packets after the loss
  };
  const Case cases[] = {{1, 960, 5}, {2, 960, 5}, {1, 2880, 2}, {2, 2880, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << c.channels << " frame " << c.frame_size);
    const opus_test::EncodeOptions o{.channels = c.channels, .mode = opus_test::Mode::SilkOnly,
                                     .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 24000,
                                     .frame_size = c.frame_size};
    const auto s = opus_test::encode(opus_test::speech(3.0, c.channels), o);
    std::vector<bool> lost(s.packets.size(), false);
    // The loss starts a third of the way in, leaving exact packets before it and room to recover
    // after it. With 150 packets, 50 and 51 are lost.
    const std::size_t first = s.packets.size() / 3;
    lost[first] = lost[first + 1] = true;
    const auto levels = decode_with_losses(s, c.channels, lost);
    ASSERT_EQ(levels.size(), s.packets.size());
    // Until the loss both decoders must agree to the last bit, so any later difference comes from
    // the concealment.
    for (std::size_t i = 0; i < first; ++i) EXPECT_EQ(levels[i].snr_db, 999.0) << "packet " << i;
    for (std::size_t i = first; i < first + 2; ++i) {
      // Concealment: neither silence nor a burst.
      EXPECT_GT(levels[i].ours_rms, levels[first - 1].ref_rms / 30) << "packet " << i;
      // Measured against the last packet before the loss. The added 100 keeps the limit usable
      // when that packet happens to be almost silent.
      EXPECT_LT(levels[i].ours_rms, levels[first - 1].ref_rms * 3 + 100) << "packet " << i;
    }
    // First packet that must match again. With first = 50 and recover_within = 5 this is 57;
    // packets 52 to 56 may still differ while the decoder's history settles.
    const std::size_t back = first + 2 + c.recover_within;
    for (std::size_t i = back; i < std::min(back + 5, levels.size()); ++i) {
      EXPECT_GT(levels[i].snr_db, 30.0) << "packet " << i << " ours " << levels[i].ours_rms << " libopus "
                                        << levels[i].ref_rms;
    }
  }
}

TEST(PacketLoss, MultiFrameCeltPacketIsConcealedFrameByFrame) {
  const opus_test::EncodeOptions o{.channels = 2, .mode = opus_test::Mode::CeltOnly,
                                   .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 96000, .frame_size = 1920};
  const auto s = opus_test::encode(opus_test::tone(1.0, 2, 440.0), o);
  ASSERT_EQ(s.packets[5][0] & 3, 1);  // two 20 ms frames in one packet
  auto d = Decoder::create(48000, 2);
  ASSERT_TRUE(d);
  std::vector<std::int16_t> out(5760 * 2);
  // Mean energy per stereo frame, both channels added together. It restarts with each packet, so
  // the value left after the loop is that of the last packet before the loss.
  double last_energy = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto n = d->decode(s.packets[i], out, false);
    ASSERT_TRUE(n);
    last_energy = 0;
    for (std::size_t k = 0; k < *n * 2; ++k) last_energy += double(out[k]) * out[k];
    last_energy /= static_cast<double>(*n);
  }
  // Clears the old sound, so that a half the concealment fails to write can't pass as concealed.
  std::fill(out.begin(), out.end(), std::int16_t{0});
  const auto n = d->decode(std::span<const std::uint8_t>{}, out, false);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, 1920u);
  // Both halves carry sound, at the level of the signal before the loss.
  for (std::size_t half = 0; half < 2; ++half) {
    double e = 0;
    // Each 960-frame half is 1920 interleaved values. Dividing by 960 puts the result on the same
    // scale as last_energy.
    for (std::size_t k = half * 1920; k < (half + 1) * 1920; ++k) e += double(out[k]) * out[k];
    e /= 960.0;
    // The limits are on energy: a hundredth is 20 dB down and four times is 6 dB up.
    EXPECT_GT(e, last_energy / 100) << "half " << half;
    EXPECT_LT(e, last_energy * 4) << "half " << half;
  }
}

}  // namespace loss_test
}  // namespace opus_decoder
