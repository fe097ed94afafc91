// Word sync of the playing track: handing it to the alignment worker, the
// local estimate shown until the alignment arrives, and the worker's events.
#include <algorithm>

#include <fmt/format.h>

#include "api/align/align.hpp"
#include "app/context.hpp"
#include "app/playback/playback.hpp"
#include "app/session.hpp"
#include "media/audio/peaks.hpp"
#include "state/align.hpp"

namespace app {

namespace {

// A job of a track that no longer plays changes nothing here: its result is in
// the cache file for when that track plays again.
bool plays(const Playback& playback, RecordId track) {
  const QueueEntry* current = playback.current_entry();
  return current && current->id == track;
}

// The progress bytes are the worker's stage bytes.
static_assert(static_cast<std::uint8_t>(WordSyncProgress::queued) == api::align::AlignStage::Queued);
static_assert(static_cast<std::uint8_t>(WordSyncProgress::realigning) == api::align::AlignStage::Realigning);

}  // namespace

// A job that finished or was abandoned cannot reopen the progress.
bool Playback::word_sync_running(RecordId track) const {
  return word_sync_track == track && word_sync_progress != WordSyncProgress::idle &&
         word_sync_progress != WordSyncProgress::failed;
}

bool Playback::tick_word_sync(const PageContext& ctx) {
  if (word_times.source != WordTimesSource::none) return false;
  if (lyrics.phase != TrackLyricsState::Phase::loaded || !lyrics.lyrics || lyrics.lyrics->lines.empty()) return false;
  // Only the playing track's lyrics and peaks: another track's, late after a
  // skip, would take the place of this track's own times for its whole play.
  const QueueEntry* entry = current_entry();
  if (!entry || entry->id != lyrics.track_id) return false;
  bool changed = false;
  const auto& lines = lyrics.lyrics->lines;
  const RecordId track = lyrics.track_id;
  const bool tagged = std::any_of(lines.begin(), lines.end(), [](const auto& l) { return !l.words.empty(); });

  // Whole-track alignment, once per track until its job has ended.
  const bool followed = word_sync_track == track && word_sync_progress != WordSyncProgress::idle;
  if (!tagged && !followed && !word_sync_model_failed) {
    const Session* session = ctx.session();
    const bool accepted = session && session->submit_word_sync(track, entry->media_path,
                                                               state::align::line_words(lines), entry->duration_ms);
    word_sync_track = track;
    word_sync_progress = accepted ? WordSyncProgress::queued : WordSyncProgress::failed;
    word_sync_args = {};
    changed = true;
  }

  // The estimate from the track's peaks, so words light up before the alignment is done.
  const TrackPeaksState& peaks = track_peaks;
  if (peaks.phase == TrackPeaksState::Phase::loaded && peaks.peaks && peaks.track_id == track) {
    const auto& env = *peaks.peaks;
    auto table = state::align::estimate_word_times(lines, env.peaks, env.point_interval.as_millis(),
                                                   env.decoded.as_millis());
    word_times = {track, WordTimesSource::estimate, std::make_shared<const api::WordTimesTable>(std::move(table))};
    changed = true;
  }
  return changed;
}

void Playback::handle(PlaybackEvents::WordSyncDone& e, const PageContext& ctx) {
  if (!plays(*this, e.track_id)) return;
  if (!e.outcome) {
    word_sync_track = e.track_id;
    word_sync_progress = WordSyncProgress::failed;
    const std::string text = e.outcome.error().text();
    // Said once; a line's re-sync is a person's own request and hears its answer.
    const bool model = text.starts_with(api::align::model_download_failed);
    if (!(model && word_sync_model_failed && !e.line))
      ctx.toast(ToastKind::Error, fmt::format("word sync failed: {}", text));
    if (model) word_sync_model_failed = true;
    return;
  }
  const bool keep_saved = !e.line && word_times.track_id == e.track_id && word_times.source == WordTimesSource::saved;
  if (!keep_saved) {
    word_times = {e.track_id, e.line ? WordTimesSource::saved : WordTimesSource::alignment,
                  std::make_shared<const api::WordTimesTable>(std::move(*e.outcome))};
  }
  if (word_sync_running(e.track_id)) word_sync_progress = WordSyncProgress::idle;
  ctx.toast(ToastKind::Success, e.line ? fmt::format("line {} re-synced", *e.line + 1) : std::string("word sync ready"));
}

void Playback::handle(PlaybackEvents::WordSyncProgress& e, const PageContext&) {
  if (!plays(*this, e.track_id) || !word_sync_running(e.track_id)) return;
  word_sync_progress = static_cast<WordSyncProgress>(e.stage);
  word_sync_args = {e.arg1, e.arg2};
}

}  // namespace app
