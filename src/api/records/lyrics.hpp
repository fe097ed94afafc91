#pragma once
// Lyrics, watching progress, and the records of the word-times and upload-queue files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/upload_account.hpp"
#include "state/records.hpp"

namespace api {

using ::state::TrackLyrics;
using ::state::WordTimesTable;

struct ContinueWatchingItem {
  std::string media_type;
  RecordId media_id = 0;
  std::string title;
  std::optional<std::string> folder_name;
  std::optional<RecordId> show_id;
  std::optional<std::string> show_title;
  std::optional<std::int64_t> season;
  std::optional<std::int64_t> episode;
  std::int64_t position_ms = 0;
  std::int64_t duration_ms = 0;
  std::int64_t progress_percent = 0;
  std::string updated_at;
  friend bool operator==(const ContinueWatchingItem&, const ContinueWatchingItem&) = default;
};

struct WordTimesCache {
  std::string source;
  WordTimesTable times;
  // The server address the times were made for, as a sign-in names it: the
  // track ids are that server's. Files written before it was kept have none.
  std::optional<std::string> server = std::nullopt;
  friend bool operator==(const WordTimesCache&, const WordTimesCache&) = default;
};

struct PendingUpload {
  std::string path;
  std::string filename;
  bool force = false;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  bool encoded = false;
  // The end of the chunk noted as going out from `sent`, before it went: with
  // bytes confirmed, a server count strictly between `sent` and it is the part
  // of that chunk the server kept. Absent while none went out.
  std::optional<std::uint64_t> sending_to = std::nullopt;
  // Absent in files written before entries named one: such an entry is the
  // account's that first uploads it.
  std::optional<UploadAccount> account = std::nullopt;
  friend bool operator==(const PendingUpload&, const PendingUpload&) = default;
};

}  // namespace api
