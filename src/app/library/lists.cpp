// The library's lists: when each is asked for, what its replies and a title
// changed on the server do to it, and the casts of the titles opened last.
#include "app/library/lists.hpp"

#include <algorithm>
#include <utility>

#include "base/overload.hpp"

namespace app {

namespace {

// Turns the kind of ask into a yes or no from the list's state alone. `retry` holds for a failed
// list only, and its wait counts from when the list was asked for, not from when it failed: asked
// for at 100 s and failed at 103 s, it is due from 105 s. A failed list with no recorded time is
// due at once.
template <class T>
bool due(const Loadable<T>& list, ListAsk when, base::Instant now) {
  switch (when) {
    case ListAsk::first: return list.not_requested();
    case ListAsk::retry: return list.retry_due(now);
    case ListAsk::again: return true;
  }
  return false;
}

}  // namespace

WholeKind ask_of(LibraryList list) {
  switch (list) {
    case LibraryList::continue_watching: return Ask::continue_watching;
    case LibraryList::movies: return Ask::movies;
    case LibraryList::shows: return Ask::shows;
    case LibraryList::albums: return Ask::albums;
    case LibraryList::artists: return Ask::artists;
  }
  return Ask::none;
}

// Inverts `ask_of` by trying each list, so the pairing is written down once. A kind that fetches
// none of the lists gives nullopt. A new list has to be added to this loop as well as to `ask_of`,
// or its requests are not recognised here.
std::optional<LibraryList> list_of(Ask kind) {
  for (const LibraryList list : {LibraryList::continue_watching, LibraryList::movies, LibraryList::shows,
                                 LibraryList::albums, LibraryList::artists})
    if (ask_of(list) == kind) return list;
  return std::nullopt;
}

LibraryCalls Library::session_started(base::Instant now) {
  // Loading replaces whatever the list held. The time is recorded so that a failure of this
  // request can be retried after the usual wait.
  continue_watching.set_loading(now);
  movies.set_loading(now);
  shows.set_loading(now);
  // These have to be the same lists as those set loading above: one left out here would show as
  // loading with no request behind it.
  return {session_lists[0], session_lists[1], session_lists[2]};
}

std::vector<std::string> Library::left_waiting() {
  std::vector<std::string> items;
  for (TitleCast& held : casts)
    if (waits_for_a_sign_in(held.cast)) {
      // A cast refused with a 401 stands as failed here, and `cast_ended` answers only for a
      // loading one. Without this step its item would bring no new call.
      held.cast.set_loading();
      items.push_back(cast_item(held.media_type, held.id));
    }
  return items;
}

LibraryCalls Library::reload(base::Instant now) {
  movies.set_loading(now);
  shows.set_loading(now);
  // The albums are fetched too, but shown as loading only when a person asked for them before.
  if (!albums.not_requested()) albums.set_loading();
  // The albums' call goes out even when they were not requested; their reply then fills the list
  // without it having shown as loading.
  return {LibraryList::albums, LibraryList::movies, LibraryList::shows};
}

// The failed state put in place carries no time of asking, so a `retry` ask finds these lists due
// at once instead of waiting out the interval.
void Library::session_expired() {
  expire_if_loading(continue_watching);
  expire_if_loading(movies);
  expire_if_loading(shows);
  expire_if_loading(albums);
}

void Library::titles_changed() {
  // Assigning an empty value drops the records and the time of asking together, which makes a
  // `first` ask due again.
  movies = {};
  shows = {};
}

LibraryCalls Library::title_changed(const TitleChange& change) {
  // A title matched again has its cast asked for again, held or not; the cast
  // held of that title waits for it, that of another title opened since stays.
  const auto recast = [&](std::string_view media_type, RecordId id) -> LibraryCalls {
    for (TitleCast& held : casts)
      if (held.media_type == media_type && held.id == id) held.cast.set_loading();
    // The call is returned whether or not the loop found a held cast. If none matches when the
    // reply comes, `take` leaves the casts as they are.
    return {CastCall{std::string(media_type), id}};
  };
  return std::visit(base::Overload{
                        [&](const api::MovieEntry& movie) {
                          // Only a loaded list that holds this id changes. A list still loading is
                          // left alone.
                          replace_by_id(movies, movie);
                          return recast(movie_cast_kind, movie.id);
                        },
                        [&](const api::ShowEntry& show) {
                          replace_by_id(shows, show);
                          return recast(show_cast_kind, show.id);
                        },
                        [&](const api::AlbumDetail& album) {
                          // The list keeps the short album entry, not the whole detail. An album
                          // has no cast, so there is nothing to fetch.
                          replace_by_id(albums, album.album);
                          return LibraryCalls{};
                        },
                        [&](const MovedUnderShow& moved) {
                          // The movie is taken out in place, so the other movies stay on show
                          // without a fetch.
                          if (auto* list = movies.value())
                            std::erase_if(*list, [&](const api::MovieEntry& m) { return m.id == moved.movie_id; });
                          // No call is returned for the shows; they wait for a page to ask for
                          // them.
                          shows = {};
                          return LibraryCalls{};
                        },
                    },
                    change);
}

LibraryCalls Library::ask(LibraryList list, ListAsk when, base::Instant now) {
  const auto load = [&](auto& loadable) -> LibraryCalls {
    if (!due(loadable, when, now)) return {};
    // Set before the call is handed over, so a second `first` ask finds the list loading and
    // returns nothing.
    loadable.set_loading(now);
    return {list};
  };
  switch (list) {
    case LibraryList::continue_watching: return load(continue_watching);
    case LibraryList::movies: return load(movies);
    case LibraryList::shows: return load(shows);
    case LibraryList::albums:
      // Asked for again at every visit; a list already loaded or failed
      // shows what it has until the reply.
      if (!due(albums, when, now)) return {};
      // No time is recorded here, unlike in `load`. With `again`, each ask returns a call, even
      // while an earlier one is on its way.
      if (albums.not_requested()) albums.set_loading();
      return {list};
    case LibraryList::artists:
      return load(artists);
  }
  return {};
}

// Each media type has one entry, reused for the next title. With movie 7 held, opening movie 9
// turns that entry into 9 and drops the cast of 7; a late reply for 7 then matches nothing in
// `take`.
LibraryCalls Library::ask_cast(std::string_view media_type, RecordId id) {
  auto entry = std::find_if(casts.begin(), casts.end(), [&](const TitleCast& c) { return c.media_type == media_type; });
  if (entry == casts.end()) entry = casts.insert(casts.end(), TitleCast{std::string(media_type), id, {}});
  entry->id = id;
  entry->cast.set_loading();
  return {CastCall{std::string(media_type), id}};
}

// Clears the list whatever its state, so a loaded one would lose its records too. The caller has
// to know that the request is lost.
void Library::forget(LibraryList list) {
  switch (list) {
    case LibraryList::continue_watching: continue_watching = {}; return;
    case LibraryList::movies: movies = {}; return;
    case LibraryList::shows: shows = {}; return;
    case LibraryList::albums: albums = {}; return;
    case LibraryList::artists: artists = {}; return;
  }
}

// Gives a call only while the cast is still loading and its title still held. A title replaced by
// another, or a cast already answered, gives none. The entry is loading already, so its state
// needs no change.
LibraryCalls Library::cast_ended(std::string_view item) {
  for (TitleCast& held : casts)
    if (held.cast.loading() && cast_item(held.media_type, held.id) == item) return {CastCall{held.media_type, held.id}};
  return {};
}

// Each `take` moves the outcome out of the event, so a caller must read what it needs from it
// first. A failure keeps its text, and the time of asking stays for the retry.
void Library::take(LibraryEvents::ContinueWatching& e) { continue_watching.set(std::move(e.outcome)); }
void Library::take(LibraryEvents::Movies& e) { movies.set(std::move(e.outcome)); }
void Library::take(LibraryEvents::Shows& e) { shows.set(std::move(e.outcome)); }
void Library::take(LibraryEvents::Albums& e) { albums.set(std::move(e.outcome)); }
void Library::take(LibraryEvents::Artists& e) { artists.set(std::move(e.outcome)); }

// Both media type and id must match, since a movie and a show may share an id. Moving inside the
// loop relies on `ask_cast` keeping a single entry per media type.
void Library::take(LibraryEvents::Credits& e) {
  for (auto& entry : casts)
    if (entry.media_type == e.media_type && entry.id == e.media_id) entry.cast.set(std::move(e.outcome));
}

bool Library::loading(LibraryList list) const {
  switch (list) {
    case LibraryList::continue_watching: return continue_watching.loading();
    case LibraryList::movies: return movies.loading();
    case LibraryList::shows: return shows.loading();
    case LibraryList::albums: return albums.loading();
    case LibraryList::artists: return artists.loading();
  }
  return false;
}

bool Library::failed(LibraryList list) const {
  switch (list) {
    case LibraryList::continue_watching: return continue_watching.error() != nullptr;
    case LibraryList::movies: return movies.error() != nullptr;
    case LibraryList::shows: return shows.error() != nullptr;
    case LibraryList::albums: return albums.error() != nullptr;
    case LibraryList::artists: return artists.error() != nullptr;
  }
  return false;
}

// The reference points into `casts`, or to a shared empty value when the title is not held.
// `ask_cast` may grow the vector or reuse the entry, so don't keep the reference across it.
const Loadable<std::vector<api::CreditEntry>>& Library::cast(std::string_view media_type, RecordId id) const {
  static const Loadable<std::vector<api::CreditEntry>> not_asked;
  for (const auto& entry : casts)
    if (entry.media_type == media_type && entry.id == id) return entry.cast;
  return not_asked;
}

// A list that is not loaded also gives 0, so the result can't tell an unknown position from the
// start of the title.
std::int64_t Library::saved_position(std::string_view type, RecordId id) const {
  if (const auto* list = continue_watching.value())
    for (const auto& item : *list)
      if (item.media_type == type && item.media_id == id) return item.position_ms;
  return 0;
}

}  // namespace app
