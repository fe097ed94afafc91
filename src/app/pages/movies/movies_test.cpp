// The movies page as the App composes it: a movie's play request, where its
// play buttons start, its credits and the grid's selection.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/tests/library_records.hpp"

namespace movies_test {

namespace {

using app::App;
using app::AppEvent;

using library_records::movies;

TEST(PlayRequests, Movies) {
  api::MovieEntry m = movies(1)[0];
  m.duration_ms = 5'400'000;
  m.subtitles = {"en.srt", "vtt", "de.vtt", "fr.vtt"};
  m.subtitle_delay_ms = -250;
  const auto r = app::movie_play_request(m, 754000);
  EXPECT_EQ(r.kind, app::PlayKind::movie);
  EXPECT_EQ(r.media_id, 100u);
  EXPECT_EQ(r.duration_ms, 5'400'000u);
  EXPECT_EQ(r.title, "Movie 0");
  EXPECT_EQ(r.media_path, "movies/M0/movie.mkv");
  EXPECT_EQ(r.subtitles_path, "movies/M0/de.vtt");
  EXPECT_EQ(r.subtitle_delay_ms, -250);
  EXPECT_EQ(r.resume_ms, 754000);
  m.subtitles = {"en.srt"};
  EXPECT_FALSE(app::movie_play_request(m, 0).subtitles_path);
}

// Play resumes where continue watching left this movie (not another title
// with the same id), Start over from the beginning; neither does anything
// without an open movie.
TEST(PlayRequests, ThePlayButtonsOfAnOpenMovie) {
  App a = App::default_();
  a.library.movies.set(movies(2));
  api::ContinueWatchingItem episode, movie;
  episode.media_type = "episode";
  episode.media_id = 101;
  episode.position_ms = 5000;
  movie.media_type = "movie";
  movie.media_id = 101;
  movie.position_ms = 61000;
  a.library.continue_watching.set(std::vector{episode, movie});
  a.update(app::MoviesMsg(app::movies_msg::Play{}));
  EXPECT_FALSE(a.playback.player);

  a.update(app::MoviesMsg(app::movies_msg::Open{1}));
  a.update(app::MoviesMsg(app::movies_msg::Play{}));
  ASSERT_TRUE(a.playback.player);
  EXPECT_EQ(a.playback.player->media_id, 101u);
  EXPECT_EQ(a.playback.player->resume_ms, 61000);
  a.update(app::MoviesMsg(app::movies_msg::PlayFromStart{}));
  ASSERT_TRUE(a.playback.player);
  EXPECT_EQ(a.playback.player->media_path, "movies/M1/movie.mkv");
  EXPECT_EQ(a.playback.player->resume_ms, 0);
}

TEST(Credits, PicturesOfTheFirstTwelveAndTheOpenDetail) {
  App a = App::default_();
  a.image_service_base = "http://img.test";
  a.library.movies.set(movies(2));
  a.update(app::MoviesMsg(app::movies_msg::Open{1}));
  // The cast the open movie's page shows.
  const auto open_cast = [&]() -> const auto& { return a.library.cast("movie", a.movies_page.movie_detail->movie.id); };
  std::vector<api::CreditEntry> credits(30);
  for (int i = 0; i < 30; ++i) {
    credits[i].person_name = "P" + std::to_string(i);
    credits[i].role = "actor";
    if (i % 3 != 0) credits[i].profile_path = "/p" + std::to_string(i) + ".jpg";
  }
  auto s = app::Session::detached(*a.jobs);
  s.images = base::Channel<api::ImageJob>::make(256);
  a.begin_session(s);
  // Credits of the other movie only want their pictures: 12 of the 20 with one.
  a.handle_event(AppEvent::Credits{credits, "movie", 100});
  EXPECT_TRUE(open_cast().loading());
  std::vector<std::string> wanted;
  while (auto job = s.images->try_recv()) wanted.push_back(job->key);
  ASSERT_EQ(wanted.size(), 12u);
  EXPECT_EQ(wanted.front(), "http://img.test/t/p/w185/p1.jpg");
  EXPECT_EQ(wanted.back(), "http://img.test/t/p/w185/p17.jpg");
  a.handle_event(AppEvent::Credits{credits, "movie", 101});
  EXPECT_EQ(open_cast().value()->size(), 30u);
  // A show's credits under the open movie's id are not the movie's.
  a.handle_event(AppEvent::Credits{std::vector<api::CreditEntry>{}, "tv", 101});
  EXPECT_EQ(open_cast().value()->size(), 30u);
  a.update(app::MoviesMsg(app::movies_msg::Move{-5}));
  EXPECT_EQ(a.movies_page.selected_movie, 0u);
  a.update(app::MoviesMsg(app::movies_msg::Move{5}));
  EXPECT_EQ(a.movies_page.selected_movie, 1u);
}

}  // namespace
}  // namespace movies_test
