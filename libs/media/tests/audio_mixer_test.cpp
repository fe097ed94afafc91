/*
 * Checks how a mixer turns a time window of clips into interleaved floats. Each test fills a Mixer
 * through add, calls mix with a start, an end, an output rate and a channel count, and compares
 * the samples with values worked out by hand. Gains multiply, overlapping clips sum, and tanh then
 * bounds the sum. The last two tests cover removal by id, the limits on the master gain, and the
 * duration arithmetic of clips and PCM buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/audio/pcm.hpp"
#include "media/mixer.hpp"

namespace audio_mixer_test {

using media::audio::Duration;
using media::mixer::Clip;
using media::mixer::Mixer;

Duration ms(std::uint64_t v) { return Duration::from_nanos(v * 1'000'000); }

// The value encodes its origin, 0.001 per frame plus 0.1 per channel, so an output sample shows
// which source frame and channel it came from: frame 1 of channel 1 holds 0.101.
Clip ramp_clip(std::uint64_t id, Duration start, std::size_t frames, std::uint32_t rate, std::uint16_t channels,
               float gain = 1.0f) {
  Clip c;
  c.id = id;
  c.start = start;
  c.sample_rate = rate;
  c.channels = channels;
  c.gain = gain;
  for (std::size_t f = 0; f < frames; ++f)
    for (std::uint16_t ch = 0; ch < channels; ++ch) c.samples.push_back(0.001f * float(f) + 0.1f * float(ch));
  return c;
}

TEST(AudioMixer, WindowLengthAndEmptyCases) {
  Mixer m;
  // With no clips the buffer still has its full length: 10 ms at 48000 Hz is 480 frames, times 2
  // channels.
  EXPECT_EQ(m.mix(ms(0), ms(10), 48000, 2).size(), 960u);
  EXPECT_TRUE(m.mix(ms(10), ms(10), 48000, 2).empty());
  EXPECT_TRUE(m.mix(ms(10), ms(5), 48000, 2).empty());
  EXPECT_TRUE(m.mix(ms(0), ms(10), 0, 2).empty());
  EXPECT_TRUE(m.mix(ms(0), ms(10), 48000, 0).empty());
}

TEST(AudioMixer, ClipStartingBeforeWindowIsEnteredMidway) {
  Mixer m;
  m.add(ramp_clip(1, ms(0), 1000, 1000, 1));  // 1 s at 1 kHz, sample f = 0.001 f
  const auto out = m.mix(ms(250), ms(260), 1000, 1);
  ASSERT_EQ(out.size(), 10u);
  // At 1 kHz a window opening at 250 ms starts on source frame 250, so out[0] is tanh(0.25).
  for (std::size_t j = 0; j < out.size(); ++j) EXPECT_FLOAT_EQ(out[j], std::tanh(0.001f * float(250 + j)));
}

TEST(AudioMixer, ClipStartingInsideWindowIsPlacedAtItsStart) {
  Mixer m;
  m.add(ramp_clip(1, ms(5), 3, 1000, 1));
  const auto out = m.mix(ms(0), ms(10), 1000, 1);
  ASSERT_EQ(out.size(), 10u);
  for (std::size_t j = 0; j < 10; ++j) {
    const float want = (j >= 5 && j < 8) ? std::tanh(0.001f * float(j - 5)) : 0.0f;
    EXPECT_FLOAT_EQ(out[j], want) << j;
  }
}

TEST(AudioMixer, ClipsOutsideTheWindowAddNothing) {
  Mixer m;
  m.add(ramp_clip(1, ms(0), 100, 1000, 1));    // ends at 100 ms
  m.add(ramp_clip(2, ms(200), 100, 1000, 1));  // starts at 200 ms
  // Both clips only touch the window: an end equal to its start, or a start equal to its end, does
  // not overlap.
  for (float v : m.mix(ms(100), ms(200), 1000, 1)) EXPECT_EQ(v, 0.0f);
}

TEST(AudioMixer, GainsSumBeforeTheSoftClipper) {
  Mixer m;
  Clip a;
  a.samples.assign(480, 1.0f);
  a.sample_rate = 48000;
  a.channels = 1;
  a.gain = 0.5f;
  Clip b = a;
  b.id = 2;
  m.add(a);
  m.add(b);
  m.set_gain(1.0f);
  // Each clip gives 1.0 * 0.5, and tanh(1.0) is 0.7616. Clipping each clip before the sum would
  // give about 0.924.
  for (float v : m.mix(ms(0), ms(10), 48000, 2)) EXPECT_NEAR(v, 0.7616f, 1e-4);

  Mixer single;
  Clip half = a;
  half.samples.assign(480, 0.5f);
  half.gain = 1.0f;
  single.add(half);
  EXPECT_NEAR(single.mix(ms(0), ms(10), 48000, 1)[0], 0.4621f, 1e-4);
}

TEST(AudioMixer, MutedZeroGainAndMasterZeroAreSilent) {
  struct Case {
    bool muted;
    float gain;
    float master;
  };
  for (const Case c : {Case{true, 1.0f, 1.0f}, Case{false, 0.0f, 1.0f}, Case{false, 1.0f, 0.0f}}) {
    Mixer m;
    Clip clip = ramp_clip(1, ms(0), 100, 1000, 1, c.gain);
    clip.muted = c.muted;
    m.add(clip);
    m.set_gain(c.master);
    for (float v : m.mix(ms(0), ms(100), 1000, 1)) EXPECT_EQ(v, 0.0f);
  }
}

TEST(AudioMixer, ChannelsWrapAndRateIsNotConverted) {
  Mixer m;
  m.add(ramp_clip(1, ms(0), 100, 1000, 1));  // mono feeds every output channel
  // 10 ms at 2000 Hz is 20 output frames, which use up 20 ms of the 1 kHz clip.
  const auto mono_out = m.mix(ms(0), ms(10), 2000, 2);
  ASSERT_EQ(mono_out.size(), 40u);
  for (std::size_t j = 0; j < 20; ++j) {
    EXPECT_FLOAT_EQ(mono_out[2 * j], std::tanh(0.001f * float(j)));  // one source frame per output frame
    EXPECT_FLOAT_EQ(mono_out[2 * j + 1], mono_out[2 * j]);
  }
  Mixer wide;
  wide.add(ramp_clip(1, ms(0), 10, 1000, 3));  // extra clip channels are ignored
  const auto out = wide.mix(ms(0), ms(2), 1000, 2);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FLOAT_EQ(out[1], std::tanh(0.1f));
  EXPECT_FLOAT_EQ(out[3], std::tanh(0.001f + 0.1f));
}

TEST(AudioMixer, RemoveAndGainClamp) {
  Mixer m;
  m.add(ramp_clip(7, ms(0), 10, 1000, 1));
  m.add(ramp_clip(8, ms(0), 10, 1000, 1));
  m.add(ramp_clip(7, ms(5), 10, 1000, 1));
  EXPECT_FALSE(m.remove(9));
  EXPECT_EQ(m.clips().size(), 3u);
  // Ids need not be unique, and one call removes both clips numbered 7.
  EXPECT_TRUE(m.remove(7));
  ASSERT_EQ(m.clips().size(), 1u);
  EXPECT_EQ(m.clips()[0].id, 8u);
  m.set_gain(5.0f);
  EXPECT_EQ(m.gain(), 2.0f);
  m.set_gain(-1.0f);
  EXPECT_EQ(m.gain(), 0.0f);
}

TEST(AudioMixer, ClipAndPcmDurations) {
  Clip c = ramp_clip(1, Duration{2, 500'000'000}, 24000, 48000, 2);
  EXPECT_EQ(c.duration(), (Duration{0, 500'000'000}));
  EXPECT_EQ(c.end(), (Duration{3, 0}));
  c.samples.push_back(0.0f);  // a trailing partial frame does not count
  EXPECT_EQ(c.duration(), (Duration{0, 500'000'000}));

  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    std::uint16_t channels;
    Duration want;
  };
  // Three samples in two channels are one whole frame, 0.5 s at 2 Hz. A rate and channel count of
  // 0 act as 1, and 1/44100 s is cut to 22675 ns.
  const Case cases[] = {{96000, 48000, 2, {1, 0}},      {3, 2, 2, {0, 500'000'000}},
                        {10, 0, 0, {10'000'000'000ull / 1'000'000'000, 0}}, {44101, 44100, 1, {1, 22675}}};
  for (const Case& k : cases) {
    media::audio::PcmBuffer p{std::vector<float>(k.samples, 0.0f), k.rate, k.channels};
    EXPECT_EQ(p.duration(), k.want) << k.samples << " " << k.rate;
  }
}

}  // namespace audio_mixer_test
