/*
 * Exercises the tracker client from URL building and response parsing up to whole announces over
 * loopback sockets. The pure functions are driven by tables of literal inputs with exact expected
 * text. The network tests point announce at a small HTTP server, at a scripted UDP tracker running
 * on its own thread, or at a real opentracker process. Announces share seq_hash and some_id unless
 * a test needs another identity, so one expected query string fits them. The UDP fake records the
 * transaction id of each connect request under a mutex, which lets a test count attempts after
 * announce has returned.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "torrent/tracker.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace tracker_test {

namespace {

using torrent::Bytes;
using torrent::net::PeerAddr;
using torrent::tracker::TrackerResponse;
using namespace std::chrono_literals;

// Distinct bytes 0 to 19 make a dropped or reordered byte visible: the last one, 19, must come out
// as %13 in the escaped form.
torrent::InfoHash seq_hash() {
  torrent::InfoHash h{};
  for (std::uint8_t i = 0; i < 20; ++i) h[i] = i;
  return h;
}

// Twenty bytes: the eight-character prefix and twelve digits. The opentracker test changes only
// index 19, from '2' to '9', to get a second id.
const torrent::PeerId some_id = {'-', 'Z', 'V', '0', '0', '0', '1', '-', '1', '2',
                                 '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'};

TEST(Tracker, HttpAnnounceUrl) {
  const std::string escaped_hash =
      "%00%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13";
  // The whole query is compared as one string, so the order of the parameters is part of the
  // expectation. The left value is UINT64_MAX written out in decimal, which shows that the full
  // 64-bit range survives formatting.
  const std::string query = "info_hash=" + escaped_hash + "&peer_id=" + torrent::url_escape_bytes(some_id) +
                            "&port=6881&uploaded=0&downloaded=0&left=18446744073709551615&compact=1&event=started"
                            "&numwant=80";
  // Twenty hash bytes at three characters each ("%XX") give 60. This guards the hand-written
  // literal, not the code under test.
  EXPECT_EQ(escaped_hash.size(), 60u);
  EXPECT_NE(query.find("%2D%5A%56"), std::string::npos);  // "-ZV": printable bytes are escaped too
  struct Case {
    std::string url, want;
  };
  // A URL that already has a query is extended with '&' instead of '?'. A fragment stays behind
  // the added parameters, and an empty one ("a#") loses its '#'.
  const Case cases[] = {
      {"http://t/announce", "http://t/announce?" + query},
      {"http://t/announce?key=1#frag", "http://t/announce?key=1&" + query + "#frag"},
      {"https://t/a#", "https://t/a?" + query},
  };
  for (const auto& c : cases)
    EXPECT_EQ(torrent::tracker::http_announce_url(c.url, seq_hash(), some_id, UINT64_MAX), c.want) << c.url;
}

// Feeds complete bencoded bodies to the parser without a network. A failing case names its exact
// message, so a change of wording in the parser must be repeated here.
TEST(Tracker, ParseHttpResponse) {
  struct Case {
    std::string body;
    std::string err;  // empty: succeeds
    std::vector<PeerAddr> peers{};
    // Left unset, these expect the parser to leave the field unset too, so a case also proves that
    // an unusable number was dropped.
    std::optional<std::uint32_t> complete{}, incomplete{}, interval{};
  };
  const PeerAddr local = PeerAddr::v4({127, 0, 0, 1}, 6881);
  // The explicit length is needed because the literal contains zero bytes that would otherwise end
  // the string. The last two bytes are the port, high byte first: 0x1a * 256 + 0xe1 = 6656 + 225 =
  // 6881.
  const std::string six = std::string("\x7f\0\0\x01\x1a\xe1", 6);
  // In compact form this address is fifteen zero bytes and a 1, followed by port 0x0050 = 80,
  // which makes the 18 bytes used by the peers6 cases.
  auto v6 = *torrent::net::parse_ip("::1", 80);
  // Repeated peers collapse into one, and IPv4 peers come before those from peers6. Counts outside
  // 32 bits are dropped without failing the response: 4294967295 is kept, 4294967296 and -1 are
  // not. A failure reason wins over a peer list, but only when it is a byte string, and invalid
  // UTF-8 in it becomes U+FFFD. The literal is split after \xff where the next character is a
  // digit, because a hex escape would swallow it.
  const Case cases[] = {
      {"d8:intervali1800e5:peers6:" + six + "e", "", {local}, {}, {}, 1800},
      {"d5:peers0:e", "", {}},
      {"d8:completei5e10:incompletei7e5:peers12:" + six + six + "e", "", {local}, 5, 7},
      {"d8:intervali-1e8:completei4294967296e5:peers0:e", "", {}},
      {"d8:completei4294967295e5:peers0:e", "", {}, 4294967295u},
      {"d6:peers618:" + std::string(15, '\0') + std::string("\x01\0\x50", 3) + "e", "", {v6}},
      {"d5:peers6:" + six + "6:peers618:" + std::string(15, '\0') + std::string("\x01\0\x50", 3) + "e", "", {local, v6}},
      {"d5:peersld2:ip9:127.0.0.14:porti6881eed2:ip3:::14:porti80eeee", "", {local, v6}},
      {"d14:failure reasoni3e5:peers0:e", "", {}},
      {"d14:failure reason6:banned5:peers6:" + six + "e", "tracker failure: banned"},
      {"d14:failure reason2:\xff!e", "tracker failure: \xEF\xBF\xBD!"},
      {"de", "tracker response missing peers"},
      {"le", "tracker response missing peers"},
      {"d8:intervali5ee", "tracker response missing peers"},
      {"d5:peers5:abcdee", "compact peers length is not divisible by 6"},
      {"d5:peersli1eee", "tracker peer missing ip"},
      {"d5:peerslde" "ee", "tracker peer missing ip"},
      {"d5:peersld4:porti1eeee", "tracker peer missing ip"},
      {"d5:peersld2:ip1:\xff" "4:porti1eeee", "tracker peer missing ip"},
      {"d5:peersld2:ip9:127.0.0.1eee", "tracker peer missing port"},
      {"d5:peersld2:ip9:127.0.0.14:porti65536eeee", "tracker peer port out of range"},
      {"d5:peersld2:ip9:127.0.0.14:porti-1eeee", "tracker peer port out of range"},
      {"d5:peersld2:ip9:localhost4:porti1eeee", "tracker peer ip invalid: invalid IP address syntax"},
      {"d5:peersi1ee", "tracker peers must be bytes or list"},
      {"d6:peers6i1ee", "tracker peers6 must be bytes"},
      {"d6:peers65:abcdee", "compact peers6 length is not divisible by 18"},
      {"d5:peers0:ex", "1 trailing bytes"},
  };
  for (const auto& c : cases) {
    auto r = torrent::tracker::parse_http_response(torrent::as_bytes(c.body));
    if (c.err.empty()) {
      // The assertion leaves the test here on failure, so the lines below never read the value of
      // a failed result.
      ASSERT_TRUE(r) << c.body << ": " << r.error().text();
      EXPECT_EQ(r->peers, c.peers) << c.body;
      EXPECT_EQ(r->complete, c.complete) << c.body;
      EXPECT_EQ(r->incomplete, c.incomplete) << c.body;
      EXPECT_EQ(r->interval, c.interval) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

// Checks the same URL and parsing code through a real socket, then two failures that only a live
// response can produce: a bad status and an oversized body.
TEST(Tracker, HttpAnnounceOverTheWire) {
  tt::MiniHttp server("200 OK", tt::tracker_reply({PeerAddr::v4({127, 0, 0, 1}, 7000)}, 900));
  auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/announce?k=v";
  auto r = torrent::tracker::announce(url, seq_hash(), some_id, UINT64_MAX);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->peers, std::vector<PeerAddr>{PeerAddr::v4({127, 0, 0, 1}, 7000)});
  EXPECT_EQ(r->interval, 900u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // An empty base URL yields '?' and the query, so substr(1) leaves the bare parameters. They
  // follow k=v& because the announce URL already had a query.
  EXPECT_EQ(reqs[0], "GET /announce?k=v&" + torrent::tracker::http_announce_url("", seq_hash(), some_id, UINT64_MAX)
                                               .substr(1) +
                         " HTTP/1.1");

  // The status must appear in the message, since the text after the prefix is all a user has to
  // tell a missing page from a dead host.
  tt::MiniHttp missing("404 Not Found", torrent::to_bytes("no"));
  auto gone = torrent::tracker::announce("http://127.0.0.1:" + std::to_string(missing.port()) + "/", seq_hash(),
                                         some_id, 0);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().text().starts_with("tracker http announce failed: ")) << gone.error().text();
  EXPECT_NE(gone.error().text().find("404"), std::string::npos) << gone.error().text();

  // The body is 1 MiB plus one byte (1048576 + 1). The expected prefix differs from the 404 case:
  // the request itself succeeds and reading the body fails.
  tt::MiniHttp huge("200 OK", Bytes(1048577, 'x'));
  auto big = torrent::tracker::announce("http://127.0.0.1:" + std::to_string(huge.port()) + "/", seq_hash(), some_id, 0);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().text().starts_with("tracker http response read failed: ")) << big.error().text();
}

TEST(Tracker, RedirectToAnotherSchemeIsNotFollowed) {
  // Stands where an ftp server would be: the kernel completes connections even unaccepted.
  int ftp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel for a free one, which getsockname reads back for the Location
  // header.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ftp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ftp, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(ftp, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string ftp_url = "ftp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/announce";

  // The extra header text carries its own line ending.
  tt::MiniHttp server("302 Found", {}, "Location: " + ftp_url + "\r\n");
  torrent::tracker::AnnounceOptions options;
  // Bounds the test if the client did follow the redirect: the listener never accepts or answers,
  // so such a connection would otherwise just wait.
  options.timeout = std::chrono::milliseconds(3000);
  auto r = torrent::tracker::announce("http://127.0.0.1:" + std::to_string(server.port()) + "/announce", seq_hash(),
                                      some_id, 0, options);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("tracker http announce failed: ")) << r.error().text();
  // A listening socket polls readable once a connection is queued. With a zero timeout, a result
  // of 0 says that none arrived by the time announce returned, so this check has to come after the
  // call.
  pollfd p{ftp, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the announce connected to the ftp address";
  ::close(ftp);
}

// The scheme is matched case-sensitively, so HTTP is refused. A string without a scheme separator
// is reported whole, and an empty one leaves the message ending in a space.
TEST(Tracker, UnsupportedScheme) {
  struct Case {
    std::string url, err;
  };
  const Case cases[] = {
      {"HTTP://t/announce", "unsupported tracker scheme HTTP"},
      {"wss://t/announce", "unsupported tracker scheme wss"},
      {"tracker", "unsupported tracker scheme tracker"},
      {"", "unsupported tracker scheme "},
  };
  for (const auto& c : cases) {
    auto r = torrent::tracker::announce(c.url, seq_hash(), some_id, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
  }
}

// Binds to port 0 so that the kernel picks a free port and parallel runs don't collide. The caller
// owns the returned descriptor and has to ask for the port with getsockname.
torrent::net::Fd loopback_udp(bool v6) {
  torrent::net::Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  PeerAddr lo = v6 ? *torrent::net::parse_ip("::1", 0) : PeerAddr::v4({127, 0, 0, 1}, 0);
  sockaddr_storage ss;
  socklen_t len = lo.to_sockaddr(ss);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len);
  return fd;
}

// A UDP tracker written for the tests, with switchable misbehaviour.
class FakeUdpTracker {
public:
  // The modes differ in where they go wrong. odd_peers spoils only the announce reply; error,
  // wrong_connect_tid, silent, spoofed and short_connect already act on the connect request.
  enum class Mode { normal, error, wrong_connect_tid, silent, spoofed, short_connect, odd_peers };
  // The thread starts last, because loop uses both sockets and the mode as soon as it runs.
  FakeUdpTracker(Mode mode, bool v6 = false) : mode_(mode) {
    sock_ = loopback_udp(v6);
    spoofer_ = loopback_udp(v6);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = torrent::net::PeerAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss)).port;
    th_ = std::thread([this] { loop(); });
  }
  // loop wakes from poll at least every 50 ms, so it notices the flag soon. The join must finish
  // before the sockets and the mutex are destroyed.
  ~FakeUdpTracker() {
    stop_ = true;
    th_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, as the server thread may still be appending.
  std::vector<std::uint32_t> tids() {
    std::lock_guard lk(m_);
    return connect_tids_;
  }
  // Raised on the server thread, hence atomic.
  std::atomic<int> announces{0};

private:
  // The first byte is widened to unsigned before the shift, because a value of 0x80 or more
  // shifted by 24 would not fit in an int. The other three stay within int.
  static std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
  // Appends the most significant byte first: 1800 is 0x0708 and becomes 0, 0, 7, 8.
  static void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  // Handles one datagram per pass and keeps nothing between a connect and its announce. The kind
  // of request is told from its length and the action field at offset 8, and the reply goes back
  // to the address the datagram came from.
  void loop() {
    while (!stop_) {
      pollfd p{sock_.get(), POLLIN, 0};
      // A timeout or an error goes back to the loop condition, which is how the stop flag gets
      // seen without traffic.
      if (::poll(&p, 1, 50) <= 0) continue;
      std::uint8_t buf[2048];
      sockaddr_storage from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(sock_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // Both request kinds have a transaction id at offset 12, so 16 bytes are the least that can
      // be decoded.
      if (n < 16) continue;
      Bytes out;
      int via = sock_.get();
      if (be32(buf + 8) == 0 && n == 16) {
        std::uint32_t tid = be32(buf + 12);
        {
          std::lock_guard lk(m_);
          // Recorded before the mode is looked at, so attempts that get no answer count as well.
          connect_tids_.push_back(tid);
        }
        switch (mode_) {
          // This continues the while loop, not the switch, and so skips the sendto below.
          case Mode::silent: continue;
          case Mode::error:
            // Action 3 marks an error. The text after the transaction id runs to the end of the
            // datagram without a terminator.
            put32(out, 3);
            put32(out, tid);
            out.insert(out.end(), {'g', 'o', ' ', 'a', 'w', 'a', 'y', ' ', 'n', 'o', 'w'});
            break;
          // Stops after 8 of the 16 bytes of a connect reply, leaving out the connection id.
          case Mode::short_connect:
            put32(out, 0);
            put32(out, tid);
            break;
          default:
            // A full connect reply: action 0, the transaction id, then the 64-bit connection id in
            // two halves.
            put32(out, 0);
            put32(out, mode_ == Mode::wrong_connect_tid ? tid + 1 : tid);
            put32(out, 0xabcd);
            put32(out, 0x1234);
            if (mode_ == Mode::spoofed) via = spoofer_.get();  // right answer, wrong sender
        }
      } else if (n == 98 && be32(buf + 8) == 1) {
        // An announce request is 98 bytes with action 1. Its connection id is not compared with
        // the one handed out.
        ++announces;
        put32(out, 1);
        put32(out, be32(buf + 12));
        // The order on the wire is interval, incomplete, complete. Three different values reveal
        // swapped fields in the client.
        put32(out, 1800);
        put32(out, 3);
        put32(out, 9);
        // The third entry repeats the first, so the client has to remove the duplicate to return
        // two peers.
        Bytes peers = tt::compact({PeerAddr::v4({127, 0, 0, 1}, 7001), PeerAddr::v4({10, 0, 0, 2}, 80),
                                   PeerAddr::v4({127, 0, 0, 1}, 7001)});
        // Cuts 18 bytes to 17, which is no multiple of the 6 bytes per peer.
        if (mode_ == Mode::odd_peers) peers.pop_back();
        out.insert(out.end(), peers.begin(), peers.end());
      } else {
        continue;
      }
      ::sendto(via, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  Mode mode_;
  std::mutex m_;
  std::vector<std::uint32_t> connect_tids_;
  torrent::net::Fd sock_, spoofer_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread th_;
};

TEST(Tracker, UdpAnnounce) {
  using Mode = FakeUdpTracker::Mode;
  // A short timeout keeps the silent and spoofed cases, which have to run into it, quick.
  const torrent::tracker::AnnounceOptions quick{300ms};
  {
    FakeUdpTracker t(Mode::normal);
    auto r = torrent::tracker::announce("udp://127.0.0.1:" + std::to_string(t.port()) + "/announce", seq_hash(),
                                        some_id, 5, quick);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->peers, (std::vector<PeerAddr>{PeerAddr::v4({127, 0, 0, 1}, 7001), PeerAddr::v4({10, 0, 0, 2}, 80)}));
    EXPECT_EQ(r->interval, 1800u);
    EXPECT_EQ(r->incomplete, 3u);
    EXPECT_EQ(r->complete, 9u);
  }
  struct Case {
    Mode mode;
    std::string err;
    // How many connect requests the tracker should have seen. A reply that arrives but is wrong
    // ends the announce at once, and only silence leads to a second attempt.
    std::size_t connects;
  };
  const Case cases[] = {
      {Mode::error, "udp tracker error: go away now", 1},
      {Mode::wrong_connect_tid, "udp connect response transaction mismatch", 1},
      {Mode::short_connect, "udp connect response too short", 1},
      {Mode::odd_peers, "compact peers length is not divisible by 6", 1},
      {Mode::silent, "tracker udp announce timed out", 2},
      // Only the tracker's own address is heard: a correct reply from another port is not taken.
      {Mode::spoofed, "tracker udp announce timed out", 2},
  };
  for (const auto& c : cases) {
    FakeUdpTracker t(c.mode);
    auto r = torrent::tracker::announce("udp://127.0.0.1:" + std::to_string(t.port()), seq_hash(), some_id, 5, quick);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
    // Gives the server thread time to take in a connect request that was still queued when
    // announce gave up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(t.tids().size(), c.connects) << c.err;
    auto tids = t.tids();
    if (tids.size() == 2) {
      EXPECT_NE(tids[0], tids[1]);  // a new transaction per attempt
    }
  }
}

// The brackets keep the colons of the address apart from the port. A value from the announce reply
// proves that both round trips worked over IPv6.
TEST(Tracker, UdpAnnounceOverIpv6) {
  FakeUdpTracker t(FakeUdpTracker::Mode::normal, true);
  auto r = torrent::tracker::announce("udp://[::1]:" + std::to_string(t.port()) + "/announce", seq_hash(), some_id, 5,
                                      {300ms});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->complete, 9u);
}

TEST(Tracker, UdpAddressErrors) {
  auto no_port = torrent::tracker::announce("udp://127.0.0.1/announce", seq_hash(), some_id, 5, {300ms});
  ASSERT_FALSE(no_port);
  EXPECT_TRUE(no_port.error().text().starts_with("udp tracker resolve failed: ")) << no_port.error().text();
}

// opentracker serves only the info hashes listed in its whitelist.
struct OpenTracker {
  tt::TempDir dir;
  // The same number serves TCP and UDP, so both kinds of announce URL can use it.
  std::uint16_t port = tt::free_port();
  std::optional<tt::Process> proc;
  // The whitelist, one hash in lower-case hex per line, must exist before the process starts. The
  // server switches to the user nobody, so the file is made readable for everyone, and its name is
  // relative to the directory passed with -d.
  explicit OpenTracker(const std::vector<torrent::InfoHash>& hashes) {
    std::string wl;
    for (const auto& h : hashes) wl += torrent::hex_lower(h) + "\n";
    tt::write_file(dir.path() / "whitelist", torrent::to_bytes(wl));
    ::chmod((dir.path() / "whitelist").c_str(), 0644);
    proc.emplace(std::vector<std::string>{"opentracker", "-i", "127.0.0.1", "-p", std::to_string(port), "-P",
                                          std::to_string(port), "-u", "nobody", "-d", dir.path().string(), "-w",
                                          "whitelist"},
                 dir.path() / "log");
    // The outcome is not checked here, so a test must check that the port is listening before it
    // relies on the server.
    tt::wait_for([&] { return tt::tcp_listening(port); }, 5s);
  }
};

TEST(Tracker, AnnouncesToOpentracker) {
  if (!tt::have_program("opentracker")) ZUVFE_MISSING_PREREQUISITE() << "opentracker is not installed";
  OpenTracker ot({seq_hash()});
  ASSERT_TRUE(tt::tcp_listening(ot.port));
  // A first announce over HTTP registers a "peer"; the UDP announce then lists it with the counts.
  base::Result<TrackerResponse> http = base::fail("not tried");
  // The whitelist is read in the background after the start.
  tt::wait_for(
      [&] {
        // With 0 bytes left the peer registers as complete. The call is repeated until the hash is
        // accepted.
        http = torrent::tracker::announce("http://127.0.0.1:" + std::to_string(ot.port) + "/announce", seq_hash(),
                                          some_id, 0);
        return http.has_value();
      },
      5s);
  ASSERT_TRUE(http) << http.error().text();
  EXPECT_TRUE(http->interval.has_value());
  torrent::PeerId other = some_id;
  other[19] = '9';
  // Announcing 1000 bytes left under the other id moves the peer from complete to incomplete,
  // which gives the counts 0 and 1 below.
  auto udp = torrent::tracker::announce("udp://127.0.0.1:" + std::to_string(ot.port) + "/announce", seq_hash(), other,
                                        1000, {2s});
  ASSERT_TRUE(udp) << udp.error().text();
  // Both announces came from 127.0.0.1 port 6881: one peer, now with bytes left.
  EXPECT_EQ(udp->complete, 0u);
  EXPECT_EQ(udp->incomplete, 1u);
  EXPECT_GT(*udp->interval, 0u);

  // Changing one byte gives a hash that is not in the whitelist. The refusal arrives as a failure
  // reason in the response body, hence the parser's prefix and not the one for HTTP errors.
  torrent::InfoHash unlisted = seq_hash();
  unlisted[0] = 0xee;
  auto refused = torrent::tracker::announce("http://127.0.0.1:" + std::to_string(ot.port) + "/announce", unlisted,
                                            some_id, 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("tracker failure: ")) << refused.error().text();
}

}  // namespace

}  // namespace tracker_test
