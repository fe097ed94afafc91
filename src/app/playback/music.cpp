// The music player: the tracks the pages ask to play or queue, the queue's
// messages and the transport, the playing track's opening and its lyrics and
// peaks, the saved word times, the next track at the end of one, and what the
// media controls do to it and show of it.
#include <algorithm>

#include <fmt/format.h>

#include "api/align/align.hpp"
#include "app/context.hpp"
#include "app/playback/media_controls.hpp"
#include "app/playback/music_views.hpp"
#include "app/playback/playback.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "media/audio/peaks.hpp"
#include "media/audio/player.hpp"
#include "state/music.hpp"
#include "state/selection.hpp"

namespace app {

using base::Overload;

// The pointer goes into music_queue, so it must not be kept across a change of the queue. Null
// covers the empty queue and an index past the end: the Stop message clears the queue but leaves
// queue_index as it was.
const QueueEntry* Playback::current_entry() const {
  return queue_index < music_queue.size() ? &music_queue[queue_index] : nullptr;
}

// A track that is opening or has failed has no player, so callers that test for null ignore pause
// and seek in those states.
media::audio::AudioPlayer* Playback::music_player() const {
  if (auto* p = std::get_if<MusicAudio::Playing>(&audio.v)) return p->player.get();
  return nullptr;
}

// Keeps queue_index on the same track where it can. With A, B, C and index 1, removing A moves the
// index to 0, which is still B. Removing the current entry drops its audio, and the index then
// names the entry that followed, which is not started. The stamp is left to the caller.
bool Playback::remove_queue_entry(Index index) {
  if (index >= music_queue.size()) return false;
  music_queue.erase(music_queue.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < queue_index) {
    --queue_index;
  } else if (index == queue_index) {
    audio.v = MusicAudio::None{};
    // The empty queue is handled apart because size() - 1 would wrap round there. Otherwise the
    // index is held to the last entry: removing entry 2 of three leaves two entries and index 1.
    if (music_queue.empty()) queue_index = 0;
    else queue_index = std::min<Index>(queue_index, music_queue.size() - 1);
  }
  return true;
}

// Keeps the queue and the index. The new stamp matters as much as the cleared audio: a track still
// being opened would otherwise match in the TrackOpened handler and start after the stop.
void Playback::stop_music() {
  audio.v = MusicAudio::None{};
  now_playing_stamp = ++next_epoch;
}

// Starts whatever queue_index points at, so callers set the index first. The player arrives later
// through the TrackOpened handler, which compares the stamp taken here. Without a session nothing
// is requested and the state stays at Opening.
void Playback::play_queue_entry(const PageContext& ctx) {
  const QueueEntry* e = current_entry();
  if (!e) return;
  audio.v = MusicAudio::Opening{};
  now_playing_stamp = ++next_epoch;
  // Lyrics and peaks are marked as loading under the new id before the jobs start. Their handlers
  // use that id and phase to decide whether a reply for another track may still be stored.
  lyrics = TrackLyricsState{e->id, TrackLyricsState::Phase::loading, nullptr, {}};
  track_peaks = TrackPeaksState{e->id, TrackPeaksState::Phase::loading, nullptr, {}};
  word_times = WordTimes{};
  word_sync_progress = WordSyncProgress::idle;
  if (const Session* session = ctx.session()) {
    session->spawn_track_open(now_playing_stamp, e->media_path);
    session->spawn_lyrics_fetch(e->id);
    session->spawn_track_job(e->id, e->media_path);
  }
}

void Playback::play_tracks(std::vector<QueueEntry> queue, Index at, const PageContext& ctx) {
  music_queue = std::move(queue);
  // The offset of 0 asks only for the clamp to the new queue's size. If the new queue is empty,
  // play_queue_entry returns at once and leaves the audio state untouched.
  queue_index = state::clamp_offset(at, 0, music_queue.size());
  play_queue_entry(ctx);
}

// Only changes the queue; nothing is started and queue_index stays. Placing the new entries behind
// the current one keeps that index on the same track.
void Playback::queue_tracks(std::vector<QueueEntry> entries, bool next) {
  if (!next) {
    for (auto& e : entries) music_queue.push_back(std::move(e));
    return;
  }
  // With A, B, C and index 0, D goes to position 1 and the queue becomes A, D, B, C. The min keeps
  // the position inside the queue when the index lies past its end.
  const std::size_t at = music_queue.empty() ? 0 : std::min<std::size_t>(queue_index + 1, music_queue.size());
  music_queue.insert(music_queue.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(entries.begin()),
                     std::make_move_iterator(entries.end()));
}

// The message is taken by value so that a handler can move its contents out, as EditLine does with
// its text. A return inside a handler leaves only that handler.
void Playback::update(PlaybackMsg msg, const PageContext& ctx) {
  const Session* session = ctx.session();
  base::route(
      msg.v,
      Overload{
          [&](playback_msg::Overlay& m) {
            // Asking for the open panel closes it, with 255 as the closed value. Mode 0 opens only
            // with a current entry, while the other modes open even on an empty queue.
            if (m.mode == music_overlay) {
              music_overlay = 255;
            } else if (m.mode != 0) {
              music_overlay = m.mode;
              // The queue panel opens with its selection on the current entry, whatever was
              // selected there before.
              if (m.mode == 2) queue_selection = queue_index;
            } else if (current_entry()) {
              music_overlay = 0;
            }
          },
          [&](playback_msg::MoveQueue& m) {
            queue_selection = state::clamp_offset(queue_selection, m.delta, music_queue.size());
          },
          [&](playback_msg::PlayQueueAt& m) {
            if (m.index >= music_queue.size()) return;
            queue_index = m.index;
            play_queue_entry(ctx);
            ctx.emit(effect::PlayedTrack{});
          },
          [&](playback_msg::PlayQueueSelected&) { update(playback_msg::PlayQueueAt{queue_selection}, ctx); },
          [&](playback_msg::RemoveFromQueue& m) {
            if (!remove_queue_entry(m.index)) return;
            queue_selection = state::clamp_offset(queue_selection, 0, music_queue.size());
            // None means the current entry was removed or nothing was playing. The new stamp then
            // discards an open still under way for the removed track. When another entry is
            // removed during an open, the stamp must stay, or the wanted track would be dropped on
            // arrival.
            if (std::holds_alternative<MusicAudio::None>(audio.v)) {
              now_playing_stamp = ++next_epoch;
              if (music_queue.empty()) music_overlay = 255;
            }
          },
          [&](playback_msg::TogglePause&) {
            if (auto* p = music_player()) {
              if (p->is_paused()) {
                p->play();
                // Resuming reports a played track just as a start does; pausing reports nothing.
                ctx.emit(effect::PlayedTrack{});
              } else {
                p->pause();
              }
            }
          },
          [&](playback_msg::Next&) {
            if (music_queue.empty()) return;
            // On the last entry playback stops and the queue stays: with two entries and index 1,
            // 2 < 2 is false.
            if (queue_index + 1 < music_queue.size()) {
              ++queue_index;
              play_queue_entry(ctx);
              ctx.emit(effect::PlayedTrack{});
            } else {
              stop_music();
            }
          },
          [&](playback_msg::Previous&) {
            if (music_queue.empty()) return;
            // The test for zero comes first so that the subtraction can't wrap. On the first entry
            // this stops the music and doesn't restart the track.
            if (queue_index > 0 && queue_index - 1 < music_queue.size()) {
              --queue_index;
              play_queue_entry(ctx);
              ctx.emit(effect::PlayedTrack{});
            } else {
              stop_music();
            }
          },
          [&](playback_msg::SeekBy& m) {
            if (auto* p = music_player()) {
              const auto pos = p->position();
              // The sum is signed because it can fall below zero: 4000 ms with a step of -10000
              // gives -6000, which becomes 0 before the cast to unsigned. The upper end is not
              // limited here.
              const std::int64_t at = static_cast<std::int64_t>(pos.as_millis()) + m.ms;
              p->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0))));
            }
          },
          [&](playback_msg::SeekTo& m) {
            auto* p = music_player();
            if (!p) return;
            std::optional<std::uint64_t> dur;
            // A fraction needs a length to become a time. The player's own comes first, then the
            // entry's, and with neither the seek is skipped.
            if (p->duration) dur = p->duration->as_millis();
            else if (const auto* e = current_entry()) dur = e->duration_ms;
            if (!dur) return;
            const float f = std::clamp(m.fraction, 0.0f, 1.0f);
            // Half of 240000 ms gives 120000. The product is formed in double because a float
            // can't hold every millisecond count of a very long track exactly.
            p->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(static_cast<double>(*dur) * f)));
          },
          [&](playback_msg::ResetWordTimes&) {
            const QueueEntry* e = current_entry();
            if (!e) return;
            // Only this server's saved times: another server's track of that id keeps its own.
            if (auto dir = api::align::word_times_dir(); dir && session)
              api::align::remove_cache(*dir, e->id, session->base_url);
            word_times = WordTimes{};
            word_sync_progress = WordSyncProgress::idle;
            word_sync_model_failed = false;  // asked for: the model download is tried again
            if (session) session->spawn_word_times_reset(e->id);
          },
          [&](playback_msg::ResyncFromLine& m) { resync_from_line(m.line, ctx); },
          [&](playback_msg::ResyncFromCurrentLine&) { resync_current_line(ctx); },
          [&](playback_msg::ToggleSyncEditor&) { toggle_sync_editor(ctx); },
          [&](playback_msg::EditLine& m) {
            // An edit is ignored once the editor is closed or when its line doesn't exist; it
            // never adds lines.
            if (lyric_editor && m.line < lyric_editor->lines.size()) lyric_editor->lines[m.line] = std::move(m.text);
          },
          [&](playback_msg::SaveSyncEdit&) { save_sync_edit(ctx); },
          [&](playback_msg::Stop&) {
            // Unlike running off the end of the queue, this also empties it, so there is no
            // current entry left and the mini player disappears.
            music_queue.clear();
            music_overlay = 255;
            stop_music();
          },
      });
}

void Playback::handle(PlaybackEvents::Lyrics& e, const PageContext&) {
  // A late reply for another track never replaces what the playing track already has.
  const QueueEntry* cur = current_entry();
  // Suppose track 102 is current and a reply for 101 arrives. If 102's lyrics have loaded or
  // failed, the reply is dropped. If they are still loading, it is stored under 101 and 102's own
  // reply overwrites it later.
  if (cur && e.track_id != cur->id && lyrics.track_id == cur->id && lyrics.phase != TrackLyricsState::Phase::loading)
    return;
  if (!e.outcome) {
    lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::failed, nullptr, e.outcome.error().text()};
    return;
  }
  // The outcome has two levels: an error was handled above, and a successful reply may still hold
  // no lyrics. In that case `lines` stays null and the phase is loaded, not failed.
  std::shared_ptr<const state::music::Lyrics> lines;
  if (*e.outcome) lines = std::make_shared<const state::music::Lyrics>(state::music::lyrics_from_reply(**e.outcome));
  lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::loaded, std::move(lines), {}};
  // Saved times are the playing track's own: another track's would stand in
  // for this one's estimate and alignment.
  if (*e.outcome && (*e.outcome)->word_times && !(cur && e.track_id != cur->id))
    word_times = WordTimes{e.track_id, WordTimesSource::saved,
                           std::make_shared<const api::WordTimesTable>(*(*e.outcome)->word_times)};
}

void Playback::handle(PlaybackEvents::TrackPeaks& e, const PageContext&) {
  const QueueEntry* cur = current_entry();
  // Same rule as for lyrics: another track's reply is stored only while the current track's peaks
  // are still loading.
  if (cur && e.track_id != cur->id && track_peaks.track_id == cur->id &&
      track_peaks.phase != TrackPeaksState::Phase::loading)
    return;
  if (e.outcome) track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::loaded, *e.outcome, {}};
  else track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::failed, nullptr, e.outcome.error().text()};
}

// The answer is told whatever plays now, but it changes only its own track's
// times and editor: another track's editor holds edits that were never sent.
void Playback::handle(PlaybackEvents::WordTimesSaved& e, const PageContext& ctx) {
  const bool own_editor = lyric_editor && lyric_editor->track_id == e.track_id;
  // Cleared on failure too, so the editor stays open with its lines and can be saved again. Only a
  // successful save closes it.
  if (own_editor) lyric_editor->saving = false;
  if (!e.outcome) {
    ctx.toast(ToastKind::Error, "word sync save failed: " + e.outcome.error().text());
    return;
  }
  if (const QueueEntry* cur = current_entry(); cur && cur->id == e.track_id)
    word_times = WordTimes{e.track_id, WordTimesSource::saved,
                           std::make_shared<const api::WordTimesTable>(std::move(*e.outcome))};
  if (own_editor) lyric_editor.reset();
  ctx.toast(ToastKind::Success, "word sync saved");
}

void Playback::handle(PlaybackEvents::TrackOpened& e, const PageContext& ctx) {
  // If A was opened with stamp 5 and B then took 6, A's answer carries 5 and is dropped, whether
  // it holds a player or an error, without a toast.
  if (e.epoch != now_playing_stamp) return;
  if (!e.outcome) {
    const std::string text = e.outcome.error().text();
    ctx.toast(ToastKind::Error, "track failed: " + text);
    // The failed entry stays current and the queue does not advance, because music_tick moves on
    // only when a player has finished.
    audio.v = MusicAudio::Failed{text};
    return;
  }
  (*e.outcome)->play();
  // The move leaves the outcome's pointer empty, so play() has to be called before it.
  audio.v = MusicAudio::Playing{std::move(*e.outcome)};
}

// Puts every member back to its default except the controls handle and the epoch counter. Both are
// taken out first because the assignment of a new Playback overwrites them.
void Playback::start_afresh() {
  std::shared_ptr<media::controls::Controls> controls = std::move(media_controls);
  // What the earlier account played is gone, and the record of what the
  // controls show goes with it: the tick would never say so.
  media::controls::set_no_track(controls);
  // Later opens must not take an epoch of the earlier account's.
  const std::uint64_t epoch = next_epoch;
  *this = Playback{};
  media_controls = std::move(controls);
  next_epoch = epoch;
}

bool Playback::tick(const PageContext& ctx) {
  // Both ticks are run before their results are combined: written as one || expression, a true
  // result from the video would skip the music's tick.
  const bool video = player_tick(ctx);
  const bool music = music_tick(ctx);
  return video || music;
}

bool Playback::music_tick(const PageContext& ctx) {
  bool ended = false;
  // `p` serves only this test. Both branches below replace audio.v, which releases the reference
  // it was taken from, so it must not be used after them.
  if (auto* p = music_player(); p && p->is_finished()) {
    if (queue_index + 1 < music_queue.size()) {
      ++queue_index;
      play_queue_entry(ctx);
    } else {
      stop_music();
    }
    ended = true;
  }
  // Runs whether or not a track ended, and after the change of track, so it sees the new entry's
  // state.
  const bool synced = tick_word_sync(ctx);
  return ended || synced;
}

std::optional<float> Playback::frame_period() const {
  // A track that opens or plays moves its time, its bars and its lyrics.
  const auto* playing = std::get_if<MusicAudio::Playing>(&audio.v);
  const bool moves = std::holds_alternative<MusicAudio::Opening>(audio.v) ||
                     (playing && playing->player && !playing->player->is_paused());
  if (!moves) return std::nullopt;
  // The karaoke panel gets 30 frames a second, everything else 15. A paused, failed or stopped
  // track has already returned without a period.
  return music_overlay == views::music::panel::karaoke ? 1.0f / 30.0f : 1.0f / 15.0f;
}

// The result tells the caller whether there was a panel to close.
bool Playback::close_overlay() {
  if (music_overlay == views::music::panel::none) return false;
  music_overlay = views::music::panel::none;
  return true;
}

// Describes the track only once it has a player, so an opening or failed one counts as nothing
// playing. A paused track is still returned, with `playing` false.
std::optional<media::controls::NowPlaying> Playback::track_playing() const {
  const QueueEntry* e = current_entry();
  const auto* p = music_player();
  if (!e || !p) return std::nullopt;
  media::controls::NowPlaying np;
  np.key = fmt::format("track:{}", e->id);
  np.metadata.title = e->title;
  np.metadata.artist = e->artist;
  np.metadata.album = e->album;
  // Here the entry's length comes first and the player's only fills a gap, the reverse of the
  // order used for seeking and in the mini player.
  np.metadata.duration_ms = e->duration_ms;
  if (!np.metadata.duration_ms && p->duration) np.metadata.duration_ms = p->duration->as_millis();
  np.position_ms = p->position().as_millis();
  np.playing = !p->is_paused();
  return np;
}

}  // namespace app
