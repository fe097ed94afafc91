/*
 * Reduces a track to (minimum, maximum) pairs for a waveform. Packets of the chosen track are
 * decoded in turn, and each frame widens the running range over all channels until a point has its
 * full number of frames. The scan ends at the track's end or the frame limit, and a read or decode
 * error discards the whole envelope.
 */
#include "media/audio/peaks.hpp"

#include <algorithm>
#include <limits>

#include "base/numeric.hpp"

namespace media::audio {

media::Result<PeakEnvelope> compute_peaks(AudioDecoder decoder, std::uint32_t points_per_second,
                                          Duration max_duration) {
  const std::uint64_t rate = std::max<std::uint32_t>(decoder.sample_rate, 1);
  const std::size_t channels = std::max<std::uint16_t>(decoder.channels, 1);
  const std::uint64_t pps = std::clamp<std::uint32_t>(points_per_second, 1, 200);
  // Rounded down, so points can be slightly shorter than asked: 44100 Hz at 200 points gives 220
  // frames, an interval of 4988662 ns. That is why point_interval is worked out from the frames.
  const std::uint64_t frames_per_point = std::max<std::uint64_t>(rate / pps, 1);
  const std::uint64_t frame_limit =
      base::saturate_cast<std::uint64_t>(static_cast<double>(rate) * max_duration.as_secs_f64());

  constexpr float kStartMin = std::numeric_limits<float>::max();
  constexpr float kStartMax = -std::numeric_limits<float>::max();
  PeakEnvelope env;
  float lo = kStartMin;
  float hi = kStartMax;
  std::uint64_t in_point = 0;
  std::uint64_t scanned = 0;
  const auto push_point = [&] {
    // A point of nothing but NaN samples reads as silence.
    if (lo > hi) {
      env.peaks.emplace_back(0.0f, 0.0f);
    } else {
      env.peaks.emplace_back(std::clamp(lo, -1.0f, 1.0f), std::clamp(hi, -1.0f, 1.0f));
    }
    lo = kStartMin;
    hi = kStartMax;
    in_point = 0;
  };

  Packet packet;
  std::vector<float> chunk;
  bool reached_limit = false;
  while (!reached_limit) {
    auto got = decoder.reader->next_packet(packet);
    if (!got) return media::fail(audio_decode_error(got.error()));
    if (!*got) break;
    if (packet.track_id != decoder.track_id) continue;
    if (auto r = decoder.next_chunk(packet, chunk); !r) return media::fail(std::move(r.error()));
    const std::size_t frames = chunk.size() / channels;
    for (std::size_t f = 0; f < frames && !reached_limit; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        const float v = chunk[f * channels + c];
        if (v < lo) lo = v;  // NaN compares false both ways
        if (v > hi) hi = v;
      }
      if (++in_point == frames_per_point) push_point();
      // Tested after counting, so even a zero max_duration scans one frame if there is one.
      if (++scanned >= frame_limit) reached_limit = true;
    }
  }
  // The last point may cover fewer frames than the others.
  if (in_point > 0) push_point();

  const std::uint64_t fpp_nanos = frames_per_point <= std::numeric_limits<std::uint64_t>::max() / 1'000'000'000
                                      ? frames_per_point * 1'000'000'000 / rate
                                      : 0;
  env.point_interval = Duration{frames_per_point / rate, static_cast<std::uint32_t>(fpp_nanos % 1'000'000'000)};
  std::uint64_t ns = 0;
  if (__builtin_mul_overflow(scanned, std::uint64_t{1'000'000'000}, &ns)) ns = std::numeric_limits<std::uint64_t>::max();
  env.decoded = Duration::from_nanos(ns / rate);
  return env;
}

}  // namespace media::audio
