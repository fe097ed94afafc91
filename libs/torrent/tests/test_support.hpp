#pragma once
// Local peers for the torrent tests: temporary folders, free ports, child
// processes bounded in time, and a scripted peer that speaks the wire protocol.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "torrent/bencode.hpp"
#include "torrent/magnet.hpp"
#include "torrent/net.hpp"
#include "torrent/types.hpp"
#include "testkit/ports.hpp"
#include "testkit/raw_http.hpp"
#include "torrent/wire.hpp"

// POSIX leaves this declaration to the program. Process passes it on, so children inherit the
// test's environment.
extern char** environ;

namespace tt {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torrent::Bytes;

class TempDir {
public:
  // mkdtemp() replaces the X characters in place, hence the writable string, and creates the
  // folder with mode 0700. The mode is widened to 0755 so that a child running as another user can
  // read it. If creation fails, the path stays empty.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zuvfe-torrent-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    path_ = p ? fs::path(p) : fs::path();
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const Bytes& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A missing file gives empty bytes, just like an empty file, so callers cannot tell the two apart.
inline Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A xorshift generator, so the same size and seed give the same bytes on each run. The + 1 keeps
// seed 0 from starting at state 0, which would stay 0 forever; seed 0 starts at 1, whose next
// state is 0x42021, making the first byte 0x21.
inline Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<std::uint8_t>(x);
  }
  return b;
}

// A port that was free a moment ago (TCP and UDP).
inline std::uint16_t free_port() {
  // Port 0 signals that none was found. Nothing holds the port afterwards, so another process can
  // still take it before it is used.
  const auto p = testkit::free_ports(1);
  return p.empty() ? 0 : p[0];
}

// A name containing a slash is tested as a path; other names are looked for in each PATH folder,
// as posix_spawnp() does when Process starts them.
inline bool have_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view s = path ? path : "/usr/bin:/bin";
  while (!s.empty()) {
    auto colon = s.find(':');
    // Without a further colon, `colon` is npos and substr() yields the whole rest. An empty entry
    // gives the bare name, which is looked up in the current folder.
    fs::path dir(std::string(s.substr(0, colon)));
    if (::access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
  }
  return false;
}

// A child process whose output goes to a log file; killed when dropped.
class Process {
public:
  // argv is taken by value because the spawn call wants writable strings; `args` only points into
  // it and needs the closing null. File actions run in the order they are added, so a relative log
  // path is opened before the change to `cwd`.
  Process(std::vector<std::string> argv, const fs::path& log, const fs::path& cwd = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open above. Both streams then share one file offset and do not overwrite
    // each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // On failure pid_ is -1, which makes running() false and stop() a no-op.
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Two owners of one pid would both signal and reap it.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }
  // Turns false again once running() or stop() has reaped the child, so it has to be asked before
  // them.
  [[nodiscard]] bool started() const { return pid_ > 0; }
  // Also reaps a finished child, which is why it is not const. Forgetting the pid then matters,
  // since the system may give the number to another process that stop() would signal.
  [[nodiscard]] bool running() {
    if (pid_ <= 0) return false;
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Gives the child 40 × 50 ms, about 2 seconds, to end after SIGTERM, then kills it and blocks
  // until it is reaped. Calling it again does nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 40; ++i) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
};

// The condition is not interrupted, so one that blocks can overrun the limit.
inline bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline, so a condition met during the final sleep still counts and a
  // limit of zero still tests once.
  return cond();
}

// Opens a real connection and drops it again; a FakePeer probed this way counts it in
// `connections`.
inline bool tcp_listening(std::uint16_t port) {
  auto s = torrent::net::TcpStream::connect(torrent::net::PeerAddr::v4({127, 0, 0, 1}, port), 200ms);
  return s.has_value();
}

// --- torrents made in memory ------------------------------------------------------

struct MadeTorrent {
  Bytes info;  // bencoded info dictionary
  torrent::InfoHash hash{};
  // The file contents joined in list order, since pieces are cut across file boundaries.
  Bytes payload;
  std::uint32_t piece_length = 16384;
  std::vector<std::pair<std::string, Bytes>> files;  // relative path (with '/'), content
  std::string name;

  // Name and tracker URLs are inserted without escaping, so they must not contain characters such
  // as '&' that would split the link.
  [[nodiscard]] std::string magnet(const std::vector<std::string>& trackers = {}) const {
    std::string m = "magnet:?xt=urn:btih:" + torrent::hex_lower(hash) + "&dn=" + name;
    for (const auto& t : trackers) m += "&tr=" + t;
    return m;
  }
};

// Bencoded strings carry their length in bytes: "name" becomes "4:name".
inline std::string bstr(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }

// Multi-file unless `single` (then the one file is named like the torrent).
inline MadeTorrent make_torrent(const std::string& name, std::vector<std::pair<std::string, Bytes>> files,
                                std::uint32_t piece_length = 16384, bool single = false) {
  MadeTorrent t;
  t.name = name;
  t.piece_length = piece_length;
  t.files = files;
  for (const auto& [p, c] : files) t.payload.insert(t.payload.end(), c.begin(), c.end());
  std::string pieces;
  // The last piece may be shorter. A payload of 40000 bytes with 16384-byte pieces gives 16384,
  // 16384 and 7232, so `pieces` ends up with three 20-byte hashes.
  for (std::size_t off = 0; off < t.payload.size(); off += piece_length) {
    std::size_t n = std::min<std::size_t>(piece_length, t.payload.size() - off);
    auto d = torrent::sha1(torrent::ByteView(t.payload).subspan(off, n));
    pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  // Bencoding requires sorted keys, so "length" or "files" comes first, followed by "name", "piece
  // length" and "pieces". Reordering the text changes the hash.
  std::string info = "d";
  if (single) {
    // The path in the list is ignored here, because a single-file torrent takes its file name from
    // "name". An empty list throws.
    info += "6:lengthi" + std::to_string(files.at(0).second.size()) + "e";
  } else {
    info += "5:filesl";
    for (const auto& [p, c] : files) {
      info += "d6:lengthi" + std::to_string(c.size()) + "e4:pathl";
      // Each path component becomes its own string: "disc 1/01.flac" turns into "6:disc 1" and
      // "7:01.flac".
      std::string_view rest = p;
      while (true) {
        auto slash = rest.find('/');
        info += bstr(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      info += "ee";
    }
    info += "e";
  }
  info += "4:name" + bstr(name) + "12:piece lengthi" + std::to_string(piece_length) + "e6:pieces" + bstr(pieces) + "e";
  t.info = torrent::to_bytes(info);
  t.hash = torrent::sha1(t.info);
  return t;
}

// The info dictionary's bytes inside a .torrent file.
inline std::optional<Bytes> info_of_torrent_file(const fs::path& p) {
  // The key "4:info" is 6 bytes long, so the dictionary starts at at + 6. Decoding serves only to
  // find where it ends; the original bytes are returned, because the info hash covers exactly
  // those and not a re-encoded form. A missing file ends in nullopt through the failed search.
  Bytes file = read_file(p);
  std::string_view s(reinterpret_cast<const char*>(file.data()), file.size());
  auto at = s.find("4:infod");
  if (at == std::string_view::npos) return std::nullopt;
  auto d = torrent::bencode::decode(file, at + 6, 1);
  if (!d) return std::nullopt;
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 6), file.begin() + static_cast<std::ptrdiff_t>(d->end));
}

// --- a scripted peer -------------------------------------------------------------

struct FakePeerOptions {
  bool extensions = true;       // serves the info dictionary over ut_metadata
  bool serve_pieces = true;
  bool unchoke = true;
  int corrupt_piece = -1;       // this piece is served with a flipped byte ...
  int corrupt_times = 0;        // ... this many times
  // In this mode the peer completes the handshake but sends no bitfield or unchoke, and it reads
  // requests without answering them.
  std::chrono::milliseconds trickle{0};  // >0: only keep-alives at this pace
  std::chrono::milliseconds trickle_blocks{0};  // >0: piece messages one byte at this pace
  Bytes metadata_override{};    // served instead of the real info dictionary
};

// Runs one thread that accepts and one more per connection. Blocking waits are cut into 50 ms
// polls so that each thread notices stop_ soon.
class FakePeer {
public:
  FakePeer(const MadeTorrent& t, FakePeerOptions o = {}) : t_(t), o_(std::move(o)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 in the address, so the system picks a free one and getsockname() reads it
    // back. The socket already listens when the constructor returns, so clients can connect before
    // the accepting thread has run.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;
  ~FakePeer() {
    // The accepting thread is joined before its socket is closed, so it cannot poll a descriptor
    // that has been closed or reused.
    stop_ = true;
    acceptor_.join();
    ::close(listen_);
    std::lock_guard lk(m_);
    for (auto& th : conns_) th.join();
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] torrent::net::PeerAddr addr() const { return torrent::net::PeerAddr::v4({127, 0, 0, 1}, port_); }

  std::atomic<int> connections{0};
  std::atomic<int> open_now{0};
  std::atomic<int> most_open{0};
  std::atomic<int> corrupt_served{0};
  std::atomic<int> pieces_served{0};
  std::atomic<int> metadata_served{0};

private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections;
      int now = ++open_now;
      // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
      // this thread has stored its value or another has stored one at least as high.
      for (int seen = most_open.load(); now > seen && !most_open.compare_exchange_weak(seen, now);) {
      }
      std::lock_guard lk(m_);
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Returns true only with all n bytes read; a stop, a closed connection or an error gives false,
  // which ends serve().
  bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (stop_) return false;
      pollfd pf{fd, POLLIN, 0};
      int rc = ::poll(&pf, 1, 50);
      if (rc == 0) {
        // Keep-alives go out only when a poll of 50 ms finds nothing to read, so a shorter
        // `trickle` does not make them faster.
        if (o_.trickle.count() > 0 && std::chrono::steady_clock::now() >= next_keepalive_) {
          static const std::uint8_t ka[4] = {0, 0, 0, 0};
          if (!write_all(fd, ka, 4)) return false;
          next_keepalive_ = std::chrono::steady_clock::now() + o_.trickle;
        }
        continue;
      }
      ssize_t r = ::recv(fd, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would end the whole test program.
  static bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  static bool send_msg(int fd, const torrent::wire::Message& m) {
    auto f = torrent::wire::frame(m);
    return write_all(fd, f.data(), f.size());
  }

  void serve(int fd) {
    using torrent::wire::Message;
    std::uint8_t hs[68];
    // The handshake is 68 bytes: 1 length byte, 19 of protocol name, 8 reserved, 20 of hash and 20
    // of peer id. The client's hash is not compared with the torrent's.
    if (read_exact(fd, hs, 68)) {
      auto reply = torrent::wire::handshake_bytes(t_.hash, torrent::PeerId{'-', 'F', 'K'});
      // The reserved bytes start at offset 20; bit 0x10 in the sixth of them announces the
      // extension protocol.
      reply[25] = o_.extensions ? 0x10 : 0;
      bool ok = write_all(fd, reply.data(), reply.size());
      const std::uint32_t pieces = static_cast<std::uint32_t>((t_.payload.size() + t_.piece_length - 1) / t_.piece_length);
      if (ok && o_.trickle.count() == 0) {
        Bytes bits((pieces + 7) / 8, 0);
        // Pieces are numbered from the high bit down: piece 0 is 0x80 in byte 0, piece 9 is 0x40
        // in byte 1. All pieces are offered even when serve_pieces is false.
        for (std::uint32_t i = 0; i < pieces; ++i) bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        ok = send_msg(fd, Message{Message::Bitfield{bits}});
        if (ok && o_.unchoke) ok = send_msg(fd, Message{Message::Unchoke{}});
      }
      next_keepalive_ = std::chrono::steady_clock::now() + o_.trickle;
      const Bytes& meta = o_.metadata_override.empty() ? t_.info : o_.metadata_override;
      while (ok && !stop_) {
        std::uint8_t head[4];
        if (!read_exact(fd, head, 4)) break;
        std::uint32_t len = static_cast<std::uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
        // A zero length is a keep-alive without a message id; skipping it also ensures that
        // body[0] exists below.
        if (len == 0) continue;
        // Bounds the buffer that a length sent by the client can make this thread allocate.
        if (len > 1 << 20) break;
        Bytes body(len);
        if (!read_exact(fd, body.data(), len)) break;
        if (o_.trickle.count() > 0) continue;
        auto be32 = [&](std::size_t at) {
          return static_cast<std::uint32_t>(body[at]) << 24 | body[at + 1] << 16 | body[at + 2] << 8 | body[at + 3];
        };
        // Message 20 is the extension protocol, with sub-id 0 for its handshake. The reply assigns
        // 3 to ut_metadata, so requests arrive as 3. Data goes back as 1, so the client must have
        // chosen 1 in its own handshake.
        if (body[0] == 20 && body.size() >= 2 && o_.extensions) {
          if (body[1] == 0) {
            std::string hsd = "d1:md11:ut_metadatai3ee13:metadata_sizei" + std::to_string(meta.size()) + "ee";
            ok = send_msg(fd, Message{Message::Extended{0, torrent::to_bytes(hsd)}});
          } else if (body[1] == 3) {
            auto req = torrent::bencode::decode_all(torrent::ByteView(body).subspan(2));
            if (!req || !req->get("piece")) break;
            auto k = static_cast<std::size_t>(*req->get("piece")->as_int());
            std::string head_dict = "d8:msg_typei1e5:piecei" + std::to_string(k) + "e10:total_sizei" +
                                    std::to_string(meta.size()) + "ee";
            Bytes payload = torrent::to_bytes(head_dict);
            // Metadata travels in 16384-byte blocks. With 20000 bytes, block 1 runs from 16384 to
            // 20000 and holds 3616. A block past the end gets the header dictionary without data.
            std::size_t from = k * 16384, to = std::min(meta.size(), from + 16384);
            if (from < to) payload.insert(payload.end(), meta.begin() + from, meta.begin() + to);
            ++metadata_served;
            ok = send_msg(fd, Message{Message::Extended{1, payload}});
          }
        } else if (body[0] == 6 && body.size() == 13 && o_.serve_pieces) {
          // The 13 bytes of a request are the id and three big-endian numbers. Index 2 with begin
          // 0 and 16384-byte pieces starts at payload offset 32768; a range past the payload ends
          // the connection.
          std::uint32_t index = be32(1), begin = be32(5), length = be32(9);
          std::size_t at = static_cast<std::size_t>(index) * t_.piece_length + begin;
          if (at + length > t_.payload.size()) break;
          Bytes block(t_.payload.begin() + at, t_.payload.begin() + at + length);
          // Only the block at begin 0 is altered, so one download of the piece uses up one
          // corruption and its hash check fails.
          if (static_cast<int>(index) == o_.corrupt_piece && begin == 0) {
            std::lock_guard lk(m_);
            if (corrupt_left_ == -1) corrupt_left_ = o_.corrupt_times;
            if (corrupt_left_ > 0) {
              --corrupt_left_;
              block[0] ^= 0xff;
              ++corrupt_served;
            }
          }
          ++pieces_served;
          if (o_.trickle_blocks.count() > 0) {
            auto f = torrent::wire::frame(Message{Message::Piece{index, begin, block}});
            // The length prefix and header are slowed down too, not just the data. Checking stop_
            // for each byte keeps a long frame from delaying the shutdown.
            for (std::size_t i = 0; ok && i < f.size() && !stop_; ++i) {
              ok = write_all(fd, f.data() + i, 1);
              std::this_thread::sleep_for(o_.trickle_blocks);
            }
          } else {
            ok = send_msg(fd, Message{Message::Piece{index, begin, block}});
          }
        }
      }
    }
    --open_now;
    ::close(fd);
  }

  // A copy, so the torrent passed in may go away while the threads still serve it.
  MadeTorrent t_;
  FakePeerOptions o_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> conns_;
  // -1 means not loaded yet; the first matching request sets it from corrupt_times. It is shared
  // by all connections, so reconnecting does not renew the corruptions.
  int corrupt_left_ = -1;
  std::chrono::steady_clock::time_point next_keepalive_{};
};

// A one-shot HTTP server: answers every request with the same status and body.
class MiniHttp {
public:
  // `extra_head` is sent as given between the status line and the blank line.
  MiniHttp(std::string status, Bytes body, std::string extra_head = {})
      : status_(std::move(status)), body_(std::move(body)), extra_head_(std::move(extra_head)),
        server_([this](testkit::RawServer& server, int fd) { reply(server, fd); }) {}
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }
  // The request lines so far.
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    for (const auto& head : server_.request_heads()) lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
  }
  // Affects replies that start later; one already being sent uses its own copy.
  void set_body(Bytes b) {
    std::lock_guard lk(m_);
    body_ = std::move(b);
  }

private:
  void reply(testkit::RawServer& server, int fd) {
    // Copied under the lock so that a slow client does not block set_body() during the send.
    Bytes body;
    {
      std::lock_guard lk(m_);
      body = body_;
    }
    // `extra_head_` must end each of its lines with CRLF itself, as only the closing blank line is
    // added here.
    const std::string head = "HTTP/1.1 " + status_ + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n" + extra_head_ + "\r\n";
    if (server.send(fd, head))
      server.send(fd, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  }
  std::string status_;
  std::mutex m_;
  Bytes body_;
  std::string extra_head_;
  testkit::RawServer server_;  // last: it stops before what its replies read
};

inline Bytes compact(const std::vector<torrent::net::PeerAddr>& peers) {
  Bytes b;
  for (const auto& p : peers) {
    b.insert(b.end(), p.ip.begin(), p.ip.begin() + 4);
    b.push_back(static_cast<std::uint8_t>(p.port >> 8));
    b.push_back(static_cast<std::uint8_t>(p.port));
  }
  return b;
}

inline Bytes tracker_reply(const std::vector<torrent::net::PeerAddr>& peers, int interval = 1800) {
  Bytes c = compact(peers);
  // The peers value is binary, so its bytes are appended separately after the length; two peers
  // give "5:peers12:" and 12 raw bytes. "interval" precedes "peers" to keep the keys sorted.
  std::string s = "d8:intervali" + std::to_string(interval) + "e5:peers" + std::to_string(c.size()) + ":";
  Bytes out = torrent::to_bytes(s);
  out.insert(out.end(), c.begin(), c.end());
  out.push_back('e');
  return out;
}

}  // namespace tt
