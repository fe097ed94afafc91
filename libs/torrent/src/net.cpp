/*
 * Wraps the system's sockets for the torrent client: address conversion, name lookup, TCP streams
 * and UDP sockets. PeerAddr is the common address form, turned into a sockaddr just before a
 * system call, and Fd owns each descriptor so that early returns close it. Waits that a stop flag
 * or a deadline can end go through wait_fd, which polls in short slices. A TcpStream reads through
 * its own buffer: read_exact empties it and calls fill for more, while writes go straight to the
 * socket.
 */
#include "torrent/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace torrent::net {

PeerAddr PeerAddr::v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  PeerAddr p;
  std::copy(a.begin(), a.end(), p.ip.begin());
  p.port = port;
  return p;
}

// A family other than AF_INET6 is read as IPv4, so callers must pass one of these two; resolve
// filters its results for that reason.
PeerAddr PeerAddr::from_sockaddr(const sockaddr* sa) {
  PeerAddr p;
  if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(p.ip.data(), &s6->sin6_addr, 16);
    p.v6 = true;
    p.port = ntohs(s6->sin6_port);
  } else {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(p.ip.data(), &s4->sin_addr, 4);
    p.port = ntohs(s4->sin_port);
  }
  return p;
}

socklen_t PeerAddr::to_sockaddr(sockaddr_storage& out) const {
  // Clears the fields not set below, such as the IPv6 flow label and scope, which would otherwise
  // hold stack garbage.
  std::memset(&out, 0, sizeof out);
  if (v6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&out);
    s6->sin6_family = AF_INET6;
    std::memcpy(&s6->sin6_addr, ip.data(), 16);
    s6->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  auto* s4 = reinterpret_cast<sockaddr_in*>(&out);
  s4->sin_family = AF_INET;
  std::memcpy(&s4->sin_addr, ip.data(), 4);
  s4->sin_port = htons(port);
  return sizeof(sockaddr_in);
}

std::string PeerAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  return v6 ? fmt::format("[{}]:{}", buf, port) : fmt::format("{}:{}", buf, port);
}

// Mixes in the same three fields that operator== compares, so equal addresses hash alike. The
// twelve unused bytes of an IPv4 address count too and have to stay zero.
std::size_t PeerAddrHash::operator()(const PeerAddr& a) const noexcept {
  std::size_t h = 1469598103934665603ull;
  for (auto b : a.ip) h = (h ^ b) * 1099511628211ull;
  h = (h ^ a.port) * 1099511628211ull;
  return h ^ static_cast<std::size_t>(a.v6);
}

base::Result<PeerAddr> parse_ip(std::string_view text, std::uint16_t port) {
  // inet_pton needs a terminated string, which a string_view doesn't promise.
  std::string s(text);
  PeerAddr p;
  p.port = port;
  if (inet_pton(AF_INET, s.c_str(), p.ip.data()) == 1) return p;
  if (inet_pton(AF_INET6, s.c_str(), p.ip.data()) == 1) {
    p.v6 = true;
    return p;
  }
  return base::fail("invalid IP address syntax");
}

base::Result<std::vector<PeerAddr>> resolve(std::string_view host_port) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:80" splits
  // into "[::1]" and "80", and the brackets come off below.
  std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return base::fail("invalid socket address");
  std::string host(host_port.substr(0, colon));
  std::string port(host_port.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The order matters: with digits only and at most five of them, stoul can neither throw nor
  // overflow, and the last test rejects 65536 to 99999.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoul(port) > 65535)
    return base::fail("invalid port value");
  addrinfo hints{};
  // Naming one socket type makes getaddrinfo list an address once instead of once per type. The
  // type itself isn't carried into PeerAddr, so the results serve TCP as well.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return base::fail("{}", gai_strerror(rc));
  std::vector<PeerAddr> out;
  for (addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) out.push_back(PeerAddr::from_sockaddr(a->ai_addr));
  freeaddrinfo(res);
  return out;
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep nothing.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {
std::unexpected<base::Error> os_error(int err) { return base::fail("{}", base::errno_text(err)); }

// 1500 ms becomes 1 s and 500000 us. A zero timeval tells the socket options to wait without
// limit.
timeval to_timeval(std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return tv;
}

using Clock = std::chrono::steady_clock;
// How often a wait looks at its stop flag.
constexpr int stop_check_ms = 100;

enum class Waited { ready, timed_out, stopped };

// Waits for `events` on `fd` until `until` (without one, for as long as it
// takes), looking at `stop` every tenth of a second.
base::Result<Waited> wait_fd(int fd, short events, std::optional<Clock::time_point> until,
                             const std::atomic<bool>* stop) {
  // The time left is worked out anew in each round from a fixed end point, so neither signals nor
  // the short slices lengthen the wait. The stop flag is looked at first and wins over a deadline
  // that has also passed.
  for (;;) {
    if (stop != nullptr && stop->load()) return Waited::stopped;
    int wait_ms = -1;
    if (until) {
      // Rounded up, because 0.4 ms cut down to 0 would report a time-out too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      if (left.count() <= 0) return Waited::timed_out;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000'000));
    }
    if (stop != nullptr) wait_ms = wait_ms < 0 ? stop_check_ms : std::min(wait_ms, stop_check_ms);
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, wait_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return os_error(errno);
    // poll also returns here for an error or a hang-up; the caller's next call on the socket then
    // reports it.
    if (rc > 0) return Waited::ready;
  }
}
}  // namespace

base::Result<TcpStream> TcpStream::connect(const PeerAddr& addr, std::chrono::milliseconds timeout,
                                           const std::atomic<bool>* stop) {
  // Non-blocking, so that connect returns at once and the wait for it can obey the timeout and the
  // stop flag.
  Fd fd(::socket(addr.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return os_error(errno);
  sockaddr_storage ss;
  socklen_t len = addr.to_sockaddr(ss);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return os_error(errno);
    auto waited = wait_fd(fd.get(), POLLOUT, Clock::now() + timeout, stop);
    if (!waited) return std::unexpected(waited.error());
    if (*waited == Waited::stopped) return base::fail("stopped");
    if (*waited == Waited::timed_out) return base::fail("connection timed out");
    // Writable only means that the attempt has ended. Whether it succeeded is in SO_ERROR, where a
    // refused connection shows up.
    int err = 0;
    socklen_t el = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &el);
    if (err != 0) return os_error(err);
  }
  // Back to blocking mode: write_all treats EAGAIN as a failure, so on a non-blocking socket a
  // full send queue would end the write at once.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  TcpStream stream(std::move(fd));
  stream.stop_ = stop;
  return stream;
}

base::Result<void> TcpStream::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  timeval r = to_timeval(read), w = to_timeval(write);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return os_error(errno);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return os_error(errno);
  // Kept for fill as well, because SO_RCVTIMEO has no effect on poll.
  read_timeout_ = read;
  return {};
}

base::Result<void> TcpStream::set_nodelay() {
  int one = 1;
  if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return os_error(errno);
  return {};
}

// Replaces the buffer's contents, so it may be called only when everything in it has been read. On
// success at least one byte is there.
base::Result<void> TcpStream::fill() {
  if (in_.empty()) in_.resize(in_capacity);
  // A read that a deadline or the stop flag can end waits in poll; the
  // socket's own receive time-out then ends a silent read as recv would.
  std::optional<Clock::time_point> until = read_deadline_;
  // A set read deadline takes the place of the ordinary time-out. That one starts afresh at each
  // fill, so it limits silence and not the length of a whole message.
  if (!until && stop_ != nullptr && read_timeout_ && read_timeout_->count() > 0) until = Clock::now() + *read_timeout_;
  for (;;) {
    if (until || stop_ != nullptr) {
      auto waited = wait_fd(fd_.get(), POLLIN, until, stop_);
      if (!waited) return std::unexpected(waited.error());
      if (*waited == Waited::stopped) return base::fail("stopped");
      if (*waited == Waited::timed_out) return read_deadline_ ? base::fail("read deadline passed") : os_error(EAGAIN);
    }
    ssize_t n = ::recv(fd_.get(), in_.data(), in_.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // Zero from recv means the peer closed its side, while read_exact still needs bytes.
    if (n == 0) return base::fail("failed to fill whole buffer");
    in_at_ = 0;
    in_end_ = static_cast<std::size_t>(n);
    return {};
  }
}

// Copies what is buffered and refills as often as needed. With 3 bytes buffered and 10 wanted, it
// takes the 3, calls fill, then takes 7 and leaves the rest for the next call. After a failure the
// bytes already copied are used up, so the stream can't be resumed at a message boundary.
base::Result<void> TcpStream::read_exact(std::uint8_t* data, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    if (in_at_ == in_end_)
      if (auto r = fill(); !r) return r;
    const std::size_t n = std::min(len - got, in_end_ - in_at_);
    std::memcpy(data + got, in_.data() + in_at_, n);
    in_at_ += n;
    got += n;
  }
  return {};
}

base::Result<void> TcpStream::write_all(const std::uint8_t* data, std::size_t len) {
  std::size_t sent = 0;
  while (sent < len) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; the default SIGPIPE
    // would end the process. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd_.get(), data + sent, len - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return base::fail("failed to write whole buffer");
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<Fd> udp_socket(bool v6) {
  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return os_error(errno);
  sockaddr_storage ss;
  // A default PeerAddr is all zeros, which bind reads as any address and a free port.
  PeerAddr any;
  any.v6 = v6;
  socklen_t len = any.to_sockaddr(ss);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return os_error(errno);
  return fd;
}

base::Result<void> set_recv_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv = to_timeval(timeout);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return os_error(errno);
  return {};
}

}  // namespace torrent::net
