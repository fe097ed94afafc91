/*
 * Checks the reduction of an audio file to a list of lowest and highest sample values, one pair
 * per time slice. Each test has a WAV file generated from a formula, and peaks_of opens it, hands
 * the decoder to compute_peaks and returns the envelope. The expected pairs follow from the
 * formula, and the point counts from the requested density, the sample rate and the scan limit.
 */
#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "media/audio/peaks.hpp"

namespace audio_peaks_test {

namespace fx = audio_fixtures;
using media::audio::Duration;
using media::audio::PeakEnvelope;

// Float PCM keeps NaN and values beyond 1.0, which the clamping test needs. A "|" in the
// expression separates channels.
std::filesystem::path f32_wav(const std::string& name, const std::string& exprs, int rate, double secs) {
  return fx::make(name, {"-f", "lavfi", "-i",
                         "aevalsrc=exprs='" + exprs + "':s=" + std::to_string(rate) + ":d=" + std::to_string(secs),
                         "-c:a", "pcm_f32le"});
}

// The decoder is moved into the scan, so each call opens the file afresh. The default limit of
// 1800 s is far longer than these files.
PeakEnvelope peaks_of(const std::filesystem::path& file, std::uint32_t pps, Duration limit = Duration{1800, 0}) {
  auto d = media::audio::open_file(file);
  EXPECT_TRUE(d.has_value()) << d.error().text();
  auto env = media::audio::compute_peaks(std::move(*d), pps, limit);
  EXPECT_TRUE(env.has_value()) << env.error().text();
  return std::move(*env);
}

TEST(AudioPeaks, PointsPerSecondAndIntervals) {
  const auto stereo = f32_wav("peaks-stereo.wav", "0.5*sin(2*PI*50*t)|-0.25", 48000, 1.0);
  const auto slow = f32_wav("peaks-100hz.wav", "0.1*mod(n,7)", 100, 1.0);
  struct Case {
    std::filesystem::path file;
    std::uint32_t pps;
    std::size_t points;
    Duration interval;
  };
  // At the cap of 200 points a second, 48000 Hz gives 240 frames a point, or 5 ms. At 100 Hz a
  // point cannot be shorter than one frame, or 10 ms.
  const Case cases[] = {
      {stereo, 4, 4, {0, 250'000'000}},   // 12000 frames a point
      {stereo, 0, 1, {1, 0}},             // 0 counts as 1
      {stereo, 1000, 200, {0, 5'000'000}},  // above 200 counts as 200
      {slow, 200, 100, {0, 10'000'000}},  // fewer frames than points: one frame a point
  };
  for (const Case& c : cases) {
    const auto env = peaks_of(c.file, c.pps);
    EXPECT_EQ(env.peaks.size(), c.points) << c.pps;
    EXPECT_EQ(env.point_interval, c.interval) << c.pps;
    EXPECT_EQ(env.decoded, (Duration{1, 0})) << c.pps;
  }
  const auto env = peaks_of(stereo, 4);
  // Each quarter second holds 12.5 cycles of the sine, so each point reaches both extremes, and
  // the other channel's constant -0.25 lies between them.
  for (auto [lo, hi] : env.peaks) {
    EXPECT_NEAR(lo, -0.5f, 1e-3);  // both channels fold into one pair
    EXPECT_NEAR(hi, 0.5f, 1e-3);
  }
  const auto each = peaks_of(slow, 200);
  for (std::size_t i = 0; i < each.peaks.size(); ++i) {
    EXPECT_FLOAT_EQ(each.peaks[i].first, 0.1f * float(i % 7)) << i;
    EXPECT_EQ(each.peaks[i].first, each.peaks[i].second) << i;
  }
}

TEST(AudioPeaks, ShortLastPointAndTheScanLimit) {
  const auto track = f32_wav("peaks-long.wav", "if(lt(t,1.05),0.2,0.9)", 8000, 10.0);
  struct Case {
    std::uint32_t pps;
    Duration limit;
    std::size_t points;
    Duration decoded;
  };
  // A limit of 1.1 s gives four full quarter seconds and a short fifth point. One frame at 8000 Hz
  // lasts 125000 ns.
  const Case cases[] = {
      {4, {1800, 0}, 40, {10, 0}},
      {4, {3, 0}, 12, {3, 0}},
      {4, {1, 100'000'000}, 5, {1, 100'000'000}},  // the last point covers 0.1 s
      {4, {0, 0}, 1, {0, 125'000}},                // a zero limit still scans the first frame
  };
  for (const Case& c : cases) {
    const auto env = peaks_of(track, c.pps, c.limit);
    EXPECT_EQ(env.peaks.size(), c.points) << c.limit.as_secs_f64();
    EXPECT_EQ(env.decoded, c.decoded) << c.limit.as_secs_f64();
  }
  const auto env = peaks_of(track, 4, Duration{1, 100'000'000});
  EXPECT_FLOAT_EQ(env.peaks[3].second, 0.2f);
  EXPECT_FLOAT_EQ(env.peaks[4].first, 0.2f);  // 1.0 .. 1.1 s holds both levels
  EXPECT_FLOAT_EQ(env.peaks[4].second, 0.9f);
}

TEST(AudioPeaks, ValuesAreClampedAndNanPointsAreSilent) {
  const auto loud = f32_wav("peaks-loud.wav", "if(lt(t,0.5),1.7,-2.5)|0", 8000, 1.0);
  const auto env = peaks_of(loud, 2);
  ASSERT_EQ(env.peaks.size(), 2u);
  // The silent second channel supplies the 0.0 in both pairs, while 1.7 and -2.5 are cut to 1.0
  // and -1.0.
  EXPECT_EQ(env.peaks[0], std::make_pair(0.0f, 1.0f));
  EXPECT_EQ(env.peaks[1], std::make_pair(-1.0f, 0.0f));

  const auto nan = f32_wav("peaks-nan.wav", "if(lt(t,0.5),0/0,0.3)", 8000, 1.0);
  const auto with_nan = peaks_of(nan, 2);
  ASSERT_EQ(with_nan.peaks.size(), 2u);
  // A point made up wholly of NaN samples reads as silence, and the next point is unaffected.
  EXPECT_EQ(with_nan.peaks[0], std::make_pair(0.0f, 0.0f));
  EXPECT_FLOAT_EQ(with_nan.peaks[1].second, 0.3f);
}

}  // namespace audio_peaks_test
