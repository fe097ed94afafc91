#pragma once
// Request bodies, written by api::write_json.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/records/lyrics.hpp"
#include "base/error.hpp"

namespace api {

struct LoginRequest {
  std::string username;
  std::string password;
};

struct RegisterRequest {
  std::string username;
  std::string password;
};

struct UpdateUserRequest {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<bool> is_admin;
};

struct BulkSyncRequest {
  std::string media_type;
  std::uint32_t year = 0;
  std::optional<std::string> languages;  // left out of the body when empty
};

struct WordTimesBody {
  WordTimesTable times;
  std::string source;
};

struct TmdbMatchBody {
  std::uint32_t tmdb_id = 0;
};

struct MbidMatchBody {
  std::string mbid;
};

struct ReassignEpisodeBody {
  std::uint32_t tmdb_id = 0;
  std::uint32_t season = 0;
  std::uint32_t episode = 0;
};

// The body of the refresh-episodes call: an empty object.
inline constexpr std::string_view empty_object_body = "{}";

// The administrator's new-user form: the name is sent trimmed, the password as typed.
// Fails with "username and password are required" when either is empty.
base::Result<RegisterRequest> register_request(std::string_view typed_name, std::string_view password);

// The discover page's sync form. Fails with "year must be 1900–2100" outside those
// years; languages are sent trimmed and left out when nothing remains.
base::Result<BulkSyncRequest> bulk_sync_request(std::string media_type, std::uint32_t year,
                                                std::string_view languages);

}  // namespace api
