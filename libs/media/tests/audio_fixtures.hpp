#pragma once
// Audio files made at test time with the system's ffmpeg (started without a
// shell), ffmpeg's own decoding of them as the reference, and our decoder's
// output of a whole track.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/tools.hpp"

namespace audio_fixtures {

namespace fs = std::filesystem;

inline fs::path temp_dir() {
  // A plain array: it outlives the exit handler that removes the folder.
  static char dir[4096] = {};
  if (dir[0] == 0) {
    const std::string templ = (fs::temp_directory_path() / "media-audio-test-XXXXXX").string();
    if (templ.size() >= sizeof dir) return "/nonexistent";
    std::memcpy(dir, templ.c_str(), templ.size() + 1);
    if (mkdtemp(dir) == nullptr) return "/nonexistent";
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
  }
  return dir;
}

// Runs a program with arguments; true when it exits with status 0. Its errors are
// passed on to the test's log when it fails.
inline bool run(const std::vector<std::string>& argv) {
  const auto r = media::testing::capture(argv);
  if (r.status != 0) std::fputs(r.err.c_str(), stderr);
  return r.status == 0;
}

inline std::vector<std::string> ffmpeg_args(std::vector<std::string> rest) {
  std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// Makes `name` in the temp folder once per process from the given ffmpeg arguments (output path appended).
inline fs::path make(const std::string& name, const std::vector<std::string>& args) {
  static std::map<std::string, fs::path> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const fs::path out = temp_dir() / name;
  auto a = ffmpeg_args(args);
  a.push_back(out.string());
  if (!run(a)) return {};
  made[name] = out;
  return out;
}

// A stereo signal with different tones left and right.
inline std::vector<std::string> stereo_source(int rate, double seconds) {
  return {"-f", "lavfi", "-i",
          "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)+0.1*sin(2*PI*3000*t):s=" + std::to_string(rate) +
              ":d=" + std::to_string(seconds)};
}

inline std::vector<float> read_f32(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// ffmpeg's decoding as interleaved f32; `decoder` picks the decoder ("libopus") when not empty.
inline std::vector<float> reference_decode(const fs::path& file, const std::string& decoder = {}) {
  std::vector<std::string> a = ffmpeg_args({});
  if (!decoder.empty()) a.insert(a.end(), {"-c:a", decoder});
  const fs::path out = temp_dir() / (file.filename().string() + ".ref.f32");
  a.insert(a.end(), {"-i", file.string(), "-map", "0:a:0", "-f", "f32le", out.string()});
  if (!run(a)) return {};
  return read_f32(out);
}

}  // namespace audio_fixtures
