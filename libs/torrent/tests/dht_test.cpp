/*
 * Runs the DHT client and whole downloads against a small DHT started as a Python process on the
 * local machine. LocalDht launches the script, reads the bootstrap port from its log and hands out
 * the address that the client or session is given. The tests then follow a lookup to its peers, a
 * download with no tracker, and an address reported by two sources at once. Shared thread counters
 * show whether background threads have ended after cancelling.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.hpp"
#include "torrent/dht.hpp"
#include "torrent/session.hpp"

namespace dht_test {

namespace {

using namespace std::chrono_literals;
using torrent::net::PeerAddr;
using torrent::session::TorrentEvent;

// The two-node DHT of dht_node.py, serving the given peers for one info hash.
struct LocalDht {
  tt::TempDir dir;
  // Declared after `dir`, so it is destroyed first, while the directory holding its log is still
  // there.
  std::optional<tt::Process> proc;
  // Stays 0 when no port was read in time, which is why the tests assert on it before going on.
  std::uint16_t bootstrap_port = 0;
  LocalDht(const torrent::InfoHash& hash, const std::vector<PeerAddr>& peers) {
    std::string list;
    for (const auto& p : peers) list += (list.empty() ? "" : ",") + p.to_string();
    // Without the variable the script is looked up relative to the working directory, which must
    // then be the source root.
    const char* src = std::getenv("ZUVFE_SOURCE_DIR");
    auto script = tt::fs::path(src ? src : ".") / "libs/torrent/tests/dht_node.py";
    std::string python = tt::have_program("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    proc.emplace(std::vector<std::string>{python, script.string(), torrent::hex_lower(hash), list, "60"},
                 dir.path() / "dht.log");
    tt::wait_for(
        [&] {
          auto out = tt::read_file(dir.path() / "dht.log");
          std::string text(out.begin(), out.end());
          // Waits for the newline, so that a half-written number is not taken for the port.
          if (text.find('\n') == std::string::npos) return false;
          std::istringstream(text) >> bootstrap_port;
          return true;
        },
        10s);
  }
  [[nodiscard]] std::string bootstrap() const { return "127.0.0.1:" + std::to_string(bootstrap_port); }
};

TEST(Dht, LookupFollowsCloserNodesToThePeers) {
  torrent::InfoHash hash{};
  hash.fill(0x42);
  const std::vector<PeerAddr> peers = {PeerAddr::v4({127, 0, 0, 1}, 7001), PeerAddr::v4({127, 0, 0, 2}, 7002)};
  LocalDht dht(hash, peers);
  ASSERT_NE(dht.bootstrap_port, 0);
  // The limits bound a failing run: one second for a query and five for the lookup.
  auto client = torrent::dht::Client::create({.bootstrap = {dht.bootstrap()}, .query_timeout = 1s, .lookup_limit = 5s});
  ASSERT_TRUE(client) << client.error().text();
  std::vector<PeerAddr> found;
  client->get_peers(hash, [&](std::vector<PeerAddr> batch) {
    found.insert(found.end(), batch.begin(), batch.end());
    return true;
  });
  client->shutdown();
  // Compares the whole list, so a peer that is missing, repeated or out of order fails the test.
  EXPECT_EQ(found, peers);

  // Another hash: the nodes do not answer, and the lookup ends on its own.
  torrent::InfoHash other{};
  // Unanswered queries run into their timeout, so it is kept short to let the lookup end within
  // the three seconds checked below.
  auto again = torrent::dht::Client::create({.bootstrap = {dht.bootstrap()}, .query_timeout = 300ms});
  ASSERT_TRUE(again);
  auto start = std::chrono::steady_clock::now();
  bool any = false;
  // An assignment, not a comparison: it records that the callback ran and returns true.
  again->get_peers(other, [&](std::vector<PeerAddr>) { return any = true; });
  EXPECT_FALSE(any);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // With no bootstrap address there is no node to ask, and creation must fail.
  auto none = torrent::dht::Client::create({});
  ASSERT_FALSE(none);
}

TEST(Dht, MagnetWithoutTrackersDownloadsThroughTheDht) {
  auto t = tt::make_torrent("Film", {{"film.mkv", tt::pattern(50000, 21)}, {"film.srt", tt::pattern(700, 22)}});
  tt::FakePeer peer(t);
  // The DHT is the only source of the peer's address, as the magnet link carries no tracker.
  LocalDht dht(t.hash, {peer.addr()});
  ASSERT_NE(dht.bootstrap_port, 0);
  tt::TempDir dir;
  torrent::session::SessionOptions o;
  o.timings.step = 100ms;
  o.timings.dht_pause = 300ms;
  o.dht = torrent::dht::Settings{.bootstrap = {dht.bootstrap()}, .query_timeout = 1s, .lookup_limit = 5s};
  // The test keeps its own share of both counters, so it can still read them while the threads
  // wind down.
  o.running_threads = std::make_shared<std::atomic<int>>(0);
  o.running_discovery = std::make_shared<std::atomic<int>>(0);
  auto dl = torrent::session::start_download(t.magnet(), dir.path(), o);
  ASSERT_TRUE(dl);
  std::optional<TorrentEvent> last;
  auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    auto ev = dl->events.recv_for(100ms);
    // An empty result means either a quiet 100 ms or a closed channel, so only a closed channel
    // ends the loop. `last` then holds the final event, or the latest one if the 30 seconds ran
    // out.
    if (ev) last = std::move(ev);
    else if (dl->events.disconnected()) break;
  }
  ASSERT_TRUE(last);
  auto* done = std::get_if<TorrentEvent::Finished>(&last->v);
  ASSERT_NE(done, nullptr) << std::get<TorrentEvent::Failed>(last->v).message;
  EXPECT_EQ(tt::read_file(dir.path() / "Film" / "film.mkv"), t.files[0].second);
  // The DHT thread keeps looking until cancelled, then ends promptly.
  EXPECT_EQ(o.running_discovery->load(), 1);
  dl->cancel->store(true);
  EXPECT_TRUE(tt::wait_for([&] { return o.running_discovery->load() == 0; }, 3s));
  EXPECT_TRUE(tt::wait_for([&] { return o.running_threads->load() == 0; }, 10s));
}

}  // namespace

namespace {

// Both sources keep naming one peer that cannot serve metadata. The download must try it once and
// then fail when the metadata phase ends.
TEST(Dht, AnAddressFromTheDhtAndATrackerIsTriedForMetadataOnce) {
  auto t = tt::make_torrent("Film", {{"film.mkv", tt::pattern(5000, 23)}});
  tt::FakePeerOptions no_metadata;
  no_metadata.extensions = false;  // the attempt fails at once
  tt::FakePeer peer(t, no_metadata);
  LocalDht dht(t.hash, {peer.addr()});
  ASSERT_NE(dht.bootstrap_port, 0);
  tt::MiniHttp tracker("200 OK", tt::tracker_reply({peer.addr()}, 1));
  tt::TempDir dir;
  torrent::session::SessionOptions o;
  // The phase of 2500 ms is long against the 200 ms pauses, which leaves time for both sources to
  // report the address repeatedly.
  o.timings.metadata_phase = 2500ms;
  o.timings.dht_pause = 200ms;
  o.timings.tracker_min_interval = 200ms;
  o.dht = torrent::dht::Settings{.bootstrap = {dht.bootstrap()}, .query_timeout = 1s, .lookup_limit = 5s};
  o.running_threads = std::make_shared<std::atomic<int>>(0);
  auto dl = torrent::session::start_download(t.magnet({"http://127.0.0.1:" + std::to_string(tracker.port())}),
                                             dir.path(), o);
  ASSERT_TRUE(dl);
  std::optional<TorrentEvent> last;
  std::uint64_t most_tried = 0;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    auto ev = dl->events.recv_for(100ms);
    if (ev) {
      // Kept apart from `last`, because the count comes with progress events and the final event
      // is a different kind.
      if (auto* m = std::get_if<TorrentEvent::FetchingMetadata>(&ev->v)) most_tried = std::max(most_tried, m->peers_tried);
      last = std::move(ev);
    } else if (dl->events.disconnected()) {
      break;
    }
  }
  dl->cancel->store(true);
  EXPECT_TRUE(tt::wait_for([&] { return o.running_threads->load() == 0; }, 10s));
  ASSERT_TRUE(last);
  auto* failed = std::get_if<TorrentEvent::Failed>(&last->v);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "no peer served the torrent metadata");
  EXPECT_EQ(most_tried, 1u);
  EXPECT_EQ(peer.connections.load(), 1);  // listed again and again by both, tried once
  // Shows that the tracker really was asked again; without a second listing, the single connection
  // above would prove nothing.
  EXPECT_GE(tracker.requests().size(), 2u);
}

}  // namespace

}  // namespace dht_test
