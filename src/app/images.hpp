#pragma once
// Which posters and pictures the application asks for: the keys of each kind
// of image and the windows around the selections of the lists.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/read_json.hpp"

namespace app {

inline constexpr std::size_t grid_image_radius = 24;
inline constexpr std::size_t row_image_radius = 8;

// [start, end) of the entries within `radius` of the selection, clamped to the list.
std::pair<std::size_t, std::size_t> image_window(std::size_t n, std::size_t selected, std::size_t radius);

// Adds the picture keys of the entries within `radius` of the selection, in
// the list's order; `key` gives an entry's key, or none when it has no picture.
template <class T, class Key>
void window_keys(std::vector<std::string>& out, const std::vector<T>& list, std::size_t selected, std::size_t radius,
                 Key key) {
  const auto [start, end] = image_window(list.size(), selected, radius);
  for (std::size_t i = start; i < end; ++i)
    if (std::optional<std::string> k = key(list[i])) out.push_back(std::move(*k));
}

// "movies/…/poster.avif" or "shows/…/poster.avif" of a continue-watching item.
std::optional<std::string> continue_poster(const api::ContinueWatchingItem& item);

}  // namespace app
