/*
 * Feeds packets to single-stream decoders and checks what a caller can observe: sample counts,
 * errors, loss counts and sample values. Most packets come from silk_stream, which encodes
 * synthetic speech; a few are written by hand to reach one particular check. A decoder carries
 * state from one packet to the next, so packets go in stream order, and what an empty packet
 * yields depends on what was decoded before it. Returned counts are per channel, so a stereo
 * buffer holds twice as many interleaved values. The last test calls the fade functions directly,
 * without a decoder.
 */
#include "opus-decoder/decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compare.hpp"
#include "opus-decoder/tables.hpp"
#include "reference.hpp"

namespace opus_decoder {
namespace decoder_test {

using Bytes = std::vector<std::uint8_t>;

// Encodes generated speech in SILK-only mode. The frame size is in samples at 48 kHz whatever rate
// is decoded later: 960 is 20 ms and 2880 is 60 ms.
opus_test::Stream silk_stream(int channels, int frame_size, double seconds = 0.6,
                              int bandwidth = OPUS_BANDWIDTH_WIDEBAND) {
  opus_test::EncodeOptions o{.channels = channels, .mode = opus_test::Mode::SilkOnly, .bandwidth = bandwidth,
                             .bitrate = 24000, .frame_size = frame_size};
  return opus_test::encode(opus_test::speech(seconds, channels), o);
}

TEST(Decoder, CreateChecksArgumentsInOrder) {
  struct Case {
    std::uint32_t rate;
    std::size_t channels;
    const char* error;  // nullptr: success
  };
  // The row with 44100 and 300 is wrong in both arguments and expects the channel error, which
  // fixes the order: channels first, then the rate.
  const Case cases[] = {
      {44100, 2, "invalid argument: sample_rate"}, {48000, 3, "invalid argument: channels"},
      {44100, 300, "invalid argument: channels"},  {48000, 0, "invalid argument: channels"},
      {32000, 1, "invalid argument: sample_rate"}, {8000, 1, nullptr},
      {12000, 2, nullptr},                         {16000, 1, nullptr},
      {24000, 2, nullptr},                         {48000, 2, nullptr},
  };
  for (const auto& c : cases) {
    const auto d = Decoder::create(c.rate, c.channels);
    if (c.error == nullptr) {
      EXPECT_TRUE(d.has_value()) << c.rate << " " << c.channels;
    } else {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().text(), c.error);
    }
  }
}

TEST(Decoder, ErrorTexts) {
  EXPECT_EQ(Error::invalid_packet().text(), "invalid packet");
  EXPECT_EQ(Error::internal_error().text(), "internal error");
  EXPECT_EQ(Error::buffer_too_small().text(), "buffer too small");
  // Error::from folds the detailed decode errors into the few public ones. A packet that is too
  // large becomes an invalid packet and an unimplemented feature an internal error; the sizes
  // survive only in the text of the detailed error.
  EXPECT_EQ(Error::from(DecodeError{PacketTooLarge{1500, 1600}}), Error::invalid_packet());
  EXPECT_EQ(Error::from(DecodeError{OutputTooSmall{10, 5}}), Error::buffer_too_small());
  EXPECT_EQ(Error::from(DecodeError{NotImplemented{}}), Error::internal_error());
  EXPECT_EQ(to_string(DecodeError{OutputTooSmall{10, 5}}), "output buffer too small: needed 10, got 5");
  EXPECT_EQ(to_string(DecodeError{InvalidPacket{}}), "invalid Opus packet");
  EXPECT_EQ(to_string(DecodeError{NotImplemented{}}), "not implemented");
}

TEST(Decoder, OutputTooSmallIsRefusedBeforeDecoding) {
  auto d = Decoder::create(16000, 2);
  ASSERT_TRUE(d);
  // A 20 ms CELT-only packet needs 320 x 2 values at 16 kHz.
  const Bytes celt{0xFC, 0x00, 0x11, 0x22};
  // One value short of the 640 needed, so an off-by-one in the size check would be caught.
  std::vector<float> out(639);
  const auto r = d->decode_float(celt, out, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::buffer_too_small());
  // Still 0, so the refused packet has left no trace in the recorded duration.
  EXPECT_EQ(d->last_packet_duration(), 0u);

  // The 16-bit entry point has to make the same check on its own output slice.
  std::vector<std::int16_t> out16(639);
  const auto r16 = d->decode(celt, out16, false);
  ASSERT_FALSE(r16);
  EXPECT_EQ(r16.error(), Error::buffer_too_small());
}

TEST(Decoder, SixtyMsNarrowbandSilkAtLowerRates) {
  const auto s = silk_stream(1, 2880, 0.3, OPUS_BANDWIDTH_NARROWBAND);
  for (const std::uint32_t rate : {8000u, 16000u}) {
    auto d = Decoder::create(rate, 1);
    ASSERT_TRUE(d);
    std::vector<std::int16_t> out(5760);
    for (const auto& p : s.packets) {
      const auto n = d->decode(p, out, false);
      ASSERT_TRUE(n) << n.error().text();
      // 60 ms is 480 samples at 8 kHz and 960 at 16 kHz.
      EXPECT_EQ(*n, 60u * rate / 1000) << rate;
    }
  }
}

TEST(Decoder, SilkAtEveryOutputRateKeepsTheSignalLevel) {
  const auto s = silk_stream(2, 960, 1.0);
  // Decodes the whole stream with a fresh decoder at the given rate and returns the RMS over both
  // channels. On a failed decode it returns 0, which then also misses the level limits below.
  auto rms_at = [&](std::uint32_t rate) {
    auto d = Decoder::create(rate, 2);
    EXPECT_TRUE(d);
    std::vector<std::int16_t> out(5760 * 2);
    double e = 0;
    std::size_t count = 0;
    for (const auto& p : s.packets) {
      const auto n = d->decode(p, out, false);
      EXPECT_TRUE(n);
      if (!n) return 0.0;
      // Every rate covers the same 20 ms: 960 x 8000 / 48000 = 160 samples per channel at 8 kHz.
      EXPECT_EQ(*n, 960u * rate / 48000);
      for (std::size_t k = 0; k < *n * 2; ++k) e += double(out[k]) * out[k];
      count += *n * 2;
    }
    return std::sqrt(e / static_cast<double>(count));
  };
  const double full = rms_at(48000);
  // The limits below are relative to this level, so a nearly silent decode has to be ruled out
  // first.
  ASSERT_GT(full, 300.0);
  for (std::uint32_t rate : {8000u, 12000u, 16000u, 24000u}) {
    const double r = rms_at(rate);
    // The range is wide because a lower output rate can't carry the upper part of wideband speech:
    // at 8 kHz everything above 4 kHz is gone.
    EXPECT_GT(r, full * 0.6) << rate;
    EXPECT_LT(r, full * 1.2) << rate;
  }
}

TEST(Decoder, ConcealmentLengthAndLossCount) {
  auto d = Decoder::create(48000, 1);
  ASSERT_TRUE(d);
  // Filled with 7 so that a call returning no samples can be seen to have written none.
  std::vector<std::int16_t> out(5760, 7);
  // Nothing decoded yet: nothing to conceal.
  auto n = d->decode(Bytes{}, out, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(d->loss_count(), 0u);

  const auto s = silk_stream(1, 960);
  ASSERT_TRUE(d->decode(s.packets[0], out, false));
  // An empty packet stands for a lost one. It carries no duration, so the length is taken from the
  // packet decoded before it, here 960.
  n = d->decode(Bytes{}, out, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 960u);
  EXPECT_EQ(d->loss_count(), 1u);
  // The FEC flag conceals too, even with a packet at hand.
  std::vector<float> f(5760);
  const auto m = d->decode_float(s.packets[1], f, true);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, 960u);
  EXPECT_EQ(d->loss_count(), 2u);
  // A packet that decodes normally ends the run of losses and sets the count back to 0.
  ASSERT_TRUE(d->decode(s.packets[2], out, false));
  EXPECT_EQ(d->loss_count(), 0u);

  d->reset();
  EXPECT_EQ(d->last_packet_duration(), 0u);
  // 255 marks that no mode has been decoded since the reset. The decoder then acts as if new, so
  // the following empty packet again yields nothing.
  EXPECT_EQ(d->prev_mode(), 255);
  n = d->decode(Bytes{}, out, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

TEST(Decoder, FloatOutputIsTheSixteenBitOutputScaled) {
  const auto s = silk_stream(2, 960);
  auto a = Decoder::create(48000, 2);
  // Two decoders are needed because decoding advances the state; giving one decoder each packet
  // twice would compare different points of the stream.
  auto b = Decoder::create(48000, 2);
  ASSERT_TRUE(a && b);
  std::vector<std::int16_t> pcm(5760 * 2);
  std::vector<float> f(5760 * 2);
  bool saw_loud = false;
  for (const auto& p : s.packets) {
    const auto n = a->decode(p, pcm, false);
    const auto m = b->decode_float(p, f, false);
    ASSERT_TRUE(n && m);
    ASSERT_EQ(*n, *m);
    for (std::size_t i = 0; i < *n * 2; ++i) {
      // Exact equality is fair here: dividing a 16-bit value by 32768, a power of two, loses
      // nothing in a float. For example, 16384 becomes 0.5.
      ASSERT_EQ(f[i], static_cast<float>(pcm[i]) / 32768.0f) << i;
      saw_loud = saw_loud || std::abs(pcm[i]) > 1000;
    }
  }
  // Two silent outputs would also be equal, so the stream must contain real signal for the
  // comparison to mean anything.
  EXPECT_TRUE(saw_loud);
}

TEST(Decoder, MalformedPacketsAreInvalidAndLeaveTheDecoderUsable) {
  auto d = Decoder::create(48000, 2);
  ASSERT_TRUE(d);
  std::vector<std::int16_t> out(5760 * 2);
  // The second packet announces a frame count of 0, the third gives its first frame 200 bytes with
  // only one left, and the fourth holds a single frame of 65535 bytes, far beyond the 1275 Opus
  // allows.
  const Bytes bad[] = {{0x09}, {0xFB, 0x00}, {0x7A, 200, 1}, Bytes(65536, 0x08)};
  for (const auto& p : bad) {
    const auto r = d->decode(p, out, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::invalid_packet());
  }
  // The same decoder goes on to a proper stream, so the rejected packets must not have upset its
  // state.
  const auto s = silk_stream(2, 960, 0.2);
  for (const auto& p : s.packets) EXPECT_TRUE(d->decode(p, out, false));
}

TEST(Decoder, SixteenBitOutputLeavesTheRestOfTheSliceAlone) {
  const auto s = silk_stream(1, 480, 0.1);
  auto d = Decoder::create(48000, 1);
  ASSERT_TRUE(d);
  std::vector<std::int16_t> out(1000, 1234);
  const auto n = d->decode(s.packets[0], out, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 480u);
  // The slice may be longer than the frame; the 520 values after the first 480 belong to the
  // caller and must keep their content.
  for (std::size_t i = 480; i < out.size(); ++i) ASSERT_EQ(out[i], 1234);
}

TEST(Fades, SmoothFadeAndCrossfade) {
  const std::span<const float> window = tables::window;
  // 16 kHz: every third window entry; in1 fades out, in2 fades in.
  std::vector<float> in1(80, 1000.0f), in2(80, -1000.0f), out(80, 0.0f);
  // 40 frames of 2 channels. At 16 kHz the window index advances by 48000 / 16000 = 3 per frame,
  // so the 40 frames span the same window as 120 would at 48 kHz.
  smooth_fade(in1, in2, out, 40, 2, window, 16000);
  EXPECT_NEAR(out[0], 1000.0f, 0.01f);  // g is tiny at the start
  EXPECT_NEAR(out[78], -1000.0f, 1.0f);  // and close to 1 at the end
  // The left channel must fall at every frame, on its way from 1000 to -1000.
  for (std::size_t i = 2; i < 80; i += 2) EXPECT_LT(out[i], out[i - 2]);
  // Both channels of a frame share one window value, so equal inputs stay equal.
  for (std::size_t i = 0; i < 80; i += 2) EXPECT_EQ(out[i], out[i + 1]);
  // Each sample is (1 - w^2) in1 + w^2 in2, without rounding or clipping.
  const float w = window[3 * 10];
  // out[20] is the left sample of frame 10, which uses window entry 30.
  EXPECT_EQ(out[20], (1.0f - w * w) * 1000.0f + w * w * -1000.0f);
  // 40000 lies outside the 16-bit range, so clipping would show.
  std::vector<float> big1(2, 40000.0f), big2(2, 40000.0f), o2(2, 0.0f);
  smooth_fade(big1, big2, o2, 1, 2, window, 48000);
  EXPECT_EQ(o2[0], 40000.0f);

  std::vector<float> src(12, 500.0f), dst(12, -500.0f);
  // With an overlap of 2 frames and 2 channels, values 0 to 3 are copied from src, 4 to 7 fade
  // from src to dst, and 8 onwards keep dst.
  crossfade_start(src, dst, 2, 2, window, 48000);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], 500.0f);  // copied
  EXPECT_NEAR(dst[4], 500.0f, 0.01f);  // first faded sample: window[0]^2 is almost 0
  EXPECT_EQ(dst[8], -500.0f);  // past 2 x overlap untouched
  // Nothing happens with a zero overlap.
  std::vector<float> keep(4, 3.0f);
  crossfade_start(src, keep, 0, 2, window, 48000);
  EXPECT_EQ(keep[0], 3.0f);
}

}  // namespace decoder_test
}  // namespace opus_decoder
