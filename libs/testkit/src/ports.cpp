/*
 * Picks random loopback ports by trial: each candidate is bound as TCP and then as UDP, and
 * released at once, so a returned port was free when checked but is not reserved.
 */
#include "testkit/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace testkit {

namespace {

bool bindable(int type, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::vector<std::uint16_t> free_ports(std::size_t n) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  std::vector<std::uint16_t> out;
  // The cap on tries ends the loop when few ports are free, so the result can hold fewer than n.
  for (int tries = 0; out.size() < n && tries < 10000; ++tries) {
    const auto port = static_cast<std::uint16_t>(pick(rng));
    // An earlier pick is no longer bound, so bindable could accept it twice.
    if (std::find(out.begin(), out.end(), port) != out.end()) continue;
    if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port)) out.push_back(port);
  }
  return out;
}

}  // namespace testkit
