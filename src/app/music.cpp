// Music: the page's messages (album and artist navigation, the play queue and
// its toasts, the transport), the lyric and peak results for the playing track,
// and the saved word times.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "api/align/align.hpp"
#include "app/app.hpp"
#include "base/overload.hpp"
#include "media/audio/peaks.hpp"
#include "media/audio/player.hpp"
#include "state/music.hpp"
#include "state/selection.hpp"

namespace app {

namespace {

using base::Overload;

// Drives music playback and browsing from page messages, background results and a regular tick.
// Messages enter through update_music, and whatever starts a track ends in play_queue_entry, which
// resets the per-track state and starts the jobs whose replies arrive in the handle_music_event
// overloads. Two guards keep late replies out: opening a track is matched by now_playing_stamp,
// while lyrics and peaks are matched by track id. The queue, queue_index and audio.v have to
// change together, so code that moves the index also restarts, stops or deliberately keeps the
// player.
QueueEntry entry_of(const api::AlbumDetail& album, const api::TrackEntry& t) {
  return QueueEntry{t.id, t.title, album.album.artist, album.album.title, t.duration_ms, t.media_path};
}

}  // namespace

// The pointer is null for an empty queue or an index past its end. It points into the vector, so
// it must not be kept across an insert, erase or clear.
const QueueEntry* App::current_entry() const {
  return queue_index < music_queue.size() ? &music_queue[queue_index] : nullptr;
}

// Null unless audio.v is in the Playing state, so pausing, seeking and the tick do nothing while a
// track is opening, has failed or is stopped.
media::audio::AudioPlayer* App::music_player() const {
  if (auto* p = std::get_if<MusicAudio::Playing>(&audio.v)) return p->player.get();
  return nullptr;
}

// Keeps the queue and queue_index. The new stamp makes TrackOpened drop the reply of an open that
// is still running, which would otherwise start sound after the stop.
void App::stop_music() {
  audio.v = MusicAudio::None{};
  now_playing_stamp = ++next_epoch;
}

// Replacing audio.v lets go of the previous player before the new file is opened. The stamp has to
// be raised before spawn_track_open, because the job carries it back for comparison.
void App::play_queue_entry() {
  const QueueEntry* e = current_entry();
  if (!e) return;
  audio.v = MusicAudio::Opening{};
  now_playing_stamp = ++next_epoch;
  // Lyrics and peaks move to the new id in the loading phase, so nothing of the previous track
  // stays on show while the jobs run.
  lyrics = TrackLyricsState{e->id, TrackLyricsState::Phase::loading, nullptr, {}};
  track_peaks = TrackPeaksState{e->id, TrackPeaksState::Phase::loading, nullptr, {}};
  word_times = WordTimes{};
  word_sync_progress = 254;
  if (session) {
    session->spawn_track_open(now_playing_stamp, e->media_path);
    session->spawn_lyrics_fetch(e->id);
    session->spawn_track_job(e->id, e->media_path);
  }
}

// Queues the whole album, not just the tracks from index on, so Previous can step back before the
// chosen track. Nothing changes until the album's detail has loaded.
void App::play_album_from(Index index) {
  if (!album_page) return;
  const auto* album = album_page->detail.value();
  if (!album) return;
  music_queue.clear();
  for (const auto& t : album->tracks) music_queue.push_back(entry_of(*album, t));
  queue_index = state::clamp_offset(index, 0, music_queue.size());
  play_queue_entry();
}

// Adds one track of the open album at the end or right after the current entry. Neither way starts
// playback or moves queue_index.
void App::queue_track(Index index, bool append) {
  if (!album_page) return;
  const auto* album = album_page->detail.value();
  if (!album || index >= album->tracks.size()) return;
  QueueEntry e = entry_of(*album, album->tracks[index]);
  // Copied because e is moved into the queue before the toast text is built.
  const std::string title = e.title;
  if (append) {
    music_queue.push_back(std::move(e));
    push_toast(ToastKind::Info, title + " — added to queue");
    return;
  }
  // With three entries and queue_index 1 the track goes in at 2; with queue_index 2 it goes in at
  // 3, the end. Inserting behind the current entry keeps queue_index valid. Two tracks added this
  // way play in reverse order, since the second lands in front of the first.
  const std::size_t at = music_queue.empty() ? 0 : std::min<std::size_t>(queue_index + 1, music_queue.size());
  music_queue.insert(music_queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
  push_toast(ToastKind::Info, title + " — plays next");
}

// Returns false, with nothing changed, for an index out of range. Taking out the current entry
// silences the player but does not start another one; the caller raises the stamp.
bool App::remove_queue_entry(Index index) {
  if (index >= music_queue.size()) return false;
  music_queue.erase(music_queue.begin() + static_cast<std::ptrdiff_t>(index));
  // The entries behind the removed one slide down, so the index follows its entry: with 2 current,
  // removing 0 makes it 1.
  if (index < queue_index) {
    --queue_index;
  } else if (index == queue_index) {
    audio.v = MusicAudio::None{};
    // The index now names the entry that slid into the gap, or the last one if the end was
    // removed: of three entries with 2 current, min(2, 1) gives 1.
    if (music_queue.empty()) queue_index = 0;
    else queue_index = std::min<Index>(queue_index, music_queue.size() - 1);
  }
  return true;
}

// The message is taken by value, so handlers can move strings out of it, as OpenArtist and
// EditLine do.
void App::update_music(MusicMsg msg) {
  // Opening anything on the music page drops a search hit that waits for the album list.
  base::route(
      msg.v,
      Overload{
          [&](music_msg::Tab& m) {
            search_page.pending_hit.reset();
            // Choosing the tab already shown keeps its selection and scroll position. With an
            // album or artist page open the same choice goes on, closes the page and returns to
            // the grid.
            if (!album_page && !artist_page && m.tab == music_tab) return;
            music_tab = m.tab;
            album_page.reset();
            artist_page.reset();
            selected_album = 0;
            music_viewport.reset();
            // Artists are fetched on the first visit to their tab. Marking them as loading first
            // keeps a second visit from starting another fetch.
            if (music_tab == 1 && artists.not_requested()) {
              artists.set_loading();
              if (session) session->spawn_artists_fetch();
            }
          },
          [&](music_msg::Move& m) {
            // An open artist page takes the movement; otherwise selected_album serves both tabs,
            // limited by the length of the list on show. A list that has not loaded counts as zero
            // entries.
            if (artist_page) {
              const auto* list = artist_page->albums.value();
              selected_artist_album = state::clamp_offset(selected_artist_album, m.delta, list ? list->size() : 0);
              return;
            }
            std::size_t n = 0;
            if (music_tab == 1) {
              if (const auto* list = artists.value()) n = list->size();
            } else if (const auto* list = albums.value()) {
              n = list->size();
            }
            selected_album = state::clamp_offset(selected_album, m.delta, n);
          },
          [&](music_msg::OpenAlbum& m) {
            search_page.pending_hit.reset();
            open_music_item(m.index);
          },
          [&](music_msg::OpenSelected&) {
            search_page.pending_hit.reset();
            open_music_item(artist_page ? selected_artist_album : selected_album);
          },
          [&](music_msg::OpenAlbumById& m) {
            search_page.pending_hit.reset();
            open_album_by_id(m.album_id);
          },
          [&](music_msg::OpenArtist& m) {
            search_page.pending_hit.reset();
            ArtistPage p;
            p.artist_id = m.artist_id;
            p.name = std::move(m.name);
            p.albums.set_loading();
            // The page is in place, marked as loading, before the fetch starts. The id is then
            // read from artist_page, as p has been moved from.
            artist_page = std::move(p);
            selected_artist_album = 0;
            artist_albums_viewport.reset();
            if (session) session->spawn_artist_albums_fetch(artist_page->artist_id);
          },
          [&](music_msg::MoveTrack& m) {
            if (!album_page) return;
            if (const auto* d = album_page->detail.value())
              album_page->track = state::clamp_offset(album_page->track, m.delta, d->tracks.size());
          },
          [&](music_msg::Scrolled& m) {
            // A report from a grid no longer shown (a late one after a tab switch) is dropped.
            if (m.grid == 2) {
              if (artist_page) artist_albums_viewport = m.viewport;
            } else if (!artist_page && m.grid == music_tab) {
              music_viewport = m.viewport;
            }
          },
          // The queue, playback, lyrics and word sync.
          [&](music_msg::PlayTrack& m) { play_album_from(m.index); },
          [&](music_msg::PlaySelectedTrack&) {
            if (album_page) play_album_from(album_page->track);
          },
          [&](music_msg::PlayNext& m) { queue_track(m.index, false); },
          [&](music_msg::Enqueue& m) { queue_track(m.index, true); },
          [&](music_msg::EnqueueAlbum&) {
            if (!album_page) return;
            const auto* a = album_page->detail.value();
            if (!a) return;
            for (const auto& t : a->tracks) music_queue.push_back(entry_of(*a, t));
            push_toast(ToastKind::Info, fmt::format("{} — {} tracks queued", a->album.title, a->tracks.size()));
          },
          [&](music_msg::Overlay& m) {
            // Asking for the mode already shown closes the overlay, with 255 meaning closed. Mode
            // 0 opens only if there is a current entry, and mode 2 starts its selection on that
            // entry.
            if (m.mode == music_overlay) {
              music_overlay = 255;
            } else if (m.mode != 0) {
              music_overlay = m.mode;
              if (m.mode == 2) queue_selection = queue_index;
            } else if (current_entry()) {
              music_overlay = 0;
            }
          },
          [&](music_msg::MoveQueue& m) { queue_selection = state::clamp_offset(queue_selection, m.delta, music_queue.size()); },
          [&](music_msg::PlayQueueAt& m) {
            if (m.index >= music_queue.size()) return;
            queue_index = m.index;
            play_queue_entry();
          },
          [&](music_msg::PlayQueueSelected&) { update_music(music_msg::PlayQueueAt{queue_selection}); },
          [&](music_msg::RemoveFromQueue& m) {
            if (!remove_queue_entry(m.index)) return;
            queue_selection = state::clamp_offset(queue_selection, 0, music_queue.size());
            // None here means the current entry was removed or nothing was playing. In the first
            // case the track may still have been opening, and the new stamp drops its reply.
            if (std::holds_alternative<MusicAudio::None>(audio.v)) {
              now_playing_stamp = ++next_epoch;
              if (music_queue.empty()) music_overlay = 255;
            }
          },
          [&](music_msg::TogglePause&) {
            if (auto* p = music_player()) {
              if (p->is_paused()) p->play();
              else p->pause();
            }
          },
          [&](music_msg::Next&) {
            if (music_queue.empty()) return;
            // After the last entry playback stops instead of wrapping round, and the queue is
            // kept.
            if (queue_index + 1 < music_queue.size()) {
              ++queue_index;
              play_queue_entry();
            } else {
              stop_music();
            }
          },
          [&](music_msg::Previous&) {
            if (music_queue.empty()) return;
            // Testing for zero first keeps the unsigned index from wrapping below it. On the first
            // entry Previous stops playback.
            if (queue_index > 0 && queue_index - 1 < music_queue.size()) {
              --queue_index;
              play_queue_entry();
            } else {
              stop_music();
            }
          },
          [&](music_msg::SeekBy& m) {
            if (auto* p = music_player()) {
              const auto pos = p->position();
              // Signed arithmetic allows a step back past the start: 12 s and 345,678,901 ns is
              // 12345 ms, and a step of -20000 gives -7655, which becomes 0.
              const std::int64_t at = static_cast<std::int64_t>(pos.secs * 1000 + pos.nanos / 1'000'000) + m.ms;
              p->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0))));
            }
          },
          [&](music_msg::SeekTo& m) {
            auto* p = music_player();
            if (!p) return;
            // The player's own duration goes first, then the one in the queue entry. With neither,
            // a fraction has no position and the seek is dropped. A fraction of 0.25 in 240000 ms
            // seeks to 60000.
            std::optional<std::uint64_t> dur;
            if (p->duration) dur = p->duration->secs * 1000 + p->duration->nanos / 1'000'000;
            else if (const auto* e = current_entry()) dur = e->duration_ms;
            if (!dur) return;
            const float f = std::clamp(m.fraction, 0.0f, 1.0f);
            p->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(static_cast<double>(*dur) * f)));
          },
          [&](music_msg::ResetWordTimes&) {
            const QueueEntry* e = current_entry();
            if (!e) return;
            if (auto dir = api::align::word_times_dir()) {
              // The error code form of remove does not throw on a file system error, so the reset
              // goes on when the file cannot be deleted.
              std::error_code ec;
              std::filesystem::remove(*dir / fmt::format("{}.json", e->id), ec);
            }
            word_times = WordTimes{};
            word_sync_progress = 254;
            word_sync_model_failed = false;  // asked for: the model download is tried again
            if (session) session->spawn_word_times_reset(e->id);
          },
          [&](music_msg::ResyncFromLine& m) { resync_from_line(m.line); },
          [&](music_msg::ResyncFromCurrentLine&) { resync_current_line(); },
          [&](music_msg::ToggleSyncEditor&) { toggle_sync_editor(); },
          [&](music_msg::EditLine& m) {
            // An edit that arrives after the editor has closed, or for a line it does not have, is
            // dropped.
            if (lyric_editor && m.line < lyric_editor->lines.size()) lyric_editor->lines[m.line] = std::move(m.text);
          },
          [&](music_msg::SaveSyncEdit&) { save_sync_edit(); },
          [&](music_msg::Stop&) {
            // Unlike running off the end of the queue, this also empties it and closes the
            // overlay.
            music_queue.clear();
            music_overlay = 255;
            stop_music();
          },
      });
}

// Opens the item at index in whichever grid is on show, the artist page before the tabs. The
// selection moves even if the list has not loaded, but then nothing opens.
void App::open_music_item(Index index) {
  if (artist_page) {
    selected_artist_album = index;
    if (const auto* list = artist_page->albums.value(); list && index < list->size()) {
      const RecordId id = (*list)[index].id;
      open_album_by_id(id);
    }
    return;
  }
  selected_album = index;
  if (music_tab == 1) {
    if (const auto* list = artists.value(); list && index < list->size()) {
      const auto& artist = (*list)[index];
      update_music(music_msg::OpenArtist{artist.id, artist.name});
    }
  } else if (const auto* list = albums.value(); list && index < list->size()) {
    open_album_by_id((*list)[index].id);
  }
}

void App::handle_music_event(AppEvent::Lyrics& e) {
  // A late reply for another track never replaces what the playing track already has.
  const QueueEntry* cur = current_entry();
  // While the playing track is still loading, a reply for another track is stored under that
  // track's id; the playing track's own reply passes this test and replaces it.
  if (cur && e.track_id != cur->id && lyrics.track_id == cur->id && lyrics.phase != TrackLyricsState::Phase::loading)
    return;
  if (!e.outcome) {
    lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::failed, nullptr, e.outcome.error().text()};
    return;
  }
  std::shared_ptr<const state::music::Lyrics> lines;
  // A successful reply may hold no lyrics. The phase is then loaded with a null pointer, which
  // keeps "has none" apart from "failed".
  if (*e.outcome) lines = std::make_shared<const state::music::Lyrics>(state::music::lyrics_from_reply(**e.outcome));
  lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::loaded, std::move(lines), {}};
  // A reply without word times leaves the present ones alone, and one for another track cannot
  // displace times the playing track already has.
  if (*e.outcome && (*e.outcome)->word_times &&
      !(cur && e.track_id != cur->id && word_times.track_id == cur->id && word_times.times))
    word_times = WordTimes{e.track_id, 2, std::make_shared<const api::WordTimesTable>(*(*e.outcome)->word_times)};
}

// Follows the same late-reply rule as the lyrics, judged by the phase of the peaks.
void App::handle_music_event(AppEvent::TrackPeaks& e) {
  const QueueEntry* cur = current_entry();
  if (cur && e.track_id != cur->id && track_peaks.track_id == cur->id &&
      track_peaks.phase != TrackPeaksState::Phase::loading)
    return;
  if (e.outcome) track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::loaded, *e.outcome, {}};
  else track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::failed, nullptr, e.outcome.error().text()};
}

void App::handle_music_event(AppEvent::WordTimesSaved& e) {
  // Cleared before the outcome is looked at, so after a failed save the editor stays open with its
  // text and is no longer marked as saving. Only success closes it.
  if (lyric_editor) lyric_editor->saving = false;
  if (!e.outcome) {
    push_toast(ToastKind::Error, "word sync save failed: " + e.outcome.error().text());
    return;
  }
  word_times = WordTimes{e.track_id, 2, std::make_shared<const api::WordTimesTable>(std::move(*e.outcome))};
  lyric_editor.reset();
  push_toast(ToastKind::Success, "word sync saved");
}

void App::handle_music_event(AppEvent::TrackOpened& e) {
  // If two tracks are started quickly with stamps 7 and 8, the reply for 7 is dropped here even
  // when it arrives last.
  if (e.epoch != now_playing_stamp) return;
  if (!e.outcome) {
    const std::string text = e.outcome.error().text();
    push_toast(ToastKind::Error, "track failed: " + text);
    audio.v = MusicAudio::Failed{text};
    return;
  }
  (*e.outcome)->play();
  // Playback is started before this line because the move leaves the outcome without its player.
  audio.v = MusicAudio::Playing{std::move(*e.outcome)};
}

// Moves on when the current track has ended and returns true if it changed anything. Starting the
// next entry puts audio.v into Opening, so the following tick finds no player and cannot skip a
// track.
bool App::music_tick() {
  auto* p = music_player();
  if (!p || !p->is_finished()) return false;
  if (queue_index + 1 < music_queue.size()) {
    ++queue_index;
    play_queue_entry();
  } else {
    stop_music();
  }
  return true;
}

}  // namespace app
