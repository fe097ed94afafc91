// The music page's messages (album and artist navigation, what it asks
// Playback to play or queue, and their toasts) and the album and artist
// replies.
#include <algorithm>

#include <fmt/format.h>

#include "app/images.hpp"
#include "app/items.hpp"
#include "app/library/lists.hpp"
#include "app/pages/music/slot.hpp"
#include "app/pages/music/views.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "state/selection.hpp"

namespace app {

namespace {

using base::Overload;

// Artist and album title come from the album record, not from the track, so each track of one
// album carries the same artist. Playing the album, queuing one track and queuing the whole album
// all build their entries here.
QueueEntry entry_of(const api::AlbumDetail& album, const api::TrackEntry& t) {
  return QueueEntry{t.id, t.title, album.album.artist, album.album.title, t.duration_ms, t.media_path};
}

}  // namespace

// The whole album goes to Playback, with the index beside it as the place to start: choosing the
// fourth track sends all tracks and 3. While the detail is loading or has failed there is no
// value, and nothing is emitted.
void MusicSlot::play_album_from(Index index, const PageContext& ctx) {
  MusicPage& music = music_page;
  if (!music.album_page) return;
  const auto* album = music.album_page->detail.value();
  if (!album) return;
  std::vector<QueueEntry> queue;
  for (const auto& t : album->tracks) queue.push_back(entry_of(*album, t));
  ctx.emit(effect::PlayTracks{std::move(queue), index});
}

// The index is checked against the loaded tracks because the page's n and a keys send the selected
// track, which is 0 even for an album without tracks.
void MusicSlot::queue_track(Index index, bool append, const PageContext& ctx) {
  MusicPage& music = music_page;
  if (!music.album_page) return;
  const auto* album = music.album_page->detail.value();
  if (!album || index >= album->tracks.size()) return;
  QueueEntry e = entry_of(*album, album->tracks[index]);
  // Copied before the entry is moved into the effect; the toast below still needs it.
  const std::string title = e.title;
  // The flag means "play next", the reverse of append. EnqueueAlbum passes false there to put its
  // tracks at the end.
  ctx.emit(effect::QueueTracks{{std::move(e)}, !append});
  ctx.toast(ToastKind::Info, title + (append ? " — added to queue" : " — plays next"));
}

void MusicSlot::update(MusicMsg msg, const PageContext& ctx) {
  MusicPage& music = music_page;
  const Session* session = ctx.session();
  // Opening anything on the music page drops a search hit that waits for the album list.
  base::route(
      msg.v,
      Overload{
          [&](music_msg::Tab& m) {
            // Emitted before the early return, so pressing the tab already shown still counts as
            // navigation.
            ctx.emit(effect::Navigated{});
            // The shown tab is left alone only when its grid is on top. With an album or artist
            // page open, the same press closes both pages and resets the selection and scroll.
            if (!music.album_page && !music.artist_page && m.tab == music.music_tab) return;
            music.music_tab = m.tab;
            music.album_page.reset();
            music.artist_page.reset();
            // Both tabs share this selection and the viewport below, and a position in the albums
            // says nothing about the artists, so both start over.
            music.selected_album = 0;
            music.music_viewport.reset();
            // Only the artists need a request here; lists_shown names the albums whichever tab is
            // set.
            if (music.music_tab == 1) ctx.emit(effect::LoadList{LibraryList::artists, ListAsk::first});
          },
          [&](music_msg::Move& m) {
            // The artist's grid lies over the tab's grid, so it takes the move first. An open
            // album is not considered: its view binds the arrows to MoveTrack instead.
            if (music.artist_page) {
              const auto* list = music.artist_page->albums.value();
              music.selected_artist_album =
                  state::clamp_offset(music.selected_artist_album, m.delta, list ? list->size() : 0);
              return;
            }
            std::size_t n = 0;
            if (music.music_tab == 1) {
              if (const auto* list = ctx.library().artists.value()) n = list->size();
            } else if (const auto* list = ctx.library().albums.value()) {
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
            // The choice of index follows the same test as open_music_item, which looks it up in
            // the artist's albums when an artist page is open. Change one and the other must
            // follow.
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
            // Besides giving the view its loading line, this state is what request_ended looks for
            // before it asks again.
            p.albums.set_loading();
            music.artist_page = std::move(p);
            music.selected_artist_album = 0;
            music.artist_albums_viewport.reset();
            // Without a session the page still opens and stays in its loading state; nothing is
            // fetched here.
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
              // Grid 2 is the artist's albums; 0 and 1 are the tabs' grids, numbered like
              // music_tab so the two can be compared directly.
              if (music.artist_page) music.artist_albums_viewport = m.viewport;
            } else if (!music.artist_page && m.grid == music.music_tab) {
              music.music_viewport = m.viewport;
            }
          },
          // What Playback is asked to play or queue.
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
            std::vector<QueueEntry> entries;
            // The entries are copies, so the album is still whole when the toast reads its title
            // and track count.
            for (const auto& t : a->tracks) entries.push_back(entry_of(*a, t));
            ctx.emit(effect::QueueTracks{std::move(entries), false});
            ctx.toast(ToastKind::Info, fmt::format("{} — {} tracks queued", a->album.title, a->tracks.size()));
          },
      });
}

// The index belongs to whichever grid is on top. The selection is stored before the list is
// checked, so a click also moves it; an index past the end of the list opens nothing.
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
    if (const auto* list = ctx.library().artists.value(); list && index < list->size()) {
      const auto& artist = (*list)[index];
      // An artist chosen in the grid takes the same path as the artist link on the album page. The
      // name is copied into the message, whose handler then moves it out.
      update(music_msg::OpenArtist{artist.id, artist.name}, ctx);
    }
  } else if (const auto* list = ctx.library().albums.value(); list && index < list->size()) {
    open_album_by_id((*list)[index].id, ctx);
  }
}

// Replaces any album already open and starts its track selection at 0. The artist page is kept
// underneath, so back() returns to it.
void MusicSlot::open_album_by_id(RecordId album_id, const PageContext& ctx) {
  AlbumPage p;
  p.album_id = album_id;
  p.detail.set_loading();
  music_page.album_page = std::move(p);
  if (const Session* session = ctx.session()) session->spawn_album_fetch(album_id);
}

// An id missing from the album list changes nothing. The artist page is closed so that back()
// leads from the album straight to the tab's grid.
void MusicSlot::open_item(RecordId id, const PageContext& ctx) {
  const auto i = index_of(ctx.library().albums, id);
  if (!i) return;
  music_page.selected_album = *i;
  music_page.artist_page.reset();
  open_album_by_id(id, ctx);
}

// Unlike open_item, this does not look in the album list, so it works before that list has loaded.
bool MusicSlot::open_title(RecordId id, const PageContext& ctx) {
  ctx.emit(effect::Show{tab});
  music_page.artist_page.reset();
  open_album_by_id(id, ctx);
  return true;
}

std::optional<ShownTitle> MusicSlot::shown_title() const {
  // There is no title to report until the detail has loaded, even though the album's id is known
  // from the start.
  if (const auto& open = music_page.album_page)
    if (const auto* d = open->detail.value()) return ShownTitle{open->album_id, d->album.title};
  return std::nullopt;
}

void MusicSlot::title_changed(const TitleChange& change, const PageContext&) {
  const auto* album = std::get_if<api::AlbumDetail>(&change);
  if (!album) return;
  MusicPage& music = music_page;
  if (music.artist_page) replace_by_id(music.artist_page->albums, album->album);
  // Setting the detail also ends a loading state, so a page still waiting shows the new record.
  if (music.album_page && music.album_page->album_id == album->album.id) music.album_page->detail.set(*album);
}

void MusicSlot::image_keys(const Library& library, std::vector<std::string>& keys) const {
  auto cover = [](const api::AlbumEntry& a) { return a.cover; };
  const MusicPage& music = music_page;
  if (const auto* list = library.albums.value()) window_keys(keys, *list, music.selected_album, grid_image_radius, cover);
  if (music.artist_page)
    if (const auto* list = music.artist_page->albums.value())
      window_keys(keys, *list, music.selected_artist_album, grid_image_radius, cover);
}

void MusicSlot::lists_shown(std::vector<ShownList>& out) const {
  out.push_back({LibraryList::albums, ListAsk::again});
  if (music_page.music_tab == 1) out.push_back({LibraryList::artists});
}

void MusicSlot::request_ended(const Request& request, const PageContext& ctx) {
  const Session* session = ctx.session();
  if (!session) return;
  if (request.kind() == Ask::album) {
    const auto& album = music_page.album_page;
    // The request is repeated only if the same album is still open and still loading. Once a reply
    // has set the detail, or another album is open, the repeats stop.
    if (album && request.item() == album_item(album->album_id) && album->detail.loading())
      session->spawn_album_fetch(album->album_id);
  } else if (request.kind() == Ask::artist_albums) {
    const auto& artist = music_page.artist_page;
    if (artist && request.item() == artist_albums_item(artist->artist_id) && artist->albums.loading())
      session->spawn_artist_albums_fetch(artist->artist_id);
  }
}

void MusicSlot::session_started(const PageContext& ctx) {
  if (auto& album = music_page.album_page; album && waits_for_a_sign_in(album->detail)) {
    // Must come before left_waiting: request_ended skips a page that is not loading, so the album
    // would not be asked for again.
    album->detail.set_loading();
    ctx.left_waiting(Ask::album, album_item(album->album_id));
  }
  // Checked as well as the album, not instead of it: an album opened from an artist page leaves
  // both waiting.
  if (auto& artist = music_page.artist_page; artist && waits_for_a_sign_in(artist->albums)) {
    artist->albums.set_loading();
    ctx.left_waiting(Ask::artist_albums, artist_albums_item(artist->artist_id));
  }
}

void MusicSlot::handle(AppEvent::Album& e, const PageContext&) {
  auto& album = music_page.album_page;
  // A late reply for an album the user has since left fails the id check and is dropped.
  if (album && album->album_id == e.album_id) album->detail.set(std::move(e.outcome));
}

void MusicSlot::handle(AppEvent::ArtistAlbums& e, const PageContext& ctx) {
  auto& artist = music_page.artist_page;
  if (artist && artist->artist_id == e.artist_id) {
    artist->albums.set(std::move(e.outcome));
    // Emitted after the list is stored, because image_keys takes the artist's covers from it and
    // finds none while it loads.
    ctx.emit(effect::WantShownImages{});
  }
}

ui::Element<Msg> MusicSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                 const ViewFacts& facts) const {
  return views::music_page(arena, music_page, theme, facts);
}

// Closes one level at a time. For an album opened from an artist page, the first call returns to
// the artist, the second to the tabs, and a third returns false.
bool MusicSlot::back() {
  if (music_page.album_page) music_page.album_page.reset();
  else if (music_page.artist_page) music_page.artist_page.reset();
  else return false;
  return true;
}

}  // namespace app
