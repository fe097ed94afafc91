// The library pages' messages and results on the App alone: selections,
// play requests, pending episodes and recommendations.
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/tests/library_records.hpp"

namespace library_msgs_test {

namespace {

using app::App;
using app::AppEvent;

using library_records::episode;
using library_records::movies;
using library_records::toasts;

// A list on its way superseded while signed out: nothing can ask for it
// again, so it goes back to not requested instead of staying loading, and
// the sign-in's own loads ask for it.
TEST(ListsChanged, AListSupersededWhileSignedOutIsNotLeftLoading) {
  App a = App::default_();
  a.begin_session(app::Session::detached(*a.jobs));
  a.page = app::page::movies;
  (void)a.requests->ask(app::Ask::movies, {});
  a.library.movies.set_loading();
  a.drop_session();
  a.lists_changed({app::LibraryList::movies});
  EXPECT_TRUE(a.library.movies.not_requested());
}

TEST(Discover, RowsPicksAndTheTitleDetail) {
  App a = App::default_();
  api::ForYouResponse fy;
  fy.new_shows.resize(3);
  fy.new_shows[1].kind = "show";
  fy.new_shows[1].tmdb_id = 55;
  fy.new_shows[2].kind = "album";
  fy.rewatch.resize(2);
  fy.rewatch[0].kind = "movie";
  fy.rewatch[0].local_id = 101;
  a.discover_page.discover_focus = 4;
  a.handle_event(AppEvent::ForYou{fy});
  EXPECT_EQ(a.discover_page.discover_focus, 1) << "lowered to the last visible row";
  a.update(app::DiscoverMsg(app::discover_msg::Move{-1, 7}));
  EXPECT_EQ(a.discover_page.discover_focus, 0);
  EXPECT_EQ(a.discover_page.discover_selection[1], 2u);
  EXPECT_EQ(a.discover_page.discover_scroll[1], 2u);

  a.update(app::DiscoverMsg(app::discover_msg::Activate{}));
  EXPECT_EQ(toasts(a).back(), "not in your library yet");
  a.update(app::DiscoverMsg(app::discover_msg::Open{3, 0}));
  EXPECT_EQ(toasts(a).back(), "movie list still loading, try again");
  a.library.movies.set(movies(3));
  a.update(app::DiscoverMsg(app::discover_msg::Open{3, 0}));
  EXPECT_EQ(a.page, app::page::movies);
  EXPECT_EQ(a.movies_page.movie_detail->movie.id, 101);

  // A title detail closed before its reply arrives stays closed.
  a.update(app::DiscoverMsg(app::discover_msg::Open{1, 1}));
  EXPECT_TRUE(a.discover_page.discover_title.loading());
  a.update(app::DiscoverMsg(app::discover_msg::CloseTitle{}));
  api::DiscoverEntry entry;
  entry.title = "Far Away";
  a.handle_event(AppEvent::DiscoverTitle{entry});
  EXPECT_TRUE(a.discover_page.discover_title.not_requested());
  a.update(app::DiscoverMsg(app::discover_msg::Open{1, 1}));
  a.handle_event(AppEvent::DiscoverTitle{entry});
  ASSERT_TRUE(a.discover_page.discover_title.value());
}

}  // namespace
}  // namespace library_msgs_test
