#pragma once
// The music page's part of the App: its member and what the App's routes
// call (app/parts.hpp). The shell opens an album from outside.
#include <optional>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/music/page.hpp"

namespace app {

struct MusicSlot {
  MusicPage music_page;

  static constexpr Page tab = page::music;
  static constexpr Hooks hooks = hook::tab | hook::opened | hook::open_item | hook::open_title | hook::list_loading |
      hook::shown_title | hook::reload | hook::session_expired | hook::rematched | hook::image_keys | hook::view |
      hook::back;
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
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;
  // Escape on the music page, once the panels are closed: closes the album
  // page, else the artist page; false when neither is open.
  static constexpr BackAt back_at = BackAt::after_panels;
  bool back();

  // The album page of this album, its detail asked for.
  void open_album_by_id(RecordId album_id, const PageContext& ctx);

private:
  void open_music_item(Index index, const PageContext& ctx);
  // Playback is asked to play the open album from this track, or to queue one of its tracks.
  void play_album_from(Index index, const PageContext& ctx);
  void queue_track(Index index, bool append, const PageContext& ctx);
};

}  // namespace app
