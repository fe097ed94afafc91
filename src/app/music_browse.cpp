// Browsing the music library: the albums and artists tabs, an artist's
// albums and an album's tracks. The play queue and the player take the other
// music messages.
#include "app/app.hpp"
#include "base/overload.hpp"
#include "state/selection.hpp"

namespace app {

using base::Overload;

// Routes messages for the music page: browsing is handled here, and the rest goes on to
// update_music_playback. Browsing state has layers, with an album or artist page lying over the
// grid of the current tab, and the handlers pick the selection and list by what is open. Opening
// an item runs through open_music_item, which ends in open_album_by_id or comes back here with an
// OpenArtist message.
void App::update_music(MusicMsg msg) {
  // Opening anything else on the music page drops a search hit that waits for the album list.
  const auto& v = msg.v;
  // Done before the visit, so a Tab message that returns early still drops the hit. Moving the
  // selection and scrolling leave it alone.
  if (std::holds_alternative<music_msg::Tab>(v) || std::holds_alternative<music_msg::OpenAlbum>(v) ||
      std::holds_alternative<music_msg::OpenSelected>(v) || std::holds_alternative<music_msg::OpenAlbumById>(v) ||
      std::holds_alternative<music_msg::OpenArtist>(v))
    pending_hit.reset();
  // A handler naming the message type wins over the generic one at the end, so a new message type
  // without its own handler here goes to playback.
  std::visit(Overload{
                 [&](music_msg::Tab& m) {
                   // The current tab does nothing when chosen again, unless a page lies over its
                   // grid; then the page closes.
                   if (!album_page && !artist_page && m.tab == music_tab) return;
                   music_tab = m.tab;
                   album_page.reset();
                   artist_page.reset();
                   selected_album = 0;
                   music_viewport.reset();
                   // Only the first visit fetches, because set_loading ends the not-requested
                   // state.
                   if (music_tab == 1 && artists.not_requested()) {
                     artists.set_loading();
                     if (session) session->spawn_artists_fetch();
                   }
                 },
                 [&](music_msg::Move& m) {
                   if (artist_page) {
                     const auto* list = artist_page->albums.value();
                     // Until the albums have loaded the count is zero.
                     selected_artist_album =
                         state::clamp_offset(selected_artist_album, m.delta, list ? list->size() : 0);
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
                 [&](music_msg::OpenAlbum& m) { open_music_item(m.index); },
                 [&](music_msg::OpenSelected&) { open_music_item(artist_page ? selected_artist_album : selected_album); },
                 [&](music_msg::OpenAlbumById& m) { open_album_by_id(m.album_id); },
                 [&](music_msg::OpenArtist& m) {
                   ArtistPage p;
                   p.artist_id = m.artist_id;
                   p.name = std::move(m.name);
                   p.albums.set_loading();
                   artist_page = std::move(p);
                   selected_artist_album = 0;
                   artist_albums_viewport.reset();
                   // The id comes from artist_page because p was moved into it above.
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
                     // Grid 2 belongs to the artist page, so its report counts only while that
                     // page is open.
                     if (artist_page) artist_albums_viewport = m.viewport;
                   } else if (!artist_page && m.grid == music_tab) {
                     music_viewport = m.viewport;
                   }
                 },
                 // The queue, playback, lyrics and word sync.
                 [&](auto& m) { update_music_playback(MusicMsg(std::move(m))); },
             },
             msg.v);
}

// An open artist page decides first, then the tab. The index is remembered even when it lies
// outside the list or the list has not loaded, but nothing is opened then.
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
      // The name is copied into the message, whose handler then moves it into the new page.
      const auto& artist = (*list)[index];
      update_music(music_msg::OpenArtist{artist.id, artist.name});
    }
  } else if (const auto* list = albums.value(); list && index < list->size()) {
    open_album_by_id((*list)[index].id);
  }
}

}  // namespace app
