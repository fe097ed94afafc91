#pragma once
// The small socket layer of the torrent client: peer addresses, TCP client
// streams with time-outs, UDP sockets and name resolution. I/O errors are the
// system's own texts.
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "base/error.hpp"

namespace torrent::net {

struct PeerAddr {
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first 4 bytes
  bool v6 = false;
  std::uint16_t port = 0;

  static PeerAddr v4(std::array<std::uint8_t, 4> a, std::uint16_t port);
  static PeerAddr from_sockaddr(const sockaddr* sa);
  socklen_t to_sockaddr(sockaddr_storage& out) const;
  [[nodiscard]] std::string to_string() const;  // "1.2.3.4:80", "[::1]:80"

  friend auto operator<=>(const PeerAddr&, const PeerAddr&) = default;
  friend bool operator==(const PeerAddr&, const PeerAddr&) = default;
};

struct PeerAddrHash {
  std::size_t operator()(const PeerAddr& a) const noexcept;
};

// A literal IPv4 or IPv6 address (no host names, no brackets).
base::Result<PeerAddr> parse_ip(std::string_view text, std::uint16_t port);

// Resolves "host:port" (IPv6 literals in brackets).
base::Result<std::vector<PeerAddr>> resolve(std::string_view host_port);

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

private:
  int fd_ = -1;
};

class TcpStream {
public:
  TcpStream() = default;
  explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}
  // With `stop`, the connect and every read of the stream give up within a
  // tenth of a second once it is set ("stopped").
  static base::Result<TcpStream> connect(const PeerAddr& addr, std::chrono::milliseconds timeout,
                                         const std::atomic<bool>* stop = nullptr);

  base::Result<void> set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);
  base::Result<void> set_nodelay();
  // Every read waits at most until `deadline` when one is set, however slowly
  // the bytes arrive; past it the read fails with "read deadline passed".
  void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { read_deadline_ = deadline; }
  base::Result<void> read_exact(std::uint8_t* data, std::size_t len);
  base::Result<void> write_all(const std::uint8_t* data, std::size_t len);
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Bytes already received and not yet read: a wait for the socket must not
  // block while these are there.
  [[nodiscard]] std::size_t buffered() const { return in_end_ - in_at_; }
  void close() { fd_.reset(); }

private:
  // Reads take whatever the socket holds, up to the buffer's size, so that the
  // kernel's queue drains at each read and acknowledgements go out at once; a
  // peer that batches its small writes then never waits on a delayed ack.
  static constexpr std::size_t in_capacity = 128 * 1024;
  base::Result<void> fill();

  Fd fd_;
  std::optional<std::chrono::steady_clock::time_point> read_deadline_;
  std::optional<std::chrono::milliseconds> read_timeout_;  // the socket's own, once set
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<std::uint8_t> in_;
  std::size_t in_at_ = 0, in_end_ = 0;
};

// A UDP socket bound to the any-address of `v6`'s family, port chosen by the system.
base::Result<Fd> udp_socket(bool v6);
base::Result<void> set_recv_timeout(int fd, std::chrono::milliseconds timeout);

}  // namespace torrent::net
