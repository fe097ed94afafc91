#pragma once
// What the upload and encode jobs post to the UI thread, which the shell
// hands to its `Uploads` (app/uploads/uploads.hpp).
#include <cstdint>
#include <optional>
#include <string>

#include "app/event_list.hpp"

namespace app {

// The encode's output in the temporary folder.
struct EncodeOutput {
  std::string path;
  std::uint64_t frames = 0;
  std::uint64_t size_bytes = 0;
  bool has_audio = false;
};

struct UploadsEvents {
  // Each report names its upload: the number the queue gave it when it
  // started, and the local file it sends. It carries the end of the chunk the
  // job sends next from `sent` (none when it completes next), posted before
  // that chunk goes out: the queue file takes the two together, so the chunk
  // end it names is always that of its own count, however late it is written.
  struct UploadProgress {
    std::string filename;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    std::uint64_t upload = 0;
    std::string path = {};
    std::optional<std::uint64_t> sending_to = std::nullopt;
  };
  struct UploadDone {
    std::string filename;
    Outcome<void> outcome;
    std::uint64_t upload = 0;
    std::string path = {};
  };
  struct TranscodeProgress {
    std::string label;
    std::optional<std::uint64_t> total_frames;
    std::uint64_t frames = 0;
    double rate = 0;
  };
  struct TranscodeDone {
    std::string source;
    Outcome<EncodeOutput> outcome;
  };
  using List = EventList<UploadProgress, UploadDone, TranscodeProgress, TranscodeDone>;
};

}  // namespace app
