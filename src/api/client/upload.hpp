#pragma once
// Uploading a local file to the server in chunks of up to 8 MiB, resuming
// from the bytes it already holds and rewinding when it reports fewer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/client/requests.hpp"
#include "base/error.hpp"

namespace api {

inline constexpr std::size_t upload_chunk_size = 8'388'608;
// Answers of 409 in a row, with no chunk accepted between them, before giving up.
inline constexpr int max_resyncs_in_a_row = 3;
// Answers of 409 in all, accepted chunks between them or not, before giving up.
inline constexpr int max_rewinds = 8;

struct UploadRequest {
  std::string path;      // local file
  std::string filename;  // name under which the server stores it
  bool force = false;
  std::uint64_t sent = 0;  // bytes the server already accepted
  // The file was sent before (by an earlier run, or by a try in this run that
  // failed), which may have ended between the server taking bytes (or filing
  // the file) and the queue recording it.
  bool resumed = false;
};

// Called with the bytes sent so far and the file's length.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t length)>;

// Sends the file and completes the upload. When `cancel` is given and set, it
// stops before the next request and fails with "upload cancelled".
base::Result<void> send_upload_chunks(const ServerAuth& session, const UploadRequest& upload,
                                      const UploadProgress& progress, const std::atomic<bool>* cancel = nullptr);

}  // namespace api
