// Nothing waits for a result that will not come: what a change supersedes
// while it is on its way is handed to whoever waits for it, named here for
// every kind of request.
#include "app/compose.hpp"

namespace app {

void App::supersede(WholeKind kind) {
  for (const Request& ended : requests->supersede(kind)) request_ended(ended);
}

void App::supersede(ItemKind kind, std::string_view item) {
  for (const Request& ended : requests->supersede(kind, item)) request_ended(ended);
}

void App::supersede_all(Ask kind) {
  for (const Request& ended : requests->supersede_all(kind)) request_ended(ended);
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
#endif
void App::request_ended(const Request& request) {
  // A newer request about the same is on its way: its answer is the one awaited.
  if (requests->on_its_way(request.kind(), request.item())) return;
  switch (request.kind()) {
    // The library's lists: asked for again while the page shown shows them,
    // forgotten until one does otherwise (signed out, until the sign-in asks).
    case Ask::continue_watching:
    case Ask::movies:
    case Ask::shows:
    case Ask::albums:
    case Ask::artists: {
      const LibraryList list = *list_of(request.kind());
      const std::vector<ShownList> shown = compose::lists(*this, page);
      if (session && std::any_of(shown.begin(), shown.end(), [&](const ShownList& s) { return s.list == list; }))
        call_library(library.ask(list, ListAsk::again, now));
      else
        library.forget(list);
      return;
    }
    // A title's cast, while it is the one held of its media type.
    case Ask::credits: call_library(library.cast_ended(request.item())); return;
    // The pages' records: a show's episodes (its open page, an episode
    // waiting to play), an album, an artist's albums, while still open.
    case Ask::episodes:
    case Ask::album:
    case Ask::artist_albums: compose::request_ended(*this, request); return;
    // A picture forgotten is absent: the poster step asks for it while shown.
    case Ask::image: return;
    // Superseded by their own cancel, which ends what they ran.
    case Ask::import:
    case Ask::encode: return;
    // No change supersedes these, only a newer request of their own, whose
    // answer is awaited, or a sign-in as another account, which starts the
    // App afresh.
    case Ask::none:
    case Ask::person:
    case Ask::library_search:
    case Ask::stats:
    case Ask::for_you:
    case Ask::discover_title:
    case Ask::me:
    case Ask::lyrics:
    case Ask::peaks:
    case Ask::word_sync:
    case Ask::word_times_saved:
    case Ask::tmdb_search:
    case Ask::musicbrainz_search:
    case Ask::fix_match:
    case Ask::refresh_episodes:
    case Ask::reassign:
    case Ask::import_resolve:
    case Ask::import_titles:
    case Ask::file_pick:
    case Ask::codec_probe:
    case Ask::admin_users:
    case Ask::admin_media:
    case Ask::user_admin:
    case Ask::media_admin:
    case Ask::library_stats:
    case Ask::bulk_sync: return;
    case Ask::count: return;  // not a kind
  }
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

void App::ask_shown_lists() {
  if (!session) return;
  for (const ShownList& shown : compose::lists(*this, page)) call_library(library.ask(shown.list, ListAsk::first, now));
}

}  // namespace app
