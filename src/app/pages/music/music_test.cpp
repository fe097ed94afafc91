// Where the grids' scroll reports go.
#include <gtest/gtest.h>

#include "app/app.hpp"

namespace music_test {

namespace {

using app::App;
namespace mm = app::music_msg;

TEST(MusicGridScroll, AReportReachesOnlyTheGridItCameFrom) {
  App a = App::default_();
  a.page = app::page::music;
  const app::GridViewport at{140, 30, 10};
  a.update(app::MusicMsg(mm::Scrolled{0, at}));
  ASSERT_TRUE(a.music_page.music_viewport);
  EXPECT_EQ(a.music_page.music_viewport->offset, 140);
  // The artists tab starts at its top: the albums' scroll is gone, and a late albums report is dropped.
  a.update(app::MusicMsg(mm::Tab{1}));
  EXPECT_FALSE(a.music_page.music_viewport);
  a.update(app::MusicMsg(mm::Scrolled{0, at}));
  EXPECT_FALSE(a.music_page.music_viewport);
  a.update(app::MusicMsg(mm::Scrolled{1, at}));
  EXPECT_TRUE(a.music_page.music_viewport);
  // An artist's page: the tab's scroll is kept for the way back; reports go to the artist's grid only.
  a.update(app::MusicMsg(mm::OpenArtist{3, "The Band"}));
  a.update(app::MusicMsg(mm::Scrolled{1, {0, 30, 0}}));
  EXPECT_EQ(a.music_page.music_viewport->offset, 140);
  a.update(app::MusicMsg(mm::Scrolled{2, at}));
  ASSERT_TRUE(a.music_page.artist_albums_viewport);
  // Another artist starts at the top again.
  a.update(app::MusicMsg(mm::OpenArtist{4, "Other Band"}));
  EXPECT_FALSE(a.music_page.artist_albums_viewport);
  a.update(app::MusicMsg(mm::Scrolled{2, at}));
  EXPECT_TRUE(a.music_page.artist_albums_viewport);
}

}  // namespace
}  // namespace music_test
