#pragma once
// What a magnet-link download reports while it runs: the import job posts it,
// the import page shows it.
#include <cstdint>
#include <optional>

namespace app {

// Progress of a magnet-link download.
struct TorrentProgressInfo {
  std::optional<std::uint64_t> eta_secs;
  std::optional<std::uint32_t> swarm_seeders;   // the most any tracker reported
  std::optional<std::uint32_t> swarm_leechers;  // the most any tracker reported
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 1;
  std::uint64_t peers = 0;
  std::uint64_t seeds = 0;  // connected peers that have every piece
  std::uint64_t bytes_per_sec = 0;
  std::uint8_t percent = 0;
};

}  // namespace app
