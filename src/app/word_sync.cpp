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

// A job of a track that no longer plays changes nothing here: its result is in
// the cache file for when that track plays again.
bool plays(const App& app, RecordId track) {
  const QueueEntry* current = app.current_entry();
  return current && current->id == track;
}

// A job that finished or was abandoned cannot reopen the progress.
bool running(const App& app, RecordId track) {
  return app.word_sync_track == track && app.word_sync_progress != 254 && app.word_sync_progress != 255;
}

}  // namespace

void App::tick_word_sync() {
  if (word_times.source != 255) return;
  if (lyrics.phase != TrackLyricsState::Phase::loaded || !lyrics.lyrics || lyrics.lyrics->lines.empty()) return;
  const auto& lines = lyrics.lyrics->lines;
  const RecordId track = lyrics.track_id;
  const bool tagged = std::any_of(lines.begin(), lines.end(), [](const auto& l) { return !l.words.empty(); });

  // Whole-track alignment, once per track until its job has ended.
  const bool followed = word_sync_track == track && word_sync_progress != 254;
  if (!tagged && !followed && !word_sync_model_failed && queue_index < music_queue.size() &&
      music_queue[queue_index].id == track) {
    const QueueEntry& entry = music_queue[queue_index];
    const bool accepted = session && session->submit_word_sync(track, entry.media_path,
                                                               state::align::line_words(lines), entry.duration_ms);
    word_sync_track = track;
    word_sync_progress = accepted ? 0 : 255;
    word_sync_args = {};
    ++change_counter;
  }

  // The estimate from the track's peaks, so words light up before the alignment is done.
  if (track_peaks.phase == TrackPeaksState::Phase::loaded && track_peaks.peaks && track_peaks.track_id == track) {
    const auto& env = *track_peaks.peaks;
    auto table = state::align::estimate_word_times(lines, env.peaks, whole_ms(env.point_interval),
                                                   whole_ms(env.decoded));
    word_times = {track, 0, std::make_shared<const api::WordTimesTable>(std::move(table))};
    ++change_counter;
  }
}

void App::handle_word_sync_event(AppEvent::WordSyncDone& e) {
  if (!plays(*this, e.track_id)) return;
  if (!e.outcome) {
    word_sync_track = e.track_id;
    word_sync_progress = 255;
    const std::string text = e.outcome.error().text();
    // Said once; a line's re-sync is a person's own request and hears its answer.
    const bool model = text.starts_with(api::align::model_download_failed);
    if (!(model && word_sync_model_failed && !e.line))
      push_toast(ToastKind::Error, fmt::format("word sync failed: {}", text));
    if (model) word_sync_model_failed = true;
    return;
  }
  const bool keep_saved = !e.line && word_times.track_id == e.track_id && word_times.source == 2;
  if (!keep_saved) {
    word_times = {e.track_id, static_cast<std::uint8_t>(e.line ? 2 : 1),
                  std::make_shared<const api::WordTimesTable>(std::move(*e.outcome))};
  }
  if (running(*this, e.track_id)) word_sync_progress = 254;
  push_toast(ToastKind::Success,
             e.line ? fmt::format("line {} re-synced", *e.line + 1) : std::string("word sync ready"));
}

void App::handle_word_sync_event(AppEvent::WordSyncProgress& e) {
  if (!plays(*this, e.track_id) || !running(*this, e.track_id)) return;
  word_sync_progress = e.stage;
  word_sync_args = {e.arg1, e.arg2};
}

}  // namespace app
