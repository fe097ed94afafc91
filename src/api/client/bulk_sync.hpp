#pragma once
// The bulk synchronisation's server-sent event stream, read line by line.
#include <functional>
#include <string>

#include "api/client/requests.hpp"
#include "api/json/value.hpp"
#include "api/records/bodies.hpp"
#include "base/error.hpp"

namespace api {

// The longest line the stream may send (bytes before its line feed).
inline constexpr std::size_t max_sync_line = 1'048'576;

// Receives each data line as it arrives: the current event name (empty when
// none) and the line's JSON value. Returns false when nobody listens any more.
using BulkSyncSink = std::function<bool(const std::string& event, JsonValue value)>;

// POSTs the request to "/api/discover/bulk-sync" and forwards every data line.
// Success when the server ends the stream; else "request failed: …",
// "HTTP {status}: {trimmed text, cut to 200 characters}", "stream read failed: …" or "app channel closed".
base::Result<void> read_bulk_sync_events(const ServerAuth& session, const BulkSyncRequest& request,
                                         const BulkSyncSink& sink);

}  // namespace api
