#pragma once
// The identify dialog: a movie, a show or an album matched again against the
// film or the music database, or a movie moved under a show as an episode.
// Its state and its view, a dialog above the page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/library.hpp"
#include "app/loadable.hpp"
#include "base/instant.hpp"
#include "app/pages/identify/events.hpp"
#include "app/pages/identify/msg.hpp"
#include "state/library.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace app {

struct Msg;

using state::identify::IdentifyKind;
// A candidate of the identify dialog: a film-database or a music-database result.
using IdentifyCandidate = state::images::IdentifyCandidate;

// The fix-match dialog of a movie, a show or an album.
struct IdentifyDialog {
  Loadable<std::vector<IdentifyCandidate>> candidates;
  std::string query;
  bool query_armed = false;
  base::Instant query_edited_at{};
  api::RecordId item_id = 0;
  std::string title;  // the item's title when the dialog opened
  Index selection = 0;
  bool busy = false;
  IdentifyKind kind = IdentifyKind::movie;
  // A movie becoming an episode: the show's title and film-database id, and the season and episode texts.
  std::optional<state::identify::ReassignForm> episode_step;
  std::uint64_t opening_number = 0;  // which opening of the dialog this is

  // The opening that the dialog's searches, fix and reassignment name.
  [[nodiscard]] IdentifyOpening opening() const { return {kind, item_id, opening_number}; }
};

}  // namespace app

namespace views {

// The dialog over the page; width and height are the window's, in layout
// units. The candidates' pictures come from the image cache under the film
// database's image address.
ui::Element<app::Msg> identify_dialog(ui::FrameArena& arena, const app::IdentifyDialog& dialog,
                                      const api::ImageCache& images, std::string_view image_base,
                                      const ui::runtime::Theme& theme, float width, float height);

// The fixed height of the candidate list: min(n × 4.5, max(window height − 14, 9)).
float identify_list_height(std::size_t n, float window_height);

}  // namespace views
