/*
 * Builds checked request bodies from form input. Each function validates first and returns the
 * failure before any body exists.
 */
#include "api/records/bodies.hpp"

#include <cstdint>

#include "api/text.hpp"

namespace api {

base::Result<RegisterRequest> register_request(std::string_view typed_name, std::string_view password) {
  // A name of blanks only trims to empty and fails; a password of blanks only passes, as it is not
  // trimmed.
  const std::string_view name = trim_white_space(typed_name);
  if (name.empty() || password.empty()) return base::fail("username and password are required");
  return RegisterRequest{std::string(name), std::string(password)};
}

base::Result<BulkSyncRequest> bulk_sync_request(std::string media_type, std::uint32_t year,
                                                std::string_view languages) {
  // Both ends are allowed: 1900 and 2100 pass, 1899 and 2101 fail.
  if (year < 1900 || year > 2100) return base::fail("year must be 1900–2100");
  BulkSyncRequest body{std::move(media_type), year, std::nullopt};
  const std::string_view langs = trim_white_space(languages);
  if (!langs.empty()) body.languages = std::string(langs);
  return body;
}

}  // namespace api
