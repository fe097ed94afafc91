#pragma once
// The persistent upload queue, "$HOME/.zuv/uploads.json": read at start, and
// written whole, one list after another, by the application's queue writer.
#include <string>
#include <string_view>
#include <vector>

#include "api/records/lyrics.hpp"
#include "base/error.hpp"

namespace api::uploads {

// Failed entries are dropped, oldest first, while an added entry leaves more than this.
inline constexpr std::size_t queue_keep = 32;

// "$HOME/.zuv/uploads.json", or "HOME is not set".
base::Result<std::string> queue_path();

// The queued uploads; a missing or unreadable file gives an empty list, and
// entries that do not read are skipped. A "sending_to" that is no count, or
// not the end of a chunk the entry could be sending, reads as absent.
std::vector<PendingUpload> load_upload_queue();

// Whether the queue file exists but is not a readable JSON array (its queued
// paths are then unknown).
bool queue_file_unreadable();

// The file's text for a list: a pretty-printed array, two-space indent.
std::string encode_upload_queue(const std::vector<PendingUpload>& queue);

// Writes the whole list through a temporary file renamed over the old one, so
// a reader never sees half a file. A file that was not a JSON array is kept
// aside as "uploads.json.bad" first.
base::Result<void> write_upload_queue(const std::vector<PendingUpload>& queue);

// The list with the entry added, or replacing the first one with its file
// name in place, and failed entries trimmed past the limit.
std::vector<PendingUpload> upserted(std::vector<PendingUpload> queue, const PendingUpload& entry);

}  // namespace api::uploads
