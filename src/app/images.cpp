// Which posters a list shows around its selection, and the poster of a title
// the user is part way through.
#include "app/images.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace app {

std::pair<std::size_t, std::size_t> image_window(std::size_t n, std::size_t selected, std::size_t radius) {
  const std::size_t start = selected < radius ? 0 : selected - radius;
  const std::size_t end =
      selected > std::numeric_limits<std::size_t>::max() - radius ? std::numeric_limits<std::size_t>::max()
                                                                   : selected + radius;
  return {std::min(n, start), std::min(n, end)};
}

std::optional<std::string> continue_poster(const api::ContinueWatchingItem& item) {
  if (!item.folder_name) return std::nullopt;
  if (item.media_type == "movie") return fmt::format("movies/{}/poster.avif", *item.folder_name);
  if (item.media_type == "episode") return fmt::format("shows/{}/poster.avif", *item.folder_name);
  return std::nullopt;
}

}  // namespace app
