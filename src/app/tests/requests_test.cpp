// The ledger that decides whether a worker's result is still wanted.
#include "app/requests.hpp"

#include <gtest/gtest.h>

namespace {

using app::Ask;
using app::Request;
using app::Requests;

TEST(Requests, OnlyTheNewestOfAKindOrItemIsAnswered) {
  Requests r;
  const Request all_time = r.ask(Ask::stats, "period=all");
  const Request week = r.ask(Ask::stats, "period=7d");
  EXPECT_FALSE(r.answers(all_time, 0)) << "a kind shown one at a time: any newer request supersedes";
  EXPECT_TRUE(r.answers(week, 0));

  const Request poster_a = r.ask(Ask::image, "movies/a/poster.avif");
  const Request poster_b = r.ask(Ask::image, "movies/b/poster.avif");
  EXPECT_TRUE(r.answers(poster_a, 0)) << "pictures are kept per key";
  EXPECT_TRUE(r.answers(poster_b, 0));
  const Request poster_a_again = r.ask(Ask::image, "movies/a/poster.avif");
  EXPECT_FALSE(r.answers(poster_a, 0));
  EXPECT_TRUE(r.answers(poster_a_again, 0));

  const Request first_fix = r.ask(Ask::fix_match, "7");
  const Request second_fix = r.ask(Ask::fix_match, "7");
  EXPECT_TRUE(r.answers(first_fix, 0)) << "each change a person made is answered";
  EXPECT_TRUE(r.answers(second_fix, 0));

  EXPECT_TRUE(r.answers(Request{}, 0)) << "what answers no request applies as it comes";
}

TEST(Requests, AChangeSinceSupersedesWhatIsOnItsWay) {
  Requests r;
  const Request movies = r.ask(Ask::movies);
  const Request poster = r.ask(Ask::image, "shows/x/thumb.avif");
  const Request other_poster = r.ask(Ask::image, "shows/y/thumb.avif");
  const Request user_change = r.ask(Ask::user_admin, "3");
  r.supersede(Ask::movies);
  r.supersede(Ask::image, "shows/x/thumb.avif");
  r.supersede(Ask::user_admin);
  EXPECT_FALSE(r.answers(movies, 0));
  EXPECT_FALSE(r.answers(poster, 0));
  EXPECT_TRUE(r.answers(other_poster, 0)) << "only the item named";
  EXPECT_FALSE(r.answers(user_change, 0));
  // What is asked after the change is answered.
  EXPECT_TRUE(r.answers(r.ask(Ask::movies), 0));
  EXPECT_TRUE(r.answers(r.ask(Ask::user_admin, "3"), 0));

  const Request lyrics_a = r.ask(Ask::lyrics, "1");
  const Request lyrics_b = r.ask(Ask::lyrics, "2");
  r.supersede_all(Ask::lyrics);
  EXPECT_FALSE(r.answers(lyrics_a, 0));
  EXPECT_FALSE(r.answers(lyrics_b, 0));
  EXPECT_TRUE(r.answers(r.ask(Ask::lyrics, "1"), 0));
}

TEST(Requests, ASignInAsAnotherAccountDropsTheEarlierOnesResults) {
  struct Case {
    const char* what;
    const char* server;
    const char* user;
    bool earlier_kept;
  };
  const Case cases[] = {
      {"the same account again", "http://a", "ann", true},
      {"another user", "http://a", "bob", false},
      {"another server", "http://b", "ann", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Requests r;
    EXPECT_FALSE(r.signed_in(1, "http://a", "ann")) << "the run's first sign-in";
    const Request peaks{Ask::peaks, "5", 0};  // not numbered: only its sign-in counts
    const Request artists = r.ask(Ask::artists);
    EXPECT_EQ(r.signed_in(2, c.server, c.user), !c.earlier_kept);
    EXPECT_EQ(r.answers(peaks, 1), c.earlier_kept);
    EXPECT_EQ(r.answers(artists, 1), c.earlier_kept);
    EXPECT_TRUE(r.answers(peaks, 2));
    EXPECT_TRUE(r.answers(Request{}, 1)) << "an upload's reports are not a sign-in's";
    EXPECT_TRUE(r.answers(artists, 0)) << "no session's call";
  }
}

}  // namespace
