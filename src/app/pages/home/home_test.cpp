// The home page as the App composes it: moving along and between its rows,
// and opening a card on the movies page or in the player.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/tests/library_records.hpp"

namespace home_test {

namespace {

using app::App;
using app::AppEvent;

using library_records::episode;
using library_records::movies;
using library_records::toasts;

TEST(HomeRows, MovesClampToTheRowsAndTheirTwelveCards) {
  App a = App::default_();
  a.library.movies.set(movies(30));
  a.update(app::HomeMsg(app::home_msg::Move{1, 20}));
  EXPECT_EQ(a.home_page.home_row, 1);
  EXPECT_EQ(a.home_page.home_selection[1], 11u);
  EXPECT_EQ(a.home_page.home_scroll_requests[1], 11u);
  a.update(app::HomeMsg(app::home_msg::Move{5, 0}));
  EXPECT_EQ(a.home_page.home_row, 2);
  EXPECT_EQ(a.home_page.home_selection[2], 0u) << "shows not loaded: no cards";
  a.update(app::HomeMsg(app::home_msg::Move{-3, 0}));
  EXPECT_EQ(a.home_page.home_row, 0);
  a.update(app::HomeMsg(app::home_msg::Blur{0}));
  EXPECT_FALSE(a.home_page.home_scroll_requests[0]);

  // Enter on the movies row opens the detail of the selected movie on the movies page.
  a.update(app::HomeMsg(app::home_msg::Select{1, 4}));
  a.update(app::HomeMsg(app::home_msg::Activate{}));
  EXPECT_EQ(a.page, app::page::movies);
  ASSERT_TRUE(a.movies_page.movie_detail);
  EXPECT_EQ(a.movies_page.movie_detail->movie.title, "Movie 4");
  EXPECT_TRUE(a.library.cast("movie", a.movies_page.movie_detail->movie.id).loading());
}

TEST(HomeRows, ResumingWhileListsLoad) {
  App a = App::default_();
  api::ContinueWatchingItem movie, ep, other;
  movie.media_type = "movie";
  movie.media_id = 101;
  ep.media_type = "episode";
  ep.media_id = 2;
  ep.show_id = 7;
  ep.position_ms = 5000;
  other.media_type = "track";
  a.library.continue_watching.set(std::vector{movie, ep, other});
  a.update(app::HomeMsg(app::home_msg::OpenContinue{0}));
  EXPECT_EQ(toasts(a), std::vector<std::string>{"movie list still loading, try again"});
  a.update(app::HomeMsg(app::home_msg::OpenContinue{2}));
  EXPECT_EQ(toasts(a).back(), "cannot resume media type track here");

  // The episode plays once its show's episodes arrive, although no show page is open.
  a.update(app::HomeMsg(app::home_msg::OpenContinue{1}));
  ASSERT_TRUE(a.shows_page.pending_episode);
  a.handle_event(AppEvent::Episodes{std::vector{episode(1, 1, 1), episode(2, 1, 2)}, 7});
  EXPECT_FALSE(a.shows_page.pending_episode);
  ASSERT_TRUE(a.playback.show_episodes);
  EXPECT_EQ(a.playback.show_episodes->episodes.size(), 2u);
  EXPECT_FALSE(a.shows_page.show_page);

  // An episode the server no longer lists.
  a.update(app::HomeMsg(app::home_msg::OpenContinue{1}));
  a.handle_event(AppEvent::Episodes{std::vector{episode(1, 1, 1)}, 7});
  EXPECT_EQ(toasts(a).back(), "episode not found");
}

// A continue card's episode waits for its show's episodes; a film played
// meanwhile is what the person wants, and the list's arrival leaves it playing.
TEST(HomeRows, AFilmPlayedWhileAContinueEpisodeWaitsPlaysOn) {
  App a = App::default_();
  api::ContinueWatchingItem ep;
  ep.media_type = "episode";
  ep.media_id = 2;
  ep.show_id = 7;
  a.library.continue_watching.set(std::vector{ep});
  a.library.movies.set(movies(3));
  a.update(app::HomeMsg(app::home_msg::OpenContinue{0}));
  ASSERT_TRUE(a.shows_page.pending_episode);
  a.update(app::MoviesMsg(app::movies_msg::Open{1}));
  a.update(app::MoviesMsg(app::movies_msg::Play{}));
  ASSERT_TRUE(a.playback.player);
  const auto film = a.playback.player->media_id;
  EXPECT_FALSE(a.shows_page.pending_episode);
  a.handle_event(AppEvent::Episodes{std::vector{episode(1, 1, 1), episode(2, 1, 2)}, 7});
  ASSERT_TRUE(a.playback.player);
  EXPECT_EQ(a.playback.player->media_id, film);
  EXPECT_FALSE(a.playback.show_episodes) << "the waiting episode took the film's place";
}

}  // namespace
}  // namespace home_test
