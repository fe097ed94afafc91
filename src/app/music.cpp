// Music: the album and artist navigation, the play queue and its toasts,
// the transport, the lyric and peak results for the playing track, and the
// saved word times.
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

QueueEntry entry_of(const api::AlbumDetail& album, const api::TrackEntry& t) {
  return QueueEntry{t.id, t.title, album.album.artist, album.album.title, t.duration_ms, t.media_path};
}

}  // namespace

const QueueEntry* App::current_entry() const {
  return queue_index < music_queue.size() ? &music_queue[queue_index] : nullptr;
}

media::audio::AudioPlayer* App::music_player() const {
  if (auto* p = std::get_if<MusicAudio::Playing>(&audio.v)) return p->player.get();
  return nullptr;
}

void App::stop_music() {
  audio.v = MusicAudio::None{};
  now_playing_stamp = ++next_epoch;
}

void App::play_queue_entry() {
  const QueueEntry* e = current_entry();
  if (!e) return;
  audio.v = MusicAudio::Opening{};
  now_playing_stamp = ++next_epoch;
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

void App::play_album_from(Index index) {
  if (!album_page) return;
  const auto* album = album_page->detail.value();
  if (!album) return;
  music_queue.clear();
  for (const auto& t : album->tracks) music_queue.push_back(entry_of(*album, t));
  queue_index = state::clamp_offset(index, 0, music_queue.size());
  play_queue_entry();
}

void App::queue_track(Index index, bool append) {
  if (!album_page) return;
  const auto* album = album_page->detail.value();
  if (!album || index >= album->tracks.size()) return;
  QueueEntry e = entry_of(*album, album->tracks[index]);
  const std::string title = e.title;
  if (append) {
    music_queue.push_back(std::move(e));
    push_toast(ToastKind::Info, title + " — added to queue");
    return;
  }
  const std::size_t at = music_queue.empty() ? 0 : std::min<std::size_t>(queue_index + 1, music_queue.size());
  music_queue.insert(music_queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
  push_toast(ToastKind::Info, title + " — plays next");
}

bool App::remove_queue_entry(Index index) {
  if (index >= music_queue.size()) return false;
  music_queue.erase(music_queue.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < queue_index) {
    --queue_index;
  } else if (index == queue_index) {
    audio.v = MusicAudio::None{};
    if (music_queue.empty()) queue_index = 0;
    else queue_index = std::min<Index>(queue_index, music_queue.size() - 1);
  }
  return true;
}

void App::update_music_playback(MusicMsg msg) {
  std::visit(
      Overload{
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
          [&](music_msg::PlayQueueSelected&) { update_music_playback(music_msg::PlayQueueAt{queue_selection}); },
          [&](music_msg::RemoveFromQueue& m) {
            if (!remove_queue_entry(m.index)) return;
            queue_selection = state::clamp_offset(queue_selection, 0, music_queue.size());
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
            if (queue_index + 1 < music_queue.size()) {
              ++queue_index;
              play_queue_entry();
            } else {
              stop_music();
            }
          },
          [&](music_msg::Previous&) {
            if (music_queue.empty()) return;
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
              const std::int64_t at = static_cast<std::int64_t>(pos.secs * 1000 + pos.nanos / 1'000'000) + m.ms;
              p->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0))));
            }
          },
          [&](music_msg::SeekTo& m) {
            auto* p = music_player();
            if (!p) return;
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
            if (lyric_editor && m.line < lyric_editor->lines.size()) lyric_editor->lines[m.line] = std::move(m.text);
          },
          [&](music_msg::SaveSyncEdit&) { save_sync_edit(); },
          [&](auto&) {},
          [&](music_msg::Stop&) {
            music_queue.clear();
            music_overlay = 255;
            stop_music();
          },
      },
      msg.v);
}

void App::handle_music_event(AppEvent& event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AppEvent::Lyrics>) {
          // A late reply for another track never replaces what the playing track already has.
          const QueueEntry* cur = current_entry();
          if (cur && e.track_id != cur->id && lyrics.track_id == cur->id &&
              lyrics.phase != TrackLyricsState::Phase::loading)
            return;
          if (!e.outcome) {
            lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::failed, nullptr, e.outcome.error().text()};
            return;
          }
          std::shared_ptr<const state::music::Lyrics> lines;
          if (*e.outcome) lines = std::make_shared<const state::music::Lyrics>(state::music::lyrics_from_reply(**e.outcome));
          lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::loaded, std::move(lines), {}};
          if (*e.outcome && (*e.outcome)->word_times &&
              !(cur && e.track_id != cur->id && word_times.track_id == cur->id && word_times.times))
            word_times = WordTimes{e.track_id, 2, std::make_shared<const api::WordTimesTable>(*(*e.outcome)->word_times)};
        } else if constexpr (std::is_same_v<E, AppEvent::TrackPeaks>) {
          const QueueEntry* cur = current_entry();
          if (cur && e.track_id != cur->id && track_peaks.track_id == cur->id &&
              track_peaks.phase != TrackPeaksState::Phase::loading)
            return;
          if (e.outcome) track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::loaded, *e.outcome, {}};
          else track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::failed, nullptr, e.outcome.error().text()};
        } else if constexpr (std::is_same_v<E, AppEvent::WordTimesSaved>) {
          if (lyric_editor) lyric_editor->saving = false;
          if (!e.outcome) {
            push_toast(ToastKind::Error, "word sync save failed: " + e.outcome.error().text());
            return;
          }
          word_times = WordTimes{e.track_id, 2, std::make_shared<const api::WordTimesTable>(std::move(*e.outcome))};
          lyric_editor.reset();
          push_toast(ToastKind::Success, "word sync saved");
        } else if constexpr (std::is_same_v<E, AppEvent::TrackOpened>) {
          if (e.epoch != now_playing_stamp) return;
          if (!e.outcome) {
            const std::string text = e.outcome.error().text();
            push_toast(ToastKind::Error, "track failed: " + text);
            audio.v = MusicAudio::Failed{text};
            return;
          }
          (*e.outcome)->play();
          audio.v = MusicAudio::Playing{std::move(*e.outcome)};
        }
      },
      event.value);
}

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
