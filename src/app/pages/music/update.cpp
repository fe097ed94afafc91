// The music page's messages (album and artist navigation, the play queue and
// its toasts, the transport), the album and artist replies, the lyric and peak
// results for the playing track, and the saved word times.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "api/align/align.hpp"
#include "app/images.hpp"
#include "app/pages/music/slot.hpp"
#include "app/pages/music/views.hpp"
#include "app/session.hpp"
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

const QueueEntry* MusicPage::current_entry() const {
  return queue_index < music_queue.size() ? &music_queue[queue_index] : nullptr;
}

media::audio::AudioPlayer* MusicPage::music_player() const {
  if (auto* p = std::get_if<MusicAudio::Playing>(&audio.v)) return p->player.get();
  return nullptr;
}

bool MusicPage::remove_queue_entry(Index index) {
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

void MusicSlot::stop_music(const PageContext& ctx) {
  MusicPage& music = music_page;
  music.audio.v = MusicAudio::None{};
  music.now_playing_stamp = ctx.new_epoch();
}

void MusicSlot::play_queue_entry(const PageContext& ctx) {
  MusicPage& music = music_page;
  const QueueEntry* e = music.current_entry();
  if (!e) return;
  music.audio.v = MusicAudio::Opening{};
  music.now_playing_stamp = ctx.new_epoch();
  music.lyrics = TrackLyricsState{e->id, TrackLyricsState::Phase::loading, nullptr, {}};
  music.track_peaks = TrackPeaksState{e->id, TrackPeaksState::Phase::loading, nullptr, {}};
  music.word_times = WordTimes{};
  music.word_sync_progress = WordSyncProgress::idle;
  if (const Session* session = ctx.session()) {
    session->spawn_track_open(music.now_playing_stamp, e->media_path);
    session->spawn_lyrics_fetch(e->id);
    session->spawn_track_job(e->id, e->media_path);
  }
}

void MusicSlot::play_album_from(Index index, const PageContext& ctx) {
  MusicPage& music = music_page;
  if (!music.album_page) return;
  const auto* album = music.album_page->detail.value();
  if (!album) return;
  music.music_queue.clear();
  for (const auto& t : album->tracks) music.music_queue.push_back(entry_of(*album, t));
  music.queue_index = state::clamp_offset(index, 0, music.music_queue.size());
  play_queue_entry(ctx);
}

void MusicSlot::queue_track(Index index, bool append, const PageContext& ctx) {
  MusicPage& music = music_page;
  if (!music.album_page) return;
  const auto* album = music.album_page->detail.value();
  if (!album || index >= album->tracks.size()) return;
  QueueEntry e = entry_of(*album, album->tracks[index]);
  const std::string title = e.title;
  if (append) {
    music.music_queue.push_back(std::move(e));
    ctx.toast(ToastKind::Info, title + " — added to queue");
    return;
  }
  auto& queue = music.music_queue;
  const std::size_t at = queue.empty() ? 0 : std::min<std::size_t>(music.queue_index + 1, queue.size());
  queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
  ctx.toast(ToastKind::Info, title + " — plays next");
}

void MusicSlot::update(MusicMsg msg, const PageContext& ctx) {
  MusicPage& music = music_page;
  const Session* session = ctx.session();
  // Opening anything on the music page drops a search hit that waits for the album list.
  base::route(
      msg.v,
      Overload{
          [&](music_msg::Tab& m) {
            ctx.emit(effect::Navigated{});
            if (!music.album_page && !music.artist_page && m.tab == music.music_tab) return;
            music.music_tab = m.tab;
            music.album_page.reset();
            music.artist_page.reset();
            music.selected_album = 0;
            music.music_viewport.reset();
            if (music.music_tab == 1 && music.artists.not_requested()) {
              music.artists.set_loading();
              if (session) session->spawn_artists_fetch();
            }
          },
          [&](music_msg::Move& m) {
            if (music.artist_page) {
              const auto* list = music.artist_page->albums.value();
              music.selected_artist_album =
                  state::clamp_offset(music.selected_artist_album, m.delta, list ? list->size() : 0);
              return;
            }
            std::size_t n = 0;
            if (music.music_tab == 1) {
              if (const auto* list = music.artists.value()) n = list->size();
            } else if (const auto* list = music.albums.value()) {
              n = list->size();
            }
            music.selected_album = state::clamp_offset(music.selected_album, m.delta, n);
          },
          [&](music_msg::OpenAlbum& m) {
            ctx.emit(effect::Navigated{});
            open_music_item(m.index, ctx);
          },
          [&](music_msg::OpenSelected&) {
            ctx.emit(effect::Navigated{});
            open_music_item(music.artist_page ? music.selected_artist_album : music.selected_album, ctx);
          },
          [&](music_msg::OpenAlbumById& m) {
            ctx.emit(effect::Navigated{});
            open_album_by_id(m.album_id, ctx);
          },
          [&](music_msg::OpenArtist& m) {
            ctx.emit(effect::Navigated{});
            ArtistPage p;
            p.artist_id = m.artist_id;
            p.name = std::move(m.name);
            p.albums.set_loading();
            music.artist_page = std::move(p);
            music.selected_artist_album = 0;
            music.artist_albums_viewport.reset();
            if (session) session->spawn_artist_albums_fetch(music.artist_page->artist_id);
          },
          [&](music_msg::MoveTrack& m) {
            if (!music.album_page) return;
            if (const auto* d = music.album_page->detail.value())
              music.album_page->track = state::clamp_offset(music.album_page->track, m.delta, d->tracks.size());
          },
          [&](music_msg::Scrolled& m) {
            // A report from a grid no longer shown (a late one after a tab switch) is dropped.
            if (m.grid == 2) {
              if (music.artist_page) music.artist_albums_viewport = m.viewport;
            } else if (!music.artist_page && m.grid == music.music_tab) {
              music.music_viewport = m.viewport;
            }
          },
          // The queue, playback, lyrics and word sync.
          [&](music_msg::PlayTrack& m) { play_album_from(m.index, ctx); },
          [&](music_msg::PlaySelectedTrack&) {
            if (music.album_page) play_album_from(music.album_page->track, ctx);
          },
          [&](music_msg::PlayNext& m) { queue_track(m.index, false, ctx); },
          [&](music_msg::Enqueue& m) { queue_track(m.index, true, ctx); },
          [&](music_msg::EnqueueAlbum&) {
            if (!music.album_page) return;
            const auto* a = music.album_page->detail.value();
            if (!a) return;
            for (const auto& t : a->tracks) music.music_queue.push_back(entry_of(*a, t));
            ctx.toast(ToastKind::Info, fmt::format("{} — {} tracks queued", a->album.title, a->tracks.size()));
          },
          [&](music_msg::Overlay& m) {
            if (m.mode == music.music_overlay) {
              music.music_overlay = 255;
            } else if (m.mode != 0) {
              music.music_overlay = m.mode;
              if (m.mode == 2) music.queue_selection = music.queue_index;
            } else if (music.current_entry()) {
              music.music_overlay = 0;
            }
          },
          [&](music_msg::MoveQueue& m) {
            music.queue_selection = state::clamp_offset(music.queue_selection, m.delta, music.music_queue.size());
          },
          [&](music_msg::PlayQueueAt& m) {
            if (m.index >= music.music_queue.size()) return;
            music.queue_index = m.index;
            play_queue_entry(ctx);
          },
          [&](music_msg::PlayQueueSelected&) { update(music_msg::PlayQueueAt{music.queue_selection}, ctx); },
          [&](music_msg::RemoveFromQueue& m) {
            if (!music.remove_queue_entry(m.index)) return;
            music.queue_selection = state::clamp_offset(music.queue_selection, 0, music.music_queue.size());
            if (std::holds_alternative<MusicAudio::None>(music.audio.v)) {
              music.now_playing_stamp = ctx.new_epoch();
              if (music.music_queue.empty()) music.music_overlay = 255;
            }
          },
          [&](music_msg::TogglePause&) {
            if (auto* p = music.music_player()) {
              if (p->is_paused()) p->play();
              else p->pause();
            }
          },
          [&](music_msg::Next&) {
            if (music.music_queue.empty()) return;
            if (music.queue_index + 1 < music.music_queue.size()) {
              ++music.queue_index;
              play_queue_entry(ctx);
            } else {
              stop_music(ctx);
            }
          },
          [&](music_msg::Previous&) {
            if (music.music_queue.empty()) return;
            if (music.queue_index > 0 && music.queue_index - 1 < music.music_queue.size()) {
              --music.queue_index;
              play_queue_entry(ctx);
            } else {
              stop_music(ctx);
            }
          },
          [&](music_msg::SeekBy& m) {
            if (auto* p = music.music_player()) {
              const auto pos = p->position();
              const std::int64_t at = static_cast<std::int64_t>(pos.as_millis()) + m.ms;
              p->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0))));
            }
          },
          [&](music_msg::SeekTo& m) {
            auto* p = music.music_player();
            if (!p) return;
            std::optional<std::uint64_t> dur;
            if (p->duration) dur = p->duration->as_millis();
            else if (const auto* e = music.current_entry()) dur = e->duration_ms;
            if (!dur) return;
            const float f = std::clamp(m.fraction, 0.0f, 1.0f);
            p->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(static_cast<double>(*dur) * f)));
          },
          [&](music_msg::ResetWordTimes&) {
            const QueueEntry* e = music.current_entry();
            if (!e) return;
            if (auto dir = api::align::word_times_dir()) {
              std::error_code ec;
              std::filesystem::remove(*dir / fmt::format("{}.json", e->id), ec);
            }
            music.word_times = WordTimes{};
            music.word_sync_progress = WordSyncProgress::idle;
            music.word_sync_model_failed = false;  // asked for: the model download is tried again
            if (session) session->spawn_word_times_reset(e->id);
          },
          [&](music_msg::ResyncFromLine& m) { resync_from_line(m.line, ctx); },
          [&](music_msg::ResyncFromCurrentLine&) { resync_current_line(ctx); },
          [&](music_msg::ToggleSyncEditor&) { toggle_sync_editor(ctx); },
          [&](music_msg::EditLine& m) {
            if (music.lyric_editor && m.line < music.lyric_editor->lines.size())
              music.lyric_editor->lines[m.line] = std::move(m.text);
          },
          [&](music_msg::SaveSyncEdit&) { save_sync_edit(ctx); },
          [&](music_msg::Stop&) {
            music.music_queue.clear();
            music.music_overlay = 255;
            stop_music(ctx);
          },
      });
}

void MusicSlot::open_music_item(Index index, const PageContext& ctx) {
  MusicPage& music = music_page;
  if (music.artist_page) {
    music.selected_artist_album = index;
    if (const auto* list = music.artist_page->albums.value(); list && index < list->size()) {
      const RecordId id = (*list)[index].id;
      open_album_by_id(id, ctx);
    }
    return;
  }
  music.selected_album = index;
  if (music.music_tab == 1) {
    if (const auto* list = music.artists.value(); list && index < list->size()) {
      const auto& artist = (*list)[index];
      update(music_msg::OpenArtist{artist.id, artist.name}, ctx);
    }
  } else if (const auto* list = music.albums.value(); list && index < list->size()) {
    open_album_by_id((*list)[index].id, ctx);
  }
}

void MusicSlot::open_album_by_id(RecordId album_id, const PageContext& ctx) {
  AlbumPage p;
  p.album_id = album_id;
  p.detail.set_loading();
  music_page.album_page = std::move(p);
  if (const Session* session = ctx.session()) session->spawn_album_fetch(album_id);
}

void MusicSlot::media_command(const MediaCommand& command, const PageContext& ctx) {
  namespace mc = media_command;
  std::visit(Overload{
                 [&](const mc::TogglePlay&) { update(music_msg::TogglePause{}, ctx); },
                 [&](const mc::Next&) { update(music_msg::Next{}, ctx); },
                 [&](const mc::Previous&) { update(music_msg::Previous{}, ctx); },
                 [&](const mc::Stop&) { update(music_msg::Stop{}, ctx); },
                 [&](const mc::SeekBy& m) { update(music_msg::SeekBy{m.ms}, ctx); },
                 [&](const mc::SetPosition& m) {
                   if (auto* pl = std::get_if<MusicAudio::Playing>(&music_page.audio.v); pl && pl->player)
                     pl->player->seek(media::audio::Duration{m.secs, m.nanos});
                 },
             },
             command.v);
}

std::optional<media::controls::NowPlaying> MusicSlot::now_playing() const {
  const QueueEntry* e = music_page.current_entry();
  const auto* p = music_page.music_player();
  if (!e || !p) return std::nullopt;
  media::controls::NowPlaying np;
  np.key = fmt::format("track:{}", e->id);
  np.metadata.title = e->title;
  np.metadata.artist = e->artist;
  np.metadata.album = e->album;
  np.metadata.duration_ms = e->duration_ms;
  if (!np.metadata.duration_ms && p->duration) np.metadata.duration_ms = p->duration->as_millis();
  np.position_ms = p->position().as_millis();
  np.playing = !p->is_paused();
  return np;
}

void MusicSlot::opened(const PageContext& ctx) {
  const Session* session = ctx.session();
  if (!session) return;
  if (music_page.albums.not_requested()) music_page.albums.set_loading();
  session->spawn_albums_fetch();
}

void MusicSlot::open_item(RecordId id, const PageContext& ctx) {
  const auto i = index_of(music_page.albums, id);
  if (!i) return;
  music_page.selected_album = *i;
  music_page.artist_page.reset();
  open_album_by_id(id, ctx);
}

bool MusicSlot::open_title(RecordId id, const PageContext& ctx) {
  ctx.emit(effect::Show{tab});
  opened(ctx);
  music_page.artist_page.reset();
  open_album_by_id(id, ctx);
  return true;
}

std::optional<ShownTitle> MusicSlot::shown_title() const {
  if (const auto& open = music_page.album_page)
    if (const auto* d = open->detail.value()) return ShownTitle{open->album_id, d->album.title};
  return std::nullopt;
}

void MusicSlot::reload(const PageContext& ctx) {
  if (!music_page.albums.not_requested()) music_page.albums.set_loading();
  if (const Session* session = ctx.session()) session->spawn_albums_fetch();
}

void MusicSlot::rematched(const api::AlbumDetail& album, const PageContext&) {
  MusicPage& music = music_page;
  replace_by_id(music.albums, album.album);
  if (music.artist_page) replace_by_id(music.artist_page->albums, album.album);
  if (music.album_page && music.album_page->album_id == album.album.id) music.album_page->detail.set(album);
}

void MusicSlot::image_keys(std::vector<std::string>& keys) const {
  auto cover = [](const api::AlbumEntry& a) { return a.cover; };
  const MusicPage& music = music_page;
  if (const auto* list = music.albums.value()) window_keys(keys, *list, music.selected_album, grid_image_radius, cover);
  if (music.artist_page)
    if (const auto* list = music.artist_page->albums.value())
      window_keys(keys, *list, music.selected_artist_album, grid_image_radius, cover);
}

void MusicSlot::handle(AppEvent::Albums& e, const PageContext& ctx) {
  if (ctx.expired(e.outcome)) return;
  music_page.albums.set(std::move(e.outcome));
  ctx.emit(effect::WantShownImages{});
  ctx.emit(effect::ListArrived{tab});
}

void MusicSlot::handle(AppEvent::Artists& e, const PageContext& ctx) {
  if (!ctx.expired(e.outcome)) music_page.artists.set(std::move(e.outcome));
}

void MusicSlot::handle(AppEvent::Album& e, const PageContext&) {
  auto& album = music_page.album_page;
  if (album && album->album_id == e.album_id) album->detail.set(std::move(e.outcome));
}

void MusicSlot::handle(AppEvent::ArtistAlbums& e, const PageContext& ctx) {
  auto& artist = music_page.artist_page;
  if (artist && artist->artist_id == e.artist_id) {
    artist->albums.set(std::move(e.outcome));
    ctx.emit(effect::WantShownImages{});
  }
}

void MusicSlot::handle(AppEvent::Lyrics& e, const PageContext&) {
  MusicPage& music = music_page;
  // A late reply for another track never replaces what the playing track already has.
  const QueueEntry* cur = music.current_entry();
  if (cur && e.track_id != cur->id && music.lyrics.track_id == cur->id &&
      music.lyrics.phase != TrackLyricsState::Phase::loading)
    return;
  if (!e.outcome) {
    music.lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::failed, nullptr, e.outcome.error().text()};
    return;
  }
  std::shared_ptr<const state::music::Lyrics> lines;
  if (*e.outcome) lines = std::make_shared<const state::music::Lyrics>(state::music::lyrics_from_reply(**e.outcome));
  music.lyrics = TrackLyricsState{e.track_id, TrackLyricsState::Phase::loaded, std::move(lines), {}};
  if (*e.outcome && (*e.outcome)->word_times &&
      !(cur && e.track_id != cur->id && music.word_times.track_id == cur->id && music.word_times.times))
    music.word_times = WordTimes{e.track_id, WordTimesSource::saved,
                                 std::make_shared<const api::WordTimesTable>(*(*e.outcome)->word_times)};
}

void MusicSlot::handle(AppEvent::TrackPeaks& e, const PageContext&) {
  MusicPage& music = music_page;
  const QueueEntry* cur = music.current_entry();
  if (cur && e.track_id != cur->id && music.track_peaks.track_id == cur->id &&
      music.track_peaks.phase != TrackPeaksState::Phase::loading)
    return;
  if (e.outcome) music.track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::loaded, *e.outcome, {}};
  else
    music.track_peaks = TrackPeaksState{e.track_id, TrackPeaksState::Phase::failed, nullptr, e.outcome.error().text()};
}

void MusicSlot::handle(AppEvent::WordTimesSaved& e, const PageContext& ctx) {
  MusicPage& music = music_page;
  if (music.lyric_editor) music.lyric_editor->saving = false;
  if (!e.outcome) {
    ctx.toast(ToastKind::Error, "word sync save failed: " + e.outcome.error().text());
    return;
  }
  music.word_times =
      WordTimes{e.track_id, WordTimesSource::saved, std::make_shared<const api::WordTimesTable>(std::move(*e.outcome))};
  music.lyric_editor.reset();
  ctx.toast(ToastKind::Success, "word sync saved");
}

void MusicSlot::handle(AppEvent::TrackOpened& e, const PageContext& ctx) {
  MusicPage& music = music_page;
  if (e.epoch != music.now_playing_stamp) return;
  if (!e.outcome) {
    const std::string text = e.outcome.error().text();
    ctx.toast(ToastKind::Error, "track failed: " + text);
    music.audio.v = MusicAudio::Failed{text};
    return;
  }
  (*e.outcome)->play();
  music.audio.v = MusicAudio::Playing{std::move(*e.outcome)};
}

ui::Element<Msg> MusicSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                 const ViewFacts& facts) const {
  return views::music_page(arena, music_page, theme, facts);
}

bool MusicSlot::tick(base::Instant, const PageContext& ctx) {
  const bool ended = music_tick(ctx);
  const bool synced = tick_word_sync(ctx);
  return ended || synced;
}

std::optional<float> MusicSlot::frame_period() const {
  // A track that opens or plays moves its time, its bars and its lyrics.
  const MusicAudio& audio = music_page.audio;
  const auto* playing = std::get_if<MusicAudio::Playing>(&audio.v);
  const bool moves = std::holds_alternative<MusicAudio::Opening>(audio.v) ||
                     (playing && playing->player && !playing->player->is_paused());
  if (!moves) return std::nullopt;
  return music_page.music_overlay == views::music::panel::karaoke ? 1.0f / 30.0f : 1.0f / 15.0f;
}

bool MusicSlot::covers_page() const { return music_page.music_overlay == views::music::panel::karaoke; }

std::optional<ui::Element<Msg>> MusicSlot::bar(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                               const ViewFacts&) const {
  return views::music::page_bar(arena, music_page, theme);
}

void MusicSlot::overlays(ui::Element<Msg>& stack, ui::FrameArena& arena, const ui::runtime::Theme& theme,
                         const ViewFacts& facts) const {
  views::music::push_overlays(stack, arena, music_page, facts.administers, theme, facts.window_width,
                              facts.window_height);
}

float MusicSlot::toast_clearance(const ViewFacts& facts) const {
  return views::music::overlay_clearance(music_page, facts.window_width, facts.window_height);
}

bool MusicSlot::close_overlay() {
  if (music_page.music_overlay == views::music::panel::none) return false;
  music_page.music_overlay = views::music::panel::none;
  return true;
}

bool MusicSlot::back() {
  if (music_page.album_page) music_page.album_page.reset();
  else if (music_page.artist_page) music_page.artist_page.reset();
  else return false;
  return true;
}

bool MusicSlot::music_tick(const PageContext& ctx) {
  MusicPage& music = music_page;
  auto* p = music.music_player();
  if (!p || !p->is_finished()) return false;
  if (music.queue_index + 1 < music.music_queue.size()) {
    ++music.queue_index;
    play_queue_entry(ctx);
  } else {
    stop_music(ctx);
  }
  return true;
}

}  // namespace app
