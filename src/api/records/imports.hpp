#pragma once
// Import previews and match lookups against the film and music databases.
#include <cstdint>
#include <optional>
#include <string>

#include "api/records/library.hpp"

namespace api {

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
  std::optional<std::string> duration;
  std::optional<YouTubeSuggest> suggest;
  friend bool operator==(const ImportPreview&, const ImportPreview&) = default;
};

struct TitleSuggestion {
  std::string label;
  std::string value;
  std::optional<std::uint16_t> year;
  friend bool operator==(const TitleSuggestion&, const TitleSuggestion&) = default;
};

struct TmdbSearchResult {
  std::uint32_t tmdb_id = 0;
  std::string title;
  std::optional<std::string> year;
  std::optional<std::string> poster_path;
  std::string overview;
  std::optional<std::string> media_type;
  friend bool operator==(const TmdbSearchResult&, const TmdbSearchResult&) = default;
};

struct MbSearchResult {
  std::string mbid;
  std::string title;
  std::string artist;
  std::optional<std::uint16_t> year;
  std::string kind;
  std::string cover_url;
  friend bool operator==(const MbSearchResult&, const MbSearchResult&) = default;
};

struct ReassignResult {
  RecordId show_id = 0;
  std::string show_title;
  std::uint32_t season = 0;
  std::uint32_t episode = 0;
  std::string episode_title;
  friend bool operator==(const ReassignResult&, const ReassignResult&) = default;
};

}  // namespace api
