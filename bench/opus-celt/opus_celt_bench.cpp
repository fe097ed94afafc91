// Inverse MDCT of every CELT block size, and whole CELT frames beside libopus
// decoding the same packets.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cstdint>
#include <span>
#include <vector>

#include "opus-decoder/celt/decoder.hpp"
#include "opus-decoder/celt/mdct.hpp"
#include "opus-decoder/celt/mode.hpp"
#include "opus-decoder/range_decoder.hpp"
#include "reference.hpp"

namespace {

using opus_decoder::celt::CeltDecoder;
using opus_decoder::celt::mdct::Mdct;

// The argument is the full transform length n; the inverse takes n / 2 coefficients. The setup of
// the transform object lies outside the loop, so only backward() is timed.
void BM_MdctBackward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Mdct mdct(n, 120);
  std::vector<float> in(n / 2);
  // Repeatable, uneven coefficients from -100 to 100; i = 1 gives 7919 % 201 = 80 and so -20.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919) % 201) - 100.0f;
  // The extra 120 floats are room for the window overlap, 2.5 ms at 48 kHz. For n = 1920 that
  // makes 960 + 120 = 1080.
  std::vector<float> out(n / 2 + 120, 0.0f);
  const auto& window = opus_decoder::celt::mode().window;
  for (auto _ : state) {
    auto r = mdct.backward(in, window, out);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MdctBackward)->Arg(240)->Arg(480)->Arg(960)->Arg(1920);

// Encodes each pair of frame size and channel count once and keeps it, so our decoder and libopus
// get the very same packets. A returned reference is good until the next new pair, since
// emplace_back may move the elements; each benchmark calls this once and keeps no reference after
// it returns.
const opus_test::Stream& stream(int frame_size, int channels) {
  static std::vector<std::pair<std::pair<int, int>, opus_test::Stream>> cache;
  for (auto& [k, s] : cache) {
    if (k == std::pair{frame_size, channels}) return s;
  }
  const opus_test::EncodeOptions o{.channels = channels,
                                   .mode = opus_test::Mode::CeltOnly,
                                   .bandwidth = OPUS_BANDWIDTH_FULLBAND,
                                   .bitrate = channels == 2 ? 128000 : 64000,
                                   .frame_size = frame_size};
  cache.emplace_back(std::pair{frame_size, channels}, opus_test::encode(opus_test::program(2.0, channels), o));
  return cache.back().second;
}

// Our CELT layer on every packet of two seconds of audio.
void BM_CeltFrames(benchmark::State& state) {
  const int frame = static_cast<int>(state.range(0));
  const int ch = static_cast<int>(state.range(1));
  const opus_test::Stream& s = stream(frame, ch);
  // Kept across packets and iterations, since CELT frames build on the state left by earlier ones.
  CeltDecoder st(48000, static_cast<std::uint8_t>(ch));
  std::vector<float> out(static_cast<std::size_t>(frame * ch));
  for (auto _ : state) {
    for (const auto& p : s.packets) {
      // Byte 0 is the Opus TOC byte and the range-coded data starts after it. This relies on
      // packets that are not empty and hold a single frame, as a packet with more frames has
      // further header bytes here.
      opus_decoder::RangeDecoder dec(std::span<const std::uint8_t>(p).subspan(1));
      // The upper five bits of the TOC byte are the configuration number, and bit 2 is the stereo
      // flag. For example, 0xFC gives configuration 31 and two channels.
      auto r = opus_decoder::celt::decode_frame(st, dec, static_cast<std::size_t>(frame), p[0] >> 3,
                                                (p[0] & 4) ? 2 : 1, out, false);
      benchmark::DoNotOptimize(r);
    }
  }
  // An item is one packet, here and in the libopus benchmark, so their items per second can be
  // compared directly.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.packets.size()));
}

// libopus decoding the same packets (its float build, 16-bit output).
void BM_LibopusFrames(benchmark::State& state) {
  const int frame = static_cast<int>(state.range(0));
  const int ch = static_cast<int>(state.range(1));
  const opus_test::Stream& s = stream(frame, ch);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, ch, &err);
  std::vector<std::int16_t> out(static_cast<std::size_t>(frame * ch));
  for (auto _ : state) {
    for (const auto& p : s.packets) {
      // libopus takes the output capacity in samples per channel, hence frame and not frame * ch.
      // The final 0 leaves forward error correction off.
      const int n = opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), out.data(), frame, 0);
      benchmark::DoNotOptimize(n);
    }
  }
  opus_decoder_destroy(dec);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.packets.size()));
}

// Shared by both decoders so that their cases line up. At 48 kHz the sizes are frames of 2.5, 10
// and 20 ms, first in mono and then in stereo.
void frame_args(benchmark::internal::Benchmark* b) {
  for (int ch : {1, 2}) {
    for (int frame : {120, 480, 960}) b->Args({frame, ch});
  }
}
BENCHMARK(BM_CeltFrames)->Apply(frame_args);
BENCHMARK(BM_LibopusFrames)->Apply(frame_args);

}  // namespace

BENCHMARK_MAIN();
