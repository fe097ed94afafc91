// The lyric actions of the music views: the word-time editor (open, save)
// and re-timing one line with the word-alignment job.
#include <algorithm>

#include <fmt/format.h>

#include "app/app.hpp"
#include "media/audio/player.hpp"
#include "state/align.hpp"

namespace app {

namespace {

bool lyrics_loaded_for(const App& a, const QueueEntry& e) {
  return a.lyrics.phase == TrackLyricsState::Phase::loaded && a.lyrics.track_id == e.id;
}

}  // namespace

void App::toggle_sync_editor() {
  // Closing comes before the checks, so an open editor can be closed whatever is playing; unsaved
  // text goes with it.
  if (lyric_editor) {
    lyric_editor.reset();
    return;
  }
  const QueueEntry* e = current_entry();
  if (is_admin != IsAdmin::yes || !e || !lyrics_loaded_for(*this, *e)) return;
  if (!lyrics.lyrics || lyrics.lyrics->lines.empty()) {
    push_toast(ToastKind::Error, "no synced lyrics to edit");
    return;
  }
  // Word times may still belong to another track. They are used only when they match this one;
  // otherwise the editor gets line times alone.
  const bool own = word_times.source != 255 && word_times.times && word_times.track_id == e->id;
  LyricEditor ed;
  ed.track_id = e->id;
  ed.lines = state::align::format_line_times(lyrics.lyrics->lines, own ? word_times.times.get() : nullptr);
  lyric_editor = std::move(ed);
}

void App::save_sync_edit() {
  if (!lyric_editor || lyric_editor->saving) return;
  // The fields are parsed against the lyrics' lines, so those must still be of the track the
  // editor was opened on.
  if (lyrics.phase != TrackLyricsState::Phase::loaded || lyrics.track_id != lyric_editor->track_id || !lyrics.lyrics)
    return;
  auto table = state::align::parse_word_time_fields(lyric_editor->lines, lyrics.lyrics->lines);
  if (!table) {
    push_toast(ToastKind::Error, table.error().text());
    return;
  }
  if (!session) return;
  // Blocks a second save while the upload runs. It is set only after parsing succeeds, so a
  // mistyped field leaves the editor open to correct.
  lyric_editor->saving = true;
  session->spawn_word_times_upload(lyric_editor->track_id, std::move(*table));
}

void App::resync_from_line(Index line) {
  const QueueEntry* e = current_entry();
  if (!e || !lyrics_loaded_for(*this, *e) || !lyrics.lyrics) return;
  const auto& lines = lyrics.lyrics->lines;
  // Lyrics with words of their own on any line are not re-timed.
  if (std::any_of(lines.begin(), lines.end(), [](const auto& l) { return !l.words.empty(); })) return;
  if (line >= lines.size()) return;
  if (word_times.source == 255 || !word_times.times) {
    push_toast(ToastKind::Error, "no word timings to refine yet");
    return;
  }
  // The timings must be of this track and have one entry per lyric line.
  if (word_times.track_id != e->id || word_times.times->size() != lines.size()) return;
  // Only a sync running on this same track holds the request back.
  if (word_sync_track == e->id && word_sync_progress != 254 && word_sync_progress != 255) {
    push_toast(ToastKind::Error, "wait for the running word sync");
    return;
  }
  const bool accepted = session && session->submit_word_refine(e->id, e->media_path, state::align::line_words(lines),
                                                              e->duration_ms, line, *word_times.times);
  if (!accepted) {
    push_toast(ToastKind::Error, "word sync is unavailable");
    return;
  }
  // Recorded only once the job is accepted, so a refusal leaves the earlier progress as it was.
  // Progress 0 makes the check above turn down another request meanwhile.
  word_sync_track = e->id;
  word_sync_progress = 0;
  word_sync_args = {};
}

void App::resync_current_line() {
  const QueueEntry* e = current_entry();
  if (!e || !lyrics_loaded_for(*this, *e) || !lyrics.lyrics) return;
  std::uint64_t pos = 0;
  // Whole milliseconds: 83 s and 450,000,000 ns give 83,450. Without a player the position stays
  // 0.
  if (auto* p = music_player()) pos = p->position().secs * 1000 + p->position().nanos / 1'000'000;
  const auto active = state::music::timed_index_at(lyrics.lyrics->lines, pos);
  if (!active) {
    push_toast(ToastKind::Error, "no active lyric line");
    return;
  }
  resync_from_line(*active);
}

}  // namespace app
