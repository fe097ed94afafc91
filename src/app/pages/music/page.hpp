#pragma once
// The music page: the albums and artists tabs, one artist's albums, one album
// and its tracks. What they play is Playback's (app/playback/playback.hpp),
// which the page asks to play or queue tracks. The handling of its messages
// and results is in update.cpp; its view is declared in views.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "app/loadable.hpp"
#include "app/pages/music/msg.hpp"

namespace app {

using api::RecordId;

struct ArtistPage {
  RecordId artist_id = 0;
  std::string name;
  Loadable<std::vector<api::AlbumEntry>> albums;
};
struct AlbumPage {
  RecordId album_id = 0;
  Loadable<api::AlbumDetail> detail;
  Index track = 0;  // the selected track
};

struct MusicPage {
  std::uint8_t music_tab = 0;
  Index selected_album = 0;
  std::optional<GridViewport> music_viewport;  // the tab's grid's last reported scroll
  std::optional<ArtistPage> artist_page;
  Index selected_artist_album = 0;
  std::optional<GridViewport> artist_albums_viewport;
  std::optional<AlbumPage> album_page;
};

}  // namespace app
