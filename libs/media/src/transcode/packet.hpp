#pragma once
// One compressed packet as the encoders hand it to the container writers.
#include <cstdint>
#include <string>
#include <vector>

#include "media/video/duration.hpp"

namespace media {

struct EncodedPacket {
  std::vector<std::uint8_t> data;
  video::Duration pts;
  bool keyframe = false;
};

// Debug notation of a duration: the largest of s, ms, µs and ns in which the
// value is at least 1, with its fraction ("1.5s", "40ms", "0ns").
std::string debug_duration(video::Duration d);

}  // namespace media
