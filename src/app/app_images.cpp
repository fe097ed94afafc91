// The App's pictures: one key asked for at a time, and the step that asks for
// what the pages' lists and rows and continue watching show.
#include <string>
#include <utility>
#include <vector>

#include "app/compose.hpp"
#include "app/images.hpp"

namespace app {

std::string App::image_base() const {
  if (!image_service_base.empty()) return image_service_base;
  return session ? session->base_url : std::string();
}

bool App::want_image(std::string key) {
  images.touch(key);
  // Signed out the key stays absent, so the first poster step after signing in asks for it.
  if (!session) return false;
  if (!images.mark_requested(key)) return false;
  const Request asked = requests->ask(Ask::image, key);
  // A full queue is passing: the key becomes absent again and a later step retries it.
  if (session->request_image(key, asked.number())) return false;
  forget_image(key);
  return true;
}

void App::forget_image(const std::string& key) {
  images.remove(key);
  supersede(Ask::image, key);
}

bool App::discover_images() {
  // First come, first asked for: the windows of the pages' lists, then what
  // the user is part way through, then the rows of picks.
  std::vector<std::string> keys;
  compose::image_keys(*this, ImagesAt::lists, keys);
  if (const auto* list = library.continue_watching.value())
    for (const auto& item : *list)
      if (auto k = continue_poster(item)) keys.push_back(std::move(*k));
  compose::image_keys(*this, ImagesAt::rows, keys);
  bool left = false;
  for (auto& k : keys) left = want_image(std::move(k)) || left;
  return left;
}

}  // namespace app
