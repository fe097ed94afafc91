// The lyric actions of the music views: the word-time editor (open, save)
// and re-timing one line with the word-alignment job.
#include <algorithm>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/playback/playback.hpp"
#include "app/session.hpp"
#include "media/audio/player.hpp"
#include "state/align.hpp"

namespace app {

namespace {

// Opens, saves and closes the word-time editor and starts the re-timing of one lyric line.
// Toggling turns the loaded lines and their word times into text; saving parses that text against
// the same lines and gives the table to the session's upload. Re-timing gives a line index and the
// current table to the session and marks the word sync as queued once accepted. Except for closing
// the editor, these actions first check that the loaded lyrics belong to the track they act on.
bool lyrics_loaded_for(const Playback& playback, const QueueEntry& e) {
  return playback.lyrics.phase == TrackLyricsState::Phase::loaded && playback.lyrics.track_id == e.id;
}

}  // namespace

void Playback::toggle_sync_editor(const PageContext& ctx) {
  // Closing comes before the checks, so it works whatever has happened to the track or its lyrics;
  // unsaved text is dropped.
  if (lyric_editor) {
    lyric_editor.reset();
    return;
  }
  const QueueEntry* e = current_entry();
  if (!ctx.administers() || !e || !lyrics_loaded_for(*this, *e)) return;
  if (!lyrics.lyrics || lyrics.lyrics->lines.empty()) {
    ctx.toast(ToastKind::Error, "no synced lyrics to edit");
    return;
  }
  const WordTimes& own = word_times;
  // Times held for another track count as none, and then each word shows its line's start time.
  const bool owned = own.source != WordTimesSource::none && own.times && own.track_id == e->id;
  LyricEditor ed;
  ed.track_id = e->id;
  ed.lines = state::align::format_line_times(lyrics.lyrics->lines, owned ? own.times.get() : nullptr);
  lyric_editor = std::move(ed);
}

void Playback::save_sync_edit(const PageContext& ctx) {
  if (!lyric_editor || lyric_editor->saving) return;
  // The editor can outlast the lyrics it was opened on, and its texts fit only that track's lines.
  if (lyrics.phase != TrackLyricsState::Phase::loaded || lyrics.track_id != lyric_editor->track_id ||
      !lyrics.lyrics)
    return;
  auto table = state::align::parse_word_time_fields(lyric_editor->lines, lyrics.lyrics->lines);
  if (!table) {
    ctx.toast(ToastKind::Error, table.error().text());
    return;
  }
  const Session* session = ctx.session();
  if (!session) return;
  lyric_editor->saving = true;
  session->spawn_word_times_upload(lyric_editor->track_id, std::move(*table));
}

void Playback::resync_from_line(Index line, const PageContext& ctx) {
  const QueueEntry* e = current_entry();
  if (!e || !lyrics_loaded_for(*this, *e) || !lyrics.lyrics) return;
  const auto& lines = lyrics.lyrics->lines;
  // One line with inline word tags is enough to stop here, since the views prefer such tags to the
  // table.
  if (std::any_of(lines.begin(), lines.end(), [](const auto& l) { return !l.words.empty(); })) return;
  if (line >= lines.size()) return;
  const WordTimes& times = word_times;
  if (times.source == WordTimesSource::none || !times.times) {
    ctx.toast(ToastKind::Error, "no word timings to refine yet");
    return;
  }
  // Row i of the table must describe line i, so a differing row count ends the action.
  if (times.track_id != e->id || times.times->size() != lines.size()) return;
  if (word_sync_running(e->id)) {
    ctx.toast(ToastKind::Error, "wait for the running word sync");
    return;
  }
  const Session* session = ctx.session();
  const bool accepted = session && session->submit_word_refine(e->id, e->media_path, state::align::line_words(lines),
                                                              e->duration_ms, line, *times.times);
  if (!accepted) {
    ctx.toast(ToastKind::Error, "word sync is unavailable");
    return;
  }
  // Set only after acceptance, so a refused job leaves the earlier status standing.
  word_sync_track = e->id;
  word_sync_progress = WordSyncProgress::queued;
  word_sync_args = {};
}

void Playback::resync_current_line(const PageContext& ctx) {
  const QueueEntry* e = current_entry();
  if (!e || !lyrics_loaded_for(*this, *e) || !lyrics.lyrics) return;
  std::uint64_t pos = 0;
  if (auto* p = music_player()) pos = p->position().as_millis();
  const auto active = state::music::timed_index_at(lyrics.lyrics->lines, pos);
  if (!active) {
    ctx.toast(ToastKind::Error, "no active lyric line");
    return;
  }
  resync_from_line(*active, ctx);
}

}  // namespace app
