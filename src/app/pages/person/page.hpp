#pragma once
// The person page: one cast or crew member's photo, roles and titles, laid
// over the current page while it is open. Its state, the handling of its
// messages and of the server's reply, and its view.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/people.hpp"
#include "app/loadable.hpp"
#include "app/pages/person/msg.hpp"
#include "app/tab.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace app {

struct Msg;
struct Session;

struct PersonPage {
  std::string name;
  Loadable<api::PersonResult> result;
  Index selection = 0;
};

// A title of the library that the person page opens on its own page: shows
// for a "tv" title, movies for any other.
struct PersonTitleTarget {
  Page page;
  api::RecordId id = 0;
};

// Applies a message to the open person: `Open` replaces it and starts the
// search for the name, `Close` removes it. When the message opens a title of
// the library, the page closes and the title is returned for the App to open.
std::optional<PersonTitleTarget> update_person(std::optional<PersonPage>& person, PersonMsg msg,
                                               const Session* session);

// The search result for `name`, kept when that person is still open, with its
// selection back on the first title. Returns the pictures to ask for: the
// person's photo, then the posters of the first 12 titles that have one.
std::vector<std::string> person_loaded(std::optional<PersonPage>& person, std::string_view name,
                                       base::Result<api::PersonResult> outcome, std::string_view image_base);

}  // namespace app

namespace views {
ui::Element<app::Msg> person_page(ui::FrameArena& arena, const app::PersonPage& person, const api::ImageCache& images,
                                  std::string_view image_base, const ui::runtime::Theme& theme);
// The person's page covering the screen, the terminal's header too, with the
// screen's side margin.
ui::Element<app::Msg> person_cover(ui::FrameArena& arena, const app::PersonPage& person,
                                   const api::ImageCache& images, std::string_view image_base,
                                   const ui::runtime::Theme& theme, float margin);
}  // namespace views
