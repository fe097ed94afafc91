// A whole download over loopback, side by side with aria2c: one payload file,
// a local opentracker, one or more aria2c (or libtorrent) seeders (no DHT, no peer exchange, no
// local discovery). Each round downloads the same magnet link once with our
// session and once with an aria2c leecher, in alternating order, into fresh
// folders; the medians and the median of the per-round ratios are printed.
//
//   torrent_swarm_bench [--mib 200] [--rounds 5] [--seeders 1,3] [--piece-kib 256]
//                       [--seeder aria2c|libtorrent] [--ours-only 1]
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench_support.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "torrent/magnet.hpp"
#include "torrent/net.hpp"
#include "torrent/session.hpp"
#include "torrent/tracker.hpp"
#include "torrent/types.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using torrent::session::TorrentEvent;

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench_support::median;

// Adds user and system time of this whole process, all threads together. Child processes such as
// the tracker, the seeders and aria2c are not in it. The value only grows, so callers take the
// difference of two readings.
double cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Takes the port number the system gave to a UDP socket, then tries a TCP connection to the same
// number on loopback. A connection that succeeds means something already listens there, and the
// loop tries another port. Both protocols matter because the tracker is given one number for TCP
// and UDP.
std::uint16_t free_port() {
  for (;;) {
    auto s = torrent::net::udp_socket(false);  // a port free for UDP; checked for TCP below
    if (!s) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(s->get(), reinterpret_cast<sockaddr*>(&ss), &len);
    auto port = torrent::net::PeerAddr::from_sockaddr(reinterpret_cast<sockaddr*>(&ss)).port;
    if (!torrent::net::TcpStream::connect(torrent::net::PeerAddr::v4({127, 0, 0, 1}, port), 200ms)) return port;
  }
}

// Serves as a readiness probe: it opens a TCP connection and drops it at once, so true means that
// the server already accepts connections.
bool listening(std::uint16_t port) {
  return torrent::net::TcpStream::connect(torrent::net::PeerAddr::v4({127, 0, 0, 1}, port), 200ms).has_value();
}

std::string bstr(std::string_view s) { return std::to_string(s.size()) + ":" + std::string(s); }

// Writes `bytes` of pseudo-random payload and returns its info dictionary.
std::string make_payload(const fs::path& file, std::uint64_t bytes, std::uint32_t piece_length) {
  std::ofstream out(file, std::ios::binary);
  std::string pieces;
  torrent::Bytes piece(piece_length);
  // The seed is fixed, so the same sizes give the same payload and the same info hash in every
  // run. It must not be zero, because the shifts and xors below would then yield zero for ever.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t off = 0; off < bytes; off += piece_length) {
    // The last piece may be shorter than the others: 3 MiB in pieces of 2048 KiB gives one full
    // piece and one of 1 MiB.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece_length, bytes - off));
    for (std::size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Copies eight bytes a step, but fewer at the end when n is not a multiple of eight, so
      // nothing is written past the piece.
      std::memcpy(piece.data() + i, &state, std::min<std::size_t>(8, n - i));
    }
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    // Hashes only the first n bytes, since after a short last piece the rest of the buffer still
    // holds data of the piece before.
    auto d = torrent::sha1(torrent::ByteView(piece.data(), n));
    pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  // The keys are in sorted order, as bencode wants. The info hash is the SHA-1 of exactly these
  // bytes, so the string must be passed on unchanged. With 200 MiB and 256 KiB pieces there are
  // 800 digests, or 16000 bytes.
  return "d6:lengthi" + std::to_string(bytes) + "e4:name" + bstr(file.filename().string()) + "12:piece lengthi" +
         std::to_string(piece_length) + "e6:pieces" + bstr(pieces) + "e";
}

// Compares the files in blocks of 1 MiB, so memory use does not depend on their size. Files of
// different length show up as unequal read counts.
bool same_file(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    // Nothing left to read counts as equal only if both streams reached their end. A file that
    // could not be opened also reads zero bytes, but without the end-of-file flag, and so gives
    // false.
    if (fa.gcount() == 0) return fa.eof() && fb.eof();
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
}

// Times are in seconds: total runs from the start call to the Finished event, data from the first
// Progress event to Finished. run_swarm fills this struct by position, so the order of the fields
// matters.
struct OursRun {
  double total = 0, data = 0, cpu = 0;
  bool ok = false;
  std::string error;
};

// Runs one download in this process and turns its event stream into an OursRun. The loop ends on
// Finished, on Failed, when the event channel is disconnected or after 300 s; each of these ways
// goes through the same shutdown below.
OursRun run_ours(const std::string& magnet, const fs::path& dest) {
  OursRun r;
  torrent::session::SessionOptions o;
  o.dht = torrent::dht::Settings{};  // no DHT: the tracker alone
  // The counter is shared with the session, and the end of this function waits on it to learn that
  // the threads are gone.
  o.running_threads = std::make_shared<std::atomic<int>>(0);
  const double cpu0 = cpu_seconds();
  // The clock starts before the session does, so contacting the tracker and fetching the metadata
  // count towards the total.
  const auto t0 = Clock::now();
  auto dl = torrent::session::start_download(magnet, dest, o);
  if (!dl) {
    r.error = dl.error().text();
    return r;
  }
  std::optional<Clock::time_point> data_start;
  const auto until = t0 + 300s;
  while (Clock::now() < until) {
    // The short wait lets the loop look at the deadline even when no events arrive.
    auto ev = dl->events.recv_for(20ms);
    if (!ev) {
      // No event can mean a plain timeout or a closed channel, and only the latter ends the loop.
      if (dl->events.disconnected()) break;
      continue;
    }
    if (std::holds_alternative<TorrentEvent::Progress>(ev->v) && !data_start) data_start = Clock::now();
    if (std::holds_alternative<TorrentEvent::Finished>(ev->v)) {
      const auto t1 = Clock::now();
      r.total = secs(t1 - t0);
      // If no Progress event came before Finished, the whole run counts as the data phase.
      r.data = data_start ? secs(t1 - *data_start) : r.total;
      r.ok = true;
      break;
    }
    if (const auto* f = std::get_if<TorrentEvent::Failed>(&ev->v)) {
      r.error = f->message;
      break;
    }
  }
  // CPU time is read before the cancel and the wait, so the shutdown is not charged to the
  // download.
  r.cpu = cpu_seconds() - cpu0;
  dl->cancel->store(true);
  // Waits for the session's threads to end, for up to 30 s, so that they do not compete with the
  // aria2c run that may follow or write into a folder the caller is about to delete.
  testkit::wait_until([&] { return o.running_threads->load() == 0; }, 30s);
  if (!r.ok && r.error.empty()) r.error = "no outcome within 300 s";
  return r;
}

struct PeerRun {
  double total = 0;
  bool ok = false;
  std::string error;
};

// Runs aria2c as a child process and times it until it exits. With a seed time of 0 it quits once
// the download is complete, so the exit marks the end. The total therefore includes process start
// and exit, unlike our own run. The limit of 300 s is the same for both.
PeerRun run_aria2(const std::string& magnet, const fs::path& dest) {
  PeerRun r;
  const auto t0 = Clock::now();
  auto child = testkit::Child::spawn({"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                                      "--enable-peer-exchange=false", "--seed-time=0", "--disable-ipv6=true",
                                      "--enable-rpc=false", "--summary-interval=0", "--console-log-level=warn",
                                      "--listen-port=" + std::to_string(free_port()), "--dir=" + dest.string(), magnet});
  if (!child) {
    r.error = child.error().text();
    return r;
  }
  auto st = child->wait_for(300s);
  r.total = secs(Clock::now() - t0);
  // An empty status means the wait gave no exit code and is reported as -1. Both output streams go
  // into the error text.
  if (!st || *st != 0) {
    r.error = fmt::format("aria2c status {}: {}", st ? *st : -1, child->out() + child->err());
    return r;
  }
  r.ok = true;
  return r;
}

// The defaults hold for options not given on the command line. Each entry of seeders is a swarm of
// its own, so {1, 3} runs all rounds with one seeder and then again with three.
struct Options {
  std::uint64_t mib = 200;
  int rounds = 5;
  std::vector<int> seeders = {1, 3};
  std::uint32_t piece_kib = 256;
  bool ours_only = false;  // profiling runs: no aria2c leecher
  std::string seeder = "aria2c";  // or "libtorrent"
};

// The arguments are the torrent file, the folder holding the payload and the port, in the order
// run_swarm passes them. Seed mode takes the data as complete without hashing it first. Several
// connections per address must be allowed because all peers share 127.0.0.1. The endless loop
// keeps the process, and with it the session, alive.
const char* const libtorrent_seeder = R"(
import sys, time
import libtorrent as lt
torrent, save, port = sys.argv[1], sys.argv[2], sys.argv[3]
s = lt.session({'listen_interfaces': '127.0.0.1:' + port, 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False, 'allow_multiple_connections_per_ip': True})
s.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': save, 'flags': lt.torrent_flags.seed_mode})
while True:
    time.sleep(1)
)";

// Sets up one swarm and measures all its rounds: it writes the tracker and torrent files, starts
// the tracker and then the seeders, waits until the tracker knows them, and only then starts
// timing. Returns 0 if every round succeeded and 1 if the setup or some round failed.
int run_swarm(const Options& opt, int seeder_count, const fs::path& root, const fs::path& payload,
              const std::string& info) {
  // This hash ties the parts together: the whitelist, the magnet link and the probe's announce all
  // use it.
  const auto hash = torrent::sha1(torrent::to_bytes(info));
  const std::string hex = torrent::hex_lower(hash);
  const fs::path dir = root / fmt::format("swarm-{}", seeder_count);
  fs::create_directories(dir);
  const std::uint16_t tracker_port = free_port();
  const std::string announce = fmt::format("http://127.0.0.1:{}/announce", tracker_port);
  {
    // The enclosing block closes the streams, and so flushes them to disk, before the tracker and
    // the seeders open these files.
    std::ofstream w(dir / "whitelist");
    w << hex << "\n";
    std::ofstream t(dir / "a.torrent", std::ios::binary);
    // The dictionary is pasted in byte for byte, so the torrent file has the same info hash as the
    // magnet link.
    t << "d8:announce" << bstr(announce) << "4:info" << info << "e";
    std::ofstream py(dir / "seeder.py");
    py << libtorrent_seeder;
  }
  auto tracker = testkit::Child::spawn({"opentracker", "-i", "127.0.0.1", "-p", std::to_string(tracker_port), "-P",
                                        std::to_string(tracker_port), "-u", "nobody", "-d", dir.string(), "-w",
                                        "whitelist"});
  // A successful spawn does not yet mean that the port is open, so this also waits up to 10 s for
  // the tracker to accept connections.
  if (!tracker || !testkit::wait_until([&] { return listening(tracker_port); }, 10s)) {
    fmt::print(stderr, "opentracker did not start\n");
    return 1;
  }
  std::vector<testkit::Child> seeders;
  std::vector<std::uint16_t> seeder_ports;
  for (int i = 0; i < seeder_count; ++i) {
    const std::uint16_t port = free_port();
    std::vector<std::string> argv;
    // Any name other than "libtorrent" takes the aria2c branch. Both kinds serve straight from the
    // payload's folder, without checking the data first. A seed ratio of 0.0 tells aria2c to go on
    // seeding however much it has sent.
    if (opt.seeder == "libtorrent")
      argv = {"/usr/bin/python3", (dir / "seeder.py").string(), (dir / "a.torrent").string(),
              payload.parent_path().string(), std::to_string(port)};
    else
      argv = {"aria2c", "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
              "--enable-peer-exchange=false", "--seed-ratio=0.0", "--bt-seed-unverified=true",
              "--check-integrity=false", "--disable-ipv6=true", "--enable-rpc=false", "--summary-interval=0",
              "--console-log-level=warn", "--listen-port=" + std::to_string(port),
              "--dir=" + payload.parent_path().string(), (dir / "a.torrent").string()};
    auto s = testkit::Child::spawn(argv);
    if (!s) {
      fmt::print(stderr, "{} seeder: {}\n", opt.seeder, s.error().text());
      return 1;
    }
    seeders.push_back(std::move(*s));
    seeder_ports.push_back(port);
  }
  // Wait until the tracker lists every seeder.
  const bool listed = testkit::wait_until(
      [&] {
        torrent::PeerId probe{'-', 'P', 'R', 'O', 'B', 'E'};
        // A failed announce only means another try, until the wait runs out. Without this step the
        // first round could start before all the seeders can be found and would measure their
        // startup.
        auto r = torrent::tracker::announce(announce, hash, probe, 1, {1s});
        if (!r) return false;
        // Ports are enough to tell the seeders apart, since all run on this host. One reply has to
        // contain every one of them.
        return std::all_of(seeder_ports.begin(), seeder_ports.end(), [&](std::uint16_t p) {
          return std::any_of(r->peers.begin(), r->peers.end(), [&](const auto& a) { return a.port == p; });
        });
      },
      30s, 200ms);
  if (!listed) {
    fmt::print(stderr, "the tracker never listed every seeder\n");
    return 1;
  }
  // The link carries only the hash and the tracker address, so both leechers must first get the
  // info dictionary from a seeder.
  const std::string magnet = "magnet:?xt=urn:btih:" + hex + "&tr=" + announce;
  fmt::print("{} MiB, {} KiB pieces, {} {} seeder(s), {} rounds\n", opt.mib, opt.piece_kib, seeder_count,
             opt.seeder, opt.rounds);
  fmt::print("{:>5} {:>9} {:>9} {:>8} {:>9} {:>7}\n", "round", "ours s", "data s", "cpu s", "aria2c s", "ratio");
  std::vector<double> ours_t, ours_d, ours_cpu, peer_t, ratios;
  int failures = 0;
  for (int round = 0; round < opt.rounds; ++round) {
    OursRun o;
    PeerRun p;
    const fs::path dest_o = dir / fmt::format("ours-{}", round), dest_p = dir / fmt::format("aria2c-{}", round);
    auto run_o = [&] { o = run_ours(magnet, dest_o); };
    // With ours_only a made-up result of 1 s stands for aria2c, so the round still counts and its
    // ratio equals our own total: 4.2 s prints as 4.20.
    auto run_p = [&] { p = opt.ours_only ? PeerRun{1, true, {}} : run_aria2(magnet, dest_p); };
    // Even rounds start with our session and odd ones with aria2c, so the effects of going first
    // or second do not all fall on one side.
    if (round % 2 == 0) {
      run_o();
      run_p();
    } else {
      run_p();
      run_o();
    }
    const fs::path name = payload.filename();
    // The comparison runs after both downloads have been timed, so it costs neither of them
    // anything. A mismatch replaces the whole result and turns the round into a failure.
    if (o.ok && !same_file(dest_o / name, payload)) o = {0, 0, 0, false, "downloaded file differs from the payload"};
    if (p.ok && !opt.ours_only && !same_file(dest_p / name, payload)) p = {0, false, "aria2c's file differs from the payload"};
    std::error_code ec;
    // The error code form does not throw when a folder is missing, as the aria2c one is with
    // ours_only. Deleting after each round keeps copies of the payload from piling up.
    fs::remove_all(dest_o, ec);
    fs::remove_all(dest_p, ec);
    // One failed side drops the round for both, so all the medians cover the same rounds.
    if (!o.ok || !p.ok) {
      fmt::print("{:>5} failed: ours: {} | aria2c: {}\n", round, o.ok ? "ok" : o.error, p.ok ? "ok" : p.error);
      ++failures;
      continue;
    }
    ours_t.push_back(o.total);
    ours_d.push_back(o.data);
    ours_cpu.push_back(o.cpu);
    peer_t.push_back(p.total);
    // A ratio below 1 means that our session was faster. The summary takes the median of these
    // values, not the ratio of the medians: ours at 2, 3, 10 s against 4, 2, 5 s gives 0.5, 1.5, 2
    // and so 1.5, while the medians 3 and 4 would give 0.75.
    ratios.push_back(o.total / p.total);
    fmt::print("{:>5} {:>9.3f} {:>9.3f} {:>8.2f} {:>9.3f} {:>7.2f}\n", round, o.total, o.data, o.cpu, p.total,
               o.total / p.total);
    std::fflush(stdout);
  }
  fmt::print("median: ours {:.3f} s (data phase {:.3f} s, cpu {:.2f} s), aria2c {:.3f} s; ratio ours/aria2c {:.2f}\n",
             median(ours_t), median(ours_d), median(ours_cpu), median(peer_t), median(ratios));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  // Options are read as pairs of name and value, which is why --ours-only needs a 1 after it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--mib") opt.mib = std::stoull(v);
    else if (k == "--rounds") opt.rounds = std::stoi(v);
    else if (k == "--seeder") opt.seeder = v;
    else if (k == "--ours-only") opt.ours_only = v == "1";
    else if (k == "--piece-kib") opt.piece_kib = static_cast<std::uint32_t>(std::stoul(v));
    else if (k == "--seeders") {
      // A list on the command line replaces the default instead of adding to it.
      opt.seeders.clear();
      for (std::size_t at = 0; at < v.size();) {
        auto comma = v.find(',', at);
        // For "1,3" the first pass reads "1" and moves to index 2. The second finds no comma, so
        // substr runs to the end of the text and the loop stops.
        opt.seeders.push_back(std::stoi(v.substr(at, comma - at)));
        at = comma == std::string::npos ? v.size() : comma + 1;
      }
    } else {
      fmt::print(stderr, "unknown option {}\n", k);
      return 2;
    }
  }
  for (const char* tool : {"aria2c", "opentracker"})
    if (!testkit::tool(tool)) {
      fmt::print(stderr, "{} is not installed\n", tool);
      return 1;
    }
  auto root = testkit::TempDir::create("zuvfe-torrent-swarm");
  if (!root) {
    fmt::print(stderr, "{}\n", root.error().text());
    return 1;
  }
  const fs::path seed_dir = fs::path(root->path()) / "seed";
  fs::create_directories(seed_dir);
  ::chmod(root->path().c_str(), 0755);  // opentracker drops to "nobody" and reads the whitelist
  // The payload gets a folder of its own, which the seeders use as their download folder. Its file
  // name is also the name in the info dictionary, so the seeders find it there.
  const fs::path payload = seed_dir / "payload.bin";
  // The shifts turn MiB and KiB into bytes: 200 becomes 209715200 and 256 becomes 262144.
  const std::string info = make_payload(payload, opt.mib << 20, opt.piece_kib << 10);
  int rc = 0;
  // All swarms share one payload and one info hash. The results are or-ed, so a failed swarm sets
  // the exit code but does not stop the later ones.
  for (int n : opt.seeders) rc |= run_swarm(opt, n, root->path(), payload, info);
  return rc;
}
