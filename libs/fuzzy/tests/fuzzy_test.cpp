#include "fuzzy/fuzzy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzzy::closest_match;
using fuzzy::fuzzy_score;
using fuzzy::matches_subsequence;

struct ScoreCase {
  std::string candidate;
  std::string query;
  std::optional<std::uint32_t> score;
};

TEST(FuzzyScore, Table) {
  const std::vector<ScoreCase> cases = {
      {"Hello World", "world", 9994},
      {"Hello World", "", 0},
      {"", "", 0},
      {"HELLO", "hello", 10000},
      {"a_b_c", "abc", 298},
      {"abc", "abd", std::nullopt},
      {"xyz", "zy", std::nullopt},
      {"", "a", std::nullopt},
      // A gap of 100 bytes or more still matches but earns nothing.
      {"a" + std::string(150, 'x') + "b", "ab", 100},
      {"a" + std::string(99, 'x') + "b", "ab", 101},
      // Gaps count bytes, not characters.
      {"a\u00e9b", "ab", 198},
      // Full lower-casing: the dotted capital I becomes i and a combining dot.
      {"\u0130stanbul", "istanbul", 798},
      // A capital sigma ending a word lower-cases to the final form.
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", 10000},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", std::nullopt},
      // Ill-formed bytes pass through lower-casing unchanged.
      {"A\xff", "a\xff", 10000},
      {"x\xffy", "\xffY", 9999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzy_score(c.candidate, c.query), c.score)
        << "candidate '" << c.candidate << "' query '" << c.query << "'";
  }
}

TEST(FuzzyScore, SubstringScoreWinsEvenWhenScatteredWouldBeHigher) {
  // 101 consecutive characters would earn 10100 as a scattered hit.
  const std::string s(101, 'x');
  EXPECT_EQ(fuzzy_score(s, s), 10000u);
}

TEST(FuzzyScore, LateSubstringHitRanksBelowEarlyOne) {
  const std::string late = std::string(12000, '.') + "needle";
  const std::string early = "12345needle";
  const auto late_score = fuzzy_score(late, "needle");
  const auto early_score = fuzzy_score(early, "needle");
  ASSERT_TRUE(late_score && early_score);
  EXPECT_EQ(*early_score, 9995u);
  EXPECT_EQ(*late_score, 0u);
  EXPECT_LT(*late_score, *early_score);
}

struct SubseqCase {
  std::string query;
  std::string candidate;
  bool match;
};

TEST(MatchesSubsequence, Table) {
  const std::vector<SubseqCase> cases = {
      {"", "", true},
      {"", "anything", true},
      {"ABC", "a-b-c", true},
      {"abc", "A-B-C", true},
      {"abc", "acb", false},
      {"aa", "a", false},
      {"a", "", false},
      {"ab", "ba b", true},
      // One character lower-casing to two contributes both.
      {"i", "\u0130", true},
      {"\u0130", "i\u0307", true},
      {"\u0130", "i", false},
      // Characters are lower-cased alone: no final form of sigma.
      {"\u03c3", "\u039f\u0394\u039f\u03a3", true},
      {"\u03c2", "\u039f\u0394\u039f\u03a3", false},
      // Ill-formed bytes only match themselves.
      {"\xff", "a\xff", true},
      {"\xff", "a\xfe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_subsequence(c.query, c.candidate), c.match)
        << "query '" << c.query << "' candidate '" << c.candidate << "'";
  }
}

struct ClosestCase {
  std::string input;
  std::vector<std::string_view> candidates;
  std::optional<std::pair<std::string_view, std::size_t>> want;
};

TEST(ClosestMatch, Table) {
  using P = std::pair<std::string_view, std::size_t>;
  const std::vector<ClosestCase> cases = {
      {"open file", {"open", "open files", "close file"}, P{"open", 1}},
      {"Open", {"open"}, P{"open", 1}},
      {"", {"x y"}, P{"x y", 2}},
      {"x", {}, std::nullopt},
      {"a b c", {"x", "a b", "a b c"}, P{"a b c", 0}},
      {"a b c d", {"a x c"}, P{"a x c", 2}},
      // Runs of any Unicode white space separate words; ends give no empty words.
      {"  a\u3000\t b  ", {"a b"}, P{"a b", 0}},
      {"a b", {"", "a"}, P{"a", 1}},
  };
  for (const auto& c : cases) {
    const auto got = closest_match(c.input, c.candidates);
    EXPECT_EQ(got, c.want) << "input '" << c.input << "'";
  }
}

TEST(ClosestMatch, OwnedCandidatesPointIntoTheList) {
  const std::vector<std::string> names = {"play movie", "pause movie"};
  const auto got = closest_match("pause", names);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.data(), names[1].data());
  EXPECT_EQ(got->second, 1u);
}

}  // namespace
