// Decodes the same three-minute streams with this decoder and with libopus,
// through the same kind of entry (single stream, 16-bit and float output), on
// one thread, and prints the median time of several rounds and the ratio
// ours / libopus.
//   opus_decoder_bench [seconds per stream, default 180] [rounds, default 5] [ours [stream name part]]
// With "ours" only this decoder runs (for profiling), on the streams whose name holds the given part.
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "reference.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Dense, music-like material: chords of harmonic notes with attacks and
// vibrato, a bass line, noise hits, panned differently on each channel.
opus_test::Pcm music(double seconds) {
  // Counts samples per channel; the interleaved output holds twice as many.
  const auto n = static_cast<std::size_t>(seconds * 48000.0);
  opus_test::Pcm out(2 * n);
  // One row per bar, with three note frequencies in Hz. The first note also sets the bass, an
  // octave lower: 220 Hz gives 110 Hz.
  const double chords[4][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66}, {174.61, 220.0, 261.63},
                               {164.81, 207.65, 246.94}};
  // A fixed seed makes the noise, and with it the input to the encoder, the same on every run.
  std::uint32_t seed = 12345;
  double hit = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    // The chord changes every two seconds and the pattern repeats after eight, so t = 5 s falls in
    // bar 2.
    const int bar = static_cast<int>(t / 2.0) % 4;
    const double beat = std::fmod(t, 0.25);
    // The notes are struck anew every quarter of a second and fade to about 0.22 of their level
    // before the next attack.
    const double env = std::exp(-beat * 6.0);
    double l = 0, r = 0;
    for (int k = 0; k < 3; ++k) {
      const double f = chords[bar][k] * (1.0 + 0.003 * std::sin(2 * std::numbers::pi * 5.0 * t));
      double v = 0;
      // Eight harmonics with amplitude 1 / h. Adding h to the phase keeps them from all starting
      // at zero together.
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * f * h * t + h) / h;
      // Each note has its own balance: k = 0 is weighted 0.6 left and 1.0 right, k = 2 the other
      // way round. The channels therefore differ, and the stereo coding has real work to do.
      l += v * (0.6 + 0.2 * k) * env;
      r += v * (1.0 - 0.2 * k) * env;
    }
    const double bass = std::sin(2 * std::numbers::pi * chords[bar][0] / 2 * t) * 0.8;
    // A linear congruential generator that relies on unsigned arithmetic wrapping modulo 2^32.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits, 0 to 16777215, are mapped to the range from -1 to just below 1.
    const double nz = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    // True for about one sample in 6000, the start of each eighth of a second. It sets the noise
    // to full level, and the decay below brings it down to about 0.05 by the next hit.
    if (std::fmod(t, 0.125) < 1.0 / 48000.0) hit = 1.0;
    hit *= 0.9995;
    l += bass + nz * hit * 0.6;
    r += bass + nz * hit * 0.4;
    // Clamped before the cast, because converting a double outside the range of int16 is undefined
    // behaviour.
    out[2 * i] = static_cast<std::int16_t>(std::clamp(l * 3000.0, -32768.0, 32767.0));
    out[2 * i + 1] = static_cast<std::int16_t>(std::clamp(r * 3000.0, -32768.0, 32767.0));
  }
  return out;
}

// Returns the seconds spent decoding the whole stream once. The decoder and the buffer are made
// before the clock starts, and a new decoder per call means no round inherits state from an
// earlier one.
template <class Sample>
double ours(const opus_test::Stream& s) {
  // 5760 samples per channel are 120 ms at 48 kHz, the longest an Opus packet can last, so one
  // buffer fits every packet.
  std::vector<Sample> out(5760 * static_cast<std::size_t>(s.channels));
  auto d = opus_decoder::Decoder::create(48000, static_cast<std::size_t>(s.channels));
  if (!d) std::abort();
  const auto t0 = Clock::now();
  for (const auto& p : s.packets) {
    bool ok;
    // Chosen at compile time: the branch for the other sample type is discarded, so its call never
    // has to accept this buffer type.
    if constexpr (std::is_same_v<Sample, float>) {
      ok = d->decode_float(p, out, false).has_value();
    } else {
      ok = d->decode(p, out, false).has_value();
    }
    // A packet that fails stops the program, as a time that includes skipped work would not be
    // comparable.
    if (!ok) std::abort();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Follows the same steps as ours() so that the two times cover the same work: setup before the
// clock, the same buffer size, and an abort on a failed packet.
template <class Sample>
double libopus(const opus_test::Stream& s) {
  std::vector<Sample> out(5760 * static_cast<std::size_t>(s.channels));
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48000, s.channels, &err);
  if (err != OPUS_OK) std::abort();
  const auto t0 = Clock::now();
  for (const auto& p : s.packets) {
    int n;
    if constexpr (std::is_same_v<Sample, float>) {
      n = opus_decode_float(d, p.data(), static_cast<opus_int32>(p.size()), out.data(), 5760, 0);
    } else {
      n = opus_decode(d, p.data(), static_cast<opus_int32>(p.size()), out.data(), 5760, 0);
    }
    if (n < 0) std::abort();
  }
  // Read before the decoder is destroyed, which keeps the teardown out of the time.
  const double t = std::chrono::duration<double>(Clock::now() - t0).count();
  opus_decoder_destroy(d);
  return t;
}

// Sorts its own copy, so the caller's order is kept. The input must not be empty; main ensures
// that by running at least one round. An even count averages the middle two: 3, 1, 2, 10 gives
// 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Set by main before the first call of compare(), which then leaves libopus out.
bool g_ours_only = false;

// Prints speeds as multiples of real time, so 180 s decoded in a median of 0.9 s shows as 200.0.
// The result is our time divided by that of libopus, below 1 when ours is faster, or 0 when only
// ours runs.
template <class Sample>
double compare(const char* name, const char* type, const opus_test::Stream& s, double seconds, int rounds) {
  if (g_ours_only) {
    std::vector<double> a;
    for (int r = 0; r < rounds; ++r) a.push_back(ours<Sample>(s));
    std::printf("%-34s %-6s %10.1f\n", name, type, seconds / median(a));
    return 0;
  }
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order so that neither decoder always runs on a warmer machine.
    if (r % 2 == 0) {
      a.push_back(ours<Sample>(s));
      b.push_back(libopus<Sample>(s));
    } else {
      b.push_back(libopus<Sample>(s));
      a.push_back(ours<Sample>(s));
    }
  }
  const double ma = median(a), mb = median(b);
  std::printf("%-34s %-6s %10.1f %10.1f %8.2f\n", name, type, seconds / ma, seconds / mb, ma / mb);
  return ma / mb;
}

}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 180.0;
  // At least one round, because median() needs a value; text that is not a number becomes 0 and so
  // ends up as 1.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  g_ours_only = argc > 3 && std::string(argv[3]) == "ours";
  using opus_test::Mode;
  struct Row {
    const char* name;
    opus_test::Stream stream;
  };
  // Shared by the two mono rows, so the hybrid and SILK streams carry the same speech.
  const opus_test::Pcm voice = opus_test::speech(secs, 1);
  std::vector<Row> rows;
  // All streams are encoded here, ahead of any timing, and kept in rows; both decoders and both
  // output types then read identical packets.
  rows.push_back({"celt 128 kbit/s stereo music", opus_test::encode(music(secs), {.channels = 2, .mode = Mode::CeltOnly,
                                                                                 .bitrate = 128000})});
  rows.push_back({"hybrid 24 kbit/s stereo speech", opus_test::encode(opus_test::speech(secs, 2),
                                                                      {.channels = 2, .mode = Mode::Hybrid,
                                                                       .bandwidth = OPUS_BANDWIDTH_FULLBAND,
                                                                       .bitrate = 24000})});
  rows.push_back({"hybrid 24 kbit/s speech", opus_test::encode(voice, {.channels = 1, .mode = Mode::Hybrid,
                                                                       .bandwidth = OPUS_BANDWIDTH_FULLBAND,
                                                                       .bitrate = 24000})});
  rows.push_back({"silk wb 20 kbit/s speech", opus_test::encode(voice, {.channels = 1, .mode = Mode::SilkOnly,
                                                                        .bandwidth = OPUS_BANDWIDTH_WIDEBAND,
                                                                        .bitrate = 20000})});
  std::printf("%.0f s per stream, median of %d rounds, one thread\n", secs, rounds);
  for (const auto& r : rows) {
    std::size_t bytes = 0;
    for (const auto& p : r.stream.packets) bytes += p.size();
    // The rate the encoder really produced, which may differ from the one asked for: 2,880,000
    // bytes over 180 s are 128.0 kbit/s.
    std::printf("  %-32s %zu packets, %.1f kbit/s\n", r.name, r.stream.packets.size(),
                static_cast<double>(bytes) * 8.0 / secs / 1000.0);
  }
  std::printf("%-34s %-6s %10s %10s %8s\n", "stream", "output", "ours x rt", "libopus", "ratio");
  const std::string only = argc > 4 ? argv[4] : "";
  for (const auto& r : rows) {
    // Matches a part of the name, so "hybrid" keeps two of the four rows. Filtering happens after
    // encoding, so it shortens the decoding but not the preparation.
    if (!only.empty() && std::string(r.name).find(only) == std::string::npos) continue;
    compare<std::int16_t>(r.name, "int16", r.stream, secs, rounds);
    compare<float>(r.name, "float", r.stream, secs, rounds);
  }
  return 0;
}
