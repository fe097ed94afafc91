#pragma once
// The library search page: the query field, searched once the typing rests,
// and the hits grouped by media type. A hit opens on the page of its kind;
// chosen before that page's list has loaded, or missing from a list that came
// before it was added, it waits for the list. Its
// state, the handling of its messages, of its debounce and of the reply, and
// its view.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/people.hpp"
#include "app/loadable.hpp"
#include "base/instant.hpp"
#include "app/pages/search/msg.hpp"
#include "base/job_handle.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace app {

struct Msg;
struct Session;

struct SearchPage {
  std::string search_query;
  bool search_armed = false;  // the query changed and waits for the debounce
  base::Instant search_edited_at{};
  Index search_selection = 0;
  Loadable<std::vector<api::LibrarySearchHit>> search_results;
  base::JobHandle search_request;  // the search under way; the next query cancels it

  // Applies a message typed or clicked at `now`; the index of the hit to
  // open when the message chooses one.
  std::optional<Index> update(SearchMsg msg, base::Instant now);
  // The debounce: once the query has rested, its trimmed text is searched.
  // True when it fired.
  bool tick(base::Instant t, const Session* session);
  // When the armed debounce fires; none while nothing waits for it.
  [[nodiscard]] std::optional<base::Instant> wake_at() const;
  // The reply for `query` (trimmed, as it was sent), kept while it is still
  // the query, with the selection back on the first hit and the posters'
  // paths relative to the media folder. Returns the posters to ask for.
  std::vector<std::string> loaded(std::string_view query, base::Result<std::vector<api::LibrarySearchHit>> outcome);
};

}  // namespace app

namespace views {
ui::Element<app::Msg> search_page(ui::FrameArena& arena, const app::SearchPage& page, const api::ImageCache& images,
                                  const ui::runtime::Theme& theme);
}  // namespace views
