// Frame-level behaviour of the CELT layer: validation, silence, channel
// handling, the output stage and the post-filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "opus-decoder/celt/decoder.hpp"
#include "opus-decoder/range_decoder.hpp"
#include "reference.hpp"

namespace opus_decoder::celt {
namespace celt_decoder_test {

// Output in 16-bit scale, before the frame loop rounds it.
using Pcm = std::vector<float>;

// Encodes a fullband CELT-only test signal. frame_size counts samples at 48 kHz, so 960 is 20 ms
// and the default 0.3 s covers 15 such frames, or 60 of 240 samples. Tests below index packets
// directly, up to number 20 with 240-sample frames, so a shorter default would run them off the
// end.
opus_test::Stream celt_stream(int channels, int frame_size, int bitrate = 64000, double seconds = 0.3) {
  const opus_test::EncodeOptions o{.channels = channels,
                                   .mode = opus_test::Mode::CeltOnly,
                                   .bandwidth = OPUS_BANDWIDTH_FULLBAND,
                                   .bitrate = bitrate,
                                   .frame_size = frame_size};
  return opus_test::encode(opus_test::program(seconds, channels), o);
}

// Decodes a packet holding a single frame, using its first byte (the TOC) for the frame size, the
// config and the stereo bit. The packet must not be empty. A negative coded_channels means "take
// the count from the stereo bit"; zero is passed on as it stands, which the zero-channel test
// relies on.
DecodeResult<std::size_t> decode_packet(CeltDecoder& st, const std::vector<std::uint8_t>& p, std::span<float> out,
                                        int coded_channels = -1, bool accumulate = false) {
  RangeDecoder dec(std::span<const std::uint8_t>(p).subspan(1));
  // The low two config bits give the CELT frame size: config 31 ends in 3, so 120 << 3 = 960
  // samples.
  const std::size_t frame = std::size_t{120} << ((p[0] >> 3) & 3);
  const int c = coded_channels >= 0 ? coded_channels : ((p[0] & 4) ? 2 : 1);
  return decode_frame(st, dec, frame, p[0] >> 3, c, out, accumulate);
}

// Odd values are planted in the decoder state (1.5) and in the output (7) first, so that a
// rejected call that wrote anything would show up in the checks after the loop.
TEST(CeltDecoder, RejectsUnsupportedShapesBeforeChangingAnything) {
  CeltDecoder st(48000, 2);
  st.old_band_e[3] = 1.5f;
  const std::vector<std::uint8_t> bytes(20, 0x5A);
  Pcm out(2 * 960, 7);
  struct Case {
    std::size_t frame;
    std::size_t out_len;
    DecodeError error;
  };
  // The lengths count floats over both channels: 960 samples for two channels need 1920, so 1919
  // is the largest size that must fail.
  const Case cases[] = {
      {100, out.size(), NotImplemented{}},
      {1920, out.size(), NotImplemented{}},
      {960, 2 * 960 - 1, OutputTooSmall{1920, 1919}},
      {120, 239, OutputTooSmall{240, 239}},
  };
  for (const Case& c : cases) {
    RangeDecoder dec(bytes);
    const auto r = decode_frame(st, dec, c.frame, 31, 2, std::span(out).first(c.out_len), false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << "frame " << c.frame;
    // A new range decoder already reports one bit used, so 1 is its untouched state.
    EXPECT_EQ(dec.tell(), 1);  // nothing read
  }
  EXPECT_EQ(st.old_band_e[3], 1.5f);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; }));

  // The constructor accepts 44100 Hz; the rate is only refused once a frame is decoded.
  CeltDecoder odd_rate(44100, 1);
  RangeDecoder dec(bytes);
  const auto r = decode_frame(odd_rate, dec, 960, 31, 1, out, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), DecodeError{NotImplemented{}});
}

// Runs a frame whose silence flag is set and one without any bytes through the same checks, since
// both must count as silence.
TEST(CeltDecoder, SilenceReadsNothingFurtherAndClearsEnergies) {
  // The first symbol of these bytes is a set silence flag.
  const std::vector<std::uint8_t> silent(40, 0xFF);
  const std::vector<std::uint8_t> empty;
  for (const auto* bytes : {&silent, &empty}) {
    CeltDecoder st(48000, 1);
    Pcm out(960);
    RangeDecoder dec(*bytes);
    ASSERT_EQ(decode_frame(st, dec, 960, 31, 1, out, false), 960u);
    // A silent frame is booked as having used up its whole length: 40 bytes give 320 bits, and no
    // bytes give 0, below even the one bit a new range decoder reports.
    EXPECT_EQ(dec.tell(), static_cast<std::int32_t>(bytes->size() * 8)) << bytes->size();
    // -28 is the floor of the stored band energies, the same value that bounds them in the
    // random-frame test.
    for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(st.old_band_e[i], -28.0f);
    EXPECT_EQ(st.postfilter_gain, 0.0f);
    // A fresh decoder has no tail: silence in, silence out.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(st.final_range, dec.rng());
  }
}

TEST(CeltDecoder, SilentFrameRingsOutThePreviousTail) {
  const auto s = celt_stream(1, 960);
  CeltDecoder st(48000, 1);
  Pcm out(960);
  // Several real frames are decoded first so that the overlap and the de-emphasis filter hold
  // signal when the silent one arrives.
  for (std::size_t k = 0; k < 6; ++k) ASSERT_TRUE(decode_packet(st, s.packets[k], out));
  // With the TOC byte alone, nothing is left for the range decoder, which makes the frame silent.
  const std::vector<std::uint8_t> empty_packet = {s.packets[0][0]};
  ASSERT_TRUE(decode_packet(st, empty_packet, out));
  // The first 2.5 ms carry the overlap tail and the de-emphasis memory; by the
  // end the frame has decayed to (almost) nothing.
  int head = 0;
  int tail = 0;
  for (std::size_t i = 0; i < 120; ++i) head = std::max(head, static_cast<int>(std::lround(std::abs(out[i]))));
  for (std::size_t i = 900; i < 960; ++i) tail = std::max(tail, static_cast<int>(std::lround(std::abs(out[i]))));
  EXPECT_GT(head, 100);
  EXPECT_LE(tail, 2);
}

TEST(CeltDecoder, ZeroCodedChannelsDecodeAsMono) {
  const auto s = celt_stream(1, 480);
  CeltDecoder a(48000, 1);
  CeltDecoder b(48000, 1);
  Pcm out_a(480);
  Pcm out_b(480);
  for (const auto& p : s.packets) {
    ASSERT_TRUE(decode_packet(a, p, out_a, 1));
    // Zero reaches decode_frame unchanged, because decode_packet falls back to the stereo bit only
    // for negative values.
    ASSERT_TRUE(decode_packet(b, p, out_b, 0));
    ASSERT_EQ(out_a, out_b);
    ASSERT_EQ(a.final_range, b.final_range);
  }
}

TEST(CeltDecoder, MonoFrameToTwoOutputsGivesEqualChannels) {
  const auto s = celt_stream(1, 960);
  CeltDecoder st(48000, 2);
  Pcm out(2 * 960);
  for (const auto& p : s.packets) {
    ASSERT_TRUE(decode_packet(st, p, out));
    // Output samples are interleaved, so 2i and 2i + 1 are the two channels at the same instant.
    for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
  }
}

// Two decoders get the same packets and so stay in the same state; one overwrites its output, the
// other adds to a known pattern. The comparison is exact, which holds only if accumulating is a
// single float addition per sample.
TEST(CeltDecoder, AccumulateAddsToWhatTheOutputHolds) {
  const auto s = celt_stream(2, 960, 96000);
  CeltDecoder plain(48000, 2);
  CeltDecoder acc(48000, 2);
  Pcm base_out(2 * 960);
  for (std::size_t k = 0; k < s.packets.size(); ++k) {
    ASSERT_TRUE(decode_packet(plain, s.packets[k], base_out));
    Pcm summed(2 * 960);
    // Values near the 16-bit limits make sums that pass 32767 or -32768 likely, where clipping
    // would break the equality.
    for (std::size_t i = 0; i < summed.size(); ++i) summed[i] = i % 3 == 0 ? 32000.0f : (i % 3 == 1 ? -32000.0f : 100.0f);
    const Pcm before = summed;
    ASSERT_TRUE(decode_packet(acc, s.packets[k], summed, -1, true));
    // Neither rounded nor clipped: the frame loop does that once, after the sum.
    for (std::size_t i = 0; i < summed.size(); ++i) {
      ASSERT_EQ(summed[i], before[i] + base_out[i]) << "packet " << k << " sample " << i;
    }
  }
}

TEST(CeltDecoder, RedundantFrameUsesItsOwnBytesAndEndBand) {
  const auto s = celt_stream(1, 240, 48000);
  CeltDecoder a(48000, 1);
  CeltDecoder b(48000, 1);
  Pcm out_a(240);
  Pcm out_b(240);
  for (std::size_t k = 0; k < 8; ++k) {
    const auto& p = s.packets[k];
    ASSERT_TRUE(decode_packet(a, p, out_a));
    // The override supplies the end band that decoder a gets from the packet's fullband config.
    // Without a matching end band the two decoders would read different symbols from the same
    // bytes.
    b.end_band_override = 21;
    ASSERT_EQ(decode_redundant_frame(b, std::span<const std::uint8_t>(p).subspan(1), 240, 0, 1, out_b), 240u);
    b.end_band_override.reset();
    EXPECT_EQ(out_a, out_b);
    EXPECT_EQ(a.final_range, b.final_range);
  }
  // With a narrower override the same bytes decode differently.
  CeltDecoder c(48000, 1);
  c.set_end_band(13);
  EXPECT_EQ(c.end_band_override, 13u);
  const auto& loud = s.packets[20];
  // The packet needs enough data for the extra bands to matter. Both decoders here are new, so the
  // differing final range does not come from earlier frames.
  ASSERT_GT(loud.size(), 20u);
  ASSERT_TRUE(decode_redundant_frame(c, std::span<const std::uint8_t>(loud).subspan(1), 240, 0, 1, out_b));
  CeltDecoder d(48000, 1);
  ASSERT_TRUE(decode_packet(d, loud, out_a));
  EXPECT_NE(c.final_range, d.final_range);
}

// The start band is held to at most 20 and the end band to 1 through 21, so 40 becomes 20, 0
// becomes 1 and 30 becomes 21. A reset drops the override altogether.
TEST(CeltDecoder, BandSettersClamp) {
  CeltDecoder st(48000, 1);
  st.set_start_band(40);
  EXPECT_EQ(st.start_band, 20u);
  st.set_end_band(0);
  EXPECT_EQ(st.end_band_override, 1u);
  st.set_end_band(30);
  EXPECT_EQ(st.end_band_override, 21u);
  st.reset();
  EXPECT_FALSE(st.end_band_override.has_value());
  EXPECT_EQ(st.old_log_e[0], -28.0f);
  EXPECT_EQ(st.old_band_e[0], 0.0f);
}

// Fills a buffer with a repeatable pattern between -50 and 50 that starts -50, -13, 24, -40. The
// filter tests begin at index 1100, so a period of 300 still finds earlier samples to read.
std::vector<float> ramp_history(std::size_t n) {
  std::vector<float> buf(n);
  for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<float>((i * 37) % 101) - 50.0f;
  return buf;
}

TEST(CeltPostFilter, ZeroGainsLeaveTheSignalUntouched) {
  auto buf = ramp_history(2048);
  const auto before = buf;
  comb_filter(buf, 1100, 100, 300, 480, 0.0f, 0.0f, 0, 2, mode().window, 120);
  EXPECT_EQ(buf, before);
}

// With equal old and new settings, an overlap of 120 must give exactly the result of an overlap of
// 0.
TEST(CeltPostFilter, UnchangedParametersNeedNoCrossFade) {
  auto faded = ramp_history(2048);
  auto plain = faded;
  comb_filter(faded, 1100, 200, 200, 480, 0.375f, 0.375f, 1, 1, mode().window, 120);
  comb_filter(plain, 1100, 200, 200, 480, 0.375f, 0.375f, 1, 1, mode().window, 0);
  EXPECT_EQ(faded, plain);
}

TEST(CeltPostFilter, ShortPeriodsCountAsFifteen) {
  auto a = ramp_history(2048);
  auto b = a;
  // The old gain is 0, so only the new period matters: 7 must act like 15.
  comb_filter(a, 1100, 0, 7, 480, 0.0f, 0.5f, 0, 0, mode().window, 120);
  comb_filter(b, 1100, 15, 15, 480, 0.0f, 0.5f, 0, 0, mode().window, 120);
  EXPECT_EQ(a, b);
  // Switching off fades out over the overlap and leaves the rest alone.
  auto c = ramp_history(2048);
  const auto before = c;
  comb_filter(c, 1100, 300, 300, 480, 0.5f, 0.0f, 0, 0, mode().window, 120);
  // The fade covers samples 1100 to 1219; from 1220 on the new gain of 0 applies and nothing may
  // change.
  EXPECT_NE(std::vector<float>(c.begin() + 1100, c.begin() + 1220), std::vector<float>(before.begin() + 1100, before.begin() + 1220));
  EXPECT_EQ(std::vector<float>(c.begin() + 1220, c.end()), std::vector<float>(before.begin() + 1220, before.end()));
}

}  // namespace celt_decoder_test
}  // namespace opus_decoder::celt

namespace opus_decoder::celt {
namespace celt_decoder_test {

// Damaged or random frames of any length decode to completion: every read
// past the data yields zeros, and nothing reaches outside its buffers.
TEST(CeltDecoder, RandomFramesDecodeToCompletion) {
  std::uint32_t seed = 99;
  auto next = [&seed] {
    // The low bits of this kind of generator repeat after few steps, so they are shifted out.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (std::size_t frame : {120u, 240u, 480u, 960u}) {
    for (int coded = 1; coded <= 2; ++coded) {
      for (std::uint8_t out_channels = 1; out_channels <= 2; ++out_channels) {
        for (std::size_t start : {0u, 17u}) {
          CeltDecoder st(48000, out_channels);
          Pcm out(frame * out_channels);
          for (int k = 0; k < 12; ++k) {
            // Lengths run from 0 to 159 bytes, so empty frames occur too.
            std::vector<std::uint8_t> bytes(next() % 160);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(next());
            st.start_band = start;
            RangeDecoder dec(bytes);
            const int lm = frame == 120 ? 0 : frame == 240 ? 1 : frame == 480 ? 2 : 3;
            const int config = start == 17 ? 15 : 28 + lm;
            // Start band 17 is where CELT begins in a hybrid frame; those runs also accumulate, so
            // both output paths are exercised.
            const auto r = decode_frame(st, dec, frame, config, coded, out, start == 17);
            ASSERT_EQ(r, frame) << "frame " << frame << " coded " << coded << " start " << start;
            // Written as a positive range test, so a NaN fails it as well.
            for (float e : st.old_band_e) ASSERT_TRUE(e >= -28.0f && e <= 29.0f);
          }
        }
      }
    }
  }
}

}  // namespace celt_decoder_test
}  // namespace opus_decoder::celt

namespace opus_decoder::celt {
namespace celt_decoder_test {

// A 2.5 ms frame's post-filter parameters first act in the next frame; a
// longer frame cross-fades to its own from sample 120 on.
TEST(CeltPostFilter, ParametersTakeEffectWithTheirDelay) {
  for (int frame : {120, 480}) {
    const opus_test::EncodeOptions o{.channels = 1,
                                     .mode = opus_test::Mode::CeltOnly,
                                     .bandwidth = OPUS_BANDWIDTH_FULLBAND,
                                     .bitrate = 64000,
                                     .frame_size = frame};
    // A steady 220 Hz tone repeats about every 218 samples, the kind of pitch the post-filter is
    // meant for.
    const auto s = opus_test::encode(opus_test::tone(0.4, 1, 220.0, 0.3), o);
    CeltDecoder st(48000, 1);
    Pcm out(static_cast<std::size_t>(frame));
    int switched_on = 0;
    for (const auto& p : s.packets) {
      // Saved before decoding, because the frame replaces them: after 120 samples they must
      // reappear as the old values, while after 480 old and current must already agree.
      const float gain_before = st.postfilter_gain;
      const std::int32_t period_before = st.postfilter_period;
      ASSERT_TRUE(decode_packet(st, p, out));
      if (frame == 120) {
        EXPECT_EQ(st.postfilter_gain_old, gain_before);
        EXPECT_EQ(st.postfilter_period_old, period_before);
      } else {
        EXPECT_EQ(st.postfilter_gain_old, st.postfilter_gain);
        EXPECT_EQ(st.postfilter_period_old, st.postfilter_period);
      }
      // Without a change from off to on, the comparisons above could pass with every gain at zero.
      if (gain_before == 0.0f && st.postfilter_gain > 0.0f) ++switched_on;
    }
    EXPECT_GT(switched_on, 0) << "a tone should switch the post-filter on (frame " << frame << ")";
  }
}

TEST(CeltDecoder, MonoFrameRepeatsItsEnergiesInTheSecondHalf) {
  const auto stereo = celt_stream(2, 960);
  const auto mono = celt_stream(1, 960);
  CeltDecoder st(48000, 2);
  Pcm out(2 * 960);
  // Stereo frames first give the second channel energies of its own, so the equality below must
  // come from the mono frame.
  for (std::size_t k = 0; k < 5; ++k) ASSERT_TRUE(decode_packet(st, stereo.packets[k + 5], out));
  ASSERT_TRUE(decode_packet(st, mono.packets[5], out));
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(st.old_band_e[21 + i], st.old_band_e[i]) << "band " << i;
}

}  // namespace celt_decoder_test
}  // namespace opus_decoder::celt
