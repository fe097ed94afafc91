// The person page's messages and the server's reply; a title of the library
// it opens opens on its own page.
#include <utility>

#include "api/client/requests.hpp"
#include "app/pages/person/slot.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "state/selection.hpp"
#include "views/element.hpp"

namespace app {

namespace {

// The title under `index` when it is in the library; the page closes for it.
std::optional<PersonTitleTarget> open_title(std::optional<PersonPage>& person, Index index) {
  // `person` must hold a value here: both callers test it first. The title list is still null
  // while the search runs or after it failed, and then nothing opens.
  const auto* r = person->result.value();
  // An empty list stops here too, since index 0 is not below a size of 0.
  if (!r || index >= r->titles.size()) return std::nullopt;
  const api::PersonTitle& title = r->titles[index];
  if (!title.folder_name) return std::nullopt;
  // The target copies the id and picks the page before the reset, because `title` refers into the
  // person that the reset destroys.
  const PersonTitleTarget target{title.media_type == "tv" ? page::shows : page::movies, title.id};
  person.reset();
  return target;
}

}  // namespace

std::optional<PersonTitleTarget> update_person(std::optional<PersonPage>& person, PersonMsg msg,
                                               const Session* session) {
  return base::route(
      msg.v, base::Overload{
                 [&](person_msg::Open& m) -> std::optional<PersonTitleTarget> {
                   PersonPage p;
                   p.name = std::move(m.name);
                   p.result.set_loading();
                   person = std::move(p);
                   // `m.name` was moved from above, so the search takes the name from the stored
                   // page. Without a session no search starts and the page stays in its loading
                   // state.
                   if (session) session->spawn_cast_search(person->name);
                   return std::nullopt;
                 },
                 [&](person_msg::Close&) -> std::optional<PersonTitleTarget> {
                   person.reset();
                   return std::nullopt;
                 },
                 [&](person_msg::Move& m) -> std::optional<PersonTitleTarget> {
                   if (!person) return std::nullopt;
                   const auto* r = person->result.value();
                   // While no titles are loaded the count passed is 0, so a key pressed early has
                   // no row to move to.
                   person->selection = state::clamp_offset(person->selection, m.delta, r ? r->titles.size() : 0);
                   return std::nullopt;
                 },
                 [&](person_msg::OpenSelected&) -> std::optional<PersonTitleTarget> {
                   if (!person) return std::nullopt;
                   return open_title(person, person->selection);
                 },
                 [&](person_msg::OpenAt& m) -> std::optional<PersonTitleTarget> {
                   if (!person) return std::nullopt;
                   const auto* r = person->result.value();
                   // The index is checked before it is stored, so a click on a row that no longer
                   // exists leaves the selection as it was.
                   if (!r || m.index >= r->titles.size()) return std::nullopt;
                   // The selection moves even when the title turns out to be outside the library
                   // and the page stays open.
                   person->selection = m.index;
                   return open_title(person, m.index);
                 },
             });
}

std::vector<std::string> person_loaded(std::optional<PersonPage>& person, std::string_view name,
                                       base::Result<api::PersonResult> outcome, std::string_view image_base) {
  std::vector<std::string> wanted;
  if (!person || person->name != name) return wanted;
  if (outcome) {
    if (outcome->profile_path)
      wanted.push_back(api::tmdb_image_url(image_base, api::PosterWidth::w185, *outcome->profile_path));
    // Counts posters, not titles: a title without one is skipped and does not use up the limit.
    // With the photo, at most 13 pictures are returned.
    std::size_t titles = 0;
    for (const auto& title : outcome->titles) {
      if (titles == 12) break;
      if (auto key = api::person_title_poster(title, image_base)) {
        wanted.push_back(std::move(*key));
        ++titles;
      }
    }
  }
  // Comes after the loop because it moves the outcome away. A failure is stored as well, with no
  // pictures wanted, and the view then shows its error.
  person->result.set(std::move(outcome));
  person->selection = 0;
  return wanted;
}

void PersonSlot::update(PersonMsg msg, const PageContext& ctx) {
  if (auto title = update_person(person_page, std::move(msg), ctx.session())) {
    // By now `update_person` has closed the person's page, and `title` is a separate copy. The
    // page change is emitted before the item, so the item follows the move to its page.
    ctx.emit(effect::Navigate{title->page});
    ctx.emit(effect::OpenItem{title->page, title->id, std::nullopt});
  }
}

void PersonSlot::handle(AppEvent::Person& e, const PageContext& ctx) {
  for (auto& key : person_loaded(person_page, e.name, std::move(e.outcome), ctx.image_base()))
    ctx.want_image(std::move(key));
}

std::optional<ui::Element<Msg>> PersonSlot::layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                  const ViewFacts& facts) const {
  if (!person_page) return std::nullopt;
  return views::person_cover(arena, *person_page, facts.images, facts.image_base, theme, facts.margin);
}

}  // namespace app
