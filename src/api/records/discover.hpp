/*
 * Plain value records with member-by-member equality and no other behaviour; their JSON keys are
 * bound in tables.hpp. The names taken from ::state are the same types, not copies, so values pass
 * between the two namespaces without conversion.
 */
#pragma once
// Discover replies: personal suggestions, title-cache counts, one title's details.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/people.hpp"
#include "state/records.hpp"

namespace api {

using ::state::ForYouPick;
using ::state::ForYouResponse;
using ::state::RewatchPick;
using ::state::TasteFacet;

// Here total is a value of its own, not computed from movies and shows.
struct DiscoverLangStat {
  std::string code;
  std::int64_t movies = 0;
  std::int64_t shows = 0;
  std::int64_t total = 0;
  friend bool operator==(const DiscoverLangStat&, const DiscoverLangStat&) = default;
};

// The year is text, so comparing it with a numeric year needs a conversion.
struct DiscoverYearStat {
  std::string year;
  std::int64_t count = 0;
  friend bool operator==(const DiscoverYearStat&, const DiscoverYearStat&) = default;
};

// Equality follows list order: the same rows in another order compare unequal.
struct DiscoverStats {
  std::int64_t total = 0;
  std::vector<DiscoverLangStat> by_language;
  std::vector<DiscoverYearStat> by_year;
  friend bool operator==(const DiscoverStats&, const DiscoverStats&) = default;
};

struct DiscoverEntry {
  std::uint32_t tmdb_id = 0;
  std::string media_type;
  // Test for presence, not for zero: an empty id and an id of 0 are different values.
  std::optional<RecordId> local_id;
  std::string title;
  std::optional<std::string> poster_path;
  std::string summary;
  std::optional<float> rating;
  std::optional<std::string> release_date;
  std::vector<std::string> genres;
  std::optional<std::string> director;
  std::vector<std::string> cast_list;
  std::optional<std::uint64_t> duration_ms;
  std::string original_language;
  std::string origin_country;
  std::vector<CreditEntry> credits;
  bool is_deep_synced = false;
  friend bool operator==(const DiscoverEntry&, const DiscoverEntry&) = default;
};

}  // namespace api
