// The search page's messages, its debounce, the server's reply, and the
// opening of a hit on the page of its kind (by the shell, at once or when
// that page's list arrives).
#include <utility>

#include "app/pages/search/slot.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "app/timers.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"
#include "views/element.hpp"
#include "views/format.hpp"

namespace app {

// Applies one message and returns the index of the hit to open, or nullopt when the message opens
// nothing. The index is not checked here; open_search_hit compares it with the hits. Typing sends
// no request by itself: it arms a delay that tick later turns into a search.
std::optional<Index> SearchPage::update(SearchMsg msg, base::Instant now) {
  return base::route(msg.v, base::Overload{
                                [&](search_msg::Query& m) -> std::optional<Index> {
                                  search_query = std::move(m.text);
                                  // Text made of whitespace alone counts as no query. Disarming
                                  // matters as much as clearing the results, or an edit still
                                  // waiting out its delay would keep waking the page.
                                  if (trim_unicode(search_query).empty()) {
                                    search_results = {};
                                    search_request = {};
                                    search_armed = false;
                                  } else {
                                    search_armed = true;
                                    // Each edit moves the start of the delay, so the search waits
                                    // for a pause. Edits at 10.0 and 10.2 give one search, one
                                    // full delay after 10.2.
                                    search_edited_at = now;
                                  }
                                  return std::nullopt;
                                },
                                [&](search_msg::Move& m) -> std::optional<Index> {
                                  search_selection =
                                      state::clamp_offset(search_selection, m.delta, loaded_size(search_results));
                                  return std::nullopt;
                                },
                                [&](search_msg::OpenAt& m) -> std::optional<Index> { return m.index; },
                                [&](search_msg::OpenSelected&) -> std::optional<Index> { return search_selection; },
                            });
}

bool SearchPage::tick(base::Instant t, const Session* session) {
  // Fires at the very time wake_at declares.
  if (!search_armed || t < search_edited_at + timers::search_debounce_s) return false;
  // Disarmed before the search starts, so one pause gives one search and wake_at stops asking for
  // a wake-up.
  search_armed = false;
  const auto query = trim_unicode(search_query);
  if (!query.empty()) {
    search_results.set_loading();
    if (session) search_request = session->spawn_library_search(std::string(query));
  }
  return true;
}

std::optional<base::Instant> SearchPage::wake_at() const {
  if (!search_armed) return std::nullopt;
  return search_edited_at + timers::search_debounce_s;
}

std::vector<std::string> SearchPage::loaded(std::string_view query,
                                            base::Result<std::vector<api::LibrarySearchHit>> outcome) {
  std::vector<std::string> wanted;
  // The search was started with the trimmed query, so that is what the result carries.
  if (query != trim_unicode(search_query)) return wanted;
  if (outcome) {
    // The paths are rewritten first, so the posters asked for and the hits stored for the view
    // carry the same form.
    for (auto& hit : *outcome) hit.poster_path = std::string(views::media_relative_path(hit.poster_path));
    wanted = state::library::search_hit_posters(*outcome);
  }
  // A failure is stored too and shown by the view. The move comes after the poster keys are
  // gathered, because they are read from the same outcome.
  search_results.set(std::move(outcome));
  // The old selection may lie past the end of the new hits.
  search_selection = 0;
  return wanted;
}

void SearchSlot::update(SearchMsg msg, const PageContext& ctx) {
  if (auto hit = search_page.update(std::move(msg), ctx.now())) open_search_hit(*hit, ctx);
}

void SearchSlot::handle(AppEvent::LibrarySearch& e, const PageContext& ctx) {
  for (auto& key : search_page.loaded(e.query, std::move(e.outcome))) ctx.want_image(std::move(key));
}

bool SearchSlot::tick(base::Instant t, const PageContext& ctx) { return search_page.tick(t, ctx.session()); }

void SearchSlot::open_search_hit(Index index, const PageContext& ctx) {
  const auto* hits = search_page.search_results.value();
  // OpenSelected returns the selection even when there are no hits, so index 0 can arrive here
  // with an empty or absent list.
  if (!hits || index >= hits->size()) return;
  const api::LibrarySearchHit hit = (*hits)[index];
  Page target = page::movies;
  LibraryList list = LibraryList::movies;
  if (hit.media_type == "movie") {
    target = page::movies;
  } else if (hit.media_type == "tv") {
    target = page::shows;
    list = LibraryList::shows;
  } else if (hit.media_type == "music") {
    target = page::music;
    list = LibraryList::albums;
  } else {
    // A hit of another kind has no page to open on, so nothing is emitted.
    return;
  }
  ctx.emit(effect::Navigate{target});
  ctx.emit(effect::OpenItem{target, hit.id, list});
}

ui::Element<Msg> SearchSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                  const ViewFacts& facts) const {
  return views::search_page(arena, search_page, facts.images, theme);
}

}  // namespace app
