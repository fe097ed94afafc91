#pragma once
// Plain HTTP calls for tests that drive the stand-in server: one request, the
// whole reply, no retries. The client's own request layer is not used here, so
// these tests see the server's bytes exactly as they were sent.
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

}  // namespace api::testkit
