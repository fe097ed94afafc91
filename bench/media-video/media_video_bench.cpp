// Video and still-image throughput on the demo library: demux + AV1 decode of
// the demo clips (frames/s), the whole session path, ffmpeg's own decode of
// the same clip as the peer, AVIF posters, conversion and downscaling.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "media/image/image.hpp"
#include "media/video/decoder.hpp"
#include "media/video/demux.hpp"
#include "media/video/session.hpp"
#include "media/video/yuv.hpp"

// POSIX leaves the declaration of environ to the program. ffmpeg_peer passes it on so that the
// child gets this process's environment.
extern char** environ;

namespace {

// A non-empty ZUVFE_DEPS takes precedence, and an empty one counts as unset. With
// ZUVFE_DEPS=/opt/deps the path becomes /opt/deps/demo-media/ followed by rel.
std::filesystem::path demo(const char* rel) {
  const char* d = std::getenv("ZUVFE_DEPS");
  std::filesystem::path base = d && *d ? d : std::filesystem::path(std::getenv("HOME")) / ".cache/zuvfe";
  return base / "demo-media" / rel;
}

const char* const mkv_clip = "movies/Amélie Street (2001)/Amélie Street (2001).mkv";
const char* const mp4_clip = "movies/Up & Away (2020)/Up & Away (2020).mp4";

// A file that cannot be opened gives an empty vector and no error here, so a missing clip or
// poster first shows up when the caller opens or decodes the bytes.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Opening, demuxing and decoder creation are all repeated in the timed loop, so the rate covers
// the whole way from file to decoded frames.
void demux_decode(benchmark::State& state, const char* rel) {
  const auto path = demo(rel);
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto d = media::video::open_av1_file(path);
    if (!d) {
      state.SkipWithError(d.error().text().c_str());
      return;
    }
    auto dec = media::video::open_decoder(d->info(), std::nullopt);
    if (!dec) {
      state.SkipWithError("decoder");
      return;
    }
    // Configuration OBUs stored in the container go in ahead of the first packet, so the decoder
    // knows the sequence header even if the packets don't repeat it. The condition checks two
    // levels: the call succeeded, and there are such OBUs.
    if (const auto* obus = d->config_obus(); obus && *obus) (void)dec->decoder->send_packet(**obus, {});
    for (;;) {
      auto p = d->next_packet();
      // A demux error ends the loop just as the end of the stream does; the decoder is drained in
      // both cases.
      if (!p || std::holds_alternative<media::video::EndOfStream>(*p)) break;
      auto& pk = std::get<media::video::Av1Packet>(*p);
      auto f = dec->decoder->send_packet(pk.data, pk.pts);
      // One packet can yield no frame or several, so the returned frames are counted and not the
      // packets. A packet that fails to decode adds nothing and the loop goes on.
      if (f) frames += static_cast<std::int64_t>(f->size());
    }
    // Frames the decoder still holds after the last packet are collected here; without this they
    // would be missing from the count.
    auto rest = dec->decoder->drain();
    if (rest) frames += static_cast<std::int64_t>(rest->size());
  }
  // The count already runs over all iterations, so it is divided by time as it is, without
  // multiplying by the iterations.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(demux_decode, mkv, mkv_clip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(demux_decode, mp4, mp4_clip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open, decode on the session's thread, take every frame until the end.
void session(benchmark::State& state) {
  // Read once before the loop, so disk access is not measured; each session gets its source from
  // these bytes.
  const auto bytes = read_file(demo(mkv_clip));
  std::int64_t frames = 0;
  // Declared outside the loop so that it outlives every session opened with it.
  base::JobOwner jobs;
  for (auto _ : state) {
    auto s = media::video::VideoSession::open(std::make_unique<media::video::MemorySource>(bytes), jobs);
    if (!s) {
      state.SkipWithError(s.error().text().c_str());
      return;
    }
    for (;;) {
      auto r = s->try_recv_event();
      if (std::holds_alternative<media::video::VideoFrame>(r)) {
        ++frames;
        continue;
      }
      // The event in r was taken before reached_end() is asked, so frames may have been queued in
      // between. The inner loop takes those before leaving; without it the tail of the clip could
      // go uncounted.
      if (std::holds_alternative<media::video::Disconnected>(r) || s->reached_end()) {
        while (std::holds_alternative<media::video::VideoFrame>(s->try_recv_event())) ++frames;
        break;
      }
      // Nothing is ready yet. Polling goes on without sleeping, which would add delay to the
      // measurement, but offers the CPU to the decode thread.
      std::this_thread::yield();
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(session)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: ffmpeg decoding the same clip through dav1d (process start included).
void ffmpeg_peer(benchmark::State& state) {
  const std::string path = demo(mkv_clip).string();
  // Option order matters: -c:v libdav1d stands before -i and so picks the decoder, while -map and
  // -f null apply to the output.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-c:v", "libdav1d",
                                   "-i", path, "-map", "0:v:0", "-f", "null", "-"};
  // posix_spawnp wants a null-terminated array of char pointers. These point into the strings of
  // argv, which therefore must not change or go away while args is in use.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::int64_t frames = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Redirects the child's standard output only; its error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Failure is reported as a non-zero return value, not as -1 with errno. The file actions are
    // destroyed on both paths.
    if (posix_spawnp(&pid, "ffmpeg", &fa, nullptr, args.data(), environ) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      state.SkipWithError("ffmpeg missing");
      return;
    }
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    frames += 96;  // 4 s at 24 frames/s
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// The decoding runs in a child process, so wall time is the measure that includes it; this process
// mostly sits in waitpid.
BENCHMARK(ffmpeg_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

void avif_poster(benchmark::State& state) {
  const auto bytes = read_file(demo("movies/Harbor Lights (2019)/poster.avif"));
  for (auto _ : state) {
    auto img = media::image::decode(bytes);
    if (!img) {
      state.SkipWithError(img.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(img->rgba.data());
  }
}
BENCHMARK(avif_poster)->Unit(benchmark::kMicrosecond);

void nv12_to_rgba_1080p(benchmark::State& state) {
  const std::uint32_t w = 1920, h = 1080;
  // NV12 has a full-size luma plane and one plane of interleaved U and V at half height, so for
  // 1920x1080 that is 2,073,600 and 1,036,800 bytes. Both planes have a stride of w bytes.
  std::vector<std::uint8_t> y(std::size_t{w} * h, 100), uv(std::size_t{w} * h / 2, 120);
  for (auto _ : state) benchmark::DoNotOptimize(media::video::yuv::nv12_to_rgba(y, w, uv, w, w, h).data());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(nv12_to_rgba_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void yuv10_to_rgba_1080p(benchmark::State& state) {
  const std::uint32_t w = 1920, h = 1080;
  // Samples of 10 bits take two bytes each. Each chroma plane has 960 x 540 samples, which is
  // 1,036,800 bytes or w * h / 2. The fill bytes make samples of 257 and 514, both within the
  // 10-bit maximum of 1023.
  std::vector<std::uint8_t> y(std::size_t{w} * h * 2, 1), c(std::size_t{w} * h / 2, 2);
  // The strides are in bytes: 3840 for luma and 1920 for chroma. One buffer serves as both chroma
  // planes.
  media::video::yuv::PlanarYuv p{y, c, c, std::size_t{w} * 2, std::size_t{w}, w, h, 10, 1};
  for (auto _ : state) benchmark::DoNotOptimize(media::video::yuv::yuv_to_rgba(p).data());
}
BENCHMARK(yuv10_to_rgba_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void downscale_poster(benchmark::State& state) {
  // A portrait picture with four bytes per pixel, 6,000,000 bytes in all. It is built once,
  // outside the timed loop.
  media::image::DecodedImage img{std::vector<std::uint8_t>(1000 * 1500 * 4, 77), 1000, 1500};
  for (auto _ : state) benchmark::DoNotOptimize(media::image::downscale_to_fit(img, 384).rgba.data());
}
BENCHMARK(downscale_poster)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
