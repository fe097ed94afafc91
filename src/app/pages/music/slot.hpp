#pragma once
// The music page's part of the App: its member and what the App's routes
// call (app/parts.hpp), its frame steps among them. The shell opens an
// album from outside.
#include <optional>

#include "app/events.hpp"
#include "app/playback/media_controls.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/music/page.hpp"

namespace app {

struct MusicSlot {
  MusicPage music_page;

  static constexpr Page tab = page::music;
  static constexpr Hooks hooks = hook::tab | hook::opened | hook::open_item | hook::open_title | hook::list_loading |
      hook::shown_title | hook::reload | hook::session_expired | hook::rematched | hook::image_keys | hook::view |
      hook::tick | hook::frame_period | hook::covers_page | hook::bar | hook::overlays | hook::toast_clearance |
      hook::close_overlay | hook::back | hook::media_command | hook::now_playing;
  void update(MusicMsg msg, const PageContext& ctx);
  void opened(const PageContext& ctx);
  // Opens the album with this library id, when the album list holds it,
  // whatever music list is shown at the moment.
  void open_item(RecordId id, const PageContext& ctx);
  // An album chosen outside the page: the tab opens on its album page.
  bool open_title(RecordId id, const PageContext& ctx);
  [[nodiscard]] bool list_loading() const { return music_page.albums.loading(); }
  [[nodiscard]] std::optional<ShownTitle> shown_title() const;
  // The library reload after an upload: the albums are asked for again,
  // shown as loading only when they were asked for before.
  void reload(const PageContext& ctx);
  // An expired sign-in: the album list, when on its way, fails as expired.
  void session_expired() { expire_if_loading(music_page.albums); }
  // An album matched again: the album lists and its open page take the new record.
  void rematched(const api::AlbumDetail& album, const PageContext& ctx);
  // The covers around the selected album, then around the open artist's.
  static constexpr ImagesAt images_at = ImagesAt::lists;
  void image_keys(std::vector<std::string>& keys) const;
  void handle(AppEvent::Albums& e, const PageContext& ctx);
  void handle(AppEvent::Artists& e, const PageContext& ctx);
  void handle(AppEvent::Album& e, const PageContext& ctx);
  void handle(AppEvent::ArtistAlbums& e, const PageContext& ctx);
  void handle(AppEvent::Lyrics& e, const PageContext& ctx);
  void handle(AppEvent::TrackPeaks& e, const PageContext& ctx);
  void handle(AppEvent::WordTimesSaved& e, const PageContext& ctx);
  void handle(AppEvent::TrackOpened& e, const PageContext& ctx);
  void handle(AppEvent::WordSyncDone& e, const PageContext& ctx);
  void handle(AppEvent::WordSyncProgress& e, const PageContext& ctx);
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;
  // The frame step: the next track at the end of one, then the word timings
  // of the playing track's lyrics; true when either changed the page.
  static constexpr TickAt tick_at = TickAt::after_player;
  bool tick(base::Instant t, const PageContext& ctx);
  // While a track opens or plays, how often its frames are drawn (the
  // karaoke view's more often); the step sees the track's end at one of them.
  [[nodiscard]] std::optional<float> frame_period() const;

  // Over every page: the karaoke view covers the page and the header while
  // it is open; the mini player is the bar under the page while a track is
  // queued; the karaoke view or the floating panel (the queue or the lyrics)
  // lies over the screen, and toasts stand above their bottom bars.
  [[nodiscard]] bool covers_page() const;
  [[nodiscard]] std::optional<ui::Element<Msg>> bar(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                    const ViewFacts& facts) const;
  void overlays(ui::Element<Msg>& stack, ui::FrameArena& arena, const ui::runtime::Theme& theme,
                const ViewFacts& facts) const;
  [[nodiscard]] float toast_clearance(const ViewFacts& facts) const;
  // Escape: closes the panel or the karaoke view; false when neither is open.
  bool close_overlay();
  // Escape on the music page, once the panels are closed: closes the album
  // page, else the artist page; false when neither is open.
  static constexpr BackAt back_at = BackAt::after_panels;
  bool back();

  // The desktop's media controls while no video plays: what a media key does
  // to the music, and the track they show (none while no track plays).
  void media_command(const MediaCommand& command, const PageContext& ctx);
  [[nodiscard]] std::optional<media::controls::NowPlaying> now_playing() const;

  // The album page of this album, its detail asked for.
  void open_album_by_id(RecordId album_id, const PageContext& ctx);

private:
  // At the end of a track the next one in the queue plays; true when one ended.
  bool music_tick(const PageContext& ctx);
  // Word timings of the playing track's lyrics: the alignment handed to the
  // worker once, and the estimate from the peaks until it arrives; true when
  // either changed the page.
  bool tick_word_sync(const PageContext& ctx);
  void open_music_item(Index index, const PageContext& ctx);
  void play_album_from(Index index, const PageContext& ctx);
  void queue_track(Index index, bool append, const PageContext& ctx);
  void play_queue_entry(const PageContext& ctx);
  void stop_music(const PageContext& ctx);
  // Lyric actions (lyrics_msgs.cpp).
  void toggle_sync_editor(const PageContext& ctx);
  void save_sync_edit(const PageContext& ctx);
  void resync_from_line(Index line, const PageContext& ctx);
  void resync_current_line(const PageContext& ctx);
};

}  // namespace app
