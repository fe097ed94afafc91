#pragma once
// The persistent upload queue, "$HOME/.zuv/uploads.json". Every change is a
// whole load, change and rewrite of the file on the UI thread, after which the
// application reads the file back.
#include <optional>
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
// not the end of a chunk the entry could be sending, reads as absent; so does
// an account that is not a server and a user name.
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

// Whether `entry` is the one queued under the file name for that account: an
// entry of another account is another upload, one that names no account
// (written before entries named theirs) is any account's.
bool queued_as(const PendingUpload& entry, std::string_view filename, const std::optional<UploadAccount>& account);

// The list with the entry added, or replacing in place the first one it is
// queued as, and failed entries trimmed past the limit.
std::vector<PendingUpload> upserted(std::vector<PendingUpload> queue, const PendingUpload& entry);

// Loads the queue, adds the entry or replaces the first one it is queued as,
// and writes the queue. A failed write is told on the standard error
// ("zuvfe: failed to persist upload queue: " and the cause) and returned.
base::Result<void> upsert_in_queue(const PendingUpload& entry);
// Loads the queue, removes every entry queued as the file name for that
// account and writes the queue; a failed write is told and returned the same way.
base::Result<void> remove_from_queue(std::string_view filename, const std::optional<UploadAccount>& account);

}  // namespace api::uploads
