#pragma once
// A speech-model hub on loopback for the word-alignment tests: it serves one
// file under any path, honouring "Range". A gated hub holds each reply until
// it is opened, so that a test can act while an alignment waits for its model.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testkit/raw_http.hpp"

namespace model_hub {

class ModelHub {
public:
  explicit ModelHub(const std::filesystem::path& file, bool gated = false)
      : open_(!gated), bytes_(read(file)), server_([this](testkit::RawServer& s, int fd) { reply(s, fd); }) {}
  std::string base_url() const { return server_.url(""); }
  std::vector<std::string> heads() { return server_.request_heads(); }
  void open() { open_ = true; }

private:
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void reply(testkit::RawServer& s, int fd) {
    using namespace std::chrono_literals;
    while (!open_ && !s.stopping()) std::this_thread::sleep_for(10ms);
    const std::string head = s.request_heads().back();
    std::size_t from = 0;
    if (auto r = head.find("\r\nRange: bytes="); r != std::string::npos) from = std::stoull(head.substr(r + 15));
    const std::string status = from > 0 ? "206 Partial Content" : "200 OK";
    std::string h = fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n", status,
                                bytes_.size() - from);
    if (from > 0) h += fmt::format("Content-Range: bytes {}-{}/{}\r\n", from, bytes_.size() - 1, bytes_.size());
    h += "\r\n";
    if (s.send(fd, h)) s.send(fd, std::string_view(bytes_).substr(from));
  }
  std::atomic<bool> open_;
  std::string bytes_;
  testkit::RawServer server_;  // last: its thread stops before the rest goes
};

}  // namespace model_hub
