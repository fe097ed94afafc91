#pragma once
// One announce to a tracker over HTTP(S) or UDP.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "torrent/net.hpp"
#include "torrent/types.hpp"

namespace torrent::tracker {

inline constexpr std::uint16_t announce_port = 6881;
inline constexpr std::uint32_t num_want = 80;
inline constexpr std::size_t max_http_body = 1048576;

struct TrackerResponse {
  std::vector<net::PeerAddr> peers;  // in the tracker's order, repeats removed
  std::optional<std::uint32_t> complete;
  std::optional<std::uint32_t> incomplete;
  std::optional<std::uint32_t> interval;
};

struct AnnounceOptions {
  // Overall HTTP time-out, and each UDP receive's time-out.
  std::chrono::milliseconds timeout{8000};
  // Once set, the announce gives up within a tenth of a second.
  const std::atomic<bool>* stop = nullptr;
};

base::Result<TrackerResponse> announce(std::string_view url, const InfoHash& info_hash, const PeerId& peer_id,
                                       std::uint64_t left, const AnnounceOptions& options = {});

// The GET address of an HTTP announce.
std::string http_announce_url(std::string_view url, const InfoHash& info_hash, const PeerId& peer_id,
                              std::uint64_t left);
// Reads a bencoded HTTP tracker reply.
base::Result<TrackerResponse> parse_http_response(ByteView body);

// Transaction ids and keys: xorshift draws, low 32 bits of the state.
class Xorshift {
public:
  explicit Xorshift(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next();
  [[nodiscard]] std::uint64_t state() const { return state_; }

private:
  std::uint64_t state_;
};

}  // namespace torrent::tracker
