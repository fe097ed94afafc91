/*
 * Checks how the analyzer turns interleaved samples into 24 band levels. Tests feed synthetic
 * tones through spectrum_bands and read the result from band_values. Input is mixed to mono and
 * taken in hops of 1024 frames, while a shorter remainder waits for the next feed. Each analysis
 * looks at the last 2048 frames, so levels depend on earlier feeds and the order of calls matters
 * until reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "media/spectrum.hpp"

namespace audio_spectrum_test {

using media::spectrum::SpectrumAnalyzer;

std::vector<float> tone(double freq, double amp, std::size_t frames, std::uint32_t rate, std::size_t channels = 1,
                        std::size_t offset = 0) {
  // Interleaved with the same value in every channel, so a mono mix of it keeps the full
  // amplitude.
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * double(i + offset) / rate));
    for (std::size_t c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

std::size_t loudest(const std::array<float, 24>& v) {
  // On a tie the lowest band wins, as max_element returns the first maximum.
  return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

TEST(AudioSpectrum, BandTableRows) {
  struct Row {
    std::uint32_t rate;
    std::size_t band, lo, hi;
  };
  // At 48 kHz a bin is 48000 / 2048 = 23.4375 Hz wide. Band 0 starts at 60 Hz, 60 / 23.4375 =
  // 2.56, so bin 2; hi is exclusive. Low bands are narrower than a bin but still read one, which
  // is why bands 1 and 2 share bin 3.
  const Row rows[] = {{48000, 0, 2, 3},    {48000, 1, 3, 4},     {48000, 2, 3, 4},
                      {48000, 3, 4, 6},    {48000, 12, 36, 45},  {48000, 23, 410, 512},
                      {44100, 0, 2, 3},    {44100, 2, 4, 5},     {44100, 23, 446, 557}};
  for (const Row& r : rows) {
    SpectrumAnalyzer a(r.rate, 2);
    EXPECT_EQ(a.band_table()[r.band].first, r.lo) << r.rate << " band " << r.band;
    EXPECT_EQ(a.band_table()[r.band].second, r.hi) << r.rate << " band " << r.band;
  }
  // A zero rate counts as 1 Hz: every band starts beyond Nyquist and reads bin 1023 alone.
  SpectrumAnalyzer zero(0, 1);
  for (const auto& [lo, hi] : zero.band_table()) {
    EXPECT_EQ(lo, 1023u);
    EXPECT_EQ(hi, 1024u);
  }
}

TEST(AudioSpectrum, KnownTonesLightTheirBand) {
  struct Case {
    double freq;
    std::size_t band;  // 60 * 200^(k/24) <= freq < 60 * 200^((k+1)/24)
  };
  for (const Case c : {Case{1000.0, 12}, Case{5000.0, 20}, Case{250.0, 6}}) {
    SpectrumAnalyzer a(48000, 2);
    // Eight hops fill the window and let the smoothed level settle before it is read.
    a.spectrum_bands(tone(c.freq, 0.5, 8 * 1024, 48000, 2));
    EXPECT_EQ(loudest(a.band_values()), c.band) << c.freq;
    EXPECT_GT(a.band_values()[c.band], 0.5f) << c.freq;
    EXPECT_LT(a.band_values()[0], 0.2f) << c.freq;
  }
}

TEST(AudioSpectrum, ShortFeedOnlyPends) {
  SpectrumAnalyzer a(48000, 2);
  a.spectrum_bands(tone(1000.0, 0.5, 4 * 1024, 48000, 2));
  const auto before = a.band_values();
  a.spectrum_bands(tone(3000.0, 0.9, 1023, 48000, 2));
  // 1023 stereo frames are 2046 samples, one frame short of a hop.
  EXPECT_EQ(a.pending_samples(), 2046u);
  EXPECT_EQ(a.band_values(), before);
  a.spectrum_bands(tone(3000.0, 0.9, 1, 48000, 2));  // completes the hop
  EXPECT_EQ(a.pending_samples(), 0u);
  EXPECT_NE(a.band_values(), before);
}

TEST(AudioSpectrum, RisesFastWithEachHop) {
  // Bin 2 exactly (46.875 Hz at 48 kHz) loud enough that even the first, half-filled window saturates band 0.
  const double freq = 2.0 * 48000.0 / 2048.0;
  const auto signal = tone(freq, 4.0, 3 * 1024, 48000);
  SpectrumAnalyzer one_by_one(48000, 1);
  // Each hop closes 60% of the gap to the saturated level 1: 0.6, then 0.6 + 0.6 * 0.4 = 0.84,
  // then 0.84 + 0.6 * 0.16 = 0.936.
  const float expected[] = {0.6f, 0.84f, 0.936f};
  for (std::size_t hop = 0; hop < 3; ++hop) {
    one_by_one.spectrum_bands(std::span(signal).subspan(hop * 1024, 1024));
    EXPECT_NEAR(one_by_one.band_values()[0], expected[hop], 1e-6) << hop;
  }
  SpectrumAnalyzer at_once(48000, 1);
  // Three hops in one call must be smoothed one by one, not merged into a single step.
  at_once.spectrum_bands(signal);
  EXPECT_EQ(at_once.band_values(), one_by_one.band_values());
}

TEST(AudioSpectrum, AntiPhaseStereoFallsTowardsZero) {
  SpectrumAnalyzer a(48000, 2);
  a.spectrum_bands(tone(1000.0, 0.5, 4 * 1024, 48000, 2));
  const float lit = a.band_values()[12];
  ASSERT_GT(lit, 0.5f);
  auto anti = tone(1000.0, 0.5, 1024, 48000, 2);
  for (std::size_t i = 1; i < anti.size(); i += 2) anti[i] = -anti[i];
  float prev = lit;
  for (int hop = 0; hop < 6; ++hop) {
    a.spectrum_bands(anti);
    const float now = a.band_values()[12];
    // From the third hop on the window holds only the silent mono sum.
    if (hop >= 2) {
      EXPECT_NEAR(now, prev * 0.88f, 1e-6) << hop;
    }
    prev = now;
  }
  // The four hops checked above give 0.88^4 = 0.5997, only just below this bound.
  EXPECT_LT(prev, lit * 0.6f);
}

TEST(AudioSpectrum, ResetStartsOverFromSilence) {
  const auto signal = tone(700.0, 0.3, 1024, 48000, 2);
  SpectrumAnalyzer used(48000, 2);
  // The extra 300 frames leave a partial hop, so reset has pending samples to drop as well as
  // window and levels.
  used.spectrum_bands(tone(5000.0, 0.9, 5 * 1024 + 300, 48000, 2));
  used.reset();
  EXPECT_EQ(used.pending_samples(), 0u);
  for (float v : used.band_values()) EXPECT_EQ(v, 0.0f);
  SpectrumAnalyzer fresh(48000, 2);
  used.spectrum_bands(signal);
  fresh.spectrum_bands(signal);
  EXPECT_EQ(used.band_values(), fresh.band_values());
}

TEST(AudioSpectrum, ZeroChannelsCountAsOne) {
  SpectrumAnalyzer a(48000, 0);
  a.spectrum_bands(tone(1000.0, 0.5, 1024, 48000, 1));
  // Taken as mono, 1024 samples are exactly one hop, so nothing is left over.
  EXPECT_EQ(a.pending_samples(), 0u);
  EXPECT_GT(a.band_values()[12], 0.0f);
}

}  // namespace audio_spectrum_test
