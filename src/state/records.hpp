#pragma once
// The server records the state derives its lists from: plain data, filled by
// src/api (which reads and writes them under the same names, api::…), so the
// state needs nothing of the network layer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace state {

// Identifier of a server record (movie, show, episode, artist, album, track, user).
using RecordId = std::int64_t;

struct EpisodeEntry {
  RecordId id = 0;
  RecordId show_id = 0;
  std::string title;
  std::uint32_t season = 0;
  std::uint32_t episode = 0;
  std::string summary;
  std::optional<std::string> air_date;
  std::string folder_path;
  std::string video_file;
  std::vector<std::string> subtitles;
  std::int64_t subtitle_delay_ms = 0;
  friend bool operator==(const EpisodeEntry&, const EpisodeEntry&) = default;
};

struct LibrarySearchHit {
  std::string media_type;
  std::string kind;
  RecordId id = 0;
  std::string title;
  std::string release_date;
  std::string poster_path;
  std::string artist;
  friend bool operator==(const LibrarySearchHit&, const LibrarySearchHit&) = default;
};

struct CreditEntry {
  std::string person_name;
  std::string role;
  std::optional<std::string> character;
  std::uint32_t billing_order = 0;
  std::optional<std::string> profile_path;
  std::uint32_t tmdb_person_id = 0;
  friend bool operator==(const CreditEntry&, const CreditEntry&) = default;
};

struct TasteFacet {
  std::string kind;
  std::string label;
  float weight = 0;
  friend bool operator==(const TasteFacet&, const TasteFacet&) = default;
};

struct ForYouPick {
  std::string kind;
  std::optional<RecordId> local_id;
  std::optional<std::uint32_t> tmdb_id;
  std::string title;
  std::optional<std::uint16_t> year;
  std::optional<float> rating;
  std::optional<std::string> poster;
  std::optional<std::string> artist;
  std::string reason;
  friend bool operator==(const ForYouPick&, const ForYouPick&) = default;
};

struct RewatchPick {
  std::string kind;
  RecordId local_id = 0;
  std::string title;
  std::optional<std::string> poster;
  std::uint32_t times_watched = 0;
  std::uint32_t days_since = 0;
  friend bool operator==(const RewatchPick&, const RewatchPick&) = default;
};

struct ForYouResponse {
  std::vector<TasteFacet> facets;
  std::vector<ForYouPick> new_movies;
  std::vector<ForYouPick> new_shows;
  std::vector<ForYouPick> new_music;
  std::vector<RewatchPick> rewatch;
  std::vector<ForYouPick> unwatched;
  friend bool operator==(const ForYouResponse&, const ForYouResponse&) = default;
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

// Per lyric line, the start of each word in milliseconds from the start of the track.
using WordTimesTable = std::vector<std::vector<std::uint64_t>>;

struct TrackLyrics {
  std::string plain;
  std::string synced;
  bool instrumental = false;
  std::optional<WordTimesTable> word_times;
  friend bool operator==(const TrackLyrics&, const TrackLyrics&) = default;
};

}  // namespace state
