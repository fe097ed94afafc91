/*
 * Converts library, discovery and identification records into the lists, labels and form values
 * that callers use. The functions keep no state and work only on their arguments. Two of them
 * belong together: season_numbers and season_episodes split the episode list at the same places,
 * so a position in the first's result selects the matching run in the second.
 */
#include "state/library.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"

namespace state::library {

// Credits without a picture are skipped and do not count towards the limit of 12. The profile path
// is appended with no separator, so it has to bring its own leading slash.
std::vector<std::string> credit_image_urls(const std::vector<CreditEntry>& credits,
                                           std::string_view image_service_base) {
  std::vector<std::string> out;
  for (const auto& c : credits) {
    if (out.size() == 12) break;
    if (c.profile_path) out.push_back(fmt::format("{}/t/p/w185{}", image_service_base, *c.profile_path));
  }
  return out;
}

// Hits without a poster are left out, so positions in the result do not correspond to positions in
// hits.
std::vector<std::string> search_hit_posters(const std::vector<LibrarySearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits)
    if (!h.poster_path.empty()) out.push_back(h.poster_path);
  return out;
}

std::vector<std::string> season_labels(const std::vector<std::uint32_t>& seasons) {
  std::vector<std::string> out;
  for (auto s : seasons) out.push_back(fmt::format("Season {}", s));
  return out;
}

// Compares only with the last season added, so the episodes have to be grouped by season; a season
// that returns later is listed again.
std::vector<std::uint32_t> season_numbers(const std::vector<EpisodeEntry>* episodes) {
  std::vector<std::uint32_t> out;
  if (episodes == nullptr) return out;
  for (const auto& e : *episodes)
    if (out.empty() || out.back() != e.season) out.push_back(e.season);
  return out;
}

// Returns the index of the run's first episode and the run's length. For seasons 1, 1, 2 a
// selection of 1 gives {2, 1}, and a selection past the end takes the last run.
std::pair<std::size_t, std::size_t> season_episodes(const std::vector<EpisodeEntry>* episodes,
                                                    std::size_t selected) {
  if (episodes == nullptr || episodes->empty()) return {0, 0};
  // Runs of consecutive episodes of one season; the selected index picks a run.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < episodes->size(); ++i) {
    // The empty test comes first, so the previous episode is not read at index 0.
    if (runs.empty() || (*episodes)[i].season != (*episodes)[i - 1].season) runs.push_back({i, 0});
    ++runs.back().second;
  }
  return runs[std::min(selected, runs.size() - 1)];
}

}  // namespace state::library

namespace state::discover {

// Keeps the order of kinds and drops those whose list is empty or whose number is not handled
// here.
std::vector<std::uint8_t> visible_row_kinds(const ForYouResponse* for_you, std::span<const std::uint8_t> kinds) {
  std::vector<std::uint8_t> out;
  if (for_you == nullptr) return out;
  for (auto k : kinds) {
    const bool filled = k == 0   ? !for_you->new_movies.empty()
                        : k == 1 ? !for_you->new_shows.empty()
                        : k == 2 ? !for_you->new_music.empty()
                        : k == 3 ? !for_you->rewatch.empty()
                        : k == 4 ? !for_you->unwatched.empty()
                                 : false;
    if (filled) out.push_back(k);
  }
  return out;
}

// Returns views, not copies, so the label text has to outlive the result.
std::vector<std::string_view> facet_labels(const std::vector<TasteFacet>& facets) {
  std::vector<std::string_view> out;
  out.reserve(facets.size());
  for (const auto& f : facets) out.push_back(f.label);
  return out;
}

}  // namespace state::discover

namespace state::images {
namespace {
// Takes the results by value and moves each into its candidate, keeping their order.
template <class T>
std::vector<IdentifyCandidate> wrap(std::vector<T> results) {
  std::vector<IdentifyCandidate> out;
  out.reserve(results.size());
  for (auto& r : results) out.emplace_back(std::move(r));
  return out;
}
}  // namespace
std::vector<IdentifyCandidate> poster_sources(std::vector<TmdbSearchResult> results) {
  return wrap(std::move(results));
}
std::vector<IdentifyCandidate> poster_sources(std::vector<MbSearchResult> results) {
  return wrap(std::move(results));
}
}  // namespace state::images

namespace state::identify {

ReassignForm reassign_form(std::string text, std::uint64_t number) {
  ReassignForm f;
  f.text = std::move(text);
  f.number = number;
  return f;
}

base::Result<std::pair<std::uint32_t, std::uint32_t>> parse_season_episode(const ReassignForm& form) {
  const auto season = base::parse_unsigned(base::utf8::trim(form.season), 100);
  const auto episode = base::parse_unsigned(base::utf8::trim(form.episode), 10000);
  // The lower bound is tested here, so "0" is refused. Both fields share one error, which does not
  // say which of them failed.
  if (season && episode && *season >= 1 && *episode >= 1)
    return std::pair{static_cast<std::uint32_t>(*season), static_cast<std::uint32_t>(*episode)};
  return base::fail("season (1-100) and episode (1-10000) are required");
}

std::string_view search_type(IdentifyKind kind) { return kind == IdentifyKind::show ? "tv" : "multi"; }

}  // namespace state::identify

namespace state {

void sort_unique_texts(std::vector<std::string>& texts) {
  // std::unique removes only adjacent duplicates, so the sort has to come first: b, a, b becomes
  // a, b, b and then a, b.
  std::stable_sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace state
