#pragma once
// The transport under every server call: libcurl easy transfers, a process-wide
// shared connection pool for GETs, proxies taken from the environment in either
// case, and a body sink so that callers decide how much of a reply they keep.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace api::http {

// A request body's bytes, sent from where they lie: the caller keeps them
// until `perform` returns. A temporary string would be gone by then (a const
// one too), and so would a view's string, so a body is made of a string the
// caller names, or of a view only through `borrowed`, whose caller says it
// keeps the bytes.
class BodyBytes {
public:
  BodyBytes(const std::string& bytes) : bytes_(bytes) {}  // NOLINT: a string the caller holds
  BodyBytes(std::string&&) = delete;
  BodyBytes(const std::string&&) = delete;
  [[nodiscard]] static BodyBytes borrowed(std::string_view bytes) { return BodyBytes(bytes.data(), bytes.size()); }
  static BodyBytes borrowed(std::string&&) = delete;
  static BodyBytes borrowed(const std::string&&) = delete;
  [[nodiscard]] const char* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }

private:
  BodyBytes(const char* data, std::size_t size) : bytes_(data, size) {}
  std::string_view bytes_;
};

// A GET goes over the shared pool's connections; any other method on a
// connection of its own, which closes with the request. On a pooled
// connection that closes before any byte of the reply, the HTTP client sends
// the request once more on another: harmless for a GET, but a request that
// changes something may already have been carried out.
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<BodyBytes> body;     // sent as given; no content type unless a header names one
  long connect_timeout_s = 10;
  long total_timeout_s = 120;  // 0: no limit
  long send_timeout_s = 10;    // from connected until the request head is written; 0: no limit
  long head_timeout_s = 60;    // from the whole request written until the reply's head arrives; 0: no limit
  // Told the reply's status before the first piece of its body.
  std::function<void(long status)> on_status;
};

// Called with each piece of the body; returning false stops the transfer
// (the reply is still returned, with `stopped` set).
using BodySink = std::function<bool(std::string_view)>;

struct Reply {
  long status = 0;
  std::optional<std::string> content_range;  // raw header value, when sent
  bool stopped = false;                       // the sink asked to stop
};

// Sends the request and feeds the body to the sink. Fails only when no reply
// arrived or reading the body failed for a reason other than the sink; the
// error text is the client's own. Error statuses are ordinary replies.
// `head_received` tells a failure after the head (a broken body) from one before it.
struct Failure {
  std::string text;
  bool head_received = false;
  bool went_out = false;  // some of the request had gone out on its connection
};
std::expected<Reply, Failure> perform(const Request& request, const BodySink& sink);

// False when the text holds a control byte other than tab: sent in a header
// it would end the line early, so `perform` refuses such a header.
bool valid_header_line(std::string_view line);

// Reads the whole body, keeping at most `limit` bytes; what follows is not read
// and is no error (`Reply::stopped` tells it happened).
struct TextReply {
  Reply head;
  std::string body;
};
std::expected<TextReply, Failure> perform_collect(const Request& request, std::size_t limit);

// The proxy for a URL from HTTP_PROXY/HTTPS_PROXY/ALL_PROXY/NO_PROXY, upper or
// lower case (lower case first); empty when none applies. Exposed for tests.
struct ProxyChoice {
  std::string proxy;
  std::string no_proxy;
};
ProxyChoice proxy_for(std::string_view url);

}  // namespace api::http
