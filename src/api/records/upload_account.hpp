#pragma once
// The account a queued upload belongs to, a member of the upload queue file's
// entries; the upload form's queue actions name it too.
#include <compare>
#include <string>

namespace api {

// The account an upload was queued under: the server's address and the user
// name, as a sign-in compares them. Only that account's sign-in uploads it.
struct UploadAccount {
  std::string server;
  std::string user;
  friend bool operator==(const UploadAccount&, const UploadAccount&) = default;
  friend auto operator<=>(const UploadAccount&, const UploadAccount&) = default;
};

}  // namespace api
