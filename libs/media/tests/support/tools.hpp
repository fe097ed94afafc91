/*
 * capture starts a program, feeds its stdin, collects both outputs until they close and then reaps
 * it; run is the short form for callers that want just the exit code and stdout as bytes. The rest
 * deals with files: deps_dir picks a base folder from the environment, demo_media builds on it,
 * and TempDir owns a folder for as long as the object lives.
 */
#pragma once
// Test helpers: running the reference tools (ffmpeg, avifenc, ImageMagick)
// without a shell, fixture paths and files.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace media::testing {

struct Captured {
  int status = -1;  // exit code, -1 when not started or killed
  std::string out;
  std::string err;
};

// Runs argv without a shell, stdin from /dev/null or `input`, both outputs captured.
inline Captured capture(const std::vector<std::string>& argv, const std::vector<std::uint8_t>* input = nullptr) {
  Captured res;
  int out[2], err[2], in[2];
  // O_CLOEXEC keeps these descriptors out of the child, while the copies made by dup2 below lose
  // the flag and stay. Otherwise the child would hold the write end of its own stdin and never see
  // it end.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return res;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (input) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  std::vector<char*> args;
  // The pointers refer to argv's own strings; argv needs at least the program name.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copy of a write end still open, read would never report the end of that
  // output.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    close(in[1]);
    return res;
  }
  std::size_t written = 0;
  int in_fd = in[1];
  if (!input) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    // Both outputs are polled together, because a child blocked on a full stderr pipe would never
    // close stdout if that were drained first.
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = write(in_fd, input->data() + written, input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Closing is what tells the child that its input is over; an empty input writes 0 bytes
        // and gets here at once.
        if (w <= 0 || written == input->size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out[0]) out_open = false;
        else err_open = false;
        continue;
      }
      (fds[i].fd == out[0] ? res.out : res.err).append(buf, static_cast<std::size_t>(r));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return res;
}

struct RunResult {
  int status = -1;
  std::vector<std::uint8_t> out;
};

// Runs argv[0] (looked up in PATH) with stdout captured, stderr discarded.
inline RunResult run(const std::vector<std::string>& argv) {
  Captured c = capture(argv);
  return {c.status, std::vector<std::uint8_t>(c.out.begin(), c.out.end())};
}

inline std::filesystem::path deps_dir() {
  const char* d = std::getenv("ZUVFE_DEPS");
  // An empty variable counts as unset.
  if (d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/root") / ".cache/zuvfe";
}

inline std::filesystem::path demo_media() { return deps_dir() / "demo-media"; }

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  // A file that can't be opened gives an empty vector, the same as an empty file.
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A private scratch folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "media-test-XXXXXX").string();
    // mkdtemp fills in the X's inside tmpl itself; if it fails, path stays empty and the
    // destructor removes nothing.
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // With the error_code overload, a folder that can't be removed is reported in ec instead of
    // throwing from the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace media::testing
