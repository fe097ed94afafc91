#pragma once
// Small library records the App's page tests build their lists from, and the
// toasts' texts they check.
#include <string>
#include <vector>

#include "app/app.hpp"

namespace library_records {

// n movies with ids from 100, titled "Movie 0"…, each in a folder of its own.
inline std::vector<api::MovieEntry> movies(std::size_t n) {
  std::vector<api::MovieEntry> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = static_cast<api::RecordId>(100 + i);
    out[i].title = "Movie " + std::to_string(i);
    out[i].folder_name = "M" + std::to_string(i);
    out[i].video_file = "movie.mkv";
  }
  return out;
}

// An episode of show 7.
inline api::EpisodeEntry episode(api::RecordId id, std::uint32_t season, std::uint32_t number) {
  api::EpisodeEntry e;
  e.id = id;
  e.show_id = 7;
  e.title = "Ep " + std::to_string(id);
  e.season = season;
  e.episode = number;
  e.folder_path = "Night Shift/S" + std::to_string(season);
  e.video_file = "e.mkv";
  return e;
}

inline std::vector<std::string> toasts(const app::App& a) {
  std::vector<std::string> out;
  for (const auto& t : a.toasts.toasts) out.push_back(t.text);
  return out;
}

}  // namespace library_records
