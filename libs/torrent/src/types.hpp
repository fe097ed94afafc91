#pragma once
// Small value types shared by every module of the torrent client.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace torrent {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// SHA-1 of a torrent's bencoded info dictionary.
using InfoHash = std::array<std::uint8_t, 20>;
// This client's identity towards peers and trackers, one per download.
using PeerId = std::array<std::uint8_t, 20>;
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(ByteView data);

// A SHA-1 digest fed in parts, so that a piece can be hashed while its later
// blocks are still on the way.
class Sha1 {
public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void reset();
  void update(ByteView data);
  // The digest of everything fed since the last reset; starts over afterwards.
  Sha1Digest finish();

private:
  struct evp_md_ctx_st* ctx_;
};

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline Bytes to_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace torrent
