#pragma once
// The persistent upload queue, "$HOME/.zuv/uploads.json": read side.
#include <string>
#include <vector>

#include "api/records/lyrics.hpp"
#include "base/error.hpp"

namespace api::uploads {

// "$HOME/.zuv/uploads.json", or "HOME is not set".
base::Result<std::string> queue_path();

// The queued uploads; a missing or unreadable file gives an empty list, and
// entries that do not read are skipped.
std::vector<PendingUpload> load_upload_queue();

}  // namespace api::uploads
