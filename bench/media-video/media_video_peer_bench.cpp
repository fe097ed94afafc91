// The video session against the dav1d command-line decoder on the same AV1
// clip (240 frames, 1080p or 2160p): the session reads the Matroska file,
// dav1d the same bitstream remuxed to IVF and discards the pictures. Both run on the same CPUs
// (1, then 4: the library picks its thread count from the CPUs it may use, and
// dav1d is given the same count), in alternating order, several rounds; the
// medians of time, of the per-round ratio and of minor page faults are printed.
// Each session runs in a fresh child process, as each dav1d run does.
//
//   media_video_peer_bench [--rounds 5] [--threads 1,4] [--clip 1080|2160] [--clip-dir DIR]
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench_support.hpp"
#include "media/video/session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int clip_frames = 240;

using bench_support::first_cpus;
using bench_support::median;
using bench_support::run;
using bench_support::self_exe;

// The clip, made once with ffmpeg (SVT-AV1) and kept beside the demo media.
bool ensure_clip(const fs::path& dir, int height, fs::path& mkv, fs::path& ivf) {
  const std::string stem = fmt::format("av1-{}p-240", height);
  mkv = dir / (stem + ".mkv");
  ivf = dir / (stem + ".ivf");
  if (fs::exists(mkv) && fs::exists(ivf)) return true;
  fs::create_directories(dir);
  fmt::print("making {} (once)\n", mkv.string());
  std::fflush(stdout);
  const fs::path tmp = dir / (stem + ".tmp.mkv");
  // Moving test pattern with grain: every frame carries texture to decode.
  auto made = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   fmt::format("testsrc2=size={}x{}:rate=24,noise=alls=12:allf=t+u", height * 16 / 9, height), "-frames:v",
                   std::to_string(clip_frames), "-pix_fmt", "yuv420p", "-c:v", "libsvtav1", "-preset", "10", "-crf",
                   "32", "-g", "48", tmp.string()});
  if (made.status != 0) return false;
  auto remux = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", tmp.string(), "-c:v", "copy",
                    ivf.string()});
  if (remux.status != 0) return false;
  fs::rename(tmp, mkv);
  return true;
}

struct Run {
  double secs = 0;
  long minflt = 0;
  int frames = 0;
  std::string error;
};

// One session in this very process: the frames must all arrive. Runs in a
// child of its own, as dav1d does, so that each round starts from a fresh heap.
int child_session(const fs::path& mkv) {
  const int fd = ::open(mkv.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 3;
  base::JobOwner jobs;
  auto s = media::video::VideoSession::open(std::make_unique<media::video::BufferedFileSource>(fd), jobs);
  if (!s) {
    fmt::print(stderr, "{}\n", s.error().text());
    return 1;
  }
  int frames = 0;
  while (frames < clip_frames) {
    auto ev = s->recv_event_timeout(std::chrono::milliseconds(100));
    if (std::holds_alternative<media::video::VideoFrame>(ev)) {
      ++frames;
      continue;
    }
    if (std::holds_alternative<media::video::Disconnected>(ev)) break;
    if (s->reached_end() && std::holds_alternative<media::video::Empty>(s->try_recv_event())) break;
  }
  if (frames != clip_frames) {
    auto e = s->take_error();
    fmt::print(stderr, "{} frames of {}{}\n", frames, clip_frames, e ? ": " + e->text() : "");
    return 1;
  }
  std::fflush(nullptr);
  ::_exit(0);  // the decode thread is detached; nothing else to tidy
}

Run run_session(const fs::path& mkv) {
  Run r;
  const auto t0 = Clock::now();
  auto ran = run({self_exe(), "--child-session", mkv.string()});
  r.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  r.minflt = ran.ru.ru_minflt;
  r.frames = clip_frames;
  if (ran.status != 0) r.error = fmt::format("session child status {}", ran.status);
  return r;
}

Run run_dav1d(const fs::path& ivf, int threads) {
  Run r;
  const auto t0 = Clock::now();
  auto ran = run({"dav1d", "-q", "-i", ivf.string(), "-o", "/dev/null", "--muxer", "null", "--threads",
                  std::to_string(threads)});
  r.secs = std::chrono::duration<double>(Clock::now() - t0).count();
  r.minflt = ran.ru.ru_minflt;
  r.frames = clip_frames;
  if (ran.status == -1) r.error = "dav1d could not be started (is it installed?)";
  else if (ran.status != 0) r.error = fmt::format("dav1d status {}", ran.status);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, height = 1080;
  std::vector<int> thread_counts = {1, 4};
  const char* deps = std::getenv("ZUVFE_DEPS");
  fs::path clip_dir = fs::path(deps && *deps ? deps : std::string(std::getenv("HOME")) + "/.cache/zuvfe") / "bench-media";
  if (argc == 3 && std::string(argv[1]) == "--child-session") return child_session(argv[2]);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--rounds") rounds = std::stoi(v);
    else if (k == "--clip-dir") clip_dir = v;
    else if (k == "--clip" && (v == "1080" || v == "2160")) height = std::stoi(v);
    else if (k == "--threads") {
      thread_counts.clear();
      for (std::size_t at = 0; at < v.size();) {
        auto comma = v.find(',', at);
        thread_counts.push_back(std::stoi(v.substr(at, comma - at)));
        at = comma == std::string::npos ? v.size() : comma + 1;
      }
    } else {
      fmt::print(stderr, "unknown option {}\n", k);
      return 2;
    }
  }
  fs::path mkv, ivf;
  if (!ensure_clip(clip_dir, height, mkv, ivf)) {
    fmt::print(stderr, "could not make the clip (needs ffmpeg with libsvtav1)\n");
    return 1;
  }
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  int failures = 0;
  for (int threads : thread_counts) {
    if (threads > CPU_COUNT(&allowed)) {
      fmt::print("{} CPUs: only {} allowed, skipped\n", threads, CPU_COUNT(&allowed));
      continue;
    }
    // dav1d (the library in the session, and the program) inherits this.
    const cpu_set_t cpus = first_cpus(allowed, threads);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
    fmt::print("{}x{}, {} frames, {} CPU(s), {} rounds\n", height * 16 / 9, height, clip_frames, threads, rounds);
    fmt::print("{:>5} {:>9} {:>9} {:>7} {:>10} {:>10}\n", "round", "ours s", "dav1d s", "ratio", "ours flt", "dav1d flt");
    std::vector<double> ours_t, peer_t, ratios, ours_f, peer_f;
    for (int round = 0; round < rounds; ++round) {
      Run o, p;
      if (round % 2 == 0) {
        o = run_session(mkv);
        p = run_dav1d(ivf, threads);
      } else {
        p = run_dav1d(ivf, threads);
        o = run_session(mkv);
      }
      if (!o.error.empty() || !p.error.empty()) {
        fmt::print("{:>5} failed: ours: {} | dav1d: {}\n", round, o.error.empty() ? "ok" : o.error,
                   p.error.empty() ? "ok" : p.error);
        ++failures;
        continue;
      }
      ours_t.push_back(o.secs);
      peer_t.push_back(p.secs);
      ratios.push_back(o.secs / p.secs);
      ours_f.push_back(static_cast<double>(o.minflt));
      peer_f.push_back(static_cast<double>(p.minflt));
      fmt::print("{:>5} {:>9.3f} {:>9.3f} {:>7.2f} {:>10} {:>10}\n", round, o.secs, p.secs, o.secs / p.secs, o.minflt,
                 p.minflt);
      std::fflush(stdout);
    }
    fmt::print("median, {} CPU(s): ours {:.3f} s, dav1d {:.3f} s; ratio ours/dav1d {:.2f}; page faults ours {:.0f}, "
               "dav1d {:.0f} ({:.2f}x)\n",
               threads, median(ours_t), median(peer_t), median(ratios), median(ours_f), median(peer_f),
               median(peer_f) > 0 ? median(ours_f) / median(peer_f) : 0.0);
    ::sched_setaffinity(0, sizeof allowed, &allowed);
  }
  return failures == 0 ? 0 : 1;
}
