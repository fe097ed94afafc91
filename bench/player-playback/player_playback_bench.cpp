// A 1080p AV1 movie (24 fps, Opus audio) played for 20 s as the program plays
// it: the stand-in server serves the file, the application opens it through
// its range stream, the video session decodes, the audio plays through SDL
// (dummy driver), and every frame is the runtime's frame step and the software
// renderer at 1920 x 1080, paced as the window driver paces them. Beside it,
// the dav1d program decodes the same 20 s of the bitstream alone on the same
// CPUs. Both run pinned to the first N CPUs this process may use (2 by
// default), in alternating order, in fresh child processes; the server stays
// outside the pinned set.
//
// Printed per round: frames decoded (delivered to the player), presented (new
// pictures that reached the screen), late (the player's own count: shown more
// than 200 ms after their time), shown more than one frame interval late, and
// the CPU time of the player process over the 20 s beside dav1d's.
//
//   player_playback_bench [--seconds 20] [--cpus 2] [--rounds 3] [--clip-dir DIR]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "api/accounts/records.hpp"
#include "app/runtime.hpp"
#include "app/video_player.hpp"
#include "bench_support.hpp"
#include "devserver.hpp"
#include "gfx/font/services.hpp"
#include "gfx/window/cpu/software.hpp"
#include "gfx/window/pacing.hpp"
#include "http.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t width = 1920, height = 1080, zoom = 4;
constexpr int fps = 24;
constexpr int clip_seconds = 22;  // a little longer than the play, so the end never counts
constexpr const char* media_rel = "movies/Playback Bench (2026)/Playback Bench (2026).mkv";

using bench_support::cpu_secs;
using bench_support::first_cpus;
using bench_support::median;
using bench_support::peak_rss_kib;
using bench_support::run;
using bench_support::self_exe;

// The clip, made once with ffmpeg (SVT-AV1 and Opus in Matroska) and its video remuxed to IVF for dav1d.
bool ensure_clip(const fs::path& dir, fs::path& mkv, fs::path& ivf) {
  const std::string stem = fmt::format("av1-1080p{}-{}s-opus", fps, clip_seconds);
  mkv = dir / (stem + ".mkv");
  ivf = dir / (stem + ".ivf");
  if (fs::exists(mkv) && fs::exists(ivf)) return true;
  fs::create_directories(dir);
  fmt::print("making {} (once)\n", mkv.string());
  std::fflush(stdout);
  const fs::path tmp = dir / (stem + ".tmp.mkv");
  // Moving test pattern with grain (every frame carries texture to decode), two tones of sound.
  auto made = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   fmt::format("testsrc2=size=1920x1080:rate={},noise=alls=12:allf=t+u", fps), "-f", "lavfi", "-i",
                   "aevalsrc=0.3*sin(2*PI*330*t)|0.3*sin(2*PI*495*t):s=48000", "-t", std::to_string(clip_seconds),
                   "-map", "0:v", "-map", "1:a", "-pix_fmt", "yuv420p", "-c:v", "libsvtav1", "-preset", "10", "-crf",
                   "32", "-g", "48", "-c:a", "libopus", "-b:a", "128k", tmp.string()});
  if (made.status != 0) return false;
  auto remux = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", tmp.string(), "-map",
                    "0:v", "-c:v", "copy", ivf.string()});
  if (remux.status != 0) return false;
  fs::rename(tmp, mkv);
  return true;
}

struct Figures {
  std::uint64_t decoded = 0, presented = 0, late = 0, late_frame = 0, skips = 0;
  double cpu = 0, wall = 0;
  double frame_p50_ms = 0, frame_max_ms = 0;  // frame step and render of the frames that drew, while playing
  long peak_rss_kib = 0;
  bool audio = false;
};

// One playback in this process: the figures go to standard output as one line.
int child_playback(const std::string& base_url, const std::string& token, double seconds) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  gfx::font::install_text_services();
  app::App a = app::App::default_();
  a.windowed = true;
  a.session = api::ApiSession::for_account(a.events, api::Account{"admin", base_url, token});
  app::AppRuntime rt(std::move(a));
  gfx::window::cpu::SoftwareRenderer renderer(std::make_unique<gfx::window::cpu::MemoryPresenter>());

  const auto origin = Clock::now();
  gfx::window::pacing::Pacer pacer(origin);
  Figures fig;
  bool opened = false, started = false;
  Clock::time_point t_start;
  rusage ru0{};
  std::uint64_t shown_before = 0;
  std::vector<double> frame_ms;
  const std::uint64_t frame_ns = 1'000'000'000ull / fps;
  for (;;) {
    const auto now = Clock::now();
    if (now - origin > std::chrono::duration<double>(seconds + 60)) {
      fmt::print(stderr, "playback did not start in time\n");
      return 1;
    }
    const auto [deadline, due] = pacer.next_deadline(now);
    if (!due) {
      std::this_thread::sleep_until(deadline);
      continue;
    }
    gfx::input::FrameInput in;
    in.size = {static_cast<float>(width) / (2 * zoom), static_cast<float>(height) / (4 * zoom)};
    in.cell_size = std::array<float, 2>{2.0f * zoom, 4.0f * zoom};
    in.time = std::chrono::duration<float>(now - origin).count();
    const auto frame_start = Clock::now();
    auto scene = rt.frame(in);
    std::optional<float> wake;
    for (const auto& r : in.requests)
      if (r.kind == gfx::input::WindowRequest::WakeAt) wake = r.time;
    pacer.wake_at = wake;
    if (!scene) break;
    auto drawn = renderer.render_frame(scene, width, height, zoom);
    if (!drawn) {
      fmt::print(stderr, "render: {}\n", drawn.error());
      return 1;
    }
    pacer.frame_done(*drawn);
    if (!opened) {
      opened = true;
      app::PlayRequest req;
      req.kind = app::play_kind_movie;
      req.media_id = 1;
      req.title = "Playback Bench";
      req.media_path = media_rel;
      rt.app.open_player(std::move(req));
      continue;
    }
    if (!rt.app.player) {
      fmt::print(stderr, "the player closed\n");
      return 1;
    }
    if (const auto* failed = std::get_if<app::VideoState::Failed>(&rt.app.player->video.v)) {
      fmt::print(stderr, "playback failed: {}\n", failed->text);
      return 1;
    }
    const app::VideoPlayer* vp = rt.app.player->playing();
    if (vp == nullptr) continue;
    const auto after = Clock::now();
    if (started && *drawn) frame_ms.push_back(std::chrono::duration<double, std::milli>(after - frame_start).count());
    if (!started) {
      started = true;
      t_start = after;
      ::getrusage(RUSAGE_SELF, &ru0);
    }
    if (*drawn && vp->frames_shown != shown_before) {
      shown_before = vp->frames_shown;
      ++fig.presented;
      const std::uint64_t pos = app::to_ns(vp->position()), pts = app::to_ns(vp->last_shown_pts);
      if (pos > pts && pos - pts > frame_ns) ++fig.late_frame;
    }
    if (after - t_start >= std::chrono::duration<double>(seconds)) {
      rusage ru1{};
      ::getrusage(RUSAGE_SELF, &ru1);
      fig.cpu = cpu_secs(ru1) - cpu_secs(ru0);
      fig.wall = std::chrono::duration<double>(after - t_start).count();
      fig.decoded = vp->frames_shown + (vp->pending_frame ? 1 : 0);
      fig.late = vp->late_frames;
      fig.skips = vp->skips;
      fig.audio = vp->has_audio();
      fig.peak_rss_kib = peak_rss_kib();
      fig.frame_p50_ms = median(frame_ms);
      fig.frame_max_ms = frame_ms.empty() ? 0 : *std::max_element(frame_ms.begin(), frame_ms.end());
      break;
    }
  }
  fmt::print("{} {} {} {} {} {:.4f} {:.4f} {} {} {:.3f} {:.3f}\n", fig.decoded, fig.presented, fig.late,
             fig.late_frame, fig.skips, fig.cpu, fig.wall, fig.peak_rss_kib, fig.audio ? 1 : 0, fig.frame_p50_ms,
             fig.frame_max_ms);
  std::fflush(nullptr);
  ::_exit(0);  // the decode and audio threads are not waited for
}

struct Round {
  Figures ours;
  double dav1d_cpu = 0, dav1d_wall = 0;
  std::string error;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child-playback") return child_playback(argv[2], argv[3], std::stod(argv[4]));
  double seconds = 20;
  int cpus = 2, rounds = 3;
  const char* deps = std::getenv("ZUVFE_DEPS");
  fs::path clip_dir = fs::path(deps && *deps ? deps : std::string(std::getenv("HOME")) + "/.cache/zuvfe") / "bench-media";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--seconds") seconds = std::stod(v);
    else if (k == "--cpus") cpus = std::stoi(v);
    else if (k == "--rounds") rounds = std::stoi(v);
    else if (k == "--clip-dir") clip_dir = v;
    else {
      fmt::print(stderr, "unknown option {}\n", k);
      return 2;
    }
  }
  if (seconds <= 0 || seconds > clip_seconds - 1) {
    fmt::print(stderr, "--seconds must be between 0 and {}\n", clip_seconds - 1);
    return 2;
  }
  fs::path mkv, ivf;
  if (!ensure_clip(clip_dir, mkv, ivf)) {
    fmt::print(stderr, "could not make the clip (needs ffmpeg with libsvtav1 and libopus)\n");
    return 1;
  }

  // The server first, so that it stays outside the pinned CPUs.
  api::testkit::DevServerOptions options;
  options.demo = false;
  auto server = api::testkit::DevServer::start(options);
  if (!server) {
    fmt::print(stderr, "server: {}\n", server.error().text());
    return 1;
  }
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  if (!token) {
    fmt::print(stderr, "sign-in: {}\n", token.error().text());
    return 1;
  }
  const fs::path served = fs::path(server->data_dir()) / "media" / media_rel;
  fs::create_directories(served.parent_path());
  fs::copy_file(mkv, served, fs::copy_options::overwrite_existing);

  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  if (cpus > CPU_COUNT(&allowed)) {
    fmt::print(stderr, "{} CPUs asked, only {} allowed\n", cpus, CPU_COUNT(&allowed));
    return 2;
  }
  const cpu_set_t pinned = first_cpus(allowed, cpus);
  ::sched_setaffinity(0, sizeof pinned, &pinned);
  std::string cpu_list;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &pinned)) cpu_list += (cpu_list.empty() ? "" : ",") + std::to_string(c);

  const int frames = static_cast<int>(seconds * fps);
  fmt::print("1920x1080 AV1 at {} fps, {:.0f} s ({} frames) on CPU(s) {}, {} rounds\n", fps, seconds, frames, cpu_list,
             rounds);
  fmt::print("{:>5} {:>8} {:>9} {:>5} {:>8} {:>5} {:>9} {:>9} {:>8} {:>8} {:>9} {:>9}\n", "round", "decoded",
             "presented", "late", ">1 frame", "skips", "frame p50", "frame max", "ours cpu", "ours %", "dav1d cpu",
             "dav1d s");
  const fs::path out = fs::temp_directory_path() / fmt::format("player-playback-{}.txt", ::getpid());
  std::vector<Round> done;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    Round r;
    auto ours = [&] {
      auto ran = run({self_exe(), "--child-playback", server->base_url(), *token, fmt::format("{}", seconds)}, out);
      if (ran.status != 0) {
        r.error = fmt::format("player child status {}", ran.status);
        return;
      }
      std::ifstream in(out);
      int audio = 0;
      in >> r.ours.decoded >> r.ours.presented >> r.ours.late >> r.ours.late_frame >> r.ours.skips >> r.ours.cpu >>
          r.ours.wall >> r.ours.peak_rss_kib >> audio >> r.ours.frame_p50_ms >> r.ours.frame_max_ms;
      r.ours.audio = audio != 0;
      if (!in) r.error = "player child printed no figures";
    };
    auto peer = [&] {
      const auto t0 = Clock::now();
      auto ran = run({"dav1d", "-q", "-i", ivf.string(), "-o", "/dev/null", "--muxer", "null", "--threads",
                      std::to_string(cpus), "--limit", std::to_string(frames)});
      r.dav1d_wall = std::chrono::duration<double>(Clock::now() - t0).count();
      r.dav1d_cpu = cpu_secs(ran.ru);
      if (ran.status == -1) r.error += " dav1d could not be started (is it installed?)";
      else if (ran.status != 0) r.error += fmt::format(" dav1d status {}", ran.status);
    };
    if (round % 2 == 0) {
      ours();
      peer();
    } else {
      peer();
      ours();
    }
    if (!r.error.empty()) {
      fmt::print("{:>5} failed:{}\n", round, r.error);
      ++failures;
      continue;
    }
    fmt::print("{:>5} {:>8} {:>9} {:>5} {:>8} {:>5} {:>7.1f}ms {:>7.1f}ms {:>8.2f} {:>7.0f}% {:>9.2f} {:>9.2f}{}\n", round,
               r.ours.decoded, r.ours.presented, r.ours.late, r.ours.late_frame, r.ours.skips, r.ours.frame_p50_ms,
               r.ours.frame_max_ms, r.ours.cpu,
               100.0 * r.ours.cpu / r.ours.wall, r.dav1d_cpu, r.dav1d_wall, r.ours.audio ? "" : "  (no audio)");
    std::fflush(stdout);
    done.push_back(r);
  }
  std::error_code ec;
  fs::remove(out, ec);
  if (!done.empty()) {
    auto med = [&](auto f) {
      std::vector<double> v;
      for (const auto& r : done) v.push_back(static_cast<double>(f(r)));
      return median(v);
    };
    const double ours_cpu = med([](const Round& r) { return r.ours.cpu; });
    const double peer_cpu = med([](const Round& r) { return r.dav1d_cpu; });
    fmt::print("median: decoded {:.0f}, presented {:.0f}, late {:.0f}, >1 frame late {:.0f} of {} frames; "
               "CPU ours {:.2f} s over {:.0f} s ({:.0f}% of one CPU), dav1d alone {:.2f} s ({:.2f} s wall), "
               "ratio {:.2f}; peak RSS ours {:.0f} MiB\n",
               med([](const Round& r) { return r.ours.decoded; }), med([](const Round& r) { return r.ours.presented; }),
               med([](const Round& r) { return r.ours.late; }), med([](const Round& r) { return r.ours.late_frame; }),
               frames, ours_cpu, seconds, 100.0 * ours_cpu / seconds, peer_cpu,
               med([](const Round& r) { return r.dav1d_wall; }), peer_cpu > 0 ? ours_cpu / peer_cpu : 0.0,
               med([](const Round& r) { return r.ours.peak_rss_kib; }) / 1024.0);
  }
  return failures == 0 ? 0 : 1;
}
