// Derived lists and the shared rules over library records.
#include <gtest/gtest.h>

#include "state/library.hpp"
#include "state/music.hpp"
#include "state/selection.hpp"

namespace {

// Builds one episode per listed season, in list order, with ids counting up from 1. The other
// fields keep their defaults.
std::vector<state::EpisodeEntry> seasons(std::initializer_list<std::uint32_t> list) {
  std::vector<state::EpisodeEntry> out;
  state::RecordId id = 1;
  for (auto s : list) {
    state::EpisodeEntry e;
    e.id = id++;
    e.season = s;
    out.push_back(e);
  }
  return out;
}

// Every page's keyboard selection moves through this.
TEST(Selection, ClampOffsetStaysInTheList) {
  // An empty list gives 0 whatever the step. Otherwise current + step is held within 0 to count -
  // 1: 5 - 100 gives 0, and 50 - 1 = 49 in a list of 10 gives 9. The largest 32-bit step must end
  // at the last entry, not overflow.
  struct Case {
    std::int32_t current, step;
    std::uint32_t count;
    std::int32_t want;
  } cases[] = {{0, 5, 0, 0},  {3, -1, 0, 0},  {2, 1, 3, 2},  {0, -1, 3, 0}, {1, 1, 3, 2}, {5, -100, 10, 0},
               {0, 2147483647, 5, 4}, {50, -1, 10, 9}};  // a selection left past a shorter list
  for (const auto& c : cases)
    EXPECT_EQ(state::clamp_offset(c.current, c.step, c.count), c.want) << c.current << " " << c.step << " " << c.count;
}

TEST(Seasons, RunsOfConsecutiveEpisodesAreTheTabs) {
  // Season 1 comes back after season 2, so it gets a second tab: tabs are runs, not distinct
  // season numbers.
  const auto eps = seasons({1, 1, 2, 2, 1});
  EXPECT_EQ(state::library::season_numbers(&eps), (std::vector<std::uint32_t>{1, 2, 1}));
  // The view is the offset of the run's first episode and its length: tab 1 starts at episode 2
  // and holds 2. A selection past the last tab, here 7, falls back to the last run.
  struct Case {
    std::size_t selected;
    std::pair<std::size_t, std::size_t> view;
  } cases[] = {{0, {0, 2}}, {1, {2, 2}}, {2, {4, 1}}, {7, {4, 1}}};
  for (const auto& c : cases) EXPECT_EQ(state::library::season_episodes(&eps, c.selected), c.view) << c.selected;
  const auto three = seasons({1, 2, 1});
  EXPECT_EQ(state::library::season_episodes(&three, 2), (std::pair<std::size_t, std::size_t>{2, 1}));
  // A null list counts as an empty one in both functions.
  EXPECT_EQ(state::library::season_episodes(nullptr, 0), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_TRUE(state::library::season_numbers(nullptr).empty());
}

TEST(Identify, SeasonAndEpisodeTexts) {
  // Both limits are inclusive: 100 and 10000 pass, 101 and 10001 fail. Surrounding spaces and one
  // leading plus are accepted, while a value too large for 32 bits is refused like other bad text.
  struct Case {
    const char* season;
    const char* episode;
    bool ok;
  } cases[] = {{" 12 ", "+3", true}, {"0", "1", false},   {"101", "1", false}, {"1", "10001", false},
               {"", "1", false},     {"1a", "1", false},  {"+", "1", false},   {"-1", "1", false},
               {"100", "10000", true}, {"99999999999", "1", false}};
  for (const auto& c : cases) {
    auto form = state::identify::reassign_form("x", 1);
    form.season = c.season;
    form.episode = c.episode;
    auto r = state::identify::parse_season_episode(form);
    EXPECT_EQ(r.has_value(), c.ok) << c.season << "/" << c.episode;
    // Whichever field is at fault, the message is the same.
    if (!r) {
      EXPECT_EQ(r.error().text(), "season (1-100) and episode (1-10000) are required");
    }
  }
  EXPECT_EQ(state::identify::search_type(state::identify::IdentifyKind::movie), "multi");
  EXPECT_EQ(state::identify::search_type(state::identify::IdentifyKind::show), "tv");
}

TEST(DerivedLists, CreditsPostersAndRows) {
  auto credit = [](std::string role, std::optional<std::string> path) {
    state::CreditEntry c;
    c.role = std::move(role);
    c.profile_path = std::move(path);
    return c;
  };
  std::vector<state::CreditEntry> credits;
  for (int i = 0; i < 15; ++i) credits.push_back(credit("actor", "/p" + std::to_string(i) + ".jpg"));
  // The two entries put in front have no profile path, so they give no URL and take up no place.
  // Of 17 credits 15 have a path, the list stops at 12, and the first URL is still p0.
  credits.insert(credits.begin(), credit("Actor", std::nullopt));
  credits.insert(credits.begin(), credit("actor ", std::nullopt));
  const auto urls = state::library::credit_image_urls(credits, "http://img.test");
  ASSERT_EQ(urls.size(), 12u);
  EXPECT_EQ(urls[0], "http://img.test/t/p/w185/p0.jpg");

  state::ForYouResponse fy;
  fy.new_movies.resize(1);
  fy.new_shows.resize(1);
  fy.new_music.resize(1);
  fy.unwatched.resize(1);
  // With one default entry in each of the four lists, kind 3 is the one left out; the others keep
  // the order they were passed in.
  const std::uint8_t kinds[] = {0, 1, 2, 3, 4};
  EXPECT_EQ(state::discover::visible_row_kinds(&fy, kinds), (std::vector<std::uint8_t>{0, 1, 2, 4}));
  EXPECT_TRUE(state::discover::visible_row_kinds(nullptr, kinds).empty());
}

TEST(Orderings, StableAndUnique) {
  // "b" and "c" both start at 5, so they have to keep their input order after the sort.
  std::vector<state::music::SubtitleCue> cues{{"b", 5, 6}, {"a", 1, 2}, {"c", 5, 7}};
  state::sort_cues_by_start(cues);
  EXPECT_EQ(cues[0].text, "a");
  EXPECT_EQ(cues[1].text, "b");
  EXPECT_EQ(cues[2].text, "c");
  std::vector<std::string> texts{"b", "a", "b", "ab"};
  // The second "b" is dropped, and "a" sorts before the longer "ab".
  state::sort_unique_texts(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "ab", "b"}));
}

}  // namespace
