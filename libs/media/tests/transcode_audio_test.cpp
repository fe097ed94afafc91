/*
 * Checks the audio side of transcoding stage by stage: folding channels to mono or stereo,
 * resampling to 48 kHz, buffering samples, and encoding 20 ms Opus packets with timestamps and a
 * stream header. Samples are interleaved floats throughout, so sizes and offsets count samples and
 * must be scaled by the channel count. The last test joins buffer, encoder and decoder and
 * compares the result with the source tone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "media/transcode/audio.hpp"
#include "transcode_opus_support.hpp"

namespace transcode_audio_test {

using namespace media;
using namespace media::transcode::audio;
using media::video::Duration;
namespace t = media::testing;

namespace {

// Interleaved tone with the same value in all channels of a frame: with two channels, frame 3
// fills s[6] and s[7].
std::vector<float> sine(double freq, double rate, std::size_t frames, std::size_t channels = 1, double amp = 0.5,
                        std::size_t offset = 0) {
  std::vector<float> s(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c)
      s[f * channels + c] =
          static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * double(f + offset) / rate));
  return s;
}

}  // namespace

TEST(TranscodeAudio, OutputLayout) {
  EXPECT_EQ(output_channels_for(1), 1);
  EXPECT_EQ(output_channels_for(2), 2);
  EXPECT_EQ(output_channels_for(6), 2);
  // Whole frames are copied; a trailing partial frame is dropped.
  EXPECT_EQ(to_output_layout(std::vector<float>{1, 2, 3, 4, 5}, 2, 2), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(to_output_layout(std::vector<float>{0.25f}, 1, 1), (std::vector<float>{0.25f}));
  // Two samples do not fill one six-channel frame, so nothing comes out.
  EXPECT_TRUE(to_output_layout(std::vector<float>{1, 2}, 6, 2).empty());

  // 5.1 (FL FR FC LFE BL BR): a centre-only tone lands in both sides equally.
  std::vector<float> centre(6 * 4, 0.0f), left(6 * 4, 0.0f), lfe(6 * 4, 0.0f), full(6 * 4, 1.0f);
  for (int f = 0; f < 4; ++f) {
    centre[f * 6 + 2] = 0.8f;
    left[f * 6 + 0] = 0.8f;
    lfe[f * 6 + 3] = 0.8f;
  }
  const auto c = to_output_layout(centre, 6, 2);
  ASSERT_EQ(c.size(), 8u);
  EXPECT_GT(c[0], 0.2f);
  EXPECT_FLOAT_EQ(c[0], c[1]);
  const auto l = to_output_layout(left, 6, 2);
  EXPECT_GT(l[0], 0.3f);
  // Exact zero, not just a small value: front left must not leak into the right side.
  EXPECT_EQ(l[1], 0.0f);
  const auto e = to_output_layout(lfe, 6, 2);
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_EQ(e[1], 0.0f);
  // Every channel at full scale cannot clip, for any layout.
  for (std::uint16_t ch = 3; ch <= 10; ++ch) {
    const auto m = to_output_layout(std::vector<float>(ch * 2u, 1.0f), ch, 2);
    ASSERT_EQ(m.size(), 4u) << ch;
    // The margin allows for float rounding in the mixed sum.
    for (float v : m) EXPECT_LE(v, 1.0f + 1e-6f) << ch;
    EXPECT_GT(m[0], 0.3f) << ch;
  }
  EXPECT_EQ(to_output_layout(full, 6, 2)[0], to_output_layout(full, 6, 2)[1]);
}

TEST(TranscodeAudio, ResamplerCarriesStateAcrossChunks) {
  const double f = 440.0;
  const std::size_t total = 44100;  // one second
  const auto input = sine(f, 44100, total);
  // Whole stream at once.
  Resampler whole(44100, 1);
  std::vector<float> a;
  whole.push(input, a);
  whole.finish(a);
  // The same in 1,024-frame packets.
  Resampler chunked(44100, 1);
  std::vector<float> b;
  // 44,100 frames make 43 packets of 1,024 and a last one of 68, so a short chunk is covered too.
  for (std::size_t i = 0; i < total; i += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, total - i);
    chunked.push(std::span(input).subspan(i, n), b);
  }
  chunked.finish(b);
  EXPECT_EQ(a.size(), 48000u);
  // Exact float equality: where the input is cut must not change a single sample.
  ASSERT_EQ(a, b);
  // Close to the ideal 48 kHz sine everywhere, packet edges included; the
  // last output lies past the last input frame and holds it.
  const auto ideal = sine(f, 48000, 48000);
  float worst = 0;
  std::size_t at = 0;
  // Output 47,999 maps to input position 47,999 * 44,100 / 48,000 = 44,099.08, beyond the last
  // input frame 44,099, so the loop stops one short.
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (std::abs(b[i] - ideal[i]) > worst) worst = std::abs(b[i] - ideal[i]), at = i;
  EXPECT_LT(worst, 3e-4f) << "at " << at;

  // Stereo, 96 kHz down to 48 kHz in odd-sized chunks.
  const auto st = sine(1000, 96000, 9600, 2);
  Resampler down(96000, 2);
  std::vector<float> d;
  for (std::size_t i = 0; i < 9600; i += 777) {
    const std::size_t n = std::min<std::size_t>(777, 9600 - i);
    down.push(std::span(st).subspan(i * 2, n * 2), d);
  }
  down.finish(d);
  ASSERT_EQ(d.size(), 4800u * 2);
  // At a ratio of two, output frame k sits exactly on input frame 2k. With two channels its left
  // sample is st[4k], and it must come through unchanged.
  for (std::size_t k = 0; k < 4800; ++k) EXPECT_EQ(d[2 * k], st[4 * k]);
}

TEST(TranscodeAudio, SampleBufferTakesAndPads) {
  SampleBuffer b;
  b.append(std::vector<float>{1, 2, 3});
  EXPECT_EQ(b.take(2), (std::vector<float>{1, 2}));
  b.append(std::vector<float>{4});
  EXPECT_EQ(b.size(), 2u);
  // Only 3 and 4 are left, so a take of four is filled up with zeros and empties the buffer.
  EXPECT_EQ(b.take(4), (std::vector<float>{3, 4, 0, 0}));
  EXPECT_EQ(b.size(), 0u);
}

TEST(TranscodeAudio, PacketTimestampsAndHead) {
  EXPECT_EQ(opus_packet_pts(0), (Duration{0, 0}));
  EXPECT_EQ(opus_packet_pts(1), (Duration{0, 20'000'000}));
  EXPECT_EQ(opus_packet_pts(49), (Duration{0, 980'000'000}));
  EXPECT_EQ(opus_packet_pts(50), (Duration{1, 0}));
  EXPECT_EQ(opus_packet_pts(123), (Duration{2, 460'000'000}));
  const auto h = make_opus_head(2, 312, 44100);
  // Multi-byte fields are little-endian: 312 is 0x0138, stored as 38 01, and 44,100 is 0xAC44,
  // stored as 44 AC 00 00.
  EXPECT_EQ(h, (std::vector<std::uint8_t>{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01, 0x44, 0xAC, 0, 0,
                                          0, 0, 0}));
  EXPECT_EQ(make_opus_head(1, std::nullopt, 48000)[10], 0);
  // 70,000 does not fit the 16-bit field and is held at 65,535; wrapping would give 4,464.
  EXPECT_EQ(make_opus_head(1, 70000, 48000)[10], 0xFF);
  EXPECT_EQ(make_opus_head(1, 70000, 48000)[11], 0xFF);
}

TEST(TranscodeAudio, FramesEncodeAndDecodeBack) {
  for (std::uint16_t ch : {1, 2}) {
    auto enc = OpusFrameEncoder::create(ch);
    ASSERT_TRUE(enc) << enc.error().text();
    const auto la = enc->lookahead();
    ASSERT_TRUE(la);
    EXPECT_GT(*la, 0);
    // 0.5 s of a tone plus 100 samples per channel: 25 whole frames and one padded.
    const std::size_t frames = 24000 + 100;
    const auto src = sine(440, 48000, frames, ch);
    SampleBuffer buf;
    buf.append(src);
    std::uint64_t index = 0;
    std::vector<EncodedPacket> packets;
    for (;;) {
      // Without the final flag, less than a whole frame yields no packet and stays in the buffer,
      // which ends the loop. Each packet made moves index on by one.
      auto p = enc->encode_frame(buf, index, false);
      ASSERT_TRUE(p);
      if (!*p) break;
      packets.push_back(std::move(**p));
    }
    EXPECT_EQ(packets.size(), 25u);
    EXPECT_EQ(buf.size(), 100u * ch);
    auto last = enc->encode_frame(buf, index, true);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ((*last)->pts, (Duration{0, 500'000'000}));
    packets.push_back(std::move(**last));
    // An empty buffer gives no packet even with the final flag, so index stays at 26.
    auto none = enc->encode_frame(buf, index, true);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(index, 26u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_TRUE(packets[i].keyframe);
      EXPECT_EQ(packets[i].pts, opus_packet_pts(i));
      EXPECT_LE(packets[i].data.size(), 1500u);
    }
    const auto out = t::decode_opus(packets, ch);
    // Padding is decoded as well: 26 * 960 = 24,960 frames come back for 24,100 put in.
    ASSERT_EQ(out.size(), 26u * 960 * ch);
    // Skip the encoder delay; compare the steady part.
    const std::vector<float> delayed(out.begin() + *la * ch, out.end());
    const double snr = t::snr_db(src, delayed, 2000 * ch, 20000 * ch);
    std::printf("%u channel(s): SNR %.1f dB\n", ch, snr);
    EXPECT_GT(snr, 20.0) << ch;
  }
}

}  // namespace transcode_audio_test
