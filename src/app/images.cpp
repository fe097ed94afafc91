// Poster requests: one key at a time, and the step that asks for what the
// pages' lists and rows and continue watching show.
#include "app/images.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "app/pages/compose.hpp"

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

std::string App::image_base() const {
  if (!image_service_base.empty()) return image_service_base;
  return session ? session->base_url : std::string();
}

bool App::want_image(std::string key) {
  images.touch(key);
  // Signed out the key stays absent, so the first poster step after signing in asks for it.
  if (!session) return false;
  if (!images.mark_requested(key)) return false;
  // A full queue is passing: the key becomes absent again and a later step retries it.
  if (session->request_image(key)) return false;
  images.remove(key);
  return true;
}

bool App::discover_images() {
  // First come, first asked for: the windows of the pages' lists, then what
  // the user is part way through, then the rows of picks.
  std::vector<std::string> keys;
  compose::image_keys(*this, keys);
  if (const auto* list = continue_watching.value())
    for (const auto& item : *list)
      if (auto k = continue_poster(item)) keys.push_back(std::move(*k));
  compose::row_image_keys(*this, keys);
  bool left = false;
  for (auto& k : keys) left = want_image(std::move(k)) || left;
  return left;
}

}  // namespace app
