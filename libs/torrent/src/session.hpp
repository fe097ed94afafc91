#pragma once
// A torrent download from a magnet link to files on disk: the public handle
// and events, the coordinator, the peer threads and the discovery threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"
#include "base/jobs.hpp"
#include "torrent/dht.hpp"
#include "torrent/info.hpp"
#include "torrent/magnet.hpp"
#include "torrent/net.hpp"
#include "torrent/output.hpp"
#include "torrent/types.hpp"

namespace torrent::session {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct TorrentProgress {
  std::optional<std::uint64_t> eta_secs;
  std::optional<std::uint32_t> swarm_seeders;
  std::optional<std::uint32_t> swarm_leechers;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 1;
  std::uint64_t peers = 0;
  std::uint64_t seeds = 0;
  std::uint64_t bytes_per_sec = 0;
  std::uint8_t percent = 0;
};

struct TorrentEvent {
  struct FetchingMetadata {
    std::uint64_t peers_tried = 0;
  };
  struct Progress {
    TorrentProgress progress;
  };
  struct Finished {
    std::vector<std::filesystem::path> files;
  };
  struct Failed {
    std::string message;
  };
  std::variant<FetchingMetadata, Progress, Finished, Failed> v;
};

inline constexpr std::size_t event_capacity = 64;

// The receiving end of a download's events. Dropping it closes the channel,
// which the download notices at its next progress event.
class EventReceiver {
public:
  explicit EventReceiver(std::shared_ptr<base::Channel<TorrentEvent>> ch) : ch_(std::move(ch)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&& o) noexcept {
    if (this != &o) {
      if (ch_) ch_->close();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~EventReceiver() {
    if (ch_) ch_->close();
  }
  // Blocks; nothing once the download ended and every event was read.
  std::optional<TorrentEvent> recv() { return ch_->recv(); }
  std::optional<TorrentEvent> recv_for(milliseconds t) { return ch_->recv_for(t); }
  std::optional<TorrentEvent> try_recv() { return ch_->try_recv(); }
  [[nodiscard]] bool disconnected() const { return ch_->closed() && ch_->size() == 0; }
  [[nodiscard]] std::size_t queued() const { return ch_->size(); }

private:
  std::shared_ptr<base::Channel<TorrentEvent>> ch_;
};

// The threads of one download: the coordinator, the discovery, metadata and
// peer threads. Letting go of them cancels the download and joins them all.
struct DownloadThreads {
  explicit DownloadThreads(std::shared_ptr<std::atomic<bool>> c) : cancel(std::move(c)) {}
  DownloadThreads(const DownloadThreads&) = delete;
  DownloadThreads& operator=(const DownloadThreads&) = delete;
  ~DownloadThreads() { cancel->store(true); }  // before `owner` joins them
  std::shared_ptr<std::atomic<bool>> cancel;
  base::JobOwner owner;
};

struct TorrentDownload {
  // First: joined after the events close. Empty when the caller's owner runs
  // the threads (SessionOptions::owner), which joins them itself.
  std::unique_ptr<DownloadThreads> threads;
  EventReceiver events;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The download's waits and limits.
struct Timings {
  milliseconds metadata_phase{180'000};
  milliseconds metadata_pass_wait{30'000};
  milliseconds metadata_exchange{60'000};
  milliseconds step{500};
  milliseconds stall{180'000};
  milliseconds rate_window{10'000};
  milliseconds unchoke_wait{45'000};
  milliseconds piece_deadline{90'000};
  milliseconds piece_takeover{60'000};
  milliseconds peer_retry{30'000};
  milliseconds tracker_retry{45'000};
  milliseconds tracker_min_interval{30'000};
  milliseconds tracker_max_interval{900'000};
  milliseconds tracker_timeout{8'000};
  milliseconds dht_pause{45'000};
};

struct SessionOptions {
  Timings timings;
  // Nothing: dht::default_bootstrap().
  std::optional<dht::Settings> dht;
  // Counts the download's running threads (all kinds) and its discovery
  // threads (DHT and trackers), for callers that wait for them to end.
  std::shared_ptr<std::atomic<int>> running_threads;
  std::shared_ptr<std::atomic<int>> running_discovery;
  // The owner whose jobs the download's threads become, which joins them when
  // it stops; they end on the download's cancel flag, not on its tokens.
  // Nothing: the download's own, joined when its handle goes.
  base::JobOwner* owner = nullptr;
};

// The failure of a download that verified nothing for `limit` ("180s" at the default limit).
std::string stall_text(milliseconds limit);

base::Result<TorrentDownload> start_download(std::string magnet_link, std::filesystem::path destination);
base::Result<TorrentDownload> start_download(std::string magnet_link, std::filesystem::path destination,
                                             SessionOptions options);

// --- shared state of a running download ------------------------------------

struct DiscoveredPeers {
  std::mutex m;
  std::vector<net::PeerAddr> peers;
};

struct TrackerStats {
  std::mutex m;
  // tracker URL -> (seeders, leechers)
  std::map<std::string, std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> counts;
};

// The threads that announce to a download's trackers, however many the link names.
inline constexpr std::size_t tracker_threads = 4;
// The peer threads of a download at once: connected peers and dials still under way.
inline constexpr std::uint64_t max_active_peers = 24;

// Every tracker of the link with the time of its next announce. The tracker
// threads take whichever is due first (the link's order at the start); a
// tracker being announced to is out of the schedule until its announce ends.
struct TrackerSchedule {
  explicit TrackerSchedule(std::vector<std::string> links);
  const std::vector<std::string> urls;
  std::mutex m;
  std::set<std::pair<Clock::time_point, std::size_t>> due;  // (when, index in `urls`)
};

struct PieceState {
  enum Kind { Missing, InProgress, Done } kind = Missing;
  Clock::time_point since{};
};

struct PieceTable {
  std::vector<PieceState> states;
  std::uint32_t remaining = 0;
  milliseconds takeover{60'000};

  static PieceTable make(std::uint32_t count, milliseconds takeover = milliseconds(60'000));
  // The next piece for a peer with this bitfield, marked in progress.
  std::optional<std::uint32_t> pick(ByteView bitfield, Clock::time_point now);
};

struct DialSchedule {
  std::mutex m;
  std::unordered_map<net::PeerAddr, Clock::time_point, net::PeerAddrHash> not_before;
};

struct SessionShared {
  info::InfoDict info;
  Clock::time_point started;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::mutex pieces_m;
  PieceTable pieces;
  std::mutex files_m;
  std::vector<info::OutputFile> files;
  std::atomic<std::uint64_t> verified_bytes{0};
  std::atomic<std::uint64_t> active_peers{0};  // connected
  std::atomic<std::uint64_t> peer_threads{0};  // connected or still dialling
  std::atomic<std::uint64_t> seed_peers{0};
  std::atomic<std::uint64_t> last_verified_ms{0};
  InfoHash info_hash{};
  PeerId peer_id{};
  Timings timings;
  std::shared_ptr<std::atomic<int>> running_threads;
};

// Results of one metadata pass; the channel closes when its last thread ends.
struct MetadataPass {
  base::Channel<Bytes> bytes{0};
  std::atomic<int> senders{0};
  void sender_done() {
    if (--senders == 0) bytes.close();
  }
};

// Thread bodies.
void dht_lookup_thread(std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<DiscoveredPeers> discovered,
                       InfoHash info_hash, dht::Settings settings, Timings timings);
void tracker_thread(std::shared_ptr<TrackerSchedule> schedule, InfoHash info_hash, PeerId peer_id,
                    std::shared_ptr<DiscoveredPeers> discovered, std::shared_ptr<TrackerStats> stats,
                    std::shared_ptr<std::atomic<bool>> cancel, Timings timings);
void metadata_thread(std::shared_ptr<MetadataPass> pass, net::PeerAddr addr, InfoHash info_hash, PeerId peer_id,
                     milliseconds exchange_limit, std::shared_ptr<std::atomic<bool>> cancel);
void peer_thread(net::PeerAddr addr, std::shared_ptr<SessionShared> shared, std::shared_ptr<DialSchedule> dial);
void coordinator_thread(magnet::Magnet magnet, std::filesystem::path destination,
                        std::shared_ptr<base::Channel<TorrentEvent>> events, std::shared_ptr<std::atomic<bool>> cancel,
                        SessionOptions options, base::JobOwner& threads);
base::Result<std::vector<std::filesystem::path>> run_session(const magnet::Magnet& magnet,
                                                             const std::filesystem::path& destination,
                                                             base::Channel<TorrentEvent>& events,
                                                             const std::shared_ptr<std::atomic<bool>>& cancel,
                                                             const SessionOptions& options, base::JobOwner& threads);
void peer_download_loop(const net::PeerAddr& addr, SessionShared& shared, DialSchedule& dial);

}  // namespace torrent::session
