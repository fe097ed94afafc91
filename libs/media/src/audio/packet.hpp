#pragma once
#include <cstdint>
#include <vector>

namespace media::audio {

// A track's time base: numerator / denominator seconds per tick; numerator 0 means none.
struct TimeBase {
  std::uint32_t num = 0;
  std::uint32_t den = 0;

  [[nodiscard]] bool present() const noexcept { return num != 0 && den != 0; }
  friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

// One compressed packet as the container reader delivers it.
struct Packet {
  std::vector<std::uint8_t> data;
  std::uint32_t track_id = 0;
  std::int64_t ts = 0;        // presentation time in time-base ticks
  std::uint64_t dur = 0;      // duration in ticks
  std::uint64_t trim_start = 0;  // frames to drop at the start, in the trim units of the track
  std::uint64_t trim_end = 0;    // frames to drop at the end
};

}  // namespace media::audio
