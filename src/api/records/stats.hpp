/*
 * Value records for the statistics reply, with ZuvStats as the outer record that owns the others.
 * Nothing here adds up or checks the figures.
 */
#pragma once
// The statistics reply: library totals and the user's activity over a period.
#include <cstdint>
#include <string>
#include <vector>

namespace api {

struct LibraryTotals {
  std::int64_t movies = 0;
  std::int64_t shows = 0;
  std::int64_t episodes = 0;
  std::int64_t artists = 0;
  std::int64_t albums = 0;
  std::int64_t tracks = 0;
  // Milliseconds need 64 bits: a signed 32-bit count would run out after about 24.8 days of
  // playing time.
  std::int64_t movie_ms = 0;
  std::int64_t music_ms = 0;
  friend bool operator==(const LibraryTotals&, const LibraryTotals&) = default;
};

struct ActivityTotals {
  std::int64_t watch_ms = 0;
  std::int64_t listen_ms = 0;
  std::int64_t plays = 0;
  std::int64_t active_days = 0;
  friend bool operator==(const ActivityTotals&, const ActivityTotals&) = default;
};

struct ArtistListen {
  std::string name;
  std::int64_t plays = 0;
  std::int64_t listen_ms = 0;
  friend bool operator==(const ArtistListen&, const ArtistListen&) = default;
};

// The day is text, with no check of its form here.
struct DayActivity {
  std::string day;
  std::int64_t watch_ms = 0;
  std::int64_t listen_ms = 0;
  friend bool operator==(const DayActivity&, const DayActivity&) = default;
};

// Equality takes list order into account, so the same artists ranked differently make the replies
// unequal.
struct ZuvStats {
  LibraryTotals library;
  ActivityTotals activity;
  std::vector<ArtistListen> top_artists;
  std::vector<DayActivity> recent_days;
  friend bool operator==(const ZuvStats&, const ZuvStats&) = default;
};

}  // namespace api
