// Every parser of untrusted torrent input over the same bytes: bencode (both
// readers), the info dictionary, HTTP tracker replies, magnet links and a
// stream of peer wire messages. Failures must be messages; successes must keep
// the invariants the download relies on.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "torrent/bencode.hpp"
#include "torrent/info.hpp"
#include "torrent/magnet.hpp"
#include "torrent/tracker.hpp"
#include "torrent/wire.hpp"

namespace {

void check_bencode(torrent::ByteView in) {
  auto v = torrent::bencode::decode_all(in);
  if (!v) {
    if (v.error().text().empty()) __builtin_trap();
    return;
  }
  // What the writer produces reads back as the same value.
  auto again = torrent::bencode::decode_all(torrent::bencode::encode(*v));
  if (!again || !(*again == *v)) __builtin_trap();
  auto lax = torrent::wire::read_bencode(in, 0, 0);
  if (!lax || lax->end != in.size()) __builtin_trap();  // the laxer reader accepts what the strict one does
}

void check_info(torrent::ByteView in) {
  auto info = torrent::info::read_info_dict(in);
  if (!info) return;
  std::uint64_t pieces = info->total_length == 0 ? 0 : (info->total_length - 1) / info->piece_length + 1;
  if (pieces != info->piece_hashes.size()) __builtin_trap();
  // No component may leave the download folder.
  for (const auto& f : info->files) {
    std::string_view p = f.path;
    if (p.find('\\') != std::string_view::npos || p.find('\0') != std::string_view::npos) __builtin_trap();
    for (;;) {
      auto slash = p.find('/');
      auto part = p.substr(0, slash);
      if (part.empty() || part == "." || part == "..") __builtin_trap();
      if (slash == std::string_view::npos) break;
      p.remove_prefix(slash + 1);
    }
  }
}

void check_messages(torrent::ByteView in) {
  if (in.size() > 65536) return;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  int buf = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  if (::send(fds[1], in.data(), in.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(in.size())) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  ::shutdown(fds[1], SHUT_WR);
  torrent::wire::PeerConn conn{torrent::net::TcpStream(torrent::net::Fd(fds[0]))};
  for (int i = 0; i < 1000; ++i) {
    auto m = torrent::wire::read_message(conn);
    if (!m) break;
    if (conn.bitfield.size() > torrent::wire::max_frame) __builtin_trap();
  }
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torrent::ByteView in(data, size);
  check_bencode(in);
  check_info(in);
  (void)torrent::tracker::parse_http_response(in);
  (void)torrent::magnet::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  check_messages(in);
  return 0;
}
