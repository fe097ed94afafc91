// Fuzzy matching over a list of 100,000 candidate titles, as a palette or a
// table filter would run it per keystroke. Reports candidates tried per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzzy/fuzzy.hpp"

namespace {

// Times three fuzzy matching calls over one shared list of generated titles. Each benchmark
// fetches the list through candidates() before its timing loop, so building it on the first call
// is not measured. The hit count is set afresh in each pass, so report() shows the hits of a
// single pass, while its throughput multiplies the list size by the iterations.
constexpr int kCandidates = 100000;

std::vector<std::string> make_candidates() {
  static const char* const words[] = {"Night",  "Train",  "Blue",  "Sky",    "Ocean",   "Return",
                                      "Émile",  "Straße", "ΟΔΟΣ",  "Winter", "Journey", "of",
                                      "the",    "Last",   "Empire", "Garden", "Echo",   "Silent"};
  constexpr std::size_t n_words = sizeof(words) / sizeof(words[0]);
  std::vector<std::string> out;
  out.reserve(kCandidates);
  // The fixed seed gives the same titles on every run, so results stay comparable.
  std::uint32_t state = 12345;
  for (int i = 0; i < kCandidates; ++i) {
    std::string s;
    // Gives 2 to 5 words; the first title has 2 + 12345 % 4 = 3.
    const int len = 2 + static_cast<int>(state % 4);
    for (int w = 0; w < len; ++w) {
      state = state * 1103515245u + 12345u;
      if (!s.empty()) s += ' ';
      // Takes the upper half of the state, because the low bits of a generator with a power-of-two
      // modulus repeat after very few steps.
      s += words[(state >> 16) % n_words];
    }
    s += " (" + std::to_string(1950 + i % 75) + ")";
    out.push_back(std::move(s));
  }
  return out;
}

const std::vector<std::string>& candidates() {
  static const std::vector<std::string> c = make_candidates();
  return c;
}

void report(benchmark::State& state, std::int64_t matched) {
  const auto n = static_cast<std::int64_t>(candidates().size());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["candidates_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
  state.counters["hits"] = static_cast<double>(matched);
}

void BM_MatchesSubsequence(benchmark::State& state) {
  const auto& c = candidates();
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& s : c) hits += fuzzy::matches_subsequence("ntrsk", s) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  report(state, hits);
}
BENCHMARK(BM_MatchesSubsequence);

void BM_FuzzyScore(benchmark::State& state) {
  const auto& c = candidates();
  std::int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    // The candidate comes first here, while matches_subsequence() takes the query first.
    for (const auto& s : c) hits += fuzzy::fuzzy_score(s, "ntrsk").has_value() ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  report(state, hits);
}
BENCHMARK(BM_FuzzyScore);

void BM_ClosestMatch(benchmark::State& state) {
  const auto& c = candidates();
  std::int64_t hits = 0;
  for (auto _ : state) {
    const auto best = fuzzy::closest_match("Blue Ocean Return", c);
    // One call scans the whole list but yields at most one result, so hits is 0 or 1.
    hits = best ? 1 : 0;
    benchmark::DoNotOptimize(best);
  }
  report(state, hits);
}
BENCHMARK(BM_ClosestMatch);

}  // namespace

BENCHMARK_MAIN();
