/*
 * Plays scripted HTTP exchanges for the download tests and handles their files. LoopServer listens
 * from its constructor on and works on one background thread: it accepts a connection, reads the
 * request head, logs it, asks the handler for a reply, sends that and closes. The log is shared
 * with the test thread under a mutex. The destructor ends the thread and joins it, so whatever the
 * handler refers to must outlive the server.
 */
#pragma once
// Test helpers: a loopback HTTP server that can cut a body short, temporary folders, test models.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/speech_model.hpp"

namespace stt_test {
namespace fs = std::filesystem;

struct Reply {
  Reply(int s = 200, std::vector<std::pair<std::string, std::string>> h = {}, std::string b = {},
        std::optional<std::size_t> cut = {})
      : status(s), headers(std::move(h)), body(std::move(b)), cut_after(cut) {}
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::size_t> cut_after;  // close the connection after this many body bytes
};

struct Request {
  std::string target;
  std::optional<std::string> range;
};

// Serves one reply per connection from a handler; logs every request.
class LoopServer {
public:
  explicit LoopServer(std::function<Reply(const Request&)> handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // The address was bound with port 0, which lets the system pick a free port; getsockname reads
    // back which one.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body, when all members exist: mu_ and log_ are declared after thread_, and
    // loop uses both.
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopServer() {
    // Shutting the socket down wakes a thread waiting in accept4, whose failure ends loop. The
    // join comes before the members it uses are destroyed.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> log() {
    std::lock_guard lock(mu_);
    return log_;
  }

private:
  // send may take only part of the data, hence the loop. With MSG_NOSIGNAL a client that has hung
  // up gives false here and not a SIGPIPE that would end the test program.
  static bool send_all(int c, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  void loop() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      // The head can arrive in pieces and ends at the blank line. A request body is not waited
      // for.
      while (in.find("\r\n\r\n") == std::string::npos) {
        const ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        in.append(buf, static_cast<std::size_t>(r));
      }
      Request req;
      const auto sp1 = in.find(' ');
      // The target stands between the first two spaces of the request line. Without a first space,
      // sp1 + 1 wraps to 0 and this search finds nothing either.
      const auto sp2 = in.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos) req.target = in.substr(sp1 + 1, sp2 - sp1 - 1);
      // The 9 is the length of the line break plus "Range: ".
      if (const auto r = in.find("\r\nRange: "); r != std::string::npos)
        req.range = in.substr(r + 9, in.find("\r\n", r + 9) - r - 9);
      {
        // Logged before the reply goes out, so a client that has its answer finds its request in
        // log().
        std::lock_guard lock(mu_);
        log_.push_back(req);
      }
      const Reply rep = handler_(req);
      // Closing the connection marks the end of the body, so a reply without Content-Length still
      // works.
      std::string head = "HTTP/1.1 " + std::to_string(rep.status) + " X\r\nConnection: close\r\n";
      for (const auto& [k, v] : rep.headers) head += k + ": " + v + "\r\n";
      head += "\r\n";
      if (send_all(c, head.data(), head.size())) {
        const std::size_t n = rep.cut_after ? std::min(*rep.cut_after, rep.body.size()) : rep.body.size();
        send_all(c, rep.body.data(), n);
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }

  std::function<Reply(const Request&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Request> log_;
};

class TempDir {
public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "local-stt-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form doesn't throw on a failed removal, which matters in a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// In one read: a character at a time, a model file takes seconds in the test build.
inline std::string read_file(const fs::path& p) {
  // Opening at the end makes tellg give the file's size.
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return {};
  std::string bytes(static_cast<std::size_t>(f.tellg()), '\0');
  f.seekg(0);
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read returns an empty string, just like a file that can't be opened.
  if (!f) return {};
  return bytes;
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline fs::path test_model(const std::string& mode) {
  auto model = testkit::speech_test_model(mode);
  // EXPECT records the failure but goes on, so the caller gets an empty path.
  EXPECT_TRUE(model) << model.error().text();
  return model ? *model : fs::path();
}

}  // namespace stt_test
