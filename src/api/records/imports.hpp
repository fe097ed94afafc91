/*
 * Value records for import and lookup replies, compared member by member and bound to their JSON
 * keys in tables.hpp. A YouTubeSuggest sits inside ImportPreview; the other records stand alone.
 */
#pragma once
// Import previews and match lookups against the film and music databases.
#include <cstdint>
#include <optional>
#include <string>

#include "api/records/library.hpp"
#include "state/records.hpp"

namespace api {

using ::state::MbSearchResult;
using ::state::TmdbSearchResult;

// Only the title is sure to hold a value; check each other member before reading it.
struct YouTubeSuggest {
  std::optional<std::string> kind;
  std::string title;
  std::optional<std::uint16_t> year;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> show;
  std::optional<std::uint16_t> season;
  std::optional<std::uint16_t> episode;
  friend bool operator==(const YouTubeSuggest&, const YouTubeSuggest&) = default;
};

struct ImportPreview {
  std::string source;
  std::optional<std::string> video_id;
  std::string title;
  std::optional<std::string> channel;
  std::optional<std::string> description;
  std::optional<std::string> thumbnail;
  // This is text, unlike the numeric duration_ms of the library records.
  std::optional<std::string> duration;
  // An empty suggest differs from a suggestion whose own optional members are all empty.
  std::optional<YouTubeSuggest> suggest;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

struct TitleSuggestion {
  std::string label;
  std::string value;
  std::optional<std::uint16_t> year;
  friend bool operator==(const TitleSuggestion&, const TitleSuggestion&) = default;
};

// A default-made result is all zeros and empty strings, which nothing here marks as unset.
struct ReassignResult {
  RecordId show_id = 0;
  std::string show_title;
  std::uint32_t season = 0;
  std::uint32_t episode = 0;
  std::string episode_title;
  friend bool operator==(const ReassignResult&, const ReassignResult&) = default;
};

}  // namespace api
