// The library's lists on their own: what a session's start and the reload
// after an upload ask for and in which order, when a page's ask loads a list,
// what an expired sign-in leaves, and a title that changed on the server.
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/library/lists.hpp"

namespace library_test {

namespace {

using app::LibraryList;
using app::ListAsk;

// A list in each of the states a page may find it in.
enum class State { not_requested, loading, loaded, failed_now, failed_long_ago };

template <class T>
void put(app::Loadable<T>& list, State state, base::Instant now) {
  switch (state) {
    case State::not_requested: list = {}; break;
    case State::loading: list.set_loading(now); break;
    case State::loaded: list.set(T{}); break;
    case State::failed_now:
      list = app::Loadable<T>::failed("HTTP 500");
      list.asked_at = now;
      break;
    case State::failed_long_ago:
      list = app::Loadable<T>::failed("HTTP 500");
      list.asked_at = now - app::failed_list_retry_s;
      break;
  }
}

TEST(Library, APagesAskLoadsTheListWhenItSays) {
  struct Case {
    LibraryList list;
    ListAsk when;
    State before;
    bool loads;
  };
  const Case cases[] = {
      {LibraryList::movies, ListAsk::first, State::not_requested, true},
      {LibraryList::movies, ListAsk::first, State::failed_long_ago, false},
      {LibraryList::shows, ListAsk::first, State::loaded, false},
      {LibraryList::movies, ListAsk::retry, State::failed_long_ago, true},
      {LibraryList::movies, ListAsk::retry, State::failed_now, false},
      {LibraryList::continue_watching, ListAsk::retry, State::loaded, false},
      {LibraryList::continue_watching, ListAsk::retry, State::failed_long_ago, true},
      {LibraryList::shows, ListAsk::again, State::loaded, true},
      {LibraryList::artists, ListAsk::first, State::not_requested, true},
      {LibraryList::artists, ListAsk::first, State::loading, false},
      {LibraryList::artists, ListAsk::first, State::failed_long_ago, false},
      {LibraryList::artists, ListAsk::retry, State::failed_long_ago, true},
  };
  const base::Instant now = base::Instant{} + 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.list) << " " << static_cast<int>(c.when) << " "
                                    << static_cast<int>(c.before));
    app::Library library;
    put(library.continue_watching, c.before, now);
    put(library.movies, c.before, now);
    put(library.shows, c.before, now);
    put(library.artists, c.before, now);
    EXPECT_EQ(library.ask(c.list, c.when, now).size(), c.loads ? 1u : 0u);
    EXPECT_EQ(library.loading(c.list), c.loads || c.before == State::loading);
  }
  // The albums load at every ask, and the list they already hold stays shown until the reply.
  app::Library library;
  EXPECT_EQ(library.ask(LibraryList::albums, ListAsk::again, now).size(), 1u);
  EXPECT_TRUE(library.albums.loading());
  library.albums.set(std::vector<api::AlbumEntry>(2));
  EXPECT_EQ(library.ask(LibraryList::albums, ListAsk::again, now).size(), 1u);
  ASSERT_NE(library.albums.value(), nullptr);
}

// The lists a session's start and the reload after an upload ask the server
// for, in the order asked, and which of them show as loading meanwhile.
TEST(Library, EachOccasionAsksForItsListsInOrder) {
  using Occasion = app::LibraryCalls (app::Library::*)(base::Instant);
  struct Case {
    const char* what;
    Occasion occasion;
    bool albums_asked_before;
    std::vector<LibraryList> asked;
    std::vector<LibraryList> loading;  // in the order of the enum
  };
  const Case cases[] = {
      {"a session's start", &app::Library::session_started, false,
       {LibraryList::continue_watching, LibraryList::movies, LibraryList::shows},
       {LibraryList::continue_watching, LibraryList::movies, LibraryList::shows}},
      {"the reload after an upload", &app::Library::reload, false,
       {LibraryList::albums, LibraryList::movies, LibraryList::shows}, {LibraryList::movies, LibraryList::shows}},
      {"the reload, with the albums asked for before", &app::Library::reload, true,
       {LibraryList::albums, LibraryList::movies, LibraryList::shows},
       {LibraryList::movies, LibraryList::shows, LibraryList::albums}},
  };
  const LibraryList all[] = {LibraryList::continue_watching, LibraryList::movies, LibraryList::shows,
                             LibraryList::albums, LibraryList::artists};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::Library library;
    if (c.albums_asked_before) library.albums.set(std::vector<api::AlbumEntry>(1));
    std::vector<LibraryList> asked;
    for (const app::LibraryCall& call : (library.*c.occasion)(base::Instant{} + 10))
      if (const auto* list = std::get_if<LibraryList>(&call)) asked.push_back(*list);
      else ADD_FAILURE() << "a cast was asked for";
    EXPECT_EQ(asked, c.asked);
    std::vector<LibraryList> loading;
    for (const LibraryList list : all)
      if (library.loading(list)) loading.push_back(list);
    EXPECT_EQ(loading, c.loading);
  }
}

TEST(Library, AnExpiredSignInFailsTheFourListsOnTheirWay) {
  app::Library library;
  library.continue_watching.set_loading();
  library.movies.set_loading();
  library.shows.set(std::vector<api::ShowEntry>(2));
  library.albums.set_loading();
  library.artists.set_loading();
  library.session_expired();
  for (const auto* error : {library.continue_watching.error(), library.movies.error(), library.albums.error()}) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(*error, "session expired");
  }
  ASSERT_NE(library.shows.value(), nullptr);
  EXPECT_EQ(library.shows.value()->size(), 2u);
  // The artists are not among the lists an expiry fails: they wait for their own reply.
  EXPECT_TRUE(library.artists.loading());
}

TEST(Library, ATitleThatChangedTakesItsPlaceOrLeaves) {
  app::Library library;
  std::vector<api::MovieEntry> movies(3);
  for (std::size_t i = 0; i < movies.size(); ++i) movies[i].id = static_cast<api::RecordId>(10 + i);
  library.movies.set(movies);
  library.shows.set(std::vector<api::ShowEntry>(1));
  library.ask_cast("movie", 12);
  library.casts.front().cast.set(std::vector<api::CreditEntry>(4));

  // Matched again, held or not, a title has its cast asked for again.
  const auto asks_cast_of = [](const app::LibraryCalls& calls, std::string_view media_type, api::RecordId id) {
    const auto* cast = calls.size() == 1 ? std::get_if<app::CastCall>(&calls.front()) : nullptr;
    return cast != nullptr && cast->media_type == media_type && cast->id == id;
  };
  // Another title's cast is held: the new record in its place, and the cast held stays.
  api::MovieEntry matched = movies[1];
  matched.title = "Matched";
  EXPECT_TRUE(asks_cast_of(library.title_changed(matched), "movie", 11));
  EXPECT_EQ(library.movies.value()->at(1).title, "Matched");
  ASSERT_NE(library.cast("movie", 12).value(), nullptr);
  EXPECT_EQ(library.cast("movie", 12).value()->size(), 4u);
  // Its own cast is held: that cast waits for the reply.
  library.ask_cast("movie", 11);
  library.casts.front().cast.set(std::vector<api::CreditEntry>(3));
  EXPECT_TRUE(asks_cast_of(library.title_changed(matched), "movie", 11));
  EXPECT_TRUE(library.cast("movie", 11).loading());
  EXPECT_TRUE(library.cast("movie", 12).not_requested()) << "one cast per media type";
  api::ShowEntry show;
  show.id = 4;
  EXPECT_TRUE(asks_cast_of(library.title_changed(show), "tv", 4));
  // Its reply lands; a reply for another title or media type does not.
  const auto reply = [&](const char* media_type, api::RecordId id, std::size_t count) {
    app::LibraryEvents::Credits e{std::vector<api::CreditEntry>(count), media_type, id};
    library.take(e);
  };
  reply("tv", 11, 1);
  reply("movie", 12, 1);
  EXPECT_TRUE(library.cast("movie", 11).loading());
  reply("movie", 11, 2);
  ASSERT_NE(library.cast("movie", 11).value(), nullptr);
  EXPECT_EQ(library.cast("movie", 11).value()->size(), 2u);

  // Moved under a show: it leaves the movies, and the shows are asked for again when next shown.
  EXPECT_TRUE(library.title_changed(app::MovedUnderShow{10}).empty());
  ASSERT_NE(library.movies.value(), nullptr);
  EXPECT_EQ(library.movies.value()->size(), 2u);
  EXPECT_EQ(library.movies.value()->front().id, 11);
  EXPECT_TRUE(library.shows.not_requested());
}

}  // namespace
}  // namespace library_test
