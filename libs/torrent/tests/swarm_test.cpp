// Downloads from real local seeders found through a real local tracker.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "torrent/session.hpp"
#include "torrent/tracker.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace swarm_test {

namespace {

using namespace std::chrono_literals;
using torrent::session::TorrentEvent;
namespace fs = std::filesystem;

// Holds one test's swarm. The calls build on each other: prepare() makes the torrent and starts
// the tracker, the test then emplaces `seeder`, waits in seeder_announced(), and calls
// expect_download() last. Members are destroyed in reverse order, so both processes are stopped
// before `dir` deletes the folder they work in.
struct Swarm {
  tt::TempDir dir;
  // Must stay declared above the two port fields, whose initializers read it; at() throws if fewer
  // than two ports came back.
  std::vector<std::uint16_t> ports = testkit::free_ports(2);
  std::uint16_t tracker_port = ports.at(0);
  std::uint16_t seeder_port = ports.at(1);
  // With 32768-byte pieces no file ends on a piece boundary: 70000 is two pieces plus 4464 bytes.
  // Some pieces therefore span two files, which makes the download split a piece across files when
  // writing.
  std::vector<std::pair<std::string, torrent::Bytes>> files = {
      {"disc 1/01 intro.flac", tt::pattern(70000, 11)},
      {"disc 1/02 song.flac", tt::pattern(123457, 12)},
      {"cover.jpg", tt::pattern(9000, 13)},
  };
  torrent::InfoHash hash{};
  std::optional<tt::Process> tracker, seeder;

  // Seed folder, torrent file and a running opentracker that knows the torrent.
  bool prepare() {
    // The folder name "Album" becomes the torrent's name, which is why expect_download() looks
    // below dest / "Album".
    for (const auto& [p, c] : files) tt::write_file(dir.path() / "seed" / "Album" / p, c);
    tt::Process mk({"mktorrent", "-l", "15", "-a", announce_url(), "-o", (dir.path() / "a.torrent").string(),
                    (dir.path() / "seed" / "Album").string()},
                   dir.path() / "mktorrent.log");
    // running() is also false when mktorrent could not be started. Its exit status is not looked
    // at; a failed run shows up below as a torrent file without a readable info dictionary.
    if (!tt::wait_for([&] { return !mk.running(); }, 20s)) return false;
    auto info = tt::info_of_torrent_file(dir.path() / "a.torrent");
    if (!info) return false;
    hash = torrent::sha1(*info);
    // One lower-case hex hash per line. The file must exist before the tracker starts, and its
    // bare name in the arguments is resolved inside the folder given with -d.
    tt::write_file(dir.path() / "whitelist", torrent::to_bytes(torrent::hex_lower(hash) + "\n"));
    // The same port number serves HTTP over TCP (-p) and the UDP protocol (-P), so one tracker
    // covers both tests. When started as root it switches to the user nobody, who must still be
    // able to read the folder.
    tracker.emplace(std::vector<std::string>{"opentracker", "-i", "127.0.0.1", "-p", std::to_string(tracker_port), "-P",
                                             std::to_string(tracker_port), "-u", "nobody", "-d", dir.path().string(),
                                             "-w", "whitelist"},
                    dir.path() / "opentracker.log");
    // The whitelist is read in the background after the start; aria2c does not announce again for half an hour
    // after a refusal, so the seeders start only once the hash is served.
    return tt::wait_for(
        [&] {
          torrent::PeerId probe{'-', 'P', 'R', 'O', 'B', 'E'};
          return torrent::tracker::announce(announce_url(), hash, probe, 1, {1s}).has_value();
        },
        60s);
  }
  [[nodiscard]] std::string announce_url() const {
    return "http://127.0.0.1:" + std::to_string(tracker_port) + "/announce";
  }
  // Waits until the tracker lists the seeder.
  bool seeder_announced(const std::string& url) {
    // The probe announces itself too, so a non-empty peer list proves nothing; only an entry with
    // the seeder's port counts.
    return tt::wait_for(
        [&] {
          torrent::PeerId probe{'-', 'P', 'R', 'O', 'B', 'E'};
          auto r = torrent::tracker::announce(url, hash, probe, 1, {1s});
          if (!r) return false;
          for (const auto& p : r->peers)
            if (p.port == seeder_port) return true;
          return false;
        },
        60s);
  }
  // Runs the download to its end and judges it by the last event received. The ASSERT macros
  // return from this function only, so the caller does not stop when one of them fails.
  void expect_download(const std::string& magnet) {
    auto o = torrent::session::SessionOptions{};
    o.dht = torrent::dht::Settings{};
    o.timings.tracker_max_interval = 2s;
    // The test keeps its own reference to this counter, so it can still watch the session's
    // threads end after cancelling.
    o.running_threads = std::make_shared<std::atomic<int>>(0);
    auto dest = dir.path() / "downloads";
    auto dl = torrent::session::start_download(magnet, dest, o);
    ASSERT_TRUE(dl) << dl.error().text();
    std::optional<TorrentEvent> last;
    // The first two flags stay true once set. saw_seeders instead follows the latest progress
    // event that carries a count, so a later count of 0 clears it again.
    bool saw_metadata = false, saw_progress = false, saw_seeders = false;
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      // An empty result means either 200 ms without an event or a closed channel; disconnected()
      // tells the two apart, and a closed channel is the normal way out of the loop.
      auto ev = dl->events.recv_for(200ms);
      if (!ev) {
        if (dl->events.disconnected()) break;
        continue;
      }
      saw_metadata |= std::holds_alternative<TorrentEvent::FetchingMetadata>(ev->v);
      if (const auto* p = std::get_if<TorrentEvent::Progress>(&ev->v)) {
        saw_progress = true;
        // The tracker counts the seeder.
        if (p->progress.swarm_seeders) saw_seeders = *p->progress.swarm_seeders >= 1;
      }
      // Has to come last in the loop, because `p` above points into the event that is moved away
      // here.
      last = std::move(ev);
    }
    // Cancelling and waiting come before the assertions that can return early, so a failed
    // download does not leave threads writing into the folder while it is removed.
    dl->cancel->store(true);
    EXPECT_TRUE(tt::wait_for([&] { return o.running_threads->load() == 0; }, 15s));
    ASSERT_TRUE(last);
    // Checked before Finished so that a failed download reports its own message instead of just a
    // missing result.
    auto* failed = std::get_if<TorrentEvent::Failed>(&last->v);
    ASSERT_EQ(failed, nullptr) << failed->message;
    auto* done = std::get_if<TorrentEvent::Finished>(&last->v);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(saw_metadata);
    EXPECT_TRUE(saw_progress);
    EXPECT_TRUE(saw_seeders);
    // Equal counts plus finding every expected path below mean that the result names no extra
    // files.
    ASSERT_EQ(done->files.size(), files.size());
    // mktorrent orders the files by path
    for (const auto& [p, c] : files) {
      EXPECT_EQ(tt::read_file(dest / "Album" / p), c) << p;
      EXPECT_NE(std::find(done->files.begin(), done->files.end(), dest / "Album" / p), done->files.end()) << p;
    }
  }
};

TEST(Swarm, MagnetWithHttpTrackerDownloadsFromAria2) {
  for (const char* tool : {"opentracker", "aria2c", "mktorrent"})
    if (!tt::have_program(tool)) ZUVFE_MISSING_PREREQUISITE() << tool << " is not installed";
  Swarm s;
  ASSERT_TRUE(s.prepare());
  // DHT, local discovery and peer exchange are off, leaving the tracker as the way to find this
  // seeder. --dir is the parent of "Album" because the torrent's name adds that folder. A seed
  // ratio of 0.0 means no upload limit, and --stop ends the process after 90 seconds.
  s.seeder.emplace(
      std::vector<std::string>{"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                               "--enable-peer-exchange=false", "--seed-ratio=0.0", "--bt-seed-unverified=true",
                               "--check-integrity=false", "--disable-ipv6=true", "--enable-rpc=false",
                               "--summary-interval=0", "--console-log-level=warn", "--stop=90",
                               "--listen-port=" + std::to_string(s.seeder_port), "--dir=" + (s.dir.path() / "seed").string(),
                               (s.dir.path() / "a.torrent").string()},
      s.dir.path() / "aria2.log");
  ASSERT_TRUE(s.seeder_announced(s.announce_url())) << "aria2c never announced";
  s.expect_download("magnet:?xt=urn:btih:" + torrent::hex_lower(s.hash) + "&dn=Album&tr=" + s.announce_url());
}

// seed_mode takes the files as complete without hashing them first. The session works on its own
// threads, so the final loop only keeps the process alive for the given number of seconds.
const char* seeder_py = R"(
import sys, time
import libtorrent as lt
torrent, save, port, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
s = lt.session({'listen_interfaces': '127.0.0.1:' + port, 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False, 'allow_multiple_connections_per_ip': True})
s.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': save, 'flags': lt.torrent_flags.seed_mode})
end = time.time() + seconds
while time.time() < end:
    time.sleep(0.2)
)";

TEST(Swarm, MagnetWithUdpTrackerDownloadsFromLibtorrent) {
  for (const char* tool : {"opentracker", "mktorrent", "/usr/bin/python3"})
    if (!tt::have_program(tool)) ZUVFE_MISSING_PREREQUISITE() << tool << " is not installed";
  Swarm s;
  ASSERT_TRUE(s.prepare());
  tt::write_file(s.dir.path() / "seeder.py", torrent::to_bytes(seeder_py));
  // Asking over UDP for a seeder that announced over HTTP works because the tracker keeps one peer
  // list for both protocols.
  const std::string udp = "udp://127.0.0.1:" + std::to_string(s.tracker_port) + "/announce";
  // The torrent file names the HTTP tracker; libtorrent announces there, the magnet link names only UDP.
  s.seeder.emplace(std::vector<std::string>{"/usr/bin/python3", (s.dir.path() / "seeder.py").string(),
                                            (s.dir.path() / "a.torrent").string(), (s.dir.path() / "seed").string(),
                                            std::to_string(s.seeder_port), "90"},
                   s.dir.path() / "libtorrent.log");
  // A failed import ends the script at once, but it is noticed only after the full wait. The
  // traceback is in the log because Process sends stderr there as well.
  if (!s.seeder_announced(udp)) {
    auto log = tt::read_file(s.dir.path() / "libtorrent.log");
    std::string text(log.begin(), log.end());
    if (text.find("No module named") != std::string::npos) ZUVFE_MISSING_PREREQUISITE() << "python3-libtorrent is not installed";
    FAIL() << "libtorrent never announced: " << text;
  }
  s.expect_download("magnet:?xt=urn:btih:" + torrent::hex_lower(s.hash) + "&tr=" + udp);
}

}  // namespace

}  // namespace swarm_test
