/*
 * Builds a set of sample media with ffmpeg, serves it from a Python child process on the local
 * machine, and gives tests small helpers to steer that process and read back what it saw. The
 * media folder is cached on disk and shared by test processes, while the server belongs to one
 * suite. SiteSuite ties the parts together: clips_dir yields the folder, Site::start launches the
 * server and learns its port, and SetUp resets the server and points the client at it. URL
 * building and the control calls depend on that port, so they make sense only after start has
 * succeeded.
 */
#pragma once
// Starts the stand-in video site (tools/videosite) with a media folder made
// for the test, and talks to its control and log endpoints.
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "innertube/client.hpp"
#include "innertube/json.hpp"
#include "testkit/process.hpp"

namespace standin {

namespace fs = std::filesystem;

inline std::string source_dir() {
  const char* v = std::getenv("ZUVFE_SOURCE_DIR");
  return v != nullptr ? v : ".";
}

// mkdtemp replaces the XXXXXX in the pattern in place and creates the folder. An empty path means
// it failed; otherwise the folder is the caller's to remove.
inline fs::path make_temp_dir(std::string_view tag) {
  std::string pattern = (fs::temp_directory_path() / fmt::format("innertube-{}-XXXXXX", tag)).string();
  char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? fs::path(made) : fs::path();
}

// The same seed and size give the same bytes on every run, because the output sequence of mt19937
// is fixed by the C++ standard.
inline void write_random(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng() & 0xff);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A real clip in both containers, made with ffmpeg.
inline void make_clips_into(const fs::path& dir) {
  // The ASSERT macros only return from this function, so a caller has to check for a fatal failure
  // before using the folder.
  auto ffmpeg = testkit::tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error().text();
  auto mp4 = testkit::run({*ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                           "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                           (dir / "progressive.mp4").string()},
                          std::chrono::seconds(120));
  ASSERT_TRUE(mp4 && mp4->status == 0) << (mp4 ? mp4->err : mp4.error().text());
  auto webm = testkit::run({*ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                            "-cpu-used", "8", "-b:v", "300k", (dir / "video-vp9.webm").string()},
                           std::chrono::seconds(120));
  ASSERT_TRUE(webm && webm->status == 0) << (webm ? webm->err : webm.error().text());
  fs::copy_file(dir / "progressive.mp4", dir / "video-avc1.mp4", fs::copy_options::overwrite_existing);
  write_random(dir / "progressive-low.mp4", 40'000, 1);
  // Sizes around a whole number of MiB: big.bin is 3,145,828 bytes, three full MiB and a tail of
  // 100, while two.bin is exactly 2,097,152 with no tail.
  write_random(dir / "big.bin", 3 * 1'048'576 + 100, 2);
  write_random(dir / "two.bin", 2 * 1'048'576, 3);
}

// Only "POST" changes the request; any other method goes out as libcurl's default GET. The body is
// passed as a C string, so it ends at its first NUL byte. The transfer result and HTTP status are
// not reported: a failed call returns whatever text had arrived, possibly none.
inline std::string http(const std::string& method, const std::string& url, const std::string& body = {}) {
  std::string out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  }
  // The plus sign turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Returning anything but the full byte count would make libcurl abort
  // the transfer.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return out;
}

// The clips are made once per build tree: made in a fresh folder, then
// renamed into place, so that test processes running at once never see half.
inline fs::path clips_dir() {
  const char* build = std::getenv("ZUVFE_BUILD_DIR");
  fs::path final_dir = fs::path(build != nullptr ? build : fs::temp_directory_path().c_str()) / "innertube-clips-v1";
  if (fs::exists(final_dir / "done")) return final_dir;
  // Made beside the final folder, so the rename below stays on one file system.
  std::error_code ec;
  fs::create_directories(final_dir.parent_path(), ec);
  std::string pattern = (final_dir.parent_path() / "innertube-clips-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder beside " << final_dir;
    return {};
  }
  const fs::path fresh(pattern);
  make_clips_into(fresh);
  // Stops before the marker is written, so a half-made set is never renamed into place.
  if (::testing::Test::HasFatalFailure()) return {};
  std::ofstream(fresh / "done").put('1');
  // Renaming onto a folder that already has files fails, so when two processes race, the later one
  // lands in the error branch, drops its own copy and uses the winner's.
  fs::rename(fresh, final_dir, ec);
  if (ec) {
    fs::remove_all(fresh);
    // Fine when another process was first; anything else is a failure, not a missing folder later.
    if (!fs::exists(final_dir / "done")) {
      ADD_FAILURE() << "cannot keep the clips in " << final_dir << ": " << ec.message();
      return {};
    }
  }
  return final_dir;
}

// Owns the server process and its port. The port stays 0 until start has read the real one, and
// SiteSuite uses that to tell whether the start worked.
class Site {
public:
  void start(const fs::path& media) {
    auto child = testkit::Child::spawn({"/usr/bin/python3", source_dir() + "/tools/videosite/videosite.py",
                                        "--port", "0", "--media-dir", media.string()});
    ASSERT_TRUE(child) << child.error().text();
    child_.emplace(std::move(*child));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out = child_->out();
      // Waits for the newline after the number as well, since output can arrive in pieces: "port
      // 80" followed later by "81" would otherwise be taken as port 80.
      if (auto p = out.find("port "); p != std::string::npos && out.find('\n', p) != std::string::npos) {
        port_ = std::stoi(out.substr(p + 5));
        return;
      }
      // Ends the wait at once if the process has died, and shows its error output instead of
      // running into the 20 second limit.
      ASSERT_TRUE(child_->running()) << "stand-in ended: " << child_->err();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the stand-in video site did not print its port";
  }
  [[nodiscard]] std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  [[nodiscard]] int port() const { return port_; }
  void control(const std::string& json) const { http("POST", base() + "/_control", json); }
  void reset() const { http("POST", base() + "/_reset", "{}"); }
  [[nodiscard]] innertube::Json log() const { return *innertube::parse_json(http("GET", base() + "/_log")); }
  // The name goes into the query string as it is, so it must not need URL escaping.
  [[nodiscard]] std::string stream_url(std::string_view file) const {
    return fmt::format("{}/videoplayback?file={}", base(), file);
  }

private:
  std::optional<testkit::Child> child_;
  int port_ = 0;
};

// A text member of a log entry, or "<none>".
inline std::string text(const innertube::Json& v) {
  const std::string* s = innertube::as_text(v);
  return s != nullptr ? *s : std::string("<none>");
}

// One stand-in site over the clips for a whole suite; each test starts with
// its log and faults cleared and the client aimed at it.
class SiteSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    media_ = new fs::path(clips_dir());
    // Leaves site_ null. A failed start instead leaves a Site with port 0, and SetUp checks for
    // both so that each test fails with a clear message.
    if (media_->empty()) return;
    site_ = new Site;
    site_->start(*media_);
  }
  // Frees only the path object; the clips stay on disk for later runs. Nulling the pointers
  // matters because they are static and shared by suites that use this fixture.
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(site_ != nullptr && site_->port() != 0) << "the stand-in video site did not start";
    site_->reset();
    innertube::set_api_base(site_->base());
  }

  static std::uint64_t media_size(std::string_view file) { return fs::file_size(*media_ / file); }
  static std::string media_bytes(std::string_view file) { return read_file(*media_ / file); }
  // The "Range" headers the stand-in saw for stream requests (of one file,
  // when given).
  static std::vector<std::string> stream_ranges(std::string_view file = {}) {
    std::vector<std::string> out;
    const innertube::Json log = site_->log();
    for (const innertube::Json& e : *innertube::as_array(log)) {
      if (text(innertube::member(e, "method")) == "GET" &&
          text(innertube::member(e, "path")).find(file) != std::string::npos)
        out.push_back(text(innertube::member(e, "range")));
    }
    return out;
  }

  static inline fs::path* media_ = nullptr;
  static inline Site* site_ = nullptr;
};

}  // namespace standin
