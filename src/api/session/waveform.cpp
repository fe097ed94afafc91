// The waveform of a music track.
#include "api/range/media_source.hpp"
#include "api/session/media_open.hpp"
#include "media/audio/decoder.hpp"
#include "media/audio/peaks.hpp"

namespace api {

namespace {

constexpr std::uint32_t points_per_second = 4;
// At 4 points a second, a scan of this length comes to 1800 * 4 = 7200 points.
constexpr std::uint64_t longest_scan_secs = 1800;

}  // namespace

// Opens the track as a ranged stream, decodes it and reduces it to peaks, stopping at the first
// step that fails. The result is shared and const, the form in which WaveformCache keeps it.
base::Result<std::shared_ptr<const media::audio::PeakEnvelope>> track_waveform(const ServerAuth& server,
                                                                               base::JobOwner& jobs,
                                                                               std::string_view media_path) {
  auto stream = range::open(server, media_path, &jobs);
  // An open error is passed on as it is; only the two later steps add their own prefix.
  if (!stream) return std::unexpected(stream.error());
  // "a/song.flac" gives the hint "flac"; a path with no dot is its own hint.
  const auto dot = media_path.rfind('.');
  std::string hint(dot == std::string_view::npos ? media_path : media_path.substr(dot + 1));
  auto decoder = media::audio::open_reader(std::make_unique<range::RangeSource>(std::move(*stream)), std::move(hint));
  if (!decoder) return base::fail("waveform decode failed: {}", decoder.error().text());
  auto peaks = media::audio::compute_peaks(std::move(*decoder), points_per_second,
                                           media::audio::Duration{longest_scan_secs, 0});
  if (!peaks) return base::fail("waveform decode failed: {}", peaks.error().text());
  return std::make_shared<const media::audio::PeakEnvelope>(std::move(*peaks));
}

}  // namespace api
