#pragma once
// The music page's messages: the albums and artists tabs, an artist's albums,
// an album's tracks and what they ask to play or queue.
#include <cstdint>
#include <string>

#include "app/family.hpp"
#include "app/tab.hpp"

namespace app {

struct MusicSlot;
struct MusicEvents;

namespace music_msg {
struct Tab { std::uint8_t tab = 0; };
struct Move { Delta delta = 0; };
struct OpenAlbum { Index index = 0; };
struct OpenSelected {};
struct OpenAlbumById { std::int64_t album_id = 0; };
struct OpenArtist { std::int64_t artist_id = 0; std::string name; };
struct MoveTrack { Delta delta = 0; };
struct PlayTrack { Index index = 0; };
struct PlaySelectedTrack {};
struct PlayNext { Index index = 0; };
struct Enqueue { Index index = 0; };
struct EnqueueAlbum {};
// The albums (0) or artists (1) tab's grid, or the artist's albums (2).
struct Scrolled { std::uint8_t grid = 0; GridViewport viewport; };
}  // namespace music_msg
struct MusicMsg
    : Family<music_msg::Tab, music_msg::Move, music_msg::OpenAlbum, music_msg::OpenSelected, music_msg::OpenAlbumById,
             music_msg::OpenArtist, music_msg::MoveTrack, music_msg::PlayTrack, music_msg::PlaySelectedTrack,
             music_msg::PlayNext, music_msg::Enqueue, music_msg::EnqueueAlbum, music_msg::Scrolled> {
  using Family::Family;
  using Slot = MusicSlot;
  using Events = MusicEvents;
  static constexpr Tab tab{"Music", "M9 18V5l12-2v13M3 18A3 3 0 109 18A3 3 0 103 18M15 16A3 3 0 1021 16A3 3 0 1015 16"};
};

namespace page {
inline constexpr Page music{&MusicMsg::tab};
}  // namespace page

}  // namespace app
