// What the shell does with the library: its replies, the pictures they want
// and the title that waits for its list.
#include <utility>

#include "app/compose.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"

namespace app {

// ---- the library's replies ----

void App::handle_library_event(AppEvent::ContinueWatching& e) {
  if (!e.outcome && handle_session_expiry(e.outcome.error())) return;
  library.take(e);
  discover_images();
}

void App::handle_library_event(AppEvent::Movies& e) {
  if (!e.outcome && handle_session_expiry(e.outcome.error())) return;
  library.take(e);
  list_arrived(LibraryList::movies);
}

void App::handle_library_event(AppEvent::Shows& e) {
  if (!e.outcome && handle_session_expiry(e.outcome.error())) return;
  library.take(e);
  list_arrived(LibraryList::shows);
}

void App::handle_library_event(AppEvent::Albums& e) {
  if (!e.outcome && handle_session_expiry(e.outcome.error())) return;
  library.take(e);
  list_arrived(LibraryList::albums);
}

void App::handle_library_event(AppEvent::Artists& e) {
  if (!e.outcome && handle_session_expiry(e.outcome.error())) return;
  library.take(e);
}

// The pictures of a title's cast are wanted whether or not its page is still open.
void App::handle_library_event(AppEvent::Credits& e) {
  if (e.outcome)
    for (auto& key : state::library::credit_image_urls(*e.outcome, image_base())) want_image(std::move(key));
  library.take(e);
}

void App::call_library(const LibraryCalls& calls) {
  if (!session) return;
  const auto fetch = [&](LibraryList list) {
    switch (list) {
      case LibraryList::continue_watching: session->spawn_continue_watching_fetch(); return;
      case LibraryList::movies: session->spawn_movies_fetch(); return;
      case LibraryList::shows: session->spawn_shows_fetch(); return;
      case LibraryList::albums: session->spawn_albums_fetch(); return;
      case LibraryList::artists: session->spawn_artists_fetch(); return;
    }
  };
  for (const LibraryCall& call : calls)
    std::visit(base::Overload{
                   fetch,
                   [&](const CastCall& cast) { (void)session->spawn_credits_fetch(cast.media_type, cast.id); },
               },
               call);
}

void App::lists_changed(std::initializer_list<LibraryList> lists) {
  for (const LibraryList list : lists) supersede(ask_of(list));
}

void App::list_arrived(LibraryList list) {
  discover_images();
  // The title waiting for this list opens while its page is still shown.
  if (!waiting_title || waiting_title->list != list) return;
  const WaitingTitle title = *std::exchange(waiting_title, std::nullopt);
  if (page == title.tab) compose::open_item(*this, title.tab, title.id);
}

}  // namespace app
