#pragma once
// Helpers for the writer and transcode tests: a small EBML walker over the
// files we write, child processes with stdout and stderr captured, synthetic
// frames and signals.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace media::testing {

struct Ebml {
  std::uint32_t id = 0;           // with its length marker, as written (0x1A45DFA3)
  std::size_t offset = 0;         // of the id
  std::size_t data_offset = 0;    // of the data
  std::uint64_t size = 0;
  std::size_t size_len = 0;       // bytes of the size field
};

// Reads one element header at `pos`; nullopt when it does not fit.
inline std::optional<Ebml> ebml_at(std::span<const std::uint8_t> b, std::size_t pos) {
  if (pos >= b.size()) return std::nullopt;
  Ebml e;
  e.offset = pos;
  int idlen = 1;
  while (idlen <= 4 && !(b[pos] & (0x80 >> (idlen - 1)))) ++idlen;
  if (idlen > 4 || pos + idlen > b.size()) return std::nullopt;
  for (int i = 0; i < idlen; ++i) e.id = (e.id << 8) | b[pos + i];
  pos += idlen;
  if (pos >= b.size()) return std::nullopt;
  int n = 1;
  while (n <= 8 && !(b[pos] & (0x80 >> (n - 1)))) ++n;
  if (n > 8 || pos + n > b.size()) return std::nullopt;
  std::uint64_t v = b[pos] & ((0xFF >> n));
  for (int i = 1; i < n; ++i) v = (v << 8) | b[pos + i];
  e.size = v;
  e.size_len = static_cast<std::size_t>(n);
  e.data_offset = pos + n;
  return e;
}

// The children of the data range [from, to).
inline std::vector<Ebml> ebml_children(std::span<const std::uint8_t> b, std::size_t from, std::size_t to) {
  std::vector<Ebml> out;
  while (from < to) {
    auto e = ebml_at(b, from);
    if (!e) break;
    out.push_back(*e);
    from = e->data_offset + e->size;
  }
  return out;
}

inline std::uint64_t ebml_uint(std::span<const std::uint8_t> b, const Ebml& e) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < e.size; ++i) v = (v << 8) | b[e.data_offset + i];
  return v;
}

inline double ebml_float(std::span<const std::uint8_t> b, const Ebml& e) {
  std::uint64_t v = ebml_uint(b, e);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

inline const Ebml* find_child(const std::vector<Ebml>& v, std::uint32_t id) {
  for (const auto& e : v)
    if (e.id == id) return &e;
  return nullptr;
}

struct Captured {
  int status = -1;  // exit code, -1 when not started or killed
  std::string out;
  std::string err;
};

// Runs argv without a shell, stdin from /dev/null or `input`, both outputs captured.
inline Captured capture(const std::vector<std::string>& argv, const std::vector<std::uint8_t>* input = nullptr) {
  Captured res;
  int out[2], err[2], in[2];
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
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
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
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = write(in_fd, input->data() + written, input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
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

// A moving gradient with a square, so that consecutive frames differ.
inline std::vector<std::uint8_t> test_frame(std::uint32_t w, std::uint32_t h, int index) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // Edges on even positions keep the square intact through 4:2:0 chroma.
      const std::uint32_t x0 = (8 + 2 * static_cast<std::uint32_t>(index)) % w;
      const bool square = x >= x0 && x < x0 + 16 && y >= 8 && y < 24;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = square ? 230 : 60;
      p[3] = 255;
    }
  return px;
}

// PSNR of two equal-length byte buffers, over the first three of every four bytes when `rgba`.
inline double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, bool rgba = true) {
  double se = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (rgba && i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (n == 0) return 0;
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace media::testing
