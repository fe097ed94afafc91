// The waveform of a music track: computed once per session on a worker and
// kept for the 32 most recent tracks, so a replayed track answers at once.
#include "api/range/media_source.hpp"
#include "api/session/session.hpp"
#include "media/audio/decoder.hpp"
#include "media/audio/peaks.hpp"

namespace api {

namespace {

constexpr std::size_t waveform_cache_size = 32;
constexpr std::uint32_t points_per_second = 4;
constexpr std::uint64_t longest_scan_secs = 1800;

}  // namespace

base::Result<std::shared_ptr<const media::audio::PeakEnvelope>> track_waveform(const ServerAuth& server,
                                                                               base::JobOwner& jobs,
                                                                               std::string_view media_path) {
  auto stream = range::open(server, media_path, &jobs);
  if (!stream) return std::unexpected(stream.error());
  const auto dot = media_path.rfind('.');
  std::string hint(dot == std::string_view::npos ? media_path : media_path.substr(dot + 1));
  auto decoder = media::audio::open_reader(std::make_unique<range::RangeSource>(std::move(*stream)), std::move(hint));
  if (!decoder) return base::fail("waveform decode failed: {}", decoder.error().text());
  auto peaks = media::audio::compute_peaks(std::move(*decoder), points_per_second,
                                           media::audio::Duration{longest_scan_secs, 0});
  if (!peaks) return base::fail("waveform decode failed: {}", peaks.error().text());
  return std::make_shared<const media::audio::PeakEnvelope>(std::move(*peaks));
}

void track_waveform_job(const ApiSession& session, RecordId track_id, const std::string& media_path) {
  auto outcome = track_waveform(session.server(), *session.jobs, media_path);
  if (auto& cache = session.waveforms) {
    std::lock_guard lock(cache->lock);
    cache->pending.erase(track_id);
    if (outcome) {
      while (cache->order.size() >= waveform_cache_size) {
        cache->entries.erase(cache->order.front());
        cache->order.pop_front();
      }
      cache->order.push_back(track_id);
      cache->entries[track_id] = *outcome;
    }
  }
  session.jobs->post(app::AppEvent::TrackPeaks{std::move(outcome), track_id});
}

void ApiSession::spawn_track_job(RecordId track_id, std::string media_path) const {
  if (waveforms) {
    std::unique_lock lock(waveforms->lock);
    if (auto it = waveforms->entries.find(track_id); it != waveforms->entries.end()) {
      auto cached = it->second;
      lock.unlock();
      // On the UI thread: never wait on its own full queue.
      if (jobs != nullptr) jobs->post_now(app::AppEvent::TrackPeaks{cached, track_id});
      return;
    }
    if (!waveforms->pending.insert(track_id).second) return;
  }
  detail::start_call(*this, "waveform", [copy = clone_for_worker(), track_id, path = std::move(media_path)]() {
    track_waveform_job(copy, track_id, path);
    return std::optional<app::AppEvent>();
  });
}

}  // namespace api
