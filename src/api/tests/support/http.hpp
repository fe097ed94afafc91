#pragma once
// Plain HTTP calls for tests that drive the stand-in server: one request, the
// whole reply, no retries. The client's own request layer is not used here, so
// these tests see the server's bytes exactly as they were sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace api::testkit {

struct HttpReply {
  long status = 0;
  std::string content_type;
  std::string content_range;
  std::string body;
};

// Sends one request to `url`. `token`, when not empty, goes out as
// "Authorization: Bearer <token>"; a non-empty `json_body` is sent with the
// JSON content type; `headers` ("Name: value") are added as they are. Fails
// only when no reply arrives.
base::Result<HttpReply> http_request(std::string_view method, const std::string& url, std::string_view token = {},
                                     std::string_view json_body = {}, const std::vector<std::string>& headers = {});

// Signs in with the client's login body and reads the token from the reply.
base::Result<std::string> sign_in(const std::string& base_url, std::string_view username, std::string_view password);

// Adds fault rules to the server's test control (one rule object, or a list),
// as the administrator whose token is given.
base::Result<void> add_fault(const std::string& base_url, std::string_view admin_token, std::string_view rules_json);

// Removes every fault rule.
base::Result<void> clear_faults(const std::string& base_url, std::string_view admin_token);

// The count of the partial upload the server holds under `filename` for the
// user whose token is given; 0 when it holds none.
base::Result<std::uint64_t> partial_upload_count(const std::string& base_url, std::string_view token,
                                                 std::string_view filename);

// The paths of the requests in the server's request log, oldest first; none
// when the log cannot be read.
std::vector<std::string> logged_paths(const std::string& base_url, std::string_view admin_token);

// How many times `text` stands in the server's request log (a path, or a path
// with its query); 0 when the log cannot be read.
std::size_t request_log_count(const std::string& base_url, std::string_view admin_token, std::string_view text);

// How many replies the server holds back under `hold` now (a fault rule's
// "hold"); 0 when none or the count cannot be read.
std::size_t held_replies(const std::string& base_url, std::string_view admin_token, std::string_view hold);

// Expires a sign-in as a server does when its token runs out: from then on every call and picture
// with `token` is refused with 401. The control token must be another sign-in's.
base::Result<void> expire_token(const std::string& base_url, std::string_view admin_token, std::string_view token);

// Lets the replies held under `hold` go, and every later one held under it.
base::Result<void> release_hold(const std::string& base_url, std::string_view admin_token, std::string_view hold);

}  // namespace api::testkit
