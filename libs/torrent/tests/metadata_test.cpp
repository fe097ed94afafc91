/*
 * Runs torrent::wire::fetch_metadata against a scripted peer and checks the bytes or the error
 * text it returns. A socket pair joins the two sides: the test thread fetches through conn while
 * the script's thread reads and writes raw frames on the other end. Scripts alternate reads and
 * sends in the order the client is expected to speak, because a read blocks until the client's
 * next frame arrives or the connection ends.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "test_support.hpp"
#include "torrent/wire.hpp"

namespace metadata_test {

namespace {

using torrent::Bytes;
using torrent::wire::Message;
using namespace std::chrono_literals;

// The peer's side of one connection, driven by a script on its own thread.
class Scripted {
public:
  explicit Scripted(std::function<void(Scripted&)> script, bool extensions = true) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    conn = torrent::wire::PeerConn(torrent::net::TcpStream(torrent::net::Fd(fds[0])));
    (void)conn.stream.set_timeouts(3s, 3s);
    // Set by hand because no opening handshake takes place on this socket; the first frame a
    // script reads is already the client's extension handshake.
    conn.peer_supports_extensions = extensions;
    fd_ = fds[1];
    // The thread starts last, since the script may use conn and fd_ at once. The shutdown after
    // the script lets a waiting client see the end of the stream instead of running into its
    // time-out.
    th_ = std::thread([this, script = std::move(script)] {
      script(*this);
      ::shutdown(fd_, SHUT_RDWR);
    });
  }
  // The shutdown wakes a script blocked on the socket, which would otherwise hold up the join.
  // Closing waits for the join, so the thread cannot use a descriptor number that has been given
  // out again.
  ~Scripted() {
    ::shutdown(fd_, SHUT_RDWR);
    th_.join();
    ::close(fd_);
  }
  // The next frame's body sent by the client (empty on a closed connection).
  Bytes read_frame() {
    std::uint8_t h[4];
    if (!read_exact(h, 4)) return {};
    // The length is big-endian and excludes its own four bytes: 00 00 01 02 means that 258 bytes
    // follow. A frame of length 0 also comes back as an empty body.
    std::uint32_t len = static_cast<std::uint32_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
    Bytes b(len);
    if (!read_exact(b.data(), len)) return {};
    return b;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would end the test process.
  void send(const Message& m) {
    auto f = torrent::wire::frame(m);
    ::send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
  }
  // Sends a frame one byte at a time, `gap` apart, until done or the connection closes.
  void trickle(const Message& m, std::chrono::milliseconds gap) {
    for (std::uint8_t byte : torrent::wire::frame(m)) {
      // The destructor's shutdown makes this send fail, so a long trickle does not delay the join
      // by more than one gap.
      if (::send(fd_, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(gap);
    }
  }
  // The raw data follows the dictionary with no separator, so the receiver must find where the
  // bencode ends.
  void send_ext(std::uint8_t id, const std::string& dict, const Bytes& data = {}) {
    Bytes p = torrent::to_bytes(dict);
    p.insert(p.end(), data.begin(), data.end());
    send(Message{Message::Extended{id, p}});
  }

  torrent::wire::PeerConn conn;
  std::vector<Bytes> received;  // frames the script read

private:
  // A stream may deliver a frame in parts, so this loops until n bytes are in. End of stream, an
  // error and a shutdown all return false.
  bool read_exact(std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd_, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  std::thread th_;
};

// The first e closes the integer and the second the dictionary: piece 1 gives
// d8:msg_typei1e5:piecei1ee.
std::string data_dict(std::size_t piece) {
  return "d8:msg_typei1e5:piecei" + std::to_string(piece) + "ee";
}

TEST(Metadata, HandshakeErrors) {
  struct Case {
    std::string payload, err;
  };
  // The numeric cases sit on the limits: id 256 no longer fits the one-byte id, and size 8388609
  // is one byte over 8 MiB.
  const Case cases[] = {
      {"d1:md11:ut_metadatai3eee", "peer omitted metadata_size"},
      {"d13:metadata_sizei5ee", "peer lacks ut_metadata"},
      {"d1:m1:x13:metadata_sizei5ee", "peer lacks ut_metadata"},
      {"d1:md11:ut_metadata1:xe13:metadata_sizei5ee", "peer lacks ut_metadata"},
      {"d1:md11:ut_metadatai3ee13:metadata_size1:5e", "peer omitted metadata_size"},
      {"d1:md11:ut_metadatai0ee13:metadata_sizei5ee", "peer sent invalid ut_metadata id"},
      {"d1:md11:ut_metadatai256ee13:metadata_sizei5ee", "peer sent invalid ut_metadata id"},
      {"d1:md11:ut_metadatai3ee13:metadata_sizei0ee", "peer sent invalid metadata_size"},
      {"d1:md11:ut_metadatai3ee13:metadata_sizei8388609ee", "peer sent invalid metadata_size"},
      {"d1:md11:ut_metadatai3ee13:metadata_sizei5eex", "extended handshake has trailing bytes"},
      {"", "empty bencode"},
      {"x", "bad bencode tag"},
      // 8 MiB is accepted: the exchange goes on to ask for piece 0, and the peer hangs up.
      {"d1:md11:ut_metadatai3ee13:metadata_sizei8388608ee", "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    Scripted peer([&](Scripted& s) {
      s.received.push_back(s.read_frame());
      s.send(Message{Message::Bitfield{{0xff}}});  // unrelated messages first are skipped
      s.send(Message{Message::KeepAlive{}});
      s.send_ext(7, "de");
      s.send_ext(0, c.payload);
      // For the accepted size this takes the request for piece 0, after which the script ends and
      // hangs up. In the refused cases it waits until the destructor shuts the socket down.
      s.received.push_back(s.read_frame());
    });
    auto r = torrent::wire::fetch_metadata(peer.conn, 5s);
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error().text(), c.err) << c.payload;
  }
}

TEST(Metadata, PeerWithoutExtensionsIsRefusedBeforeAnythingIsSent) {
  // Declared outside the block so that the script's thread has been joined before the value is
  // checked. Bytes sent before the shutdown would still be read and make it non-empty.
  Bytes first;
  {
    Scripted peer([&](Scripted& s) { first = s.read_frame(); }, false);
    auto r = torrent::wire::fetch_metadata(peer.conn, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "peer lacks extension protocol");
    ::shutdown(peer.conn.stream.fd(), SHUT_RDWR);
  }
  EXPECT_TRUE(first.empty());
}

TEST(Metadata, FetchesEveryPieceFromThePeersExtensionId) {
  // Two pieces: 16384 bytes, then the remaining 14851.
  const Bytes meta = tt::pattern(31235, 7);
  Scripted peer([&](Scripted& s) {
    s.received.push_back(s.read_frame());  // our extension handshake
    // Each side picks the id it wants to receive: the peer names 3, so requests must carry 3,
    // while its answers carry the 1 from the client's handshake.
    s.send_ext(0, "d1:md11:ut_metadatai3ee13:metadata_sizei31235ee");
    s.received.push_back(s.read_frame());  // request for piece 0
    s.send_ext(1, data_dict(1), Bytes(meta.begin() + 16384, meta.end()));  // not the awaited piece: dropped
    s.send_ext(1, "d8:msg_typei0e5:piecei0ee");                               // the peer asking us: ignored
    s.send_ext(2, data_dict(0), Bytes(10, 0));                                 // another extension: dropped
    // The total_size of 99 contradicts the 31235 of the handshake, yet the fetch must succeed.
    s.send_ext(1, "d8:msg_typei1e5:piecei0e10:total_sizei99ee", Bytes(meta.begin(), meta.begin() + 16384));
    s.received.push_back(s.read_frame());  // request for piece 1
    s.send_ext(1, data_dict(1), Bytes(meta.begin() + 16384, meta.end()));
  });
  auto r = torrent::wire::fetch_metadata(peer.conn, 5s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, meta);
  // The script stores the third frame before it sends the last piece, so a successful fetch means
  // all three are in place.
  ASSERT_EQ(peer.received.size(), 3u);
  auto ext = [](const std::string& s, std::uint8_t id) {
    // A frame body starts with message type 20 (extended), then the extension id.
    Bytes b = {20, id};
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  EXPECT_EQ(peer.received[0], ext("d1:md11:ut_metadatai1eee", 0));
  EXPECT_EQ(peer.received[1], ext("d8:msg_typei0e5:piecei0ee", 3));
  EXPECT_EQ(peer.received[2], ext("d8:msg_typei0e5:piecei1ee", 3));
}

TEST(Metadata, PieceErrors) {
  // Piece 2 starts at 32768 and holds 7232 bytes; the first two cases send 7231 and 7233.
  const Bytes meta = tt::pattern(40000, 8);
  struct Case {
    std::function<void(Scripted&)> answer_last;  // answers the request for piece 2
    std::string err;
  };
  const Case cases[] = {
      {[&](Scripted& s) { s.send_ext(1, data_dict(2), Bytes(meta.begin() + 32768, meta.end() - 1)); },
       "metadata piece length mismatch"},
      {[&](Scripted& s) {
         Bytes longer(meta.begin() + 32768, meta.end());
         longer.push_back(0);
         s.send_ext(1, data_dict(2), longer);
       },
       "metadata piece length mismatch"},
      {[&](Scripted& s) { s.send_ext(1, "d8:msg_typei2e5:piecei2ee"); }, "peer rejected metadata piece 2"},
      {[&](Scripted& s) { s.send_ext(1, "d5:piecei2ee"); }, "metadata message lacks msg_type"},
      {[&](Scripted& s) { s.send_ext(1, "li1ee"); }, "metadata message lacks msg_type"},
      {[&](Scripted& s) { s.send_ext(1, "d8:msg_typei1e5:piece1:2e"); }, "metadata message lacks piece"},
      {[&](Scripted& s) { s.send_ext(1, "d8:msg_typei1e5:piecei"); }, "unterminated bencode int"},
  };
  for (const auto& c : cases) {
    Scripted peer([&](Scripted& s) {
      s.read_frame();
      s.send_ext(0, "d1:md11:ut_metadatai3ee13:metadata_sizei40000ee");
      s.read_frame();
      s.send_ext(1, data_dict(0), Bytes(meta.begin(), meta.begin() + 16384));
      s.read_frame();
      s.send_ext(1, data_dict(1), Bytes(meta.begin() + 16384, meta.begin() + 32768));
      s.read_frame();
      c.answer_last(s);
      // Holds the connection open, so that a hang-up cannot be the cause of the error.
      s.read_frame();
    });
    auto r = torrent::wire::fetch_metadata(peer.conn, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST(Metadata, TricklingPeerIsDroppedAtTheOverallLimit) {
  // Declared before the peer so that it outlives the thread reading it.
  std::atomic<bool> done{false};
  Scripted peer([&](Scripted& s) {
    s.read_frame();
    // Keep-alives well inside the read time-out, never the metadata.
    while (!done) {
      s.send(Message{Message::KeepAlive{}});
      std::this_thread::sleep_for(100ms);
    }
  });
  auto start = std::chrono::steady_clock::now();
  // A keep-alive every 100 ms never lets the 3 s read time-out expire, which leaves the 1 s
  // overall limit to end the fetch.
  auto r = torrent::wire::fetch_metadata(peer.conn, 1s);
  auto took = std::chrono::steady_clock::now() - start;
  // Must come before the assertions: a failed ASSERT returns at once, and the destructor would
  // then join a script that loops forever.
  done = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "metadata exchange timed out");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(torrent::wire::metadata_time_limit, 60s);
}

TEST(Metadata, TheOverallLimitEndsAMessageArrivingByteByByte) {
  // A whole handshake trickled over about 3 s: reading it through would end with
  // the handshake's own fault instead of the 1 s limit.
  Scripted peer([](Scripted& s) {
    s.read_frame();
    // The frame has 30 bytes (4 of length, type, id, 24 of dictionary), so the last one is due
    // after about 2.9 s. The dictionary lacks metadata_size, which is the fault a full read would
    // report.
    s.trickle(Message{Message::Extended{0, torrent::to_bytes("d1:md11:ut_metadatai1eee")}}, 100ms);
  });
  auto r = torrent::wire::fetch_metadata(peer.conn, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "metadata exchange timed out");
}

}  // namespace

}  // namespace metadata_test
