/*
 * Listens on a loopback port and, when given a reply, serves connections from one thread. loop
 * accepts a connection, collects the request head, stores it under mutex_ and runs the reply,
 * which can write through send. The polls have short timeouts so that the loops notice stop_; the
 * destructor sets it, joins the thread and only then closes listen_, which loop still uses.
 */
#include "testkit/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

RawServer::RawServer(Reply reply, int receive_buffer) : reply_(std::move(reply)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listening so that accepted connections take it over.
  if (receive_buffer > 0) ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 16);
  // The address was bound with port 0, which lets the kernel choose, so the real port has to be
  // read back.
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (reply_) thread_ = std::thread([this] { loop(); });
}

RawServer::~RawServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::request_heads() {
  std::lock_guard lock(mutex_);
  return heads_;
}

bool RawServer::send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (stop_) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // send may take only part of the bytes; the rest goes round again. MSG_NOSIGNAL turns a closed
    // peer into an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawServer::loop() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buf[4096];
    // Reading also ends at 1 MiB (1 << 20), so a head without a blank line cannot grow forever.
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    reply_(*this, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace testkit
