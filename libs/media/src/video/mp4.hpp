#pragma once
// A small MP4 (ISO base media file) box reader: the tracks of the movie box
// with their kind, picture size, sample description and sample tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/video/byte_source.hpp"

namespace media::video::mp4 {

enum class TrackKind : std::uint8_t { video, audio, subtitle, unknown };

struct Sample {
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t timescale = 0;
  std::uint64_t dts = 0;
  std::int64_t cts = 0;
  std::uint32_t duration = 0;
  bool sync = false;
};

struct Track {
  std::uint32_t id = 0;
  TrackKind kind = TrackKind::unknown;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::optional<std::string> codec;  // sample entry type, e.g. "av01"
  std::optional<std::vector<std::uint8_t>> codec_config;  // e.g. the av1C payload
  std::vector<Sample> samples;
};

// The movie box is read into memory; it is bounded by this size.
inline constexpr std::uint64_t max_moov_bytes = 64ull << 20;
// More samples than any real track has; keeps hostile tables from claiming memory.
inline constexpr std::uint64_t max_samples = 4u << 20;
// The entries of all sample tables of one file together.
inline constexpr std::uint64_t max_table_entries = 4u << 20;

// Parses the box tree of the first `size` bytes of src; tracks in ascending id.
// `data_size` is the length of the whole resource, whose bytes the samples of
// one track cannot outnumber.
base::Result<std::vector<Track>> read_tracks(ByteSource& src, std::uint64_t size, std::uint64_t data_size);

}  // namespace media::video::mp4
