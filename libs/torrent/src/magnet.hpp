#pragma once
// Magnet links (version 1 "urn:btih" topics only).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "torrent/types.hpp"

namespace torrent::magnet {

struct Magnet {
  InfoHash info_hash{};
  std::optional<std::string> display_name;
  std::vector<std::string> trackers;  // every "tr" value, in order, unvalidated
};

base::Result<Magnet> parse(std::string_view link);
// Percent-decoding of one key or value ('+' is a space); the result must be UTF-8.
base::Result<std::string> decode_component(std::string_view component);

}  // namespace torrent::magnet

namespace torrent {

// Every byte as "%XX" (upper-case hex), letters and digits included.
std::string url_escape_bytes(ByteView bytes);
std::string hex_lower(const std::array<std::uint8_t, 20>& id);

}  // namespace torrent
