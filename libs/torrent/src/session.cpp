/*
 * Runs a torrent download from magnet link to finished files on a set of cooperating threads.
 * start_download checks its input and starts a coordinator, whose run_session starts the DHT and
 * tracker threads, gets the metadata from the peers they find, and then keeps peer threads busy
 * until no piece is left. Peers pass through the shared DiscoveredPeers list; pieces, files and
 * counters live in SessionShared, with separate locks for the piece table and the files. One
 * cancel flag ends all the loops, and events reach the caller through a channel.
 */
#include "torrent/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/numeric.hpp"
#include "torrent/tracker.hpp"
#include "torrent/wire.hpp"

namespace torrent::session {

std::string stall_text(milliseconds limit) {
  return fmt::format("download stalled (nothing verified for {:g}s)", static_cast<double>(limit.count()) / 1000.0);
}

namespace {

constexpr std::size_t metadata_peers_per_pass = 12;
constexpr std::size_t dial_schedule_sweep = 4096;
constexpr std::uint32_t block_size = 16384;
constexpr std::uint32_t max_in_flight = 16;

// Keeps a counter of running threads up to date for callers that wait for them.
class Running {
public:
  explicit Running(std::shared_ptr<std::atomic<int>> a, std::shared_ptr<std::atomic<int>> b = {})
      : a_(std::move(a)), b_(std::move(b)) {
    if (a_) ++*a_;
    if (b_) ++*b_;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (b_) --*b_;
    if (a_) --*a_;
  }

private:
  std::shared_ptr<std::atomic<int>> a_, b_;
};

// Starts a thread of the download; the counters include it from this moment
// until its body and everything the body holds are gone. A thread that does
// not start fails with "failed to spawn thread: " and why.
template <class F>
base::Result<void> spawn(base::JobOwner& threads, const char* name, F body, std::shared_ptr<std::atomic<int>> a = {},
                         std::shared_ptr<std::atomic<int>> b = {}) {
  // Made before the thread starts, so a caller that sees spawn return finds the thread already
  // counted.
  auto guard = std::make_unique<Running>(std::move(a), std::move(b));
  auto job = threads.try_start(name, threads.root(),
                               [g = std::move(guard), body = std::optional<F>(std::move(body))](
                                   const base::CancelToken&) mutable {
                                 (*body)();
                                 body.reset();  // what the body holds goes before the counters drop
                                 g.reset();
                               });
  if (!job) return base::fail("failed to spawn thread: {}", job.error().text());
  // The download's cancel flag ends its threads.
  job->release();
  return {};
}

// Sleeps, waking early once the download is cancelled.
void sleep_unless_cancelled(const std::atomic<bool>& cancel, milliseconds total) {
  // Sleeps in slices of at most 100 ms, which is about how late a cancel is noticed.
  const auto until = Clock::now() + total;
  while (!cancel.load()) {
    auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, milliseconds(100)));
  }
}

// Waits up to `total` for a value, giving up early once the download is cancelled.
std::optional<Bytes> recv_unless_cancelled(base::Channel<Bytes>& channel, const std::atomic<bool>& cancel,
                                           milliseconds total) {
  const auto until = Clock::now() + total;
  while (!cancel.load()) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    if (auto got = channel.recv_for(std::min<milliseconds>(std::chrono::ceil<milliseconds>(left), milliseconds(100))))
      return got;
    // A closed and empty channel can't deliver any more, so waiting out the rest of the time would
    // be useless. The size test keeps a value that was queued before the close from being lost.
    if (channel.closed() && channel.size() == 0) return std::nullopt;
  }
  return std::nullopt;
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  auto d = Clock::now() - since;
  if (d < Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(d).count());
}

// Progress and metadata events never wait; a gone receiver cancels the download.
void send_quiet(base::Channel<TorrentEvent>& events, std::atomic<bool>& cancel, TorrentEvent ev) {
  // Only a closed channel matters here; other outcomes of try_send are ignored, so an event that
  // didn't fit is simply not delivered.
  if (events.try_send(std::move(ev)) == base::SendStatus::closed) cancel.store(true);
}

bool has_piece(ByteView bitfield, std::uint32_t i) { return wire::bit_set(bitfield, i); }

}  // namespace

// --- discovery threads ---------------------------------------------------------

void dht_lookup_thread(std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<DiscoveredPeers> discovered,
                       InfoHash info_hash, dht::Settings settings, Timings timings) {
  auto client = dht::Client::create(std::move(settings));
  // Without a DHT client this thread just ends, and the download goes on with the trackers' peers.
  if (!client) return;
  while (!cancel->load()) {
    client->get_peers(
        info_hash,
        [&](std::vector<net::PeerAddr> batch) {
          {
            // The lock covers only the append. The callback's result then tells the lookup whether
            // to go on.
            std::lock_guard lk(discovered->m);
            discovered->peers.insert(discovered->peers.end(), batch.begin(), batch.end());
          }
          return !cancel->load();
        },
        [&] { return cancel->load(); });
    if (cancel->load()) break;
    sleep_unless_cancelled(*cancel, timings.dht_pause);
  }
  client->shutdown();
}

// All trackers are due at once, so the first round of announces starts without delay.
TrackerSchedule::TrackerSchedule(std::vector<std::string> links) : urls(std::move(links)) {
  const auto now = Clock::now();
  for (std::size_t i = 0; i < urls.size(); ++i) due.emplace(now, i);
}

// Several of these threads share one schedule. Each takes the front entry out of it, announces
// without holding a lock, and puts the entry back with its next time. While the entry is out no
// other thread can pick the same tracker.
void tracker_thread(std::shared_ptr<TrackerSchedule> schedule, InfoHash info_hash, PeerId peer_id,
                    std::shared_ptr<DiscoveredPeers> discovered, std::shared_ptr<TrackerStats> stats,
                    std::shared_ptr<std::atomic<bool>> cancel, Timings timings) {
  const tracker::AnnounceOptions options{timings.tracker_timeout, cancel.get()};
  while (!cancel->load()) {
    std::size_t index = 0;
    // idle doubles as the sign that an entry was claimed: zero means index is valid. Otherwise the
    // thread sleeps until the next entry is due but 100 ms at most, because another thread may put
    // back an earlier one. With the next entry due in 40 ms it sleeps 40, with 30 s to go it
    // sleeps 100 ms and looks again.
    milliseconds idle{100};
    {
      std::lock_guard lk(schedule->m);
      if (!schedule->due.empty()) {
        const auto [when, i] = *schedule->due.begin();
        const auto now = Clock::now();
        if (when <= now) {
          schedule->due.erase(schedule->due.begin());
          index = i;
          idle = milliseconds::zero();
        } else {
          idle = std::min(idle, std::chrono::ceil<milliseconds>(when - now));
        }
      }
    }
    if (idle > milliseconds::zero()) {
      sleep_unless_cancelled(*cancel, idle);
      continue;
    }
    const std::string& url = schedule->urls[index];
    auto r = tracker::announce(url, info_hash, peer_id, std::numeric_limits<std::uint64_t>::max(), options);
    // Used as it is after a failed announce or an answer without an interval.
    milliseconds wait = timings.tracker_retry;
    if (r) {
      {
        std::lock_guard lk(discovered->m);
        discovered->peers.insert(discovered->peers.end(), r->peers.begin(), r->peers.end());
      }
      {
        std::lock_guard lk(stats->m);
        stats->counts[url] = {r->complete, r->incomplete};
      }
      // The tracker's interval is in seconds: 1800 becomes 1,800,000 ms, widened to 64 bits before
      // the multiplication. The clamp keeps a tracker from asking for constant announces or for a
      // wait that never ends in practice.
      if (r->interval)
        wait = std::clamp<milliseconds>(milliseconds(std::int64_t{*r->interval} * 1000), timings.tracker_min_interval,
                                        timings.tracker_max_interval);
    }
    std::lock_guard lk(schedule->m);
    schedule->due.emplace(Clock::now() + wait, index);
  }
}

// Asks one peer for the info dictionary. Bytes are passed on only if their SHA-1 equals the info
// hash, so the first value the coordinator receives is the right one. sender_done comes last and
// is reached after a failed handshake or fetch too, which lets the pass account for each thread it
// counted.
void metadata_thread(std::shared_ptr<MetadataPass> pass, net::PeerAddr addr, InfoHash info_hash, PeerId peer_id,
                     milliseconds exchange_limit, std::shared_ptr<std::atomic<bool>> cancel) {
  auto conn = wire::handshake(addr, info_hash, peer_id, cancel.get());
  if (conn) {
    auto bytes = wire::fetch_metadata(*conn, exchange_limit);
    if (bytes && sha1(*bytes) == info_hash) pass->bytes.send(std::move(*bytes));
  }
  pass->sender_done();
}


// --- piece table -------------------------------------------------------------------

PieceTable PieceTable::make(std::uint32_t count, milliseconds takeover) {
  PieceTable t;
  t.states.resize(count);
  t.remaining = count;
  t.takeover = takeover;
  return t;
}

// Chooses a piece the peer has and marks it as claimed at now; the caller must hold the lock of
// the table. Untouched pieces come first, lowest index first. Next come pieces claimed longer ago
// than takeover, so a slow peer can't hold one up. When 8 or fewer remain, any unfinished piece
// may be fetched by several peers at once, so that the end doesn't hang on one of them.
std::optional<std::uint32_t> PieceTable::pick(ByteView bitfield, Clock::time_point now) {
  const auto n = static_cast<std::uint32_t>(states.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    if (states[i].kind == PieceState::Missing && has_piece(bitfield, i)) {
      states[i] = {PieceState::InProgress, now};
      return i;
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (states[i].kind == PieceState::InProgress && now - states[i].since > takeover && has_piece(bitfield, i)) {
      // Restarts the clock, so the next peer to ask doesn't take over the same piece right away.
      states[i].since = now;
      return i;
    }
  }
  if (remaining <= 8) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (states[i].kind != PieceState::Done && has_piece(bitfield, i)) {
        states[i] = {PieceState::InProgress, now};
        return i;
      }
    }
  }
  return std::nullopt;
}

// --- per-peer download loop ------------------------------------------------------

namespace {

// One piece on its way from one peer. missing equals the number of false entries in received,
// blocks below next_block have been requested, and the digest covers the unbroken run of blocks
// from the start.
struct PieceFetch {
  std::uint32_t index = 0;
  Bytes buffer;
  std::vector<bool> received;
  std::uint32_t missing = 0;
  std::uint32_t next_block = 0;
  std::uint32_t in_flight = 0;
  Clock::time_point deadline;
  Sha1 digest;  // over blocks [0, hashed_blocks)
  std::uint32_t hashed_blocks = 0;
};

}  // namespace

// Serves one peer from handshake to disconnect: show interest, wait to be unchoked, then pick,
// fetch, check and write one piece after another. A failed fetch or write ends the connection, and
// the address may be dialed again after peer_retry.
void peer_download_loop(const net::PeerAddr& addr, SessionShared& s, DialSchedule& dial) {
  const Timings& t = s.timings;
  auto set_retry = [&] {
    std::lock_guard lk(dial.m);
    // Replaces the 24-hour entry that the coordinator set before it started this thread.
    dial.not_before[addr] = Clock::now() + t.peer_retry;
  };
  auto conn = wire::handshake(addr, s.info_hash, s.peer_id, s.cancel.get());
  if (!conn) {
    set_retry();
    return;
  }
  ++s.active_peers;
  bool seed = false;
  const std::uint32_t piece_count = s.info.piece_count();
  // Called after each message, since any of them may complete the peer's piece set. The flag makes
  // the peer count once and tells the end of the function whether to take it off again.
  auto seed_check = [&] {
    if (!seed && conn->has_all(piece_count)) {
      ++s.seed_peers;
      seed = true;
    }
  };
  auto cancelled = [&] { return s.cancel->load(); };
  auto nothing_left = [&] {
    std::lock_guard lk(s.pieces_m);
    return s.pieces.remaining == 0;
  };
  // Reads one message; waiting for it stops early when `stop` says so.
  auto read_one = [&](const std::function<bool()>& stop, bool& stopped) -> base::Result<wire::Message> {
    stopped = false;
    switch (wire::wait_readable(*conn, wire::io_timeout, stop)) {
      case wire::WaitOutcome::stopped: stopped = true; return base::fail("stopped");
      case wire::WaitOutcome::timed_out: return base::fail("{}", base::errno_text(EAGAIN));
      case wire::WaitOutcome::ready: break;
    }
    auto m = wire::read_message(*conn);
    if (m) seed_check();
    return m;
  };

  // Run as a lambda called on the spot, so that each return inside it still reaches the counter
  // updates and set_retry below.
  [&] {
    if (!wire::write_message(*conn, wire::Message{wire::Message::Interested{}})) return;
    const auto asked = Clock::now();
    while (conn->peer_choking) {
      if (cancelled()) return;
      if (Clock::now() - asked > t.unchoke_wait) return;  // peer never unchoked
      bool stopped = false;
      auto m = read_one([&] { return cancelled() || Clock::now() - asked > t.unchoke_wait; }, stopped);
      if (stopped) continue;
      if (!m) return;
    }
    for (;;) {
      if (cancelled()) return;
      std::optional<std::uint32_t> picked;
      {
        std::lock_guard lk(s.pieces_m);
        if (s.pieces.remaining == 0) return;
        // Done under the same lock as the test for remaining pieces, so two peer threads can't
        // claim the same untouched piece.
        picked = s.pieces.pick(conn->bitfield, Clock::now());
      }
      // The peer has nothing useful at the moment. Reading on may bring news of further pieces,
      // after which pick is tried again; the wait also ends when other peers finish the last
      // piece.
      if (!picked) {
        bool stopped = false;
        auto m = read_one([&] { return cancelled() || nothing_left(); }, stopped);
        if (stopped) continue;
        if (!m) return;
        continue;
      }
      PieceFetch f;
      f.index = *picked;
      const auto len = static_cast<std::uint32_t>(s.info.piece_len(f.index));
      f.buffer.assign(len, 0);
      // Rounded up: a piece of 40000 bytes has 3 blocks, two of 16384 and a last one of 7232.
      const std::uint32_t blocks = (len + block_size - 1) / block_size;
      f.received.assign(blocks, false);
      f.missing = blocks;
      f.deadline = Clock::now() + t.piece_deadline;
      // Puts the claim back so another peer can pick the piece at once and needn't wait for the
      // takeover time. A piece that is already Done is left alone.
      auto give_back = [&] {
        std::lock_guard lk(s.pieces_m);
        if (f.index < s.pieces.states.size() && s.pieces.states[f.index].kind == PieceState::InProgress)
          s.pieces.states[f.index].kind = PieceState::Missing;
      };
      auto fetch = [&]() -> base::Result<void> {
        // The deadline bounds every read, also one inside a message that a
        // peer trickles byte by byte.
        conn->stream.set_read_deadline(f.deadline);
        // Clears the deadline on each way out of fetch. Left set, it would also cut off the reads
        // between pieces.
        struct ClearDeadline {
          net::TcpStream& s;
          ~ClearDeadline() { s.set_read_deadline(std::nullopt); }
        } clear{conn->stream};
        while (f.missing > 0) {
          if (cancelled()) return base::fail("cancelled");
          if (Clock::now() >= f.deadline) return base::fail("piece {} timed out", f.index);
          Bytes batch;
          // Keeps up to 16 requests open, 262144 bytes at full block size, so the peer needn't
          // wait a round trip per block. The first round sends them in a single write; later each
          // block that arrives makes room for one more.
          while (f.in_flight < max_in_flight && f.next_block < blocks) {
            std::uint32_t begin = f.next_block * block_size;
            std::uint32_t length = std::min(block_size, len - begin);
            Bytes one = wire::frame(wire::Message{wire::Message::Request{f.index, begin, length}});
            batch.insert(batch.end(), one.begin(), one.end());
            ++f.next_block;
            ++f.in_flight;
          }
          if (!batch.empty())
            if (auto r = conn->stream.write_all(batch.data(), batch.size()); !r) return r;
          bool stopped = false;
          auto m = read_one([&] { return cancelled() || Clock::now() >= f.deadline; }, stopped);
          if (stopped) continue;
          if (!m) {
            // A read cut off by the stream's deadline is reported as the piece timing out and not
            // as a socket error.
            if (Clock::now() >= f.deadline) return base::fail("piece {} timed out", f.index);
            return std::unexpected(m.error());
          }
          if (m->get<wire::Message::Choke>()) return base::fail("choked mid-piece");
          const auto* p = m->get<wire::Message::Piece>();
          // Other messages and blocks of another piece are passed over before the counters change,
          // so they don't free a request slot.
          if (!p || p->index != f.index) continue;
          // Added in 64 bits, because begin comes from the peer and a 32-bit sum could wrap past
          // the test. The block number is tested as well: for a piece of 16384 bytes, an empty
          // block at 16384 ends within len but would index received[1], past its only entry.
          const std::uint64_t end = std::uint64_t{p->begin} + p->block.size();
          if (p->begin % block_size != 0 || end > len || p->begin / block_size >= blocks) return base::fail("bogus block");
          std::copy(p->block.begin(), p->block.end(), f.buffer.begin() + p->begin);
          const std::uint32_t b = p->begin / block_size;
          // A repeated block counts once, otherwise missing would reach zero with gaps left in the
          // buffer.
          if (!f.received[b]) {
            f.received[b] = true;
            --f.missing;
          }
          // A peer may send blocks beyond those requested, and the unsigned counter must not drop
          // below zero.
          if (f.in_flight > 0) --f.in_flight;
          // Hash the blocks that are in, in order, while the rest arrive; a
          // repeated block that overwrote hashed bytes starts the digest over.
          if (b < f.hashed_blocks) {
            f.digest.reset();
            f.hashed_blocks = 0;
          }
          // If the blocks arrive as 0, 2, 1, the first is hashed at once, block 2 waits, and the
          // arrival of 1 hashes both 1 and 2. Once missing is zero, the run has reached the last
          // block and the digest covers the whole piece.
          for (; f.hashed_blocks < blocks && f.received[f.hashed_blocks]; ++f.hashed_blocks) {
            const std::uint32_t at = f.hashed_blocks * block_size;
            f.digest.update(ByteView(f.buffer).subspan(at, std::min(block_size, len - at)));
          }
        }
        if (f.digest.finish() != s.info.piece_hashes[f.index]) return base::fail("piece {} failed hash check", f.index);
        return {};
      };
      if (auto r = fetch(); !r) {
        give_back();
        return;
      }
      {
        std::lock_guard lk(s.pieces_m);
        // Possible after a takeover or near the end, when two peers fetch the same piece. The copy
        // is dropped and the peer goes on to its next one.
        if (s.pieces.states[f.index].kind == PieceState::Done) continue;  // another peer finished it first
      }
      base::Result<void> written;
      {
        // The piece lock is not held here, so other peers can go on picking pieces during the disk
        // write. The two locks are taken one after the other and never together, which rules out a
        // deadlock between them.
        std::lock_guard lk(s.files_m);
        written = pieces::write_piece(s.files, s.info, f.index, f.buffer);
      }
      if (!written) {
        std::lock_guard lk(s.pieces_m);
        // The bytes were good but didn't reach the disk, so the piece has to be fetched again
        // unless another peer has finished it meanwhile.
        if (s.pieces.states[f.index].kind != PieceState::Done) s.pieces.states[f.index].kind = PieceState::Missing;
        return;
      }
      std::lock_guard lk(s.pieces_m);
      // Tested again because the lock was free during the write. Only the first thread to finish a
      // piece lowers remaining and adds to verified_bytes; a second one has merely written the
      // same bytes again.
      if (s.pieces.states[f.index].kind != PieceState::Done) {
        s.pieces.states[f.index].kind = PieceState::Done;
        if (s.pieces.remaining > 0) --s.pieces.remaining;
        s.verified_bytes += len;
        s.last_verified_ms.store(elapsed_ms(s.started));
      }
    }
  }();

  if (seed) --s.seed_peers;
  --s.active_peers;
  set_retry();
}

void peer_thread(net::PeerAddr addr, std::shared_ptr<SessionShared> shared, std::shared_ptr<DialSchedule> dial) {
  peer_download_loop(addr, *shared, *dial);
  // Matches the increment the coordinator made before the start, and frees the place for another
  // peer.
  --shared->peer_threads;
}

// --- coordinator ------------------------------------------------------------------

base::Result<std::vector<std::filesystem::path>> run_session(const magnet::Magnet& magnet,
                                                             const std::filesystem::path& destination,
                                                             base::Channel<TorrentEvent>& events,
                                                             const std::shared_ptr<std::atomic<bool>>& cancel,
                                                             const SessionOptions& options, base::JobOwner& threads) {
  // Works in three phases: find peers and get metadata, prepare the files and shared state, then
  // loop once per step to dial peers, report progress and watch for a stall. It returns the file
  // paths once no piece remains. The threads it starts hold shared pointers to the state they use,
  // so they may outlast this call.
  const Timings& t = options.timings;
  const PeerId peer_id = wire::make_peer_id();
  auto discovered = std::make_shared<DiscoveredPeers>();
  auto stats = std::make_shared<TrackerStats>();
  const InfoHash hash = magnet.info_hash;

  dht::Settings dht_settings = options.dht ? *options.dht : dht::Settings{dht::default_bootstrap()};
  auto running = options.running_threads;
  auto discovery = options.running_discovery;
  if (auto started = spawn(threads, "torrent-dht", [=] { dht_lookup_thread(cancel, discovered, hash, dht_settings, t); },
                           running, discovery);
      !started)
    return std::unexpected(std::move(started.error()));
  auto schedule = std::make_shared<TrackerSchedule>(magnet.trackers);
  // More threads than trackers would only find an empty schedule.
  for (std::size_t i = 0; i < std::min(tracker_threads, magnet.trackers.size()); ++i) {
    if (auto started = spawn(threads, "torrent-tracker",
                             [=] { tracker_thread(schedule, hash, peer_id, discovered, stats, cancel, t); }, running,
                             discovery);
        !started)
      return std::unexpected(std::move(started.error()));
  }
  send_quiet(events, *cancel, TorrentEvent{TorrentEvent::FetchingMetadata{0}});

  // Metadata phase.
  const auto phase_start = Clock::now();
  // Kept over all passes, so an address is asked for metadata at most once.
  std::unordered_set<net::PeerAddr, net::PeerAddrHash> tried;
  // Every address the phase took, so that the download can dial them: the
  // trackers may not list them again for many minutes.
  std::vector<net::PeerAddr> seen;
  std::unordered_set<net::PeerAddr, net::PeerAddrHash> seen_set;
  if (cancel->load()) return base::fail("cancelled");
  Bytes metadata;
  for (;;) {
    if (Clock::now() - phase_start > t.metadata_phase) return base::fail("no peer served the torrent metadata");
    std::vector<net::PeerAddr> taken;
    {
      std::lock_guard lk(discovered->m);
      // The swap empties the shared list while the lock is held only briefly; the addresses are
      // then sorted out without it.
      taken.swap(discovered->peers);
    }
    for (const auto& a : taken)
      if (seen_set.insert(a).second) seen.push_back(a);
    std::vector<net::PeerAddr> selected;
    for (const auto& a : taken) {
      // The limit is tested before the insert, so an address that found no room isn't marked as
      // tried and can be selected if it is discovered again.
      if (selected.size() == metadata_peers_per_pass) break;
      if (tried.insert(a).second) selected.push_back(a);
    }
    send_quiet(events, *cancel, TorrentEvent{TorrentEvent::FetchingMetadata{tried.size()}});
    auto pass = std::make_shared<MetadataPass>();
    // Set before the first thread starts, since a quick one may call sender_done while others are
    // still being started.
    pass->senders = static_cast<int>(selected.size());
    for (const auto& a : selected) {
      if (auto started = spawn(threads, "torrent-metadata",
                               [=] { metadata_thread(pass, a, hash, peer_id, t.metadata_exchange, cancel); }, running);
          !started) {
        pass->sender_done();
        pass->bytes.close();
        return std::unexpected(std::move(started.error()));
      }
    }
    // With nobody new to ask, a short pause gives the discovery threads time to find peers.
    if (selected.empty()) {
      sleep_unless_cancelled(*cancel, milliseconds(500));
    } else if (auto got = recv_unless_cancelled(pass->bytes, *cancel, t.metadata_pass_wait)) {
      // The first verified copy is enough. Closing the channel ends the pass without waiting for
      // the slower peers.
      metadata = std::move(*got);
      pass->bytes.close();
      break;
    }
    pass->bytes.close();
    if (cancel->load()) return base::fail("cancelled");
  }

  {
    // Puts the addresses of the metadata phase ahead of newer ones, so the download's first dials
    // go to them.
    std::lock_guard lk(discovered->m);
    discovered->peers.insert(discovered->peers.begin(), seen.begin(), seen.end());
  }

  // Preparation.
  auto info = info::read_info_dict(metadata);
  if (!info) return std::unexpected(info.error());
  auto files = info::file_layout(*info, destination);
  if (!files) return std::unexpected(files.error());
  auto shared = std::make_shared<SessionShared>();
  shared->info = std::move(*info);
  // The zero point for last_verified_ms and so for the stall test; time spent on metadata doesn't
  // count towards a stall.
  shared->started = Clock::now();
  shared->cancel = cancel;
  shared->pieces = PieceTable::make(shared->info.piece_count(), t.piece_takeover);
  shared->files = std::move(*files);
  shared->info_hash = hash;
  shared->peer_id = peer_id;
  shared->timings = t;
  shared->running_threads = running;
  auto dial = std::make_shared<DialSchedule>();
  std::deque<std::pair<Clock::time_point, std::uint64_t>> window{{Clock::now(), 0}};
  if (cancel->load()) return base::fail("cancelled");

  // Download loop.
  for (;;) {
    {
      std::unique_lock lk(shared->pieces_m);
      if (shared->pieces.remaining == 0) {
        // Released before the file lock is taken, so the two are never held together here either.
        lk.unlock();
        std::vector<std::filesystem::path> paths;
        std::lock_guard files_lk(shared->files_m);
        for (const auto& f : shared->files) paths.push_back(f.path);
        return paths;
      }
    }
    if (shared->peer_threads.load() < max_active_peers) {
      const auto now = Clock::now();
      std::lock_guard dial_lk(dial->m);
      // An expired entry means the same as none, so erasing it loses nothing and keeps the map
      // from growing with each address ever seen.
      if (dial->not_before.size() >= dial_schedule_sweep)
        std::erase_if(dial->not_before, [&](const auto& e) { return e.second <= now; });
      std::vector<net::PeerAddr> taken;
      {
        std::lock_guard lk(discovered->m);
        taken.swap(discovered->peers);
      }
      // Addresses found while every peer thread is taken wait for a free one, each once.
      std::vector<net::PeerAddr> later;
      std::unordered_set<net::PeerAddr, net::PeerAddrHash> waiting;
      for (const auto& a : taken) {
        if (shared->peer_threads.load() >= max_active_peers) {
          if (waiting.insert(a).second) later.push_back(a);
          continue;
        }
        if (dial->not_before.size() >= dial_schedule_sweep) break;
        auto it = dial->not_before.find(a);
        if (it != dial->not_before.end() && it->second > now) continue;
        // Holds the address back while its thread runs, since discovery may report it again at any
        // time. The thread shortens this to peer_retry when it ends.
        dial->not_before[a] = now + std::chrono::hours(24);
        // Counted before the start, so the limit tested for the next address already includes this
        // thread. A failed start takes it back.
        ++shared->peer_threads;
        if (auto started = spawn(threads, "torrent-peer", [a, shared, dial] { peer_thread(a, shared, dial); }, running);
            !started) {
          --shared->peer_threads;
          return std::unexpected(std::move(started.error()));
        }
      }
      if (!later.empty()) {
        std::lock_guard lk(discovered->m);
        discovered->peers.insert(discovered->peers.begin(), later.begin(), later.end());
      }
    }
    // Rate over the last window of verified bytes.
    const auto now = Clock::now();
    const std::uint64_t verified = shared->verified_bytes.load();
    // Adds the current total, then drops samples older than the window from the front. 10 MB
    // gained over the 4 s between the oldest and newest sample gives 2.5 MB/s.
    window.emplace_back(now, verified);
    while (window.size() >= 2 && now - window.front().first > t.rate_window) window.pop_front();
    const double age = std::chrono::duration<double>(now - window.front().first).count();
    std::uint64_t rate = 0;
    // When only the sample just added is left, the age is zero; the rate then stays 0 and there is
    // no division.
    if (age > 0) {
      const std::uint64_t gained = verified > window.front().second ? verified - window.front().second : 0;
      rate = base::saturate_cast<std::uint64_t>(static_cast<double>(gained) / age);
    }
    TorrentProgress p;
    // An empty torrent counts as one byte, since the percentage below divides by this.
    p.total_bytes = shared->info.total_length == 0 ? 1 : shared->info.total_length;
    p.downloaded_bytes = verified;
    if (rate > 0) {
      const std::uint64_t left = p.total_bytes > verified ? p.total_bytes - verified : 0;
      // Rounded up: 10 bytes left at 4 per second give 3 seconds.
      p.eta_secs = left / rate + (left % rate != 0 ? 1 : 0);
    }
    {
      std::lock_guard lk(stats->m);
      for (const auto& [url, counts] : stats->counts) {
        // Takes the highest count any tracker reported. A sum would count peers that are known to
        // several trackers more than once.
        if (counts.first && (!p.swarm_seeders || *counts.first > *p.swarm_seeders)) p.swarm_seeders = counts.first;
        if (counts.second && (!p.swarm_leechers || *counts.second > *p.swarm_leechers)) p.swarm_leechers = counts.second;
      }
    }
    // Stops at the largest value where times 100 would overflow, and the min below then keeps the
    // percentage at 100 or less.
    const std::uint64_t scaled =
        verified > std::numeric_limits<std::uint64_t>::max() / 100 ? std::numeric_limits<std::uint64_t>::max()
                                                                   : verified * 100;
    p.percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / p.total_bytes, 100));
    p.peers = shared->active_peers.load();
    p.seeds = shared->seed_peers.load();
    p.bytes_per_sec = rate;
    send_quiet(events, *cancel, TorrentEvent{TorrentEvent::Progress{p}});

    const std::uint64_t since_start = elapsed_ms(shared->started);
    const std::uint64_t last = shared->last_verified_ms.load();
    // A piece may be verified between the two readings, which makes last the larger one; the first
    // test keeps the unsigned subtraction from wrapping into a false stall.
    if (since_start > last && since_start - last > static_cast<std::uint64_t>(t.stall.count()))
      return base::fail("{}", stall_text(t.stall));
    sleep_unless_cancelled(*cancel, t.step);
    if (cancel->load()) return base::fail("cancelled");
  }
}

void coordinator_thread(magnet::Magnet magnet, std::filesystem::path destination,
                        std::shared_ptr<base::Channel<TorrentEvent>> events, std::shared_ptr<std::atomic<bool>> cancel,
                        SessionOptions options, base::JobOwner& threads) {
  // The outcome is the last event, either Finished with the paths or Failed with the error's text.
  // The channel is closed only after it, so the receiver can read it before it meets the end.
  auto outcome = run_session(magnet, destination, *events, cancel, options, threads);
  if (outcome) events->send(TorrentEvent{TorrentEvent::Finished{std::move(*outcome)}});
  else events->send(TorrentEvent{TorrentEvent::Failed{outcome.error().text()}});
  events->close();
}

base::Result<TorrentDownload> start_download(std::string magnet_link, std::filesystem::path destination) {
  return start_download(std::move(magnet_link), std::move(destination), SessionOptions{});
}

base::Result<TorrentDownload> start_download(std::string magnet_link, std::filesystem::path destination,
                                             SessionOptions options) {
  // The link and the folder are checked on the caller's thread, so these errors are returned
  // directly and no thread has been started yet.
  auto magnet = magnet::parse(magnet_link);
  if (!magnet) return std::unexpected(magnet.error());
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return base::fail("create {}: {}", destination.string(), ec.message());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto events = base::Channel<TorrentEvent>::make(event_capacity);
  auto counter = options.running_threads;
  std::unique_ptr<DownloadThreads> threads;
  // Without an owner in the options the download brings its own, which leaves with the returned
  // TorrentDownload. Moving that pointer doesn't move the object, so the reference taken below
  // stays valid. An owner passed in must outlive the coordinator, which keeps only a reference to
  // it.
  if (options.owner == nullptr) threads = std::make_unique<DownloadThreads>(cancel);
  base::JobOwner& owner = threads ? threads->owner : *options.owner;
  if (auto started = spawn(
          owner, "torrent-coordinator",
          [m = std::move(*magnet), destination, events, cancel, options, &owner]() mutable {
            coordinator_thread(std::move(m), std::move(destination), std::move(events), std::move(cancel),
                               std::move(options), owner);
          },
          counter);
      !started)
    return std::unexpected(std::move(started.error()));
  return TorrentDownload{std::move(threads), EventReceiver(events), cancel};
}

}  // namespace torrent::session
