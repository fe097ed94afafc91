#pragma once
// Uploading a local file to the server in chunks of up to 8 MiB. An upload
// goes on from the bytes the server holds only when they are this file's own:
// the count its upload recorded as confirmed, or, after a try that stopped
// inside the chunk it was sending from that count, a count strictly inside
// that chunk (the part of it the server kept). An upload with nothing
// confirmed, a file whose length changed, and any other count start the file
// again from its first byte, replacing what the server held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/client/requests.hpp"
#include "base/error.hpp"

namespace api {

inline constexpr std::size_t upload_chunk_size = 8'388'608;
// Answers of 409 in a row naming the count already confirmed, with no chunk
// accepted between them, before giving up.
inline constexpr int max_resyncs_in_a_row = 3;
// Starts from the first byte after a 409 naming another count, before giving up.
inline constexpr int max_restarts = 8;

struct UploadRequest {
  std::string path;      // local file
  std::string filename;  // name under which the server stores it
  bool force = false;    // the person's choice to replace a filed title
  std::uint64_t sent = 0;  // bytes the server confirmed to this file's upload
  // The file was sent before (by an earlier run, or by a try in this run that
  // failed), which may have ended between the server taking bytes (or filing
  // the file) and the queue recording it.
  bool resumed = false;
  // The end of the chunk that try was sending from `sent`; none when it sent none.
  std::optional<std::uint64_t> sending_to = std::nullopt;
  // The file's length when `sent` was confirmed: a file of another length now
  // is another version of it, whose bytes the server does not hold. None: not known.
  std::optional<std::uint64_t> total = std::nullopt;
};

// The end of the chunk an upload sends from `offset` of a file of `length`
// bytes: every chunk but the last is a whole one.
std::uint64_t upload_chunk_end(std::uint64_t offset, std::uint64_t length);
// The end of the chunk sent next from `offset`; none once the file is all
// sent, when the completing request comes next.
std::optional<std::uint64_t> next_chunk_end(std::uint64_t offset, std::uint64_t length);

// `sending_to` when it can be the end of the chunk an upload sends from `sent`
// of a file of `length` bytes: above `sent`, and at most one chunk past it and
// the file's end. Any other value says nothing about what the server holds.
std::optional<std::uint64_t> chunk_end_within_reach(std::uint64_t sent, std::uint64_t length,
                                                    std::optional<std::uint64_t> sending_to);

// Called whenever the count the upload goes on from moves: with that count,
// the file's length, and the end of the chunk it sends next from there (none
// when the completing request comes next). It is called before that chunk
// goes out, and the upload goes on without waiting for whoever hears it.
using UploadProgress =
    std::function<void(std::uint64_t sent, std::uint64_t length, std::optional<std::uint64_t> sending_to)>;

// Sends the file and completes the upload. When `cancel` is given and set, it
// stops before the next request and fails with "upload cancelled".
base::Result<void> send_upload_chunks(const ServerAuth& session, const UploadRequest& upload,
                                      const UploadProgress& progress, const std::atomic<bool>* cancel = nullptr);

}  // namespace api
