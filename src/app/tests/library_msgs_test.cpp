// The library pages' messages and results on the App alone: selections,
// play requests, pending episodes and recommendations.
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/tests/library_records.hpp"
#include "app/library.hpp"

namespace library_msgs_test {

namespace {

using app::App;
using app::AppEvent;

using library_records::episode;
using library_records::movies;
using library_records::toasts;

TEST(PlayRequests, Episodes) {
  api::EpisodeEntry e = episode(3, 1, 3);
  e.title = "Pilot";
  e.subtitles = {"en.srt", "de.vtt"};
  const auto er = app::episode_play_request(e, 0);
  EXPECT_EQ(er.kind, app::PlayKind::episode);
  EXPECT_EQ(er.show_id, 7u);
  EXPECT_EQ(er.title, "Pilot S01E03");
  EXPECT_EQ(er.media_path, "shows/Night Shift/S1/e.mkv");
  EXPECT_EQ(er.subtitles_path, "shows/Night Shift/S1/de.vtt");
  EXPECT_FALSE(er.duration_ms);
}

TEST(ShowPage, SeasonsEpisodesAndTheContinueEntry) {
  App a = App::default_();
  api::ShowEntry s;
  s.id = 7;
  s.title = "Night Shift";
  a.shows_page.shows.set(std::vector{s});
  api::ContinueWatchingItem other_show, this_show;
  other_show.media_type = "episode";
  other_show.show_id = 8;
  other_show.media_id = 1;
  this_show.media_type = "episode";
  this_show.show_id = 7;
  this_show.media_id = 5;
  a.continue_watching.set(std::vector{other_show, this_show});
  a.update(app::ShowsMsg(app::shows_msg::Open{0}));
  ASSERT_TRUE(a.shows_page.show_page);
  // Seasons 1, 1, 2, 2, 1: the continue entry (id 5) is the one episode of the third run.
  a.handle_event(AppEvent::Episodes{
      std::vector{episode(1, 1, 1), episode(2, 1, 2), episode(3, 2, 1), episode(4, 2, 2), episode(5, 1, 3)}, 7});
  EXPECT_EQ(a.shows_page.show_page->season, 2u);
  EXPECT_EQ(a.shows_page.show_page->episode, 0u);
  a.update(app::ShowsMsg(app::shows_msg::SelectSeason{9}));
  EXPECT_EQ(a.shows_page.show_page->season, 2u) << "clamped to the last season tab";
  a.update(app::ShowsMsg(app::shows_msg::SelectSeason{1}));
  a.update(app::ShowsMsg(app::shows_msg::MoveEpisode{5}));
  EXPECT_EQ(a.shows_page.show_page->episode, 1u);
  a.update(app::ShowsMsg(app::shows_msg::PlaySelectedEpisode{}));
  ASSERT_TRUE(a.show_episodes);
  EXPECT_EQ(a.show_episodes->show_id, 7);
  // A late episode list of another show changes nothing.
  a.handle_event(AppEvent::Episodes{std::vector{episode(9, 1, 1)}, 8});
  EXPECT_EQ(a.shows_page.show_page->episodes.value()->size(), 5u);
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
  a.movies_page.movies.set(movies(3));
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
