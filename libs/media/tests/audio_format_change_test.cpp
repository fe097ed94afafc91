// MP3 streams whose channel count or rate changes between frames (parts
// encoded apart and their frames concatenated) decode in the format the track
// opened with: the right length, and each part's tones at their frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "audio_fixtures.hpp"
#include "support/audio.hpp"
#include "media/audio/decoder.hpp"

namespace audio_format_change_test {

namespace fx = audio_fixtures;
using media::audio::AudioDecoder;
using media::audio::Packet;

constexpr double kAmplitude = 0.5;
constexpr std::size_t kMp3Frame = 1152;

struct Part {
  int rate;
  std::vector<double> tones;  // one frequency per channel
};

// One part as a bare MP3 (no tag, no info frame, so the frames concatenate cleanly).
fx::fs::path part_file(const Part& p) {
  std::string expr;
  std::string name = "part-" + std::to_string(p.rate);
  for (double f : p.tones) {
    if (!expr.empty()) expr += "|";
    expr += std::to_string(kAmplitude) + "*sin(2*PI*" + std::to_string(f) + "*t)";
    name += "-" + std::to_string(static_cast<int>(f));
  }
  return fx::make(name + ".mp3", {"-f", "lavfi", "-i", "aevalsrc=" + expr + ":s=" + std::to_string(p.rate) + ":d=2",
                                  "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"});
}

fx::fs::path concatenate(const std::string& name, const std::vector<fx::fs::path>& parts) {
  const auto out = fx::temp_dir() / name;
  std::ofstream o(out, std::ios::binary);
  for (const auto& p : parts) {
    std::ifstream in(p, std::ios::binary);
    o << in.rdbuf();
  }
  return out;
}

struct Tone {
  double purity;     // share of the window's energy at the frequency (1 for a clean sine)
  double amplitude;  // peak of a sine with the window's energy
};

// Goertzel power at `freq` over frames [from, to) of channel `c`, against the window's energy.
Tone measure(const std::vector<float>& s, std::size_t channels, std::size_t c, std::size_t from, std::size_t to,
             double freq, double rate) {
  const double w = 2.0 * std::numbers::pi * freq / rate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double x = s[i * channels + c];
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x * x;
  }
  const double n = static_cast<double>(to - from);
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  if (energy <= 0) return {0, 0};
  return {2.0 * power / (n * energy), std::sqrt(2.0 * energy / n)};
}

struct Case {
  const char* name;
  std::vector<Part> parts;  // the track opens in the first part's format
};

TEST(AudioFormatChange, MidStreamChangesComeOutInTheOpenFormat) {
  const Case cases[] = {
      {"mono-then-stereo.mp3", {{44100, {440}}, {44100, {660, 660}}}},
      {"stereo-then-mono.mp3", {{44100, {660, 880}}, {44100, {440}}}},
      {"44k-then-48k.mp3", {{44100, {440}}, {48000, {660}}}},
      {"48k-stereo-then-44k-mono.mp3", {{48000, {660, 880}}, {44100, {440}}}},
      // Back to the open format after a converted part: the resampler's tail is let out.
      {"44k-48k-44k.mp3", {{44100, {440, 550}}, {48000, {660, 770}}, {44100, {880, 990}}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<fx::fs::path> files;
    for (const Part& p : tc.parts) {
      files.push_back(part_file(p));
      ASSERT_FALSE(files.back().empty()) << "ffmpeg with libmp3lame is needed";
    }
    const auto file = concatenate(tc.name, files);

    auto d = media::audio::open_file(file);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    const std::size_t ch = tc.parts[0].tones.size();
    const double rate = tc.parts[0].rate;
    ASSERT_EQ(d->channels, ch);
    ASSERT_EQ(d->sample_rate, tc.parts[0].rate);

    // Where each part lies in the output: its own decoded length at the open rate.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < tc.parts.size(); ++i) {
      const auto ref = fx::reference_decode(files[i]);
      ASSERT_FALSE(ref.empty());
      const double frames = static_cast<double>(ref.size() / tc.parts[i].tones.size());
      starts.push_back(starts.back() + static_cast<std::size_t>(std::llround(frames * rate / tc.parts[i].rate)));
    }

    const auto decoded = media::testing::decode_track(*d);
    EXPECT_TRUE(decoded.whole_frames);
    const auto& got = decoded.samples;
    const std::size_t frames = got.size() / ch;
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(starts.back()), kMp3Frame)
        << "decoded " << frames / rate << " s";

    for (std::size_t i = 0; i < tc.parts.size(); ++i) {
      const std::size_t len = starts[i + 1] - starts[i];
      const std::size_t from = starts[i] + len / 4, to = std::min(starts[i + 1] - len / 4, frames);
      ASSERT_LT(from, to);
      for (std::size_t c = 0; c < ch; ++c) {
        // A part with fewer channels plays its tone on every channel; one with more is mixed down.
        const auto& tones = tc.parts[i].tones;
        const double f = tones[c % tones.size()];
        const Tone t = measure(got, ch, c, from, to, f, rate);
        EXPECT_GT(t.purity, 0.95) << "part " << i << " channel " << c << " at " << f << " Hz";
        EXPECT_NEAR(t.amplitude, kAmplitude, 0.05) << "part " << i << " channel " << c;
      }
    }
  }
}

TEST(AudioFormatChange, SeekIntoAConvertedPartKeepsConverting) {
  const auto a = part_file({44100, {440}});
  const auto b = part_file({48000, {660, 660}});
  ASSERT_FALSE(a.empty() || b.empty()) << "ffmpeg with libmp3lame is needed";
  const auto file = concatenate("seek-44k-mono-48k-stereo.mp3", {a, b});
  auto d = media::audio::open_file(file);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  ASSERT_EQ(d->channels, 1);

  // Decode into the second part, then seek back into it and decode again.
  Packet p;
  std::vector<float> chunk, got;
  const auto decode_for = [&](double seconds) {
    got.clear();
    while (got.size() < static_cast<std::size_t>(seconds * d->sample_rate)) {
      auto r = d->reader->next_packet(p);
      ASSERT_TRUE(r.has_value() && *r);
      if (p.track_id != d->track_id) continue;
      ASSERT_TRUE(d->next_chunk(p, chunk).has_value());
      got.insert(got.end(), chunk.begin(), chunk.end());
    }
  };
  decode_for(3.0);
  auto sought = d->reader->seek(d->track_id, media::audio::Duration::from_secs_f64(2.8));
  ASSERT_TRUE(sought.has_value()) << sought.error().text();
  media::audio::reset_codec(d->codec);
  decode_for(0.8);
  // Skip the first frames after the seek, which may not decode fully.
  const Tone t = measure(got, 1, 0, 4 * kMp3Frame, got.size(), 660, d->sample_rate);
  EXPECT_GT(t.purity, 0.95);
  EXPECT_NEAR(t.amplitude, kAmplitude, 0.05);
}

}  // namespace audio_format_change_test
