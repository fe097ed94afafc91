#pragma once
// The library the pages show: what the user is part way through, the movies,
// the shows, the albums and the artists, and the cast of the titles opened
// last. The shell holds it and changes it in its own calls alone: a session
// that starts, the reload after an upload, an expired sign-in, the lists'
// replies, a list or a cast a page asks for, and a title that changed on the
// server. It asks the server for nothing itself: what it wants fetched, it
// hands the shell as calls, which the shell makes while signed in. The pages
// read it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "api/records/people.hpp"
#include "app/items.hpp"
#include "app/library/events.hpp"
#include "app/loadable.hpp"
#include "app/requests.hpp"
#include "base/instant.hpp"

namespace app {

enum class LibraryList : std::uint8_t { continue_watching, movies, shows, albums, artists };

// The request that asks for a list (each superseded as a whole), and the
// list a request asks for.
WholeKind ask_of(LibraryList list);
std::optional<LibraryList> list_of(Ask kind);

// When a page's ask loads a list: when it never was asked for, when it failed
// long enough ago (failed_list_retry_s), or whatever it holds.
enum class ListAsk : std::uint8_t { first, retry, again };

// A list a page shows (its `lists_shown` hook, the one place that names it),
// and what a visit to the page asks of it: the list when it never was asked
// for, and again when it failed long enough ago (`first`), or at every
// visit, whatever it holds (`again`: the albums).
struct ShownList {
  LibraryList list = LibraryList::movies;
  ListAsk at_visit = ListAsk::first;
  bool operator==(const ShownList&) const = default;
};

// A movie moved under a show as one of its episodes.
struct MovedUnderShow {
  RecordId movie_id = 0;
};
// A title changed on the server: matched again (its new record), or a movie
// that became an episode.
using TitleChange = std::variant<api::MovieEntry, api::ShowEntry, api::AlbumDetail, MovedUnderShow>;

// The media types a movie's and a show's cast are asked for under.
inline constexpr std::string_view movie_cast_kind = "movie";
inline constexpr std::string_view show_cast_kind = "tv";

// The cast of a title, asked for under its media type.
struct CastCall {
  std::string media_type;
  RecordId id = 0;
};
// A server call the library wants made: a list, or a title's cast.
using LibraryCall = std::variant<LibraryList, CastCall>;
using LibraryCalls = std::vector<LibraryCall>;

// The cast of one title of a media type.
struct TitleCast {
  std::string media_type;
  RecordId id = 0;
  Loadable<std::vector<api::CreditEntry>> cast;
};

struct Library {
  Loadable<std::vector<api::ContinueWatchingItem>> continue_watching;
  Loadable<std::vector<api::MovieEntry>> movies;
  Loadable<std::vector<api::ShowEntry>> shows;
  Loadable<std::vector<api::AlbumEntry>> albums;
  Loadable<std::vector<api::ArtistEntry>> artists;
  // The cast asked for last, one title per media type.
  std::vector<TitleCast> casts;

  // A session that starts (signed in at start or after a sign-in): what the
  // user is part way through, the movies and the shows load
  // (`session_lists`).
  LibraryCalls session_started(base::Instant now);
  // The casts held that waited for a sign-in (app/loadable.hpp) when it
  // came: they show as loading again, and their items are handed over as
  // requests that ended, which ask for them again while they are held.
  std::vector<std::string> left_waiting();
  static constexpr LibraryList session_lists[] = {LibraryList::continue_watching, LibraryList::movies,
                                                  LibraryList::shows};
  // The reload a finished upload arms: the albums, the movies and the shows
  // load again, in that order; the movies and shows are shown as loading even
  // while signed out, the albums only when they were asked for before.
  LibraryCalls reload(base::Instant now);
  // An expired sign-in: what the user is part way through, the movies, the
  // shows and the albums fail as expired when they are still on their way;
  // the artists wait for their own reply, and what is loaded or failed keeps
  // what it has.
  void session_expired();
  // The titles changed on the server: the movies and shows are asked for
  // again when next shown.
  void titles_changed();
  // A title matched again takes the place of its record, and its cast is
  // asked for again, whether it is held or not; a movie that became an
  // episode leaves the movies, and the shows are asked for again when next shown.
  LibraryCalls title_changed(const TitleChange& change);

  // A list a page shows is asked for, `when` says when.
  LibraryCalls ask(LibraryList list, ListAsk when, base::Instant now);
  // The cast of a title opened on its page.
  LibraryCalls ask_cast(std::string_view media_type, RecordId id);
  // A list whose request on its way will not be answered, while no page
  // shows it: it goes back to not requested, to be asked for when shown.
  void forget(LibraryList list);
  // A cast whose request on its way (about `item`) will not be answered: it
  // is asked for again while that title is the one held of its media type.
  LibraryCalls cast_ended(std::string_view item);

  // The server's replies; a reply that failed as an expired sign-in does
  // not reach them, but for a cast.
  void take(LibraryEvents::ContinueWatching& e);
  void take(LibraryEvents::Movies& e);
  void take(LibraryEvents::Shows& e);
  void take(LibraryEvents::Albums& e);
  void take(LibraryEvents::Artists& e);
  void take(LibraryEvents::Credits& e);

  [[nodiscard]] bool loading(LibraryList list) const;
  [[nodiscard]] bool failed(LibraryList list) const;
  // The cast of that title as asked for; not requested when it was not.
  [[nodiscard]] const Loadable<std::vector<api::CreditEntry>>& cast(std::string_view media_type, RecordId id) const;
  // Where continue watching left the title of that media type ("movie",
  // "episode"); 0 when it is not there.
  [[nodiscard]] std::int64_t saved_position(std::string_view type, RecordId id) const;
};

}  // namespace app
