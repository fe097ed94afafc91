#pragma once
// What a request kept per item asks about (app/requests.hpp), made by one
// maker per kind. The asker (app/session.cpp), a change that supersedes the
// request (app/app_context.cpp) and the page that waits for it (its
// `request_ended` hook, which compares the item with the one it makes of the
// record it holds open) call the same maker, so they never disagree and no
// one parses an item back. A record's item is its id in decimal; a title's
// cast is its media type ("movie", "tv"), "/" and its id.
#include <string>
#include <string_view>

#include "state/records.hpp"

namespace app {

// A show's episodes, and a refresh of them.
inline std::string episodes_item(state::RecordId show_id) { return std::to_string(show_id); }
// An album's record.
inline std::string album_item(state::RecordId album_id) { return std::to_string(album_id); }
// An artist's albums.
inline std::string artist_albums_item(state::RecordId artist_id) { return std::to_string(artist_id); }
// A title's cast, by media type and id.
inline std::string cast_item(std::string_view media_type, state::RecordId id) {
  return std::string(media_type) + "/" + std::to_string(id);
}

}  // namespace app
