#pragma once
// A coarse envelope of a track for drawing its waveform: one (minimum,
// maximum) pair per fixed slice of time, all channels together.
#include <cstdint>
#include <utility>
#include <vector>

#include "media/audio/decoder.hpp"
#include "media/audio/duration.hpp"
#include "media/error.hpp"

namespace media::audio {

struct PeakEnvelope {
  std::vector<std::pair<float, float>> peaks;  // (minimum, maximum), each within [-1, 1]
  Duration point_interval;
  Duration decoded;  // audio actually scanned
};

// Decodes the track once from its start, at most `max_duration` of it.
media::Result<PeakEnvelope> compute_peaks(AudioDecoder decoder, std::uint32_t points_per_second, Duration max_duration);

}  // namespace media::audio
