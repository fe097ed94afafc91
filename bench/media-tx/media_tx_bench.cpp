// Encoding side of the media pipeline: in-process AV1 encoding (frames/s,
// beside ffmpeg's own rav1e encode of the same size as the peer), Opus frame
// encoding (times real time), Ogg page assembly and Matroska block writing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "media/transcode/audio.hpp"
#include "media/transcode/av1_encoder.hpp"
#include "media/transcode/ogg.hpp"
#include "media/transcode/process.hpp"
#include "media/transcode/webm.hpp"

namespace {

// The ffmpeg peer builds its size string and frame count from these constants, so both encoders
// get pictures of the same size and number.
constexpr std::uint32_t kW = 320, kH = 180;
constexpr int kFrames = 30;

// Builds one opaque RGBA picture whose gradients shift with i, so successive frames differ and the
// encoder has motion to code. The casts wrap modulo 256: x = 300 in frame 0 gives a red value of
// 44.
std::vector<std::uint8_t> frame(int i) {
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      auto* p = &px[(std::size_t{y} * kW + x) * 4];
      p[0] = static_cast<std::uint8_t>(x + 3 * i);
      p[1] = static_cast<std::uint8_t>(y * 2 + i);
      p[2] = static_cast<std::uint8_t>((x ^ y) + i);
      p[3] = 255;
    }
  return px;
}

// The pictures are made before the loop and stay out of the timing. The encoder is created anew in
// each iteration, so its setup is measured, and no state passes from one run to the next.
void av1_encode(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(frame(i));
  for (auto _ : state) {
    // The values are positional, so their order matters. 30 and 100 correspond to rate=30 and -qp
    // 100 in the ffmpeg peer, and the benchmark argument to its -speed; change them in both
    // places.
    media::video::Av1EncoderConfig c{kW, kH, 30, 100, static_cast<std::uint8_t>(state.range(0)), std::nullopt};
    auto enc = media::video::Av1Encoder::create(c);
    if (!enc) {
      state.SkipWithError(enc.error().text().c_str());
      return;
    }
    std::size_t packets = 0;
    for (const auto& f : frames) packets += (*enc)->encode_rgba(f)->size();
    // Packets the encoder still holds after the last picture come out here, so that finishing them
    // is part of the measured time.
    packets += (*enc)->flush()->size();
    benchmark::DoNotOptimize(packets);
  }
  // One iteration encodes kFrames pictures, so 10 iterations in 5 s of wall time report 60
  // frames/s.
  state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(av1_encode)->Arg(10)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: ffmpeg's rav1e wrapper on a generated clip of the same size and length.
void av1_encode_ffmpeg_peer(benchmark::State& state) {
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  for (auto _ : state) {
    // The null muxer discards the encoded output. Process start and generating the test pattern
    // are part of the measured time.
    auto r = media::transcode::run_captured(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30", "-frames:v",
                   std::to_string(kFrames), "-c:v", "librav1e", "-speed", std::to_string(state.range(0)), "-qp", "100",
                   "-f", "null", "-"});
    // Covers both a process that could not be run and one that exited with an error, as ffmpeg
    // does when built without librav1e.
    if (!r || !r->status.success()) {
      state.SkipWithError("ffmpeg with librav1e not available");
      return;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
// Wall time is essential here: the encoding happens in a child process, whose CPU time is not part
// of this process's own.
BENCHMARK(av1_encode_ffmpeg_peer)->Arg(10)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void opus_encode(benchmark::State& state) {
  constexpr std::size_t seconds = 10;
  // Interleaved stereo: 48000 * 10 * 2 = 960,000 floats, with the same 440 Hz sine written to both
  // channels.
  std::vector<float> pcm(48000 * seconds * 2);
  for (std::size_t i = 0; i < pcm.size() / 2; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000));
  for (auto _ : state) {
    auto enc = media::transcode::audio::OpusFrameEncoder::create(2);
    // Filled afresh for each encoder, so every iteration starts with the full ten seconds queued.
    media::transcode::audio::SampleBuffer buf;
    buf.append(pcm);
    std::uint64_t index = 0;
    while (auto p = enc->encode_frame(buf, index, false)) {
      // There are two ways out of this loop: an error makes the while condition false, and a
      // success without a packet ends it here.
      if (!*p) break;
      benchmark::DoNotOptimize((*p)->data.data());
    }
  }
  // Each iteration stands for ten seconds of audio, so 100 iterations in 2 s report 500.
  state.counters["x realtime"] =
      benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(opus_encode)->Unit(benchmark::kMillisecond);

void resample_44k1(benchmark::State& state) {
  // Exactly one second of interleaved stereo at 44.1 kHz. The rate counter below relies on that
  // length, as it takes the number of iterations as seconds of audio.
  std::vector<float> in(44100 * 2);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(double(i) * 0.01));
  std::vector<float> out;
  for (auto _ : state) {
    media::transcode::audio::Resampler r(44100, 2);
    // clear() keeps the capacity, so once the first pass has grown the vector, later passes don't
    // measure its reallocation.
    out.clear();
    for (std::size_t i = 0; i < in.size(); i += 2048) r.push(std::span(in).subspan(i, 2048), out);
    r.finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(resample_44k1)->Unit(benchmark::kMicrosecond);

void ogg_pages(benchmark::State& state) {
  // Ogg stores a packet length as segments of up to 255 bytes, so 300 bytes take two (255 + 45).
  // Ten packets use 20 of the 255 segments a page can have.
  const std::vector<std::vector<std::uint8_t>> packets(10, std::vector<std::uint8_t>(300, 0x5A));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The size added below is that of the finished page, so the throughput includes the page
    // header and segment table as well as the 3000 bytes of packet data.
    auto page = media::transcode::ogg::write_page(1, 2, 0, 3, packets);
    bytes += page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(ogg_pages);

void matroska_blocks(benchmark::State& state) {
  // The process id in the name keeps benchmark processes that run at the same time from writing to
  // one file. All iterations reuse the path, and it is removed once after the loop.
  const auto path = std::filesystem::temp_directory_path() / ("media-tx-bench-" + std::to_string(getpid()) + ".mkv");
  const std::vector<std::uint8_t> data(4096, 0x11);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto w = media::webm::WebmWriter::open(path, {kW, kH, {}}, std::nullopt);
    for (int i = 0; i < 1000; ++i) {
      // Timestamps advance by 33 ms, close to 30 frames/s. The flag is set for packets 0, 60, 120
      // and so on up to 960, which is 17 of the 1000.
      media::EncodedPacket p{data, media::video::Duration::from_millis(static_cast<std::uint64_t>(i) * 33), i % 60 == 0};
      (void)w->write_video_packet(p);
    }
    (void)std::move(*w).finish();
    // Counts the payload alone, 4,096,000 bytes per iteration; container overhead is left out.
    bytes += 1000 * 4096;
  }
  state.SetBytesProcessed(bytes);
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, and the
  // result is ignored because this is just cleanup.
  std::filesystem::remove(path, ec);
}
BENCHMARK(matroska_blocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
