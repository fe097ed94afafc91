// The ledger that decides whether a worker's result is still wanted.
#include "app/requests.hpp"

#include <vector>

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

// A request is numbered by the ledger; only what answers none and a track's
// own results (its one waveform job, its word sync) go without a number. A
// picture reported back with no number is not a request the ledger made.
TEST(Requests, OnlyWhatAnswersNoneAndATracksOwnResultsGoUnnumbered) {
  Requests r;
  EXPECT_TRUE(r.answers(app::not_a_request(), 0));
  EXPECT_TRUE(r.answers(Requests::of_track<Ask::peaks>("5"), 0));
  EXPECT_TRUE(r.answers(Requests::of_track<Ask::word_sync>("5"), 0));
  const Request poster = r.ask(Ask::image, "movies/a/poster.avif");
  EXPECT_TRUE(r.answers(Requests::of_image("movies/a/poster.avif", poster.number()), 0));
  EXPECT_FALSE(r.answers(Requests::of_image("movies/a/poster.avif", 0), 0));
}

TEST(Requests, AChangeSinceSupersedesWhatIsOnItsWay) {
  Requests r;
  const Request movies = r.ask(Ask::movies);
  const Request poster = r.ask(Ask::image, "shows/x/thumb.avif");
  const Request other_poster = r.ask(Ask::image, "shows/y/thumb.avif");
  const Request user_change = r.ask(Ask::user_admin, "3");
  EXPECT_EQ(r.supersede(Ask::movies), std::vector<Request>{movies}) << "handed back to whoever waits";
  EXPECT_EQ(r.supersede(Ask::image, "shows/x/thumb.avif"), std::vector<Request>{poster});
  EXPECT_EQ(r.supersede(Ask::user_admin), std::vector<Request>{user_change});
  EXPECT_FALSE(r.answers(movies, 0));
  EXPECT_FALSE(r.answers(poster, 0));
  EXPECT_TRUE(r.answers(other_poster, 0)) << "only the item named";
  EXPECT_FALSE(r.answers(user_change, 0));
  // What is asked after the change is answered.
  EXPECT_TRUE(r.answers(r.ask(Ask::movies), 0));
  EXPECT_TRUE(r.answers(r.ask(Ask::user_admin, "3"), 0));

  const Request lyrics_a = r.ask(Ask::lyrics, "1");
  const Request lyrics_b = r.ask(Ask::lyrics, "2");
  EXPECT_EQ(r.supersede_all(Ask::lyrics), (std::vector<Request>{lyrics_a, lyrics_b}));
  EXPECT_FALSE(r.answers(lyrics_a, 0));
  EXPECT_FALSE(r.answers(lyrics_b, 0));
  EXPECT_TRUE(r.answers(r.ask(Ask::lyrics, "1"), 0));
}

// What a change supersedes while it is on its way is handed back, for
// whoever waits for it; an answered request, or one a newer one replaced, is not.
TEST(Requests, ASupersedeHandsBackWhatWasOnItsWay) {
  Requests r;
  const Request movies = r.ask(Ask::movies);
  EXPECT_TRUE(r.on_its_way(Ask::movies));
  const auto ended = r.supersede(Ask::movies);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended.front(), movies);
  EXPECT_FALSE(r.on_its_way(Ask::movies));
  EXPECT_TRUE(r.supersede(Ask::movies).empty()) << "nothing was on its way any more";

  const Request shows = r.ask(Ask::shows);
  r.answered(shows);
  EXPECT_TRUE(r.supersede(Ask::shows).empty()) << "its answer came";

  // Per item: the episodes of two shows are two requests; a change of one
  // hands back only that one's.
  const Request first = r.ask(Ask::episodes, "1");
  const Request second = r.ask(Ask::episodes, "2");
  EXPECT_TRUE(r.answers(first, 0)) << "asks that fill different things never supersede each other";
  EXPECT_TRUE(r.answers(second, 0));
  const auto of_two = r.supersede(Ask::episodes, "2");
  ASSERT_EQ(of_two.size(), 1u);
  EXPECT_EQ(of_two.front(), second);
  EXPECT_TRUE(r.on_its_way(Ask::episodes, "1"));
  EXPECT_EQ(r.supersede_all(Ask::episodes), std::vector<Request>{first});

  // A cast per title, an album per album, an artist's albums per artist.
  for (const Ask kind : {Ask::credits, Ask::album, Ask::artist_albums}) {
    const Request a = r.ask(kind, "7");
    const Request b = r.ask(kind, "8");
    EXPECT_TRUE(r.answers(a, 0) && r.answers(b, 0)) << static_cast<int>(kind);
  }

  // The changes a person made are answered each on its own, and handed back
  // when the kind as a whole is superseded.
  const Request refresh = r.ask(Ask::refresh_episodes, "4");
  EXPECT_TRUE(r.on_its_way(Ask::refresh_episodes, "4"));
  EXPECT_FALSE(r.on_its_way(Ask::refresh_episodes, "5"));
  r.answered(refresh);
  EXPECT_FALSE(r.on_its_way(Ask::refresh_episodes, "4"));
  const Request fix = r.ask(Ask::fix_match, "4");
  EXPECT_EQ(r.supersede_all(Ask::fix_match), std::vector<Request>{fix});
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
    const Request peaks = Requests::of_track<Ask::peaks>("5");  // not numbered: only its sign-in counts
    const Request artists = r.ask(Ask::artists);
    EXPECT_EQ(r.signed_in(2, c.server, c.user), !c.earlier_kept);
    EXPECT_EQ(r.on_its_way(Ask::artists), c.earlier_kept) << "nothing of another account waits";
    EXPECT_EQ(r.answers(peaks, 1), c.earlier_kept);
    EXPECT_EQ(r.answers(artists, 1), c.earlier_kept);
    EXPECT_TRUE(r.answers(peaks, 2));
    EXPECT_EQ(r.answers(app::not_a_request(), 1), c.earlier_kept)
        << "what answers no request (an upload's reports, a media open) still names its sign-in";
    EXPECT_TRUE(r.answers(artists, 0)) << "no session's call";
  }
}

}  // namespace
