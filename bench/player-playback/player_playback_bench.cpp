// A 1080p (or 2160p) AV1 movie (24 fps, Opus audio) played for 20 s in a
// window, through the program and through mpv, side by side. The stand-in
// server serves the file and ours streams it from there over HTTP, as the
// program plays; mpv reads the same file from the disk (--mpv-input http
// streams it from the server too, where mpv's network cache takes in the
// whole clip, which makes its memory no yardstick). Both show it full screen
// on one private X server (the clip's size by default) and send the sound
// to a sink that discards it (SDL's dummy driver, mpv's null output). Ours
// plays as the program plays: its window driver paces the frames, the video
// session decodes, the player picks frames by its clock and the renderer
// (software, or Vulkan on whatever driver the machine has) presents them.
// Beside them, the dav1d program decodes the same 20 s of the bitstream alone:
// the decoding floor. Every run is a fresh process pinned to the same CPUs
// (the first N this process may use, 2 by default, or --cpu-list); the players
// take turns in a rotating order; the server and the X server stay outside
// the pinned set.
//
// Both are counted over the same 20 s of the film: mpv plays it to --end and
// counts its frames by their place in the film; ours from its first picture
// until its clock reaches the end, so neither's start-up time counts against
// its frames.
//
// Printed per run: CPU seconds of the whole process, its peak resident memory,
// frames presented (new pictures that reached the window), late (presented
// more than one frame interval after their time; mpv: delayed by its video
// output) and dropped (decoded but never presented; mpv: dropped by its
// output or decoder), with the minor page faults of the whole process (each
// one a fresh page to clear and map). For ours also the player's own late
// count (shown more than 200 ms after their time) and the CPU by stage:
// decode (the decode thread and the AV1 decoder's workers), convert (NV12
// frames converted and scaled into the frame buffer), compose (the frame step
// and the painting of everything else), present (handing pixels to the window
// system; for Vulkan recording, uploads and submission on the UI thread), each
// from the first picture on, the start (all CPU until the first picture:
// loading, fonts, the window, opening the stream, the first frames decoded)
// and the rest (audio, streaming; for Vulkan the driver's own threads too).
// Medians and the ratios ours/mpv close the table.
//
//   player_playback_bench [--seconds 20] [--cpus 2 | --cpu-list 4,5] [--rounds 5]
//                         [--renderers cpu,gpu] [--clip 1080|2160] [--size 1920x1080]
//                         [--mpv-input file|http] [--baseline OTHER_BENCH] [--clip-dir DIR]
//
// --baseline runs the software player of another build of this program (an
// older one, say) as one more player in the same rounds, "baseline,
// software", so a change is measured against its parent side by side.
// PLAYBACK_BENCH_WRAP="perf record -g -o ours.data --" runs ours under that
// command (words split at spaces), to see where its time goes.
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "api/accounts/records.hpp"
#include "api/client/requests.hpp"
#include "app/entry.hpp"
#include "app/runtime.hpp"
#include "app/playback/video_player.hpp"
#include "bench_support.hpp"
#include "devserver.hpp"
#include "gfx/stage_costs.hpp"
#include "gfx/window/driver.hpp"
#include "http.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int fps = 24;
constexpr int clip_seconds = 22;  // a little longer than the play, so the end never counts
constexpr const char* media_rel = "movies/Playback Bench (2026)/Playback Bench (2026).mkv";

using bench_support::cpu_secs;
using bench_support::median;
using bench_support::run;
using bench_support::self_exe;

// The clip, made once with ffmpeg (SVT-AV1 and Opus in Matroska) and its video remuxed to IVF for dav1d.
bool ensure_clip(const fs::path& dir, int clip_height, fs::path& mkv, fs::path& ivf) {
  const int clip_width = clip_height * 16 / 9;
  const std::string stem = fmt::format("av1-{}p{}-{}s-opus", clip_height, fps, clip_seconds);
  mkv = dir / (stem + ".mkv");
  ivf = dir / (stem + ".ivf");
  if (fs::exists(mkv) && fs::exists(ivf)) return true;
  fs::create_directories(dir);
  fmt::print("making {} (once)\n", mkv.string());
  std::fflush(stdout);
  const fs::path tmp = dir / (stem + ".tmp.mkv");
  // Moving test pattern with grain (every frame carries texture to decode), two tones of sound.
  auto made = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   fmt::format("testsrc2=size={}x{}:rate={},noise=alls=12:allf=t+u", clip_width, clip_height, fps), "-f", "lavfi", "-i",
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

// mpv reports its frame counters through this script when it ends.
constexpr const char* mpv_script = R"(local last = {}
local names = {"estimated-frame-number", "frame-drop-count", "decoder-frame-drop-count", "vo-delayed-frame-count"}
local function sample()
  for _, n in ipairs(names) do
    local v = mp.get_property_number(n)
    if v and v > (last[n] or -1) then last[n] = v end
  end
end
mp.add_periodic_timer(0.1, sample)
mp.register_event("end-file", sample)
mp.register_event("shutdown", function()
  local f = io.open(os.getenv("PLAYBACK_BENCH_OUT"), "w")
  for _, n in ipairs(names) do f:write(tostring(last[n] or -1), " ") end
  f:write("\n")
  f:close()
end)
)";

double ns_to_s(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// CPU seconds of this process's live threads whose names start with one of `prefixes`.
double threads_cpu(std::initializer_list<std::string_view> prefixes) {
  double total = 0;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); }))
      continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() > 12) total += (std::stod(fields[11]) + std::stod(fields[12])) / tick;  // utime, stime
  }
  return total;
}

struct Figures {
  // Whole process, from the parent's wait.
  double cpu = 0;
  long peak_rss_kib = 0;
  double faults = 0;  // minor page faults, in thousands
  // Frames.
  double presented = 0, late = 0, dropped = 0, player_late = 0;
  // Ours only: CPU seconds by stage, and frame step plus render times.
  double start = 0, decode = 0, convert = 0, compose = 0, present = 0;
  double frame_p50_ms = 0, frame_max_ms = 0;
  bool audio = true;
};

// One playback in this process, in a window on $DISPLAY; the figures go to
// standard output as one line.
int child_playback(const std::string& base_url, const std::string& token, double seconds, bool gpu) {
  app::configure_heap();
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  app::App a = app::App::default_();
  a.windowed = true;
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{"admin", base_url, token}));
  app::AppRuntime rt(std::move(a));
  auto options = app::window_options(app::RunFlags{});
  options.maximized = false;
  options.fullscreen = true;  // the X server has no window manager to maximise the window

  bool opened = false, started = false, done = false, failed = false;
  Clock::time_point t_start;
  std::uint64_t shown_before = 0, ui_ns = 0;
  std::vector<double> frame_ms;
  double presented = 0, late = 0;
  const std::uint64_t frame_ns = 1'000'000'000ull / fps;
  const auto origin = Clock::now();
  std::optional<std::uint64_t> frames_shown, player_late;
  bool audio = false;
  // CPU by stage; the stages count from the first picture on, and everything
  // before it is the start.
  struct Stages {
    double decode = 0, convert = 0, compose = 0, present = 0;
  };
  auto stages = [&] {
    Stages st;
    st.decode = threads_cpu({"media-video-dec", "dav1d-worker"});
    st.convert = ns_to_s(gfx::costs::total(gfx::costs::Stage::video));
    const double paint = ns_to_s(gfx::costs::total(gfx::costs::Stage::paint));
    // The UI thread (named as the process) outside the frame step is the renderer.
    st.present = gpu ? std::max(threads_cpu({"player_playback"}) - ns_to_s(ui_ns), 0.0)
                     : ns_to_s(gfx::costs::total(gfx::costs::Stage::present));
    st.compose = ns_to_s(ui_ns) + std::max(paint - st.convert, 0.0);
    return st;
  };
  double start_cpu = 0;
  Stages at_start;

  auto step = [&](gfx::input::FrameInput& in) -> gfx::scene::SceneHandle {
    if (done || failed) return nullptr;
    if (started && in.frame_timing) frame_ms.push_back((*in.frame_timing)[0]);
    const std::uint64_t t0 = gfx::costs::thread_cpu_ns();
    auto scene = rt.frame(in);
    ui_ns += gfx::costs::thread_cpu_ns() - t0;
    if (!opened) {
      opened = true;
      app::PlayRequest req;
      req.kind = app::PlayKind::movie;
      req.media_id = 1;
      req.title = "Playback Bench";
      req.media_path = media_rel;
      rt.app.open_player(std::move(req));
      return scene;
    }
    const auto now = Clock::now();
    if (now - origin > std::chrono::duration<double>(seconds + 60)) {
      fmt::print(stderr, "playback did not start in time\n");
      failed = true;
      return nullptr;
    }
    if (!rt.app.playback.player) {
      fmt::print(stderr, "the player closed\n");
      failed = true;
      return nullptr;
    }
    if (const auto* f = std::get_if<app::VideoState::Failed>(&rt.app.playback.player->video.v)) {
      fmt::print(stderr, "playback failed: {}\n", f->text);
      failed = true;
      return nullptr;
    }
    const app::VideoPlayer* vp = rt.app.playback.player->playing();
    if (vp == nullptr || vp->frames_shown == 0) return scene;
    if (!started) {
      started = true;
      t_start = now;
      rusage ru{};
      ::getrusage(RUSAGE_SELF, &ru);
      start_cpu = cpu_secs(ru);
      at_start = stages();
    }
    // A new picture in this scene: the render that follows presents it.
    if (vp->frames_shown != shown_before) {
      shown_before = vp->frames_shown;
      ++presented;
      const std::uint64_t pos = app::to_ns(vp->position()), pts = app::to_ns(vp->last_shown_pts);
      if (pos > pts && pos - pts > frame_ns) ++late;
    }
    // The clock runs with the sound from the first picture on; a clock that
    // stalls ends the play all the same, after as long again.
    if (app::to_ns(vp->position()) >= static_cast<std::uint64_t>(seconds * 1e9) ||
        now - t_start >= std::chrono::duration<double>(2 * seconds)) {
      frames_shown = vp->frames_shown;
      player_late = vp->late_frames;
      audio = vp->has_audio();
      done = true;
      return nullptr;
    }
    return scene;
  };

  gfx::window::install_window_text_services();
  gfx::window::use_window_services(rt);
  const auto ran = gfx::window::run_window_step(options, step,
                                                gpu ? gfx::window::RendererChoice::Gpu : gfx::window::RendererChoice::Cpu);
  if (!ran) {
    fmt::print(stderr, "window: {}\n", ran.error().text());
    return 1;
  }
  if (failed || !done) return 1;
  const Stages end = stages();
  const double decode = end.decode - at_start.decode, video = end.convert - at_start.convert;
  const double compose = end.compose - at_start.compose, present = end.present - at_start.present;
  std::sort(frame_ms.begin(), frame_ms.end());
  fmt::print("{} {} {} {} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f} {:.3f} {:.3f} {}\n", presented, late,
             static_cast<double>(*frames_shown) - presented, *player_late, start_cpu, decode, video, compose, present,
             frame_ms.empty() ? 0.0 : frame_ms[frame_ms.size() / 2], frame_ms.empty() ? 0.0 : frame_ms.back(),
             audio ? 1 : 0);
  std::fflush(nullptr);
  ::_exit(0);  // the decode and audio threads are not waited for
}

enum class Player { ours_cpu, ours_gpu, baseline_cpu, mpv, dav1d };

const char* label(Player p) {
  switch (p) {
    case Player::ours_cpu: return "ours, software";
    case Player::baseline_cpu: return "baseline, software";
    case Player::ours_gpu: return "ours, Vulkan";
    case Player::mpv: return "mpv (x11)";
    case Player::dav1d: return "dav1d alone";
  }
  return "";
}

struct Setup {
  std::string base_url, token, media_url, script, baseline;
  fs::path mkv, ivf, out;
  bool mpv_http = false;
  double seconds = 20;
  int cpus = 2;
};

std::optional<Figures> run_one(Player p, const Setup& s, std::string& error) {
  Figures f;
  std::error_code ec;
  fs::remove(s.out, ec);
  if (p == Player::dav1d) {
    const int frames = static_cast<int>(s.seconds * fps);
    auto ran = run({"dav1d", "-q", "-i", s.ivf.string(), "-o", "/dev/null", "--muxer", "null", "--threads",
                    std::to_string(s.cpus), "--limit", std::to_string(frames)});
    if (ran.status != 0) {
      error = ran.status == -1 ? "dav1d could not be started (is it installed?)" : fmt::format("dav1d status {}", ran.status);
      return std::nullopt;
    }
    f.cpu = cpu_secs(ran.ru);
    f.peak_rss_kib = ran.ru.ru_maxrss;
    f.faults = static_cast<double>(ran.ru.ru_minflt) / 1000.0;
    f.presented = frames;
    return f;
  }
  if (p == Player::mpv) {
    ::setenv("PLAYBACK_BENCH_OUT", s.out.c_str(), 1);
    auto ran = run({"mpv", "--no-config", "--really-quiet", "--vo=x11", "--ao=null", "--hwdec=no", "--fs",
                    fmt::format("--end={}", s.seconds), "--script=" + s.script,
                    "--http-header-fields=Authorization: Bearer " + s.token, s.mpv_http ? s.media_url : s.mkv.string()});
    if (ran.status != 0) {
      error = ran.status == -1 ? "mpv could not be started (is it installed?)" : fmt::format("mpv status {}", ran.status);
      return std::nullopt;
    }
    f.cpu = cpu_secs(ran.ru);
    f.peak_rss_kib = ran.ru.ru_maxrss;
    f.faults = static_cast<double>(ran.ru.ru_minflt) / 1000.0;
    std::ifstream in(s.out);
    double estimated = 0, vo_drops = 0, decoder_drops = 0, delayed = 0;
    in >> estimated >> vo_drops >> decoder_drops >> delayed;
    if (!in || estimated <= 0) {
      error = "mpv reported no frame counts";
      return std::nullopt;
    }
    f.dropped = vo_drops + decoder_drops;
    f.presented = estimated - f.dropped;
    f.late = delayed;
    return f;
  }
  std::vector<std::string> argv;
  if (const char* w = std::getenv("PLAYBACK_BENCH_WRAP")) {
    std::istringstream in(w);
    for (std::string a; in >> a;) argv.push_back(a);
  }
  for (std::string a : {p == Player::baseline_cpu ? s.baseline : self_exe(), std::string("--child-playback"), s.base_url, s.token, fmt::format("{}", s.seconds),
                        std::string(p == Player::ours_gpu ? "gpu" : "cpu")})
    argv.push_back(a);
  auto ran = run(argv, s.out);
  if (ran.status != 0) {
    error = fmt::format("player child status {}", ran.status);
    return std::nullopt;
  }
  f.cpu = cpu_secs(ran.ru);
  f.peak_rss_kib = ran.ru.ru_maxrss;
  f.faults = static_cast<double>(ran.ru.ru_minflt) / 1000.0;
  std::ifstream in(s.out);
  int audio = 0;
  in >> f.presented >> f.late >> f.dropped >> f.player_late >> f.start >> f.decode >> f.convert >> f.compose >> f.present >>
      f.frame_p50_ms >> f.frame_max_ms >> audio;
  f.audio = audio != 0;
  if (!in) {
    error = "player child printed no figures";
    return std::nullopt;
  }
  return f;
}

void print_row(const std::string& round, Player p, const Figures& f) {
  fmt::print("{:>6} {:<18} {:>7.2f} {:>8.0f} {:>8.1f} {:>9.0f} {:>5.0f} {:>7.0f}", round, label(p), f.cpu,
             static_cast<double>(f.peak_rss_kib) / 1024.0, f.faults, f.presented, f.late, f.dropped);
  if (p == Player::ours_cpu || p == Player::ours_gpu || p == Player::baseline_cpu) {
    fmt::print(" {:>6.0f}   start {:.2f}, decode {:.2f}, convert {:.2f}, compose {:.2f}, present {:.2f}, rest {:.2f}; "
               "frame p50 {:.1f} ms, max {:.1f} ms{}",
               f.player_late, f.start, f.decode, f.convert, f.compose, f.present,
               std::max(f.cpu - f.start - f.decode - f.convert - f.compose - f.present, 0.0), f.frame_p50_ms,
               f.frame_max_ms, f.audio ? "" : " (no audio)");
  }
  fmt::print("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--child-playback")
    return child_playback(argv[2], argv[3], std::stod(argv[4]), std::string(argv[5]) == "gpu");
  Setup s;
  int rounds = 5, width = 0, height = 0, clip_height = 1080;
  std::string cpu_list, renderers = "cpu,gpu";
  const char* deps = std::getenv("ZUVFE_DEPS");
  fs::path clip_dir = fs::path(deps && *deps ? deps : std::string(std::getenv("HOME")) + "/.cache/zuvfe") / "bench-media";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--seconds") s.seconds = std::stod(v);
    else if (k == "--cpus") s.cpus = std::stoi(v);
    else if (k == "--cpu-list") cpu_list = v;
    else if (k == "--rounds") rounds = std::stoi(v);
    else if (k == "--renderers") renderers = v;
    else if (k == "--size" && std::sscanf(v.c_str(), "%dx%d", &width, &height) == 2) continue;
    else if (k == "--clip-dir") clip_dir = v;
    else if (k == "--clip" && (v == "1080" || v == "2160")) clip_height = std::stoi(v);
    else if (k == "--mpv-input" && (v == "file" || v == "http")) s.mpv_http = v == "http";
    else if (k == "--baseline") s.baseline = v;
    else {
      fmt::print(stderr, "unknown option {} {}\n", k, v);
      return 2;
    }
  }
  if (s.seconds <= 0 || s.seconds > clip_seconds - 1) {
    fmt::print(stderr, "--seconds must be between 0 and {}\n", clip_seconds - 1);
    return 2;
  }
  if (width == 0) {
    width = clip_height * 16 / 9;
    height = clip_height;
  }
  fs::path& mkv = s.mkv;
  if (!ensure_clip(clip_dir, clip_height, mkv, s.ivf)) {
    fmt::print(stderr, "could not make the clip (needs ffmpeg with libsvtav1 and libopus)\n");
    return 1;
  }

  // The server and the X server first, so that they stay outside the pinned CPUs.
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
  s.base_url = server->base_url();
  s.token = *token;
  s.media_url = api::media_url(api::ServerAuth{s.base_url, "Bearer " + s.token}, media_rel);
  auto x = testkit::Xvfb::start(width, height);
  if (!x) {
    fmt::print(stderr, "X server: {}\n", x.error().text());
    return 1;
  }
  x->export_env();
  auto tmp = testkit::TempDir::create("player-playback-bench");
  if (!tmp) return 1;
  s.script = tmp->path() + "/counters.lua";
  s.out = tmp->path() + "/figures.txt";
  std::ofstream(s.script) << mpv_script;

  cpu_set_t allowed, pinned;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  if (!cpu_list.empty()) {
    CPU_ZERO(&pinned);
    std::istringstream in(cpu_list);
    for (std::string c; std::getline(in, c, ',');) CPU_SET(std::stoi(c), &pinned);
    s.cpus = CPU_COUNT(&pinned);
  } else {
    if (s.cpus > CPU_COUNT(&allowed)) {
      fmt::print(stderr, "{} CPUs asked, only {} allowed\n", s.cpus, CPU_COUNT(&allowed));
      return 2;
    }
    pinned = bench_support::first_cpus(allowed, s.cpus);
  }
  if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
    fmt::print(stderr, "cannot pin to CPUs {}\n", cpu_list);
    return 2;
  }
  std::string pinned_list;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &pinned)) pinned_list += (pinned_list.empty() ? "" : ",") + std::to_string(c);

  std::vector<Player> players;
  if (renderers.find("cpu") != std::string::npos) players.push_back(Player::ours_cpu);
  if (renderers.find("gpu") != std::string::npos) players.push_back(Player::ours_gpu);
  if (!s.baseline.empty()) players.push_back(Player::baseline_cpu);
  players.push_back(Player::mpv);
  players.push_back(Player::dav1d);

  fmt::print("{}x{} AV1 at {} fps, {:.0f} s ({} frames), full screen on a {}x{} X server, mpv reading {}, on CPU(s) {}, "
             "{} rounds\n",
             clip_height * 16 / 9, clip_height, fps, s.seconds, static_cast<int>(s.seconds * fps), width, height,
             s.mpv_http ? "over HTTP" : "the file", pinned_list, rounds);
  fmt::print("{:>6} {:<18} {:>7} {:>8} {:>8} {:>9} {:>5} {:>7} {:>6}\n", "round", "player", "CPU s", "peak MiB",
             "faults k", "presented", "late", "dropped", "pl.late");
  std::map<Player, std::vector<Figures>> done;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < players.size(); ++i) {
      const Player p = players[(i + static_cast<std::size_t>(round)) % players.size()];
      std::string error;
      auto f = run_one(p, s, error);
      if (!f) {
        fmt::print("{:>6} {:<18} failed: {}\n", round, label(p), error);
        ++failures;
        continue;
      }
      print_row(std::to_string(round), p, *f);
      done[p].push_back(*f);
    }
  }
  auto med = [&](Player p, auto field) {
    std::vector<double> v;
    for (const auto& f : done[p]) v.push_back(static_cast<double>(f.*field));
    return median(v);
  };
  Figures mpv_median;
  for (const Player p : players) {
    if (done[p].empty()) continue;
    Figures m;
    m.cpu = med(p, &Figures::cpu);
    m.peak_rss_kib = static_cast<long>(med(p, &Figures::peak_rss_kib));
    m.faults = med(p, &Figures::faults);
    m.presented = med(p, &Figures::presented);
    m.late = med(p, &Figures::late);
    m.dropped = med(p, &Figures::dropped);
    m.player_late = med(p, &Figures::player_late);
    m.start = med(p, &Figures::start);
    m.decode = med(p, &Figures::decode);
    m.convert = med(p, &Figures::convert);
    m.compose = med(p, &Figures::compose);
    m.present = med(p, &Figures::present);
    m.frame_p50_ms = med(p, &Figures::frame_p50_ms);
    m.frame_max_ms = med(p, &Figures::frame_max_ms);
    print_row("median", p, m);
    if (p == Player::mpv) mpv_median = m;
  }
  for (const Player p : {Player::ours_cpu, Player::ours_gpu, Player::baseline_cpu}) {
    if (done[p].empty() || done[Player::mpv].empty()) continue;
    fmt::print("{} / mpv: CPU {:.2f}, peak RSS {:.2f}\n", label(p), med(p, &Figures::cpu) / mpv_median.cpu,
               med(p, &Figures::peak_rss_kib) / static_cast<double>(mpv_median.peak_rss_kib));
  }
  return failures == 0 ? 0 : 1;
}
