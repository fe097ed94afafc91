#pragma once
// Small library records the App's page tests build their lists from.
#include <string>
#include <vector>

#include "api/records/library.hpp"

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

}  // namespace library_records
