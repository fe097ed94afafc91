#pragma once
// A loopback HTTP peer written byte by byte, for replies a real server does
// not give: bodies that never end, lines without end, servers that never read,
// fixed trackers. Reads each request head, then hands the connection to the
// reply; serves one connection at a time on its own thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

class RawServer {
public:
  // Writes a reply on the connection; returns when done or when a write fails.
  // Without one, the server accepts nothing and never reads.
  using Reply = std::function<void(RawServer& server, int fd)>;

  // `receive_buffer` > 0 sets the socket's receive buffer (inherited by the
  // connections), to make a peer that stops reading fill up quickly.
  explicit RawServer(Reply reply, int receive_buffer = 0);
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/") const;
  [[nodiscard]] bool stopping() const { return stop_; }
  [[nodiscard]] std::uint64_t bytes_sent() const { return sent_; }
  // The heads of the requests so far (without the blank line).
  std::vector<std::string> request_heads();

  // Sends all of `bytes`; false once the peer is gone or the server stops.
  bool send(int fd, std::string_view bytes);

private:
  void loop();

  Reply reply_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace testkit
