/*
 * Holds the library's value records, which other record headers build on through RecordId. Records
 * refer to each other by id, not by pointer, so copying one is self-contained and its links have
 * to be looked up. The JSON keys of each are bound in tables.hpp.
 */
#pragma once
// Library replies: films and series, music, one album with its tracks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/records.hpp"

namespace api {

// Identifiers, episodes and the few other records the state derives its lists from are its own.
using ::state::RecordId;
using ::state::EpisodeEntry;

struct MovieEntry {
  RecordId id = 0;
  std::string title;
  // Not optional, unlike an album's year, so 0 is the only sign of a year that was not set.
  std::uint16_t year = 0;
  std::string summary;
  std::vector<std::string> genres;
  std::optional<std::string> director;
  std::vector<std::string> cast;
  std::optional<float> rating;
  std::optional<std::uint64_t> duration_ms;
  std::string folder_name;
  std::string video_file;
  std::vector<std::string> subtitles;
  // Signed, so a shift can go either way.
  std::int64_t subtitle_delay_ms = 0;
  friend bool operator==(const MovieEntry&, const MovieEntry&) = default;
};

struct ShowEntry {
  RecordId id = 0;
  std::string title;
  std::string folder_name;
  std::uint32_t tmdb_id = 0;
  std::optional<std::string> summary;
  std::optional<float> rating;
  // Three states: no list, an empty list and a filled one. Equality tells the first two apart.
  std::optional<std::vector<std::string>> genres;
  friend bool operator==(const ShowEntry&, const ShowEntry&) = default;
};

struct RefreshEpisodesResult {
  std::uint64_t updated = 0;
  std::vector<std::string> failed;
  friend bool operator==(const RefreshEpisodesResult&, const RefreshEpisodesResult&) = default;
};

struct ArtistEntry {
  RecordId id = 0;
  std::string name;
  std::string mbid;
  std::string folder_name;
  std::int64_t album_count = 0;
  friend bool operator==(const ArtistEntry&, const ArtistEntry&) = default;
};

struct AlbumEntry {
  RecordId id = 0;
  // Refers to an ArtistEntry id; the artist's name is held beside it, so showing an album needs no
  // lookup.
  RecordId artist_id = 0;
  std::string artist;
  std::string title;
  std::optional<std::uint16_t> year;
  std::vector<std::string> genres;
  std::string mbid;
  std::string folder_path;
  std::optional<std::string> cover;
  std::int64_t track_count = 0;
  friend bool operator==(const AlbumEntry&, const AlbumEntry&) = default;
};

struct TrackEntry {
  RecordId id = 0;
  // Refers to the id of an AlbumEntry.
  RecordId album_id = 0;
  std::string title;
  std::uint32_t track_number = 0;
  std::uint32_t disc_number = 0;
  std::optional<std::uint64_t> duration_ms;
  std::string mbid;
  std::string media_path;
  friend bool operator==(const TrackEntry&, const TrackEntry&) = default;
};

// On the wire the album's keys and "tracks" share one object.
struct AlbumDetail {
  // Nested here but flat in JSON, so AlbumEntry must not gain a key named "tracks": the reader
  // would take it for the list below.
  AlbumEntry album;
  std::vector<TrackEntry> tracks;
  friend bool operator==(const AlbumDetail&, const AlbumDetail&) = default;
};

}  // namespace api
