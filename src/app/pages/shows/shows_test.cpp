// The shows page as the App composes it: a show's seasons and episodes, its
// continue entry and its credits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/tests/library_records.hpp"

namespace shows_test {

namespace {

using app::App;
using app::AppEvent;

using library_records::episode;

TEST(ShowPage, SeasonsEpisodesAndTheContinueEntry) {
  App a = App::default_();
  api::ShowEntry s;
  s.id = 7;
  s.title = "Night Shift";
  a.library.shows.set(std::vector{s});
  api::ContinueWatchingItem other_show, this_show;
  other_show.media_type = "episode";
  other_show.show_id = 8;
  other_show.media_id = 1;
  this_show.media_type = "episode";
  this_show.show_id = 7;
  this_show.media_id = 5;
  this_show.position_ms = 42000;
  a.library.continue_watching.set(std::vector{other_show, this_show});
  a.update(app::ShowsMsg(app::shows_msg::Open{0}));
  ASSERT_TRUE(a.shows_page.show_page);
  // Continue before the episodes arrive waits for them.
  a.update(app::ShowsMsg(app::shows_msg::Continue{}));
  ASSERT_TRUE(a.shows_page.pending_episode);
  EXPECT_FALSE(a.playback.player);
  // Seasons 1, 1, 2, 2, 1: the continue entry (id 5) is the one episode of the third run.
  a.handle_event(AppEvent::Episodes{
      std::vector{episode(1, 1, 1), episode(2, 1, 2), episode(3, 2, 1), episode(4, 2, 2), episode(5, 1, 3)}, 7});
  EXPECT_FALSE(a.shows_page.pending_episode);
  ASSERT_TRUE(a.playback.player);
  EXPECT_EQ(a.playback.player->media_id, 5u);
  EXPECT_EQ(a.playback.player->resume_ms, 42000);
  EXPECT_EQ(a.shows_page.show_page->season, 2u);
  EXPECT_EQ(a.shows_page.show_page->episode, 0u);
  a.update(app::ShowsMsg(app::shows_msg::SelectSeason{9}));
  EXPECT_EQ(a.shows_page.show_page->season, 2u) << "clamped to the last season tab";
  a.update(app::ShowsMsg(app::shows_msg::SelectSeason{1}));
  a.update(app::ShowsMsg(app::shows_msg::MoveEpisode{5}));
  EXPECT_EQ(a.shows_page.show_page->episode, 1u);
  a.update(app::ShowsMsg(app::shows_msg::PlaySelectedEpisode{}));
  ASSERT_TRUE(a.playback.show_episodes);
  EXPECT_EQ(a.playback.show_episodes->show_id, 7);
  EXPECT_EQ(a.playback.player->media_id, 4u);
  // A late episode list of another show changes nothing.
  a.handle_event(AppEvent::Episodes{std::vector{episode(9, 1, 1)}, 8});
  EXPECT_EQ(a.shows_page.show_page->episodes.value()->size(), 5u);
}

// A failed episode list lets go of the episode waiting for it; Continue asks
// for the list again, and leaving the show lets go of the episode too.
TEST(ShowPage, AWaitingEpisodeGoesWithItsFailedListOrWhenThePersonLeaves) {
  App a = App::default_();
  api::ShowEntry s;
  s.id = 7;
  a.library.shows.set(std::vector{s});
  api::ContinueWatchingItem item;
  item.media_type = "episode";
  item.show_id = 7;
  item.media_id = 2;
  a.library.continue_watching.set(std::vector{item});
  const auto episodes = [] { return std::vector{episode(1, 1, 1), episode(2, 1, 2)}; };
  const auto failed = [] {
    return AppEvent::Episodes{std::unexpected(base::Error("HTTP 500: internal error")), 7};
  };

  a.update(app::HomeMsg(app::home_msg::OpenContinue{0}));
  ASSERT_TRUE(a.shows_page.pending_episode);
  a.handle_event(failed());
  EXPECT_FALSE(a.shows_page.pending_episode) << "kept by a failed list";

  a.update(app::Msg(app::ShellMsg::Navigate{app::page::shows}));
  a.update(app::ShowsMsg(app::shows_msg::Open{0}));
  a.handle_event(failed());
  ASSERT_TRUE(a.shows_page.show_page->episodes.error());
  a.update(app::ShowsMsg(app::shows_msg::Continue{}));
  ASSERT_TRUE(a.shows_page.pending_episode);
  EXPECT_TRUE(a.shows_page.show_page->episodes.loading()) << "Continue on a failed list asks for it again";

  a.update(app::Msg(app::ShellMsg::Escape{false}));
  EXPECT_FALSE(a.shows_page.show_page);
  EXPECT_FALSE(a.shows_page.pending_episode) << "kept after the person left the show";
  a.handle_event(AppEvent::Episodes{episodes(), 7});
  EXPECT_FALSE(a.playback.player) << "the episode started by itself";
}

// A show's credits reach the open show with that id only; a movie's under the
// same id do not.
TEST(Credits, AShowsCastReachesTheOpenShow) {
  App a = App::default_();
  api::ShowEntry s;
  s.id = 7;
  a.library.shows.set(std::vector{s});
  a.update(app::ShowsMsg(app::shows_msg::Open{0}));
  // The cast the open show's page shows.
  const auto open_cast = [&]() -> const auto& { return a.library.cast("tv", a.shows_page.show_page->show_id); };
  std::vector<api::CreditEntry> cast(3);
  a.handle_event(AppEvent::Credits{cast, "movie", 7});
  EXPECT_TRUE(open_cast().loading());
  a.handle_event(AppEvent::Credits{cast, "tv", 8});
  EXPECT_TRUE(open_cast().loading());
  a.handle_event(AppEvent::Credits{cast, "tv", 7});
  ASSERT_TRUE(open_cast().value());
  EXPECT_EQ(open_cast().value()->size(), 3u);
}

}  // namespace
}  // namespace shows_test
