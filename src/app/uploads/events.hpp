#pragma once
// What the upload and encode jobs and the queue's writer post to the UI
// thread, which the shell hands to its `Uploads` (app/uploads/uploads.hpp).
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
  struct UploadProgress {
    std::string filename;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
  };
  struct UploadDone {
    std::string filename;
    Outcome<void> outcome;
    bool gone = false;  // the file could no longer be inspected: its entry goes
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
  struct QueueSaved {  // the upload queue file was written, or its write failed (posted on a change only)
    Outcome<void> outcome;
  };
  using List = EventList<UploadProgress, UploadDone, TranscodeProgress, TranscodeDone, QueueSaved>;
};

}  // namespace app
