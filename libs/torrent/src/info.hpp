#pragma once
// The info dictionary: name, files, piece length and piece digests, read
// strictly from the bytes a peer served (their digest already matched).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "torrent/bencode.hpp"
#include "torrent/types.hpp"

namespace torrent::info {

inline constexpr std::uint32_t min_piece_length = 16384;
inline constexpr std::uint32_t max_piece_length = 33554432;
inline constexpr std::size_t max_pieces = 1'000'000;
inline constexpr std::size_t max_files = 10'000;

struct FileEntry {
  std::string path;  // relative; components joined with '/'
  std::uint64_t length = 0;
};

struct InfoDict {
  std::string name;
  std::uint32_t piece_length = 0;
  std::vector<Sha1Digest> piece_hashes;
  std::vector<FileEntry> files;
  std::uint64_t total_length = 0;

  // Length of piece `index`; 0 at or past the end.
  [[nodiscard]] std::uint64_t piece_len(std::uint32_t index) const;
  [[nodiscard]] std::uint32_t piece_count() const { return static_cast<std::uint32_t>(piece_hashes.size()); }
};

base::Result<InfoDict> read_info_dict(ByteView bytes);

std::string sanitize_component(std::string_view text);
base::Result<void> check_component(std::string_view component);
std::string debug_quote(std::string_view text);
base::Result<ByteView> require_bytes(const bencode::Value& dict, std::string_view key);
std::string lossy_text(ByteView bytes);
base::Result<std::uint64_t> read_length(std::string_view label, const bencode::Value& value);
base::Result<std::uint64_t> sum_lengths(const std::vector<FileEntry>& files);

}  // namespace torrent::info
