#pragma once
// What the demuxer tells the session about the opened track, and one packet.
#include <cstdint>
#include <optional>
#include <vector>

#include "media/video/duration.hpp"

namespace media::video {

struct VideoTrackInfo {
  std::optional<Duration> duration;  // MP4 only
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Av1Packet {
  std::vector<std::uint8_t> data;
  Duration pts;
  bool keyframe = false;
};

// One packet is never larger than this (64 MiB).
inline constexpr std::uint64_t max_packet_bytes = 67'108'864;

}  // namespace media::video
