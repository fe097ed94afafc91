#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "test_support.hpp"
#include "torrent/session.hpp"

namespace session_test {

namespace {

using namespace std::chrono_literals;
using torrent::session::TorrentEvent;
namespace fs = std::filesystem;

torrent::session::SessionOptions fast_options() {
  torrent::session::SessionOptions o;
  auto& t = o.timings;
  t.metadata_phase = 5s;
  t.metadata_pass_wait = 3s;
  t.metadata_exchange = 3s;
  t.step = 100ms;
  t.stall = 5s;
  t.unchoke_wait = 2s;
  t.piece_deadline = 3s;
  t.peer_retry = 200ms;
  t.tracker_retry = 500ms;
  t.tracker_min_interval = 200ms;
  t.tracker_timeout = 2s;
  t.dht_pause = 500ms;
  o.dht = torrent::dht::Settings{};  // no DHT
  o.running_threads = std::make_shared<std::atomic<int>>(0);
  o.running_discovery = std::make_shared<std::atomic<int>>(0);
  return o;
}

struct Outcome {
  std::vector<TorrentEvent> events;
  [[nodiscard]] const TorrentEvent* last() const { return events.empty() ? nullptr : &events.back(); }
  [[nodiscard]] std::string failure() const {
    auto* f = last() ? std::get_if<TorrentEvent::Failed>(&last()->v) : nullptr;
    return f ? f->message : "<no failure>";
  }
  [[nodiscard]] const TorrentEvent::Finished* finished() const {
    return last() ? std::get_if<TorrentEvent::Finished>(&last()->v) : nullptr;
  }
  [[nodiscard]] std::size_t count_progress() const {
    std::size_t n = 0;
    for (const auto& e : events) n += std::holds_alternative<TorrentEvent::Progress>(e.v);
    return n;
  }
};

Outcome collect(torrent::session::TorrentDownload& dl, std::chrono::milliseconds limit) {
  Outcome out;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto ev = dl.events.recv_for(100ms);
    if (ev) {
      out.events.push_back(std::move(*ev));
      continue;
    }
    if (dl.events.disconnected()) break;
  }
  return out;
}

// Ends the download's threads before the test's peers go away.
void finish(torrent::session::TorrentDownload& dl, const torrent::session::SessionOptions& o) {
  dl.cancel->store(true);
  EXPECT_TRUE(tt::wait_for([&] { return o.running_threads->load() == 0; }, 10s))
      << o.running_threads->load() << " threads still running";
}

// Event order: FetchingMetadata (first one 0), then Progress, then one final event.
void expect_event_order(const Outcome& o) {
  ASSERT_FALSE(o.events.empty());
  auto* first = std::get_if<TorrentEvent::FetchingMetadata>(&o.events.front().v);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->peers_tried, 0u);
  int phase = 0;
  for (std::size_t i = 0; i + 1 < o.events.size(); ++i) {
    int p = std::holds_alternative<TorrentEvent::FetchingMetadata>(o.events[i].v) ? 0
            : std::holds_alternative<TorrentEvent::Progress>(o.events[i].v)       ? 1
                                                                                   : 2;
    EXPECT_LE(phase, p);
    EXPECT_NE(p, 2) << "final event before the end";
    phase = p;
  }
}

tt::MadeTorrent multi_file_torrent() {
  return tt::make_torrent("Show", {{"s1/e1.mkv", tt::pattern(40000, 1)},
                                   {"s1/empty.txt", {}},
                                   {"s1/e2.mkv", tt::pattern(30000, 2)},
                                   {"notes.txt", tt::pattern(5000, 3)}});
}

TEST(Session, DownloadsFromALocalPeerAndRefetchesACorruptPiece) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t, {.corrupt_piece = 2, .corrupt_times = 1});
  // A short re-announce interval lists the peer again after it was dropped.
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}, 1));
  tt::TempDir dir;
  auto o = fast_options();
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port()) + "/announce"}),
                                             dir.path() / "dl", o);
  ASSERT_TRUE(dl) << dl.error().text();
  auto out = collect(*dl, 30s);
  finish(*dl, o);
  expect_event_order(out);
  ASSERT_NE(out.finished(), nullptr) << out.failure();
  std::vector<fs::path> want;
  for (const auto& [p, c] : t.files) want.push_back(dir.path() / "dl" / "Show" / p);
  EXPECT_EQ(out.finished()->files, want);
  for (const auto& [p, c] : t.files) EXPECT_EQ(tt::read_file(dir.path() / "dl" / "Show" / p), c) << p;
  // The corrupt copy was served once, rejected, and the piece fetched again.
  EXPECT_EQ(peer.corrupt_served.load(), 1);
  EXPECT_GE(peer.connections.load(), 3);  // metadata, the peer that sent the bad piece, the retry
}

TEST(Session, ProgressReportsVerifiedBytes) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t);
  tt::MiniHttp tracker("200 OK", torrent::to_bytes("d8:completei4e10:incompletei2e5:peers6:" +
                                                   std::string(reinterpret_cast<const char*>(tt::compact({peer.addr()}).data()), 6) +
                                                   "e"));
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.step = 20ms;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  auto out = collect(*dl, 30s);
  finish(*dl, o);
  ASSERT_NE(out.finished(), nullptr) << out.failure();
  std::uint64_t last_done = 0;
  for (const auto& e : out.events) {
    const auto* p = std::get_if<TorrentEvent::Progress>(&e.v);
    if (!p) continue;
    const auto& pr = p->progress;
    EXPECT_EQ(pr.total_bytes, t.payload.size());
    EXPECT_GE(pr.downloaded_bytes, last_done);
    EXPECT_LE(pr.downloaded_bytes, pr.total_bytes);
    EXPECT_EQ(pr.percent, pr.downloaded_bytes * 100 / pr.total_bytes);
    EXPECT_EQ(pr.eta_secs.has_value(), pr.bytes_per_sec > 0);
    if (pr.swarm_seeders) {
      EXPECT_EQ(*pr.swarm_seeders, 4u);
      EXPECT_EQ(pr.swarm_leechers, 2u);
    }
    EXPECT_LE(pr.seeds, pr.peers);
    last_done = pr.downloaded_bytes;
  }
}

TEST(Session, SlowConsumerLosesProgressButGetsTheFinalEvent) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t, {.serve_pieces = false});
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}));
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.step = 5ms;
  o.timings.stall = 1500ms;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  // Read nothing until the download has ended.
  ASSERT_TRUE(tt::wait_for([&] { return dl->events.queued() >= torrent::session::event_capacity; }, 10s));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(dl->events.queued(), torrent::session::event_capacity);
  auto out = collect(*dl, 10s);
  finish(*dl, o);
  EXPECT_EQ(out.events.size(), torrent::session::event_capacity + 1);
  EXPECT_EQ(out.failure(), "download stalled (nothing verified for 1.5s)");
}

TEST(Session, PeerThatNeverUnchokesIsLeft) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t, {.unchoke = false});
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}));
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.unchoke_wait = 500ms;
  o.timings.stall = 2s;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  auto out = collect(*dl, 20s);
  finish(*dl, o);
  EXPECT_EQ(out.failure(), "download stalled (nothing verified for 2s)");
  std::vector<std::uint64_t> peers;
  for (const auto& e : out.events)
    if (const auto* p = std::get_if<TorrentEvent::Progress>(&e.v)) peers.push_back(p->progress.peers);
  ASSERT_FALSE(peers.empty());
  EXPECT_NE(std::find(peers.begin(), peers.end(), 1u), peers.end());  // connected and waiting ...
  EXPECT_EQ(peers.back(), 0u);                                         // ... then given up
  EXPECT_EQ(peer.pieces_served.load(), 0);
}

TEST(Session, APieceTrickledPastItsDeadlineEndsThePeer) {
  auto t = multi_file_torrent();
  // Each byte of a piece message comes 20 ms after the last: one block would take minutes.
  tt::FakePeer peer(t, {.trickle_blocks = 20ms});
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}));
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.piece_deadline = 1s;
  o.timings.peer_retry = 60s;
  o.timings.stall = 60s;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  ASSERT_TRUE(tt::wait_for([&] { return peer.pieces_served.load() >= 1; }, 10s));
  // The peer thread gives the piece up at its deadline and closes the connection.
  EXPECT_TRUE(tt::wait_for([&] { return peer.open_now.load() == 0; }, 10s)) << peer.open_now.load() << " open";
  EXPECT_EQ(peer.connections.load(), 2);  // metadata, then the one peer thread; no retry within 60 s
  finish(*dl, o);
}

TEST(Session, AnAddressIsRedialedOnlyAfterItsRetryDelay) {
  auto t = multi_file_torrent();
  tt::FakePeerOptions bad;
  bad.corrupt_piece = 0;
  bad.corrupt_times = 1000;  // every connection ends after its first piece
  tt::FakePeer peer(t, bad);
  // The tracker lists the peer again every second.
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}, 1));
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.peer_retry = 2500ms;
  o.timings.stall = 4500ms;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  auto out = collect(*dl, 20s);
  finish(*dl, o);
  EXPECT_EQ(out.failure(), "download stalled (nothing verified for 4.5s)");
  // Listed about five times, dialled only when the retry delay had passed, never twice at once.
  EXPECT_GE(tracker.requests().size(), 4u);
  EXPECT_GE(peer.corrupt_served.load(), 1);
  EXPECT_LE(peer.corrupt_served.load(), 2);
  EXPECT_LE(peer.most_open.load(), 2);  // the metadata connection may still be closing
}

TEST(Session, MetadataWithAWrongDigestIsIgnored) {
  auto t = multi_file_torrent();
  auto other = tt::make_torrent("Other", {{"x", tt::pattern(100, 9)}});
  tt::FakePeer liar(t, {.serve_pieces = false, .metadata_override = other.info});
  tt::FakePeer good(t);
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({liar.addr(), good.addr()}));
  tt::TempDir dir;
  auto o = fast_options();
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  auto out = collect(*dl, 30s);
  finish(*dl, o);
  ASSERT_NE(out.finished(), nullptr) << out.failure();
  EXPECT_GE(liar.metadata_served.load(), 1);
  EXPECT_EQ(tt::read_file(dir.path() / "Show" / "notes.txt"), t.files[3].second);
}

TEST(Session, StallTextNamesTheConfiguredLimit) {
  EXPECT_EQ(torrent::session::stall_text(torrent::session::Timings{}.stall),
            "download stalled (nothing verified for 180s)");
  EXPECT_EQ(torrent::session::stall_text(std::chrono::milliseconds(1500)),
            "download stalled (nothing verified for 1.5s)");
}

TEST(Session, StallGuardEndsADownloadThatVerifiesNothing) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t, {.serve_pieces = false});
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}));
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.stall = 1500ms;
  o.timings.piece_deadline = 10s;
  auto started = std::chrono::steady_clock::now();
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  auto out = collect(*dl, 20s);
  finish(*dl, o);
  EXPECT_EQ(out.failure(), "download stalled (nothing verified for 1.5s)");
  EXPECT_GE(out.count_progress(), 5u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // The output files were laid out before the stall and stay on disk.
  EXPECT_EQ(fs::file_size(dir.path() / "Show" / "s1" / "e1.mkv"), 40000u);
}

TEST(Session, MetadataPhaseEnds) {
  auto t = multi_file_torrent();
  {
    // No peers at all.
    tt::TempDir dir;
    auto o = fast_options();
    o.timings.metadata_phase = 1s;
    auto dl = torrent::session::start_download(t.magnet(), dir.path(), o);
    ASSERT_TRUE(dl);
    auto out = collect(*dl, 10s);
    finish(*dl, o);
    EXPECT_EQ(out.failure(), "no peer served the torrent metadata");
    expect_event_order(out);
  }
  {
    // Cancelled while waiting for metadata.
    tt::TempDir dir;
    auto o = fast_options();
    o.timings.metadata_phase = 60s;
    auto dl = torrent::session::start_download(t.magnet(), dir.path(), o);
    ASSERT_TRUE(dl);
    std::this_thread::sleep_for(300ms);
    dl->cancel->store(true);
    auto out = collect(*dl, 10s);
    finish(*dl, o);
    EXPECT_EQ(out.failure(), "cancelled");
  }
}

TEST(Session, EmptyTorrentFinishesAtOnce) {
  auto t = tt::make_torrent("empty.bin", {{"empty.bin", {}}}, 16384, true);
  tt::FakePeer peer(t);
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}));
  tt::TempDir dir;
  auto o = fast_options();
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  auto out = collect(*dl, 20s);
  finish(*dl, o);
  ASSERT_NE(out.finished(), nullptr) << out.failure();
  EXPECT_EQ(out.finished()->files, std::vector<fs::path>{dir.path() / "empty.bin"});
  EXPECT_EQ(out.count_progress(), 0u);
  EXPECT_TRUE(fs::exists(dir.path() / "empty.bin"));
}

TEST(Session, StartErrors) {
  tt::TempDir dir;
  auto bad = torrent::session::start_download("magnet:?dn=x", dir.path() / "never");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing btih infohash");
  EXPECT_FALSE(fs::exists(dir.path() / "never"));

  tt::write_file(dir.path() / "file", {1});
  auto blocked = torrent::session::start_download("magnet:?xt=urn:btih:" + std::string(40, 'a'),
                                                  dir.path() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), fmt::format("create {}: Not a directory", (dir.path() / "file" / "sub").string()));
}

TEST(Session, DroppedReceiverCancelsTheDownload) {
  auto t = multi_file_torrent();
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.metadata_phase = 60s;
  auto dl = torrent::session::start_download(t.magnet(), dir.path(), o);
  ASSERT_TRUE(dl);
  auto cancel = dl->cancel;
  { auto gone = std::move(dl->events); }
  EXPECT_TRUE(tt::wait_for([&] { return cancel->load(); }, 5s));
  EXPECT_TRUE(tt::wait_for([&] { return o.running_threads->load() == 0; }, 10s));
}

TEST(Session, DiscoveryThreadsEndSoonAfterCancel) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t);
  // A long re-announce interval: the tracker thread sleeps when the download ends.
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}, 3600));
  tt::TempDir dir;
  auto o = fast_options();
  o.timings.tracker_max_interval = 900s;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port()),
                                                       "http://127.0.0.1:1/unreachable"}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  auto out = collect(*dl, 30s);
  ASSERT_NE(out.finished(), nullptr) << out.failure();
  EXPECT_EQ(o.running_discovery->load(), 2);  // still announcing: only the cancel flag stops them
  dl->cancel->store(true);
  EXPECT_TRUE(tt::wait_for([&] { return o.running_discovery->load() == 0; }, 3s));
  EXPECT_TRUE(tt::wait_for([&] { return o.running_threads->load() == 0; }, 10s));
}

// Threads of this process.
std::size_t process_threads() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// A pasted link with 10,000 trackers that take the announce and never answer:
// a few threads announce to them in turn, and a cancel ends every announce
// under way at once.
TEST(Session, TenThousandTrackersShareAFewThreadsAndACancelJoinsAtOnce) {
  // Connections complete in the listen queue and are never read from; datagrams are never read.
  const int stream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stream, 0);
  ASSERT_GE(datagram, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(stream, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(stream, 64), 0);
  ASSERT_EQ(::bind(datagram, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::getsockname(stream, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::string http = fmt::format("http://127.0.0.1:{}", ntohs(at.sin_port));
  ASSERT_EQ(::getsockname(datagram, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::string udp = fmt::format("udp://127.0.0.1:{}", ntohs(at.sin_port));

  auto t = multi_file_torrent();
  for (const std::string& base : {http, udp}) {
    SCOPED_TRACE(base);
    std::vector<std::string> trackers;
    for (int i = 0; i < 10'000; ++i) trackers.push_back(fmt::format("{}/announce{}", base, i));
    tt::TempDir dir;
    base::JobOwner owner;
    auto o = fast_options();
    o.timings.tracker_timeout = 60s;  // every announce waits
    o.owner = &owner;
    const std::size_t before = process_threads();
    auto dl = torrent::session::start_download(t.magnet(trackers), dir.path(), o);
    ASSERT_TRUE(dl);
    std::size_t most = 0;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(50ms);
      most = std::max(most, process_threads());
    }
    // The coordinator, the tracker threads and the DHT lookup, which ends at once without nodes.
    EXPECT_LE(most, before + 2 + torrent::session::tracker_threads);
    EXPECT_EQ(o.running_discovery->load(), static_cast<int>(torrent::session::tracker_threads));
    dl->cancel->store(true);
    EXPECT_EQ(owner.stop(1s), std::vector<std::string>{});
    EXPECT_EQ(o.running_threads->load(), 0);
  }
  ::close(stream);
  ::close(datagram);
}

// An address whose connections complete in the listen queue and are never
// read from: a dial to it waits for the answer to its handshake.
class SilentPeer {
public:
  SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 64) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0)
      port_ = ntohs(at.sin_port);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  ~SilentPeer() { ::close(fd_); }
  [[nodiscard]] torrent::net::PeerAddr addr() const { return torrent::net::PeerAddr::v4({127, 0, 0, 1}, port_); }
  [[nodiscard]] bool listening() const { return port_ != 0; }

private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Metadata threads waiting on a peer that never answers the handshake, and
// on one that answers it and never sends the metadata, end at the cancel
// instead of after their time-outs.
TEST(Session, ACancelEndsTheMetadataThreadsAtOnce) {
  auto t = multi_file_torrent();
  SilentPeer silent;
  ASSERT_TRUE(silent.listening());
  tt::FakePeer mute(t, {.trickle = 3600s});  // answers the handshake and nothing after it
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({silent.addr(), mute.addr()}));
  tt::TempDir dir;
  base::JobOwner owner;
  auto o = fast_options();
  o.timings.metadata_phase = 120s;
  o.timings.metadata_pass_wait = 60s;
  o.timings.metadata_exchange = 60s;
  o.owner = &owner;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  // The coordinator and a metadata thread for each peer.
  ASSERT_TRUE(tt::wait_for(
      [&] { return mute.connections.load() == 1 && o.running_threads->load() - o.running_discovery->load() == 3; },
      10s));
  std::this_thread::sleep_for(300ms);  // both wait for an answer
  dl->cancel->store(true);
  EXPECT_EQ(owner.stop(1s), std::vector<std::string>{});
  EXPECT_EQ(o.running_threads->load(), 0);
}

// Dials still waiting for the answer to their handshake count against the
// peer limit with the connected peers: a tracker that lists sixty silent
// addresses gets no more peer threads than the limit.
TEST(Session, DialsUnderWayCountAgainstThePeerLimit) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t, {.unchoke = false});  // serves the metadata, then keeps its peer thread waiting
  std::vector<std::unique_ptr<SilentPeer>> silent;
  std::vector<torrent::net::PeerAddr> listed{peer.addr()};
  for (int i = 0; i < 60; ++i) {
    silent.push_back(std::make_unique<SilentPeer>());
    ASSERT_TRUE(silent.back()->listening());
    listed.push_back(silent.back()->addr());
  }
  tt::MiniHttp tracker("200 OK", tt::tracker_reply(listed));
  tt::TempDir dir;
  base::JobOwner owner;
  auto o = fast_options();
  o.timings.unchoke_wait = 60s;
  o.timings.stall = 60s;
  o.owner = &owner;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  ASSERT_TRUE(tt::wait_for([&] { return owner.running("torrent-peer") > 0; }, 10s));
  std::size_t most = 0;
  for (int i = 0; i < 20; ++i) {  // ten steps of the download
    std::this_thread::sleep_for(50ms);
    most = std::max(most, owner.running("torrent-peer"));
  }
  EXPECT_EQ(most, torrent::session::max_active_peers);
  // Every dial waits for its answer in slices that look at the cancel: the
  // whole swarm ends within a second of it.
  dl->cancel->store(true);
  EXPECT_EQ(owner.stop(1s), std::vector<std::string>{});
  EXPECT_EQ(o.running_threads->load(), 0);
}

// A download whose threads are jobs of the caller's owner: its handle goes
// without waiting for any of them, the discovery threads run on until the
// cancel flag is set, and then the owner has nothing left to join.
TEST(Session, ThreadsOfTheCallersOwnerOutliveTheHandleUntilTheCancel) {
  auto t = multi_file_torrent();
  tt::FakePeer peer(t);
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}, 1));
  tt::TempDir dir;
  base::JobOwner owner;
  auto o = fast_options();
  o.owner = &owner;
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path() / "dl", o);
  ASSERT_TRUE(dl) << dl.error().text();
  EXPECT_FALSE(dl->threads);
  auto out = collect(*dl, 30s);
  ASSERT_NE(out.finished(), nullptr) << out.failure();
  const auto cancel = dl->cancel;
  dl = base::fail("dropped");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(owner.running("torrent-tracker"), 1u);
  cancel->store(true);
  EXPECT_TRUE(tt::wait_for([&] { return owner.running() == 0; }, 2s)) << owner.running() << " threads still running";
  EXPECT_EQ(o.running_threads->load(), 0);
}

TEST(PieceTable, Pick) {
  using torrent::session::PieceState;
  using torrent::session::PieceTable;
  const auto now = std::chrono::steady_clock::now();
  const torrent::Bytes all = {0xff, 0xff};
  const torrent::Bytes odd = {0x55, 0x55};  // pieces 1, 3, 5, ...
  {
    auto t = PieceTable::make(16);
    EXPECT_EQ(t.pick(all, now), 0u);
    EXPECT_EQ(t.pick(all, now), 1u);
    EXPECT_EQ(t.pick(odd, now), 3u);
    EXPECT_EQ(t.states[3].kind, PieceState::InProgress);
    EXPECT_EQ(t.pick({}, now), std::nullopt);          // a peer with nothing
    EXPECT_EQ(t.pick(torrent::Bytes{0x80}, now), std::nullopt);  // only piece 0, taken
  }
  {
    // Taking over a piece whose peer went silent: only after more than the takeover time.
    auto t = PieceTable::make(16);
    for (int i = 0; i < 16; ++i) t.pick(all, now);
    EXPECT_EQ(t.pick(all, now + 60s), std::nullopt);
    auto again = t.pick(all, now + 60s + 1ms);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(t.states[0].since, now + 60s + 1ms);
  }
  {
    // Endgame: with 8 or fewer remaining, a piece in progress is handed out again.
    auto t = PieceTable::make(16);
    for (int i = 0; i < 16; ++i) t.pick(all, now);
    for (int i = 0; i < 8; ++i) t.states[i].kind = PieceState::Done;
    t.remaining = 9;
    EXPECT_EQ(t.pick(all, now + 1s), std::nullopt);
    t.remaining = 8;
    EXPECT_EQ(t.pick(all, now + 1s), 8u);
    EXPECT_EQ(t.pick(odd, now + 1s), 9u);
  }
}

}  // namespace

}  // namespace session_test
