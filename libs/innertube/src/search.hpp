/*
 * Gives the flat record of one search hit, the cap on hits for one query, and the calls that
 * produce them.
 */
#pragma once
// Text search on the video site.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "innertube/client.hpp"

namespace innertube::search {

// Parsing guarantees only that video_id was present as text; the other fields are empty where the
// renderer lacked them.
struct SearchItem {
  std::string video_id;
  std::string title;
  std::string channel;
  std::string length_text;
  std::string view_count_text;
  std::string published_text;
  std::string thumbnail_url;
  std::string description;
  friend bool operator==(const SearchItem&, const SearchItem&) = default;
};

inline constexpr std::size_t max_results = 20;

std::optional<SearchItem> parse_search_item(const Json& renderer);
Result<std::vector<SearchItem>> search(std::string_view query);

}  // namespace innertube::search
