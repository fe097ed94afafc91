// Word sync on the App: handing the playing track to the alignment worker, the
// local estimate shown until the alignment arrives, and the worker's events.
#include <algorithm>

#include <fmt/format.h>

#include "api/align/align.hpp"
#include "app/app.hpp"
#include "media/audio/peaks.hpp"
#include "state/align.hpp"

namespace app {

namespace {

std::uint64_t whole_ms(media::audio::Duration d) {
  return d.secs * 1000 + d.nanos / 1'000'000;
}

}  // namespace

void App::tick_word_sync() {
  if (!word_times.none()) return;
  const auto* loaded = lyrics.state.value();
  if (loaded == nullptr || !*loaded || (*loaded)->lines.empty()) return;
  const auto& lines = (*loaded)->lines;
  const RecordId track = lyrics.track_id;
  const bool tagged = std::any_of(lines.begin(), lines.end(), [](const auto& l) { return !l.words.empty(); });

  // Whole-track alignment, once per track until its job has ended.
  const bool followed = word_sync_progress.track_id == track && word_sync_progress.stage != 254;
  if (!tagged && !followed && queue_index < music_queue.size() && music_queue[queue_index].id == track) {
    const QueueEntry& entry = music_queue[queue_index];
    api::align::AlignJob job{entry.duration_ms, entry.media_path, state::align::line_words(lines), std::nullopt,
                             track};
    const bool accepted = session && api::align::submit_job(session->align_slot, std::move(job));
    word_sync_progress = {track, static_cast<std::uint8_t>(accepted ? 0 : 255), 0, 0};
    ++change_counter;
  }

  // The estimate from the track's peaks, so words light up before the alignment is done.
  const auto* peaks = track_peaks.state.value();
  if (peaks != nullptr && *peaks && track_peaks.track_id == track) {
    const auto& env = **peaks;
    auto table = state::align::estimate_word_times(lines, env.peaks, whole_ms(env.point_interval),
                                                   whole_ms(env.decoded));
    word_times = {track, 0, std::make_shared<const api::WordTimesTable>(std::move(table))};
    ++change_counter;
  }
}

void App::handle_word_sync_event(AppEvent& event) {
  if (auto* done = std::get_if<AppEvent::WordSyncDone>(&event.value)) {
    if (!done->outcome) {
      word_sync_progress = {done->track_id, 255, 0, 0};
      push_toast(ToastKind::Error, fmt::format("word sync failed: {}", done->outcome.error().text()));
      return;
    }
    const bool keep_saved = !done->line && word_times.track_id == done->track_id && word_times.source == 2;
    if (!keep_saved) {
      word_times = {done->track_id, static_cast<std::uint8_t>(done->line ? 2 : 1),
                    std::make_shared<const api::WordTimesTable>(std::move(*done->outcome))};
    }
    if (word_sync_progress.track_id == done->track_id && word_sync_progress.stage != 254 &&
        word_sync_progress.stage != 255)
      word_sync_progress.stage = 254;
    push_toast(ToastKind::Success,
               done->line ? fmt::format("line {} re-synced", *done->line + 1) : std::string("word sync ready"));
  } else if (auto* p = std::get_if<AppEvent::WordSyncProgress>(&event.value)) {
    // A job that finished or was abandoned cannot reopen the progress.
    if (word_sync_progress.track_id != p->track_id || word_sync_progress.stage >= 254) return;
    word_sync_progress = {p->track_id, p->stage, p->arg1, p->arg2};
  }
}

}  // namespace app
