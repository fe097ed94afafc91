#pragma once
// The persistent upload queue, "$HOME/.zuv/uploads.json": every change loads
// the file, edits the list and writes the whole list back.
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
// entries that do not read are skipped.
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

// Adds the entry, or replaces the first one with its file name in place, trims
// failed entries past the limit and persists. A write failure goes to stderr.
void upsert_in_queue(const PendingUpload& entry);
// Removes every entry with the file name and persists.
void remove_from_queue(std::string_view filename);

// The list after an upsert, without touching the file.
std::vector<PendingUpload> upserted(std::vector<PendingUpload> queue, const PendingUpload& entry);

}  // namespace api::uploads
