// What the library pages share: the shell's lists and where a title was left.
#include <utility>

#include "app/app.hpp"
#include "app/library.hpp"

namespace app {

namespace {

// The first continue-watching item of that media type and id.
const api::ContinueWatchingItem* continue_item(const App& app, std::string_view type, RecordId id) {
  const auto* list = app.continue_watching.value();
  if (!list) return nullptr;
  for (const auto& item : *list)
    if (item.media_type == type && item.media_id == id) return &item;
  return nullptr;
}

}  // namespace

const Loadable<std::vector<api::MovieEntry>>& movie_list(const App& app) { return app.movies_page.movies; }

const Loadable<std::vector<api::ShowEntry>>& show_list(const App& app) { return app.shows_page.shows; }

std::int64_t saved_position(const App& app, std::string_view type, RecordId id) {
  const auto* item = continue_item(app, type, id);
  return item ? item->position_ms : 0;
}

}  // namespace app
