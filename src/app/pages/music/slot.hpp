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
  static constexpr Hooks hooks = hook::tab | hook::open_item | hook::open_title | hook::shown_title |
      hook::title_changed | hook::image_keys | hook::view | hook::back | hook::lists_shown | hook::request_ended |
      hook::session_started;
  void update(MusicMsg msg, const PageContext& ctx);
  // Opens the album with this library id, when the album list holds it,
  // whatever music list is shown at the moment.
  void open_item(RecordId id, const PageContext& ctx);
  // An album chosen outside the page: the tab opens on its album page.
  bool open_title(RecordId id, const PageContext& ctx);
  [[nodiscard]] std::optional<ShownTitle> shown_title() const;
  // An album matched again, once the library took it: the open artist's
  // albums and the open album take the new record.
  void title_changed(const TitleChange& change, const PageContext& ctx);
  // The covers around the selected album, then around the open artist's.
  static constexpr ImagesAt images_at = ImagesAt::lists;
  void image_keys(const Library& library, std::vector<std::string>& keys) const;
  // The albums, asked for again at every visit, and the artists while their
  // tab shows.
  void lists_shown(std::vector<ShownList>& out) const;
  // An album or an artist's albums that will not come: asked for again while
  // its page is open and waits for them.
  void request_ended(const Request& request, const PageContext& ctx);
  // A session started after a sign-out: the open album's record and the open
  // artist's albums that wait for a sign-in are handed over as requests that
  // ended, and asked again through `request_ended`.
  void session_started(const PageContext& ctx);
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
