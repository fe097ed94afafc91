/*
 * Posts the request and turns the reply body, which arrives in pieces of any size, into one sink
 * call per data line. The status decides where a piece goes: a 2xx body is fed to the line reader,
 * and another body is gathered as error text. The reader carries the event name and an unfinished
 * line from piece to piece. Once the transfer is over, its outcome is checked before the leftover
 * line is handled.
 */
#include "api/client/bulk_sync.hpp"

#include <algorithm>

#include "api/client/http.hpp"
#include "api/read_json.hpp"
#include "api/text.hpp"

namespace api {
namespace {

struct LineReader {
  const BulkSyncSink* sink = nullptr;
  std::string event;
  std::string partial;
  std::optional<std::string> failure;  // ends the stream
  bool closed = false;

  // False stops the transfer.
  bool line(std::string_view text) {
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (!is_valid_utf8(text)) {
      failure = "stream read failed: stream did not contain valid UTF-8";
      return false;
    }
    // A blank line ends an event, so its name must not carry over to later data.
    if (text.empty()) {
      event.clear();
    } else if (text.starts_with("event: ")) {
      event = std::string(text.substr(7));
    } else if (text.starts_with("data: ")) {
      std::string_view rest = text.substr(6);
      auto value = read_json<JsonValue>(rest);
      // Text that isn't JSON still reaches the sink, as a string value.
      JsonValue payload = value ? std::move(*value) : JsonValue{std::string(rest)};
      if (!(*sink)(event, std::move(payload))) {
        failure = "app channel closed";
        return false;
      }
    }
    return true;
  }

  // A line that never ends would otherwise hold all memory.
  bool too_long(std::size_t length) {
    if (length <= max_sync_line) return false;
    failure = "stream read failed: sync stream: line too long";
    return true;
  }

  // With "data: 1\nda" then "ta: 2\n", the first call forwards 1 and keeps "da"; the second
  // completes the line and forwards 2.
  bool feed(std::string_view piece) {
    while (!piece.empty()) {
      std::size_t nl = piece.find('\n');
      // Without a line feed `nl` is npos, the largest value, so the minimum is the whole piece.
      // Checking before appending keeps `partial` within the limit.
      if (too_long(partial.size() + std::min(nl, piece.size()))) return false;
      if (nl == std::string_view::npos) {
        partial.append(piece);
        return true;
      }
      bool go_on;
      if (partial.empty()) {
        go_on = line(piece.substr(0, nl));
      } else {
        partial.append(piece.substr(0, nl));
        go_on = line(partial);
        partial.clear();
      }
      if (!go_on) return false;
      piece.remove_prefix(nl + 1);
    }
    return true;
  }
};

}  // namespace

base::Result<void> read_bulk_sync_events(const ServerAuth& session, const BulkSyncRequest& request,
                                         const BulkSyncSink& sink) {
  // No overall limit: the stream lasts as long as the server's work.
  http::Request post;
  post.method = "POST";
  post.url = session.base_url + "/api/discover/bulk-sync";
  post.headers.push_back("Authorization: " + session.auth);
  post.headers.emplace_back("Content-Type: application/json; charset=utf-8");
  const std::string body = write_json(request);
  post.body = body;
  post.total_timeout_s = 0;
  post.head_timeout_s = 0;

  LineReader reader;
  reader.sink = &sink;
  long status = 0;
  std::string error_text;
  // Runs before the first body piece is delivered, so the sink below can rely on `status`.
  post.on_status = [&](long s) { status = s; };
  auto reply = http::perform(post, [&](std::string_view piece) {
    if (status < 200 || status > 299) {
      // A refusal: keep its text within the usual limit.
      std::size_t room = reply_body_limit - error_text.size();
      error_text.append(piece.substr(0, room));
      return piece.size() <= room;
    }
    return reader.feed(piece);
  });
  if (!reply && !reply.error().head_received) return base::fail("request failed: {}", reply.error().text);
  long final_status = reply ? reply->status : status;
  if (final_status < 200 || final_status > 299) {
    // A broken refusal body keeps whatever arrived.
    return base::fail("HTTP {}: {}", final_status, ellipsize(trim_white_space(error_text), 200));
  }
  // A sink that returns false makes perform return a stopped reply, not an error, so this check
  // keeps it from passing as success.
  if (reader.failure) return base::fail("{}", *reader.failure);
  if (!reply) return base::fail("stream read failed: {}", reply.error().text);
  // The last line may end without a line feed.
  if (!reader.partial.empty()) {
    std::string last = std::move(reader.partial);
    reader.partial.clear();
    if (!reader.line(last)) return base::fail("{}", *reader.failure);
  }
  return {};
}

}  // namespace api
