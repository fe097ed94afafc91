#pragma once
// The AV1 + Opus pre-transcode job, which the upload module starts: ffmpeg
// decodes the video to raw frames, the in-process encoder makes AV1, the audio
// is transcoded to Opus, and both go into one Matroska file in the temporary
// folder.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/requests.hpp"
#include "base/error.hpp"
#include "base/jobs.hpp"

namespace app {
class Jobs;
}

namespace app::imports {

// Held by the encode that runs. An encode started while a cancelled one is
// still stopping waits here for it, so encodes never overlap however often
// one is cancelled and started again.
struct EncodeGate {
  std::mutex lock;
  std::condition_variable freed;
  bool busy = false;
};

// Starts the pre-transcode of `source` (with the audio of `audio` when given)
// into a new file of the temporary folder once `gate` is free; posts
// `TranscodeProgress` and `TranscodeDone` with the file's path and size, each
// answering `asked`, or `TranscodeDone` with the failure when its thread is
// refused. Cancelled, or its handle dropped, it stops at its next frame,
// deletes its output and posts nothing.
base::JobHandle spawn_av1_transcode(app::Jobs& jobs, std::shared_ptr<EncodeGate> gate, std::string source,
                                    std::optional<std::string> audio, app::Request asked);
// "zuvfe-av1-<stem>-<pid>-<nanos>.mkv", the name of the output in the temporary folder.
std::string transcode_output_name(const std::string& source, std::uint64_t nanos);
// The sub-second part of the clock in nanoseconds.
std::uint64_t clock_nanos();
// Creates the output file empty, new and private (mode 0600), never through
// a symbolic link; a name that exists takes the next value of `nanos`.
base::Result<std::string> create_transcode_output(const std::string& source,
                                                  const std::function<std::uint64_t()>& nanos);

}  // namespace app::imports
