#pragma once
// What the upload and encode jobs post to the UI thread, which the shell
// hands to its `Uploads` (app/uploads/uploads.hpp).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/event_list.hpp"
#include "base/cancel.hpp"

namespace app {

// The encode's output in the temporary folder.
struct EncodeOutput {
  std::string path;
  std::uint64_t frames = 0;
  std::uint64_t size_bytes = 0;
  bool has_audio = false;
};

// Lets an upload job wait until the UI thread has applied its reports: the
// queue file then names the chunk the job sends next before it goes out. A
// report counts as applied once the last copy of it is gone, whoever took it
// (a dropped one too).
class UploadReports : public std::enable_shared_from_this<UploadReports> {
public:
  // What travels with one more report.
  std::shared_ptr<const void> token() {
    {
      const std::lock_guard held(lock_);
      ++posted_;
    }
    return std::shared_ptr<const void>(nullptr, [self = shared_from_this()](const void*) { self->applied_one(); });
  }
  // Waits until every report handed a token is applied; false when the job was cancelled first.
  bool wait_applied(const base::CancelToken& job) {
    return base::wait_unless_cancelled(lock_, wake_, job, [&] { return applied_ >= posted_; });
  }

private:
  void applied_one() {
    {
      const std::lock_guard held(lock_);
      ++applied_;
    }
    wake_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::uint64_t posted_ = 0, applied_ = 0;
};

struct UploadsEvents {
  // Each report names its upload: the number the queue gave it when it
  // started, and the local file it sends.
  struct UploadProgress {
    std::string filename;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    std::uint64_t upload = 0;
    std::string path = {};
    std::shared_ptr<const void> applied = nullptr;  // see UploadReports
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
