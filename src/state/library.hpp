#pragma once
// Small lists the pages, the event handler and the jobs derive from server
// records, and the shared rules over them. Each is a pure function: a new
// list in the input's order unless stated otherwise.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "state/records.hpp"

namespace state::library {

// The image service's base, "/t/p/w185" and the path of the first 12 credits that have a portrait.
std::vector<std::string> credit_image_urls(const std::vector<CreditEntry>& credits,
                                           std::string_view image_service_base);
// The non-empty poster paths of the hits.
std::vector<std::string> search_hit_posters(const std::vector<LibrarySearchHit>& hits);
// "Season <n>" per season.
std::vector<std::string> season_labels(const std::vector<std::uint32_t>& seasons);

// The season of each run of consecutive episodes (a season that comes back later is listed again).
std::vector<std::uint32_t> season_numbers(const std::vector<EpisodeEntry>* episodes);
// The episodes of the selected run: (start, count) into the list; the index is clamped to the last run.
std::pair<std::size_t, std::size_t> season_episodes(const std::vector<EpisodeEntry>* episodes,
                                                    std::size_t selected);

}  // namespace state::library

namespace state::discover {
// The row kinds (0 new movies, 1 new shows, 2 new music, 3 rewatch, 4 unwatched) whose list is not empty.
std::vector<std::uint8_t> visible_row_kinds(const ForYouResponse* for_you, std::span<const std::uint8_t> kinds);
// The label of each facet.
std::vector<std::string_view> facet_labels(const std::vector<TasteFacet>& facets);
}  // namespace state::discover

namespace state::images {
// A candidate of the identify dialog: film database (index 0) or music database (index 1).
using IdentifyCandidate = std::variant<TmdbSearchResult, MbSearchResult>;
// Every record of a search result, in order, as a candidate.
std::vector<IdentifyCandidate> poster_sources(std::vector<TmdbSearchResult> results);
std::vector<IdentifyCandidate> poster_sources(std::vector<MbSearchResult> results);
}  // namespace state::images

namespace state::identify {
struct ReassignForm {
  std::string text;
  std::string season = "1";
  std::string episode = "1";
  std::uint64_t number = 0;
};
ReassignForm reassign_form(std::string text, std::uint64_t number);
// Season 1..100 and episode 1..10000, else the form's error text.
base::Result<std::pair<std::uint32_t, std::uint32_t>> parse_season_episode(const ReassignForm& form);
// What the identify dialog re-matches.
enum class IdentifyKind : std::uint8_t { movie = 0, show = 1, album = 2 };
// "multi" for any title, "tv" for a show; albums search the music database instead.
std::string_view search_type(IdentifyKind kind);
}  // namespace state::identify

namespace state {
// Byte order, runs of equal texts reduced to one.
void sort_unique_texts(std::vector<std::string>& texts);
}  // namespace state
