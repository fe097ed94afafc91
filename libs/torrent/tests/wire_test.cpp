/*
 * Checks the peer wire protocol code: decoding and encoding of messages, the connection state that
 * reading changes, the handshake and the peer id. Message tests run over a Unix socket pair, where
 * the code under test owns one end and the test handles raw bytes at the other. The handshake
 * connects by address, so its tests use a loopback listener that answers one client from a thread.
 * Input for the reader is also sent from a thread, which has to be joined before the descriptor it
 * uses is closed.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "test_support.hpp"
#include "torrent/wire.hpp"

namespace wire_test {

namespace {

using torrent::Bytes;
using torrent::wire::Message;
using namespace std::chrono_literals;

// A connection whose other end the test writes to and reads from.
struct Pair {
  torrent::wire::PeerConn conn;
  int other = -1;
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // The connection takes ownership of the first descriptor, while the second stays with this
    // struct. The timeouts turn a read that would wait forever into a failure after two seconds.
    conn = torrent::wire::PeerConn(torrent::net::TcpStream(torrent::net::Fd(fds[0])));
    (void)conn.stream.set_timeouts(2s, 2s);
    other = fds[1];
  }
  // A thread from feed still uses this descriptor number, so join it before the Pair goes out of
  // scope.
  ~Pair() { ::close(other); }
  // Writes in the background so that frames larger than the socket buffer fit.
  std::thread feed(Bytes b) {
    // The thread gets its own copy of the descriptor number and owns the bytes. Once all are sent
    // it shuts down the writing side, so a frame cut short ends in end of stream and not in a
    // timeout.
    return std::thread([fd = other, b = std::move(b)] {
      std::size_t off = 0;
      while (off < b.size()) {
        // Without MSG_NOSIGNAL, a reader that has already closed its end would stop the test
        // process with SIGPIPE.
        ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
  }
  // Collects exactly n bytes, or fewer if the stream ends first. No timeout is set on this end, so
  // asking for more than was written blocks while the connection is open.
  Bytes take(std::size_t n) {
    Bytes b(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(other, b.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    b.resize(got);
    return b;
  }
};

// The length is written as given and not derived from the body, so a case can announce more than
// it sends: frame_of(5, {4, 0}) promises five bytes and delivers two.
Bytes frame_of(std::uint32_t len, const std::vector<std::uint8_t>& body) {
  Bytes b(4 + body.size());
  // Big-endian: i = 0 takes the top byte with a shift of 24, i = 3 the lowest with a shift of 0.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

// The id counts towards the length, so sized(7, 17408) announces 17409 bytes.
Bytes sized(std::uint8_t id, std::size_t payload) {
  Bytes body(payload + 1, 0);
  body[0] = id;
  return frame_of(static_cast<std::uint32_t>(body.size()), body);
}

base::Result<Message> read_one(const Bytes& wire_bytes, torrent::wire::PeerConn* keep = nullptr) {
  Pair p;
  if (keep) p.conn.bitfield = keep->bitfield;
  auto th = p.feed(wire_bytes);
  auto r = torrent::wire::read_message(p.conn);
  ::shutdown(p.other, SHUT_RDWR);
  // The shutdown has to come before this join. When the reader rejects a large frame without
  // consuming it, the feeder can be stuck in send on a full buffer, and only the shutdown makes
  // that call return.
  th.join();
  if (keep) *keep = torrent::wire::PeerConn{};
  return r;
}

TEST(Wire, ReadMessageTable) {
  struct Case {
    Bytes in;
    std::string err;                // empty: succeeds with `want`
    std::optional<Message> want{};
  };
  // The limit depends on the id: 17408 bytes including the id for a piece, 524288 for a bitfield.
  // The oversized frames near the end carry no payload, and the one of 600000 not even an id, so
  // they must be refused from the announced length and not after reading the data. Extra payload
  // after not-interested is ignored, whereas have, request, cancel and port demand their exact
  // length.
  const Case cases[] = {
      {frame_of(0, {}), "", Message{Message::KeepAlive{}}},
      {frame_of(1, {2}), "", Message{Message::Interested{}}},
      {frame_of(3, {3, 9, 9}), "", Message{Message::NotInterested{}}},
      {frame_of(5, {4, 0, 0, 1, 2}), "", Message{Message::Have{258}}},
      {frame_of(4, {4, 0, 0, 1}), "bad have message length"},
      {frame_of(13, {6, 0, 0, 0, 1, 0, 0, 0x40, 0, 0, 0, 0x40, 0}), "", Message{Message::Request{1, 16384, 16384}}},
      {frame_of(12, {6, 0, 0, 0, 1, 0, 0, 0x40, 0, 0, 0, 0x40}), "bad request message length"},
      {frame_of(11, {7, 0, 0, 0, 2, 0, 0, 0, 0, 0xaa, 0xbb}), "", Message{Message::Piece{2, 0, {0xaa, 0xbb}}}},
      {frame_of(9, {7, 0, 0, 0, 2, 0, 0, 0, 0}), "", Message{Message::Piece{2, 0, {}}}},
      {frame_of(8, {7, 0, 0, 0, 2, 0, 0, 0}), "short piece message"},
      {frame_of(13, {8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5}), "", Message{Message::Cancel{1, 0, 5}}},
      {frame_of(2, {8, 0}), "bad cancel message length"},
      {frame_of(3, {9, 0x1a, 0xe1}), "", Message{Message::Port{6881}}},
      {frame_of(2, {9, 1}), "bad port message length"},
      {frame_of(3, {20, 3, 'x'}), "", Message{Message::Extended{3, {'x'}}}},
      {frame_of(1, {20}), "short extended message"},
      {frame_of(2, {13, 1}), "", Message{Message::Other{13}}},
      {sized(7, 17407), ""},
      {sized(7, 17408), "message too large: 17409 bytes"},
      {sized(5, 524287), ""},
      {frame_of(524289, {5}), "message too large: 524289 bytes"},
      {frame_of(600000, {}), "message too large: 600000 bytes"},
      {frame_of(5, {4, 0}), "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto r = read_one(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      // The large frames only have to be accepted; their contents are not compared.
      if (c.want) {
        EXPECT_EQ(*r, *c.want);
      }
    } else {
      ASSERT_FALSE(r) << "expected " << c.err;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

// All frames travel in one stream, and the state is checked after each read, so every expectation
// builds on the frames before it.
TEST(Wire, ReaderUpdatesTheConnection) {
  Pair p;
  Bytes stream;
  auto add = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  add(frame_of(5, {4, 0, 0, 0, 17}));                 // have 17 on an empty bitfield
  add(frame_of(5, {4, 0xee, 0x6b, 0x28, 0}));         // have 4,000,000,000: ignored
  add(frame_of(5, {4, 0, 0x3f, 0xff, 0xff}));         // have 4,194,303: the largest a bitfield frame can name
  add(frame_of(1, {1}));                              // unchoke
  add(frame_of(3, {5, 0xff, 0x80}));                  // bitfield replaces
  add(frame_of(1, {0}));                              // choke
  add(frame_of(1, {5}));                              // empty bitfield empties
  auto th = p.feed(stream);
  EXPECT_TRUE(p.conn.peer_choking);
  ASSERT_TRUE(torrent::wire::read_message(p.conn));
  // Piece 17 lies in byte 17 / 8 = 2 at bit 1 counted from the top, which is 0x40. The empty
  // bitfield grows to three bytes to hold it.
  EXPECT_EQ(p.conn.bitfield, (Bytes{0, 0, 0x40}));
  ASSERT_TRUE(torrent::wire::read_message(p.conn));
  // The read still succeeds. Honouring this index would have grown the bitfield to about 500 MB.
  EXPECT_EQ(p.conn.bitfield, (Bytes{0, 0, 0x40}));
  ASSERT_TRUE(torrent::wire::read_message(p.conn));
  // 4,194,303 / 8 = 524287 with remainder 7, so the bitfield has 524288 bytes and the lowest bit
  // of the last one is set.
  EXPECT_EQ(p.conn.bitfield.size(), 524288u);
  EXPECT_EQ(p.conn.bitfield.back(), 0x01);
  ASSERT_TRUE(torrent::wire::read_message(p.conn));
  EXPECT_FALSE(p.conn.peer_choking);
  ASSERT_TRUE(torrent::wire::read_message(p.conn));
  EXPECT_EQ(p.conn.bitfield, (Bytes{0xff, 0x80}));
  // 0xff 0x80 marks pieces 0 to 8, exactly nine. Ten fails on a clear bit, 17 on a byte beyond the
  // end, and a count of zero is never reported as complete.
  EXPECT_TRUE(p.conn.has_all(9));
  EXPECT_FALSE(p.conn.has_all(10));
  EXPECT_FALSE(p.conn.has_all(17));
  EXPECT_FALSE(p.conn.has_all(0));
  ASSERT_TRUE(torrent::wire::read_message(p.conn));
  EXPECT_TRUE(p.conn.peer_choking);
  ASSERT_TRUE(torrent::wire::read_message(p.conn));
  EXPECT_TRUE(p.conn.bitfield.empty());
  th.join();
}

TEST(Wire, WriteMessage) {
  struct Case {
    Message msg;
    Bytes wire;
  };
  const Case cases[] = {
      {Message{Message::KeepAlive{}}, {0, 0, 0, 0}},
      {Message{Message::Interested{}}, {0, 0, 0, 1, 2}},
      {Message{Message::Request{1, 16384, 100}}, {0, 0, 0, 13, 6, 0, 0, 0, 1, 0, 0, 0x40, 0, 0, 0, 0, 100}},
      {Message{Message::Extended{0, {'d', 'e'}}}, {0, 0, 0, 4, 20, 0, 'd', 'e'}},
      {Message{Message::Other{42}}, {0, 0, 0, 1, 42}},
  };
  for (const auto& c : cases) {
    Pair p;
    // Frames this small fit in the socket buffer, so writing and then reading on one thread
    // doesn't block.
    ASSERT_TRUE(torrent::wire::write_message(p.conn, c.msg));
    EXPECT_EQ(p.take(c.wire.size()), c.wire);
  }
}

// A listener that answers the handshake with the given bytes.
struct HandshakePeer {
  int fd = -1;
  std::uint16_t port = 0;
  std::thread th;
  // The thread fills this before it sends the reply, so it is complete once a handshake that has
  // read the reply returns.
  Bytes received;
  // The socket is listening and its port known before the thread starts, so a client can connect
  // even before accept is reached.
  explicit HandshakePeer(Bytes reply) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    th = std::thread([this, reply] {
      int c = ::accept(fd, nullptr, nullptr);
      // A handshake is 1 + 19 + 8 + 20 + 20 = 68 bytes: name length, protocol name, reserved
      // bytes, info hash and peer id.
      received.resize(68);
      std::size_t got = 0;
      while (got < 68) {
        ssize_t n = ::recv(c, received.data() + got, 68 - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      char x;
      // A shortened reply skips this wait and closes at once, so the client meets end of stream
      // instead of waiting for the rest.
      if (reply.size() == 68) ::recv(c, &x, 1, 0);  // until the client closes
      ::close(c);
    });
  }
  // Each peer needs one client: without a connection accept doesn't return and this join hangs.
  ~HandshakePeer() {
    th.join();
    ::close(fd);
  }
};

TEST(Wire, Handshake) {
  torrent::InfoHash hash{};
  hash.fill(0x11);
  torrent::PeerId id = torrent::wire::make_peer_id();
  auto good = torrent::wire::handshake_bytes(hash, torrent::PeerId{});
  struct Case {
    std::function<void(Bytes&)> edit;
    std::string err;
    bool extensions = false;
  };
  // Each edit hits one field: byte 0 is the name length, 5 lies in the protocol name, 25 in the
  // reserved bytes and 40 in the info hash. Cutting to 30 bytes ends the reply two bytes into the
  // hash.
  const Case cases[] = {
      {[](Bytes&) {}, "", true},
      {[](Bytes& b) { b[25] = 0; }, "", false},
      {[](Bytes& b) { b[5] = 'x'; }, "peer returned invalid protocol handshake"},
      {[](Bytes& b) { b[0] = 18; }, "peer returned invalid protocol handshake"},
      {[](Bytes& b) { b[40] ^= 1; }, "peer returned mismatched infohash"},
      {[](Bytes& b) { b.resize(30); }, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    Bytes reply = good;
    c.edit(reply);
    HandshakePeer peer(reply);
    {
      auto conn = torrent::wire::handshake(torrent::net::PeerAddr::v4({127, 0, 0, 1}, peer.port), hash, id);
      if (c.err.empty()) {
        ASSERT_TRUE(conn) << conn.error().text();
        EXPECT_EQ(conn->peer_supports_extensions, c.extensions);
        EXPECT_TRUE(conn->peer_choking);
        EXPECT_TRUE(conn->bitfield.empty());
      } else {
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().text(), c.err);
      }
    }
    // What this client sends: protocol, the extension bit alone, the hash and its id.
    EXPECT_EQ(peer.received, torrent::wire::handshake_bytes(hash, id));
    EXPECT_EQ(peer.received[25], 0x10);
  }
  // Relies on nothing listening on port 1 of the loopback address. The system's error text is
  // passed on without a prefix.
  auto refused = torrent::wire::handshake(torrent::net::PeerAddr::v4({127, 0, 0, 1}, 1), hash, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Connection refused");
}

TEST(Wire, PeerId) {
  // The value fits the xorshift steps left 13, right 7, left 17: 1 becomes 8193, then 8257, then
  // 8257 * 131072 + 8257 = 1082269761.
  EXPECT_EQ(torrent::wire::xorshift_step(1), 1082269761u);
  auto id = torrent::wire::make_peer_id();
  std::string s(id.begin(), id.end());
  EXPECT_EQ(s.substr(0, 8), "-ZV0001-");
  for (char c : s.substr(8)) EXPECT_TRUE(c >= '0' && c <= '9') << s;
}

}  // namespace

}  // namespace wire_test
