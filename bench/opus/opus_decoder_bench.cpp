// Decodes the same packets with this decoder and with libopus and prints both
// speeds (times real time) and the ratio of the decoding times.
//   opus_decoder_bench [seconds of audio per stream, default 10]
#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "opus-decoder/multistream.hpp"
#include "reference.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  std::string name;
  opus_test::MultiStream stream;  // a single stream is a multistream of one
  double seconds = 0;
};

opus_test::MultiStream as_multi(const opus_test::Stream& s) {
  opus_test::MultiStream m;
  m.channels = s.channels;
  m.streams = 1;
  m.coupled = s.channels == 2 ? 1 : 0;
  m.mapping = s.channels == 2 ? std::vector<std::uint8_t>{0, 1} : std::vector<std::uint8_t>{0};
  m.packets = s.packets;
  return m;
}

// Best of several passes, seconds per pass.
template <class F>
double time_passes(F&& pass) {
  double best = 1e9;
  const auto start = Clock::now();
  int passes = 0;
  while (passes < 3 || (std::chrono::duration<double>(Clock::now() - start).count() < 1.0 && passes < 50)) {
    const auto t0 = Clock::now();
    pass();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    ++passes;
  }
  return best;
}

double ours(const opus_test::MultiStream& m) {
  std::vector<float> out(5760 * static_cast<std::size_t>(m.channels));
  return time_passes([&] {
    auto d = opus_decoder::MultistreamDecoder::create(48000, static_cast<std::size_t>(m.channels),
                                                      static_cast<std::size_t>(m.streams),
                                                      static_cast<std::size_t>(m.coupled), m.mapping);
    if (!d) std::abort();
    for (const auto& p : m.packets) {
      if (!d->decode_float(p, out, false)) std::abort();
    }
  });
}

double libopus(const opus_test::MultiStream& m) {
  std::vector<float> out(5760 * static_cast<std::size_t>(m.channels));
  return time_passes([&] {
    int err = 0;
    OpusMSDecoder* d = opus_multistream_decoder_create(48000, m.channels, m.streams, m.coupled, m.mapping.data(), &err);
    if (err != OPUS_OK) std::abort();
    for (const auto& p : m.packets) {
      if (opus_multistream_decode_float(d, p.data(), static_cast<opus_int32>(p.size()), out.data(), 5760, 0) < 0) {
        std::abort();
      }
    }
    opus_multistream_decoder_destroy(d);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 10.0;
  using opus_test::Mode;
  std::vector<Row> rows;
  auto add = [&](const char* name, const opus_test::Pcm& pcm, opus_test::EncodeOptions o) {
    rows.push_back({name, as_multi(opus_test::encode(pcm, o)), secs});
  };
  add("silk nb mono 20 ms", opus_test::speech(secs, 1),
      {.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_NARROWBAND, .bitrate = 12000});
  add("silk wb stereo 20 ms", opus_test::program(secs, 2),
      {.channels = 2, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 32000});
  add("silk wb mono 60 ms", opus_test::speech(secs, 1),
      {.channels = 1, .mode = Mode::SilkOnly, .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 20000,
       .frame_size = 2880});
  add("hybrid fb mono 20 ms", opus_test::speech(secs, 1),
      {.channels = 1, .mode = Mode::Hybrid, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 32000});
  add("hybrid fb stereo 10 ms", opus_test::program(secs, 2),
      {.channels = 2, .mode = Mode::Hybrid, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 48000,
       .frame_size = 480});
  add("celt fb stereo 20 ms", opus_test::program(secs, 2),
      {.channels = 2, .mode = Mode::CeltOnly, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 128000});
  add("celt fb stereo 2.5 ms", opus_test::program(secs, 2),
      {.channels = 2, .mode = Mode::CeltOnly, .bandwidth = OPUS_BANDWIDTH_FULLBAND, .bitrate = 128000,
       .frame_size = 120});
  add("auto mono 24 kbit/s", opus_test::program(secs, 1), {.channels = 1, .mode = Mode::Auto, .bitrate = 24000});
  rows.push_back({"surround 5.1 256 kbit/s", opus_test::encode_surround(opus_test::program(secs, 6), 6, 256000), secs});

  std::printf("%-26s %14s %14s %8s\n", "stream", "ours (x rt)", "libopus (x rt)", "ratio");
  double sum_ratio = 0;
  for (const auto& r : rows) {
    const double a = ours(r.stream);
    const double b = libopus(r.stream);
    std::printf("%-26s %14.1f %14.1f %7.2fx\n", r.name.c_str(), r.seconds / a, r.seconds / b, a / b);
    sum_ratio += a / b;
  }
  std::printf("mean time ratio (ours / libopus): %.2f\n", sum_ratio / static_cast<double>(rows.size()));
  return 0;
}
