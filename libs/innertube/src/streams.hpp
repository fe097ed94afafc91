#pragma once
// Turning a video identifier into directly downloadable media addresses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "innertube/client.hpp"

namespace innertube::streams {

struct StreamSource {
  std::optional<std::uint64_t> content_length;
  std::string url;
  std::string user_agent;
  friend bool operator==(const StreamSource&, const StreamSource&) = default;
};

struct ResolvedStreams {
  std::optional<StreamSource> video;  // video only, from "adaptiveFormats"
  std::optional<StreamSource> audio;  // progressive (audio with video), from "formats"
};

// "contentLength": decimal digits with an optional leading "+", no overflow.
std::optional<std::uint64_t> content_length_of(const Json& format);
std::optional<StreamSource> stream_from_format(const Json& format, std::string_view user_agent);

// Tries each client profile in order; the first success wins, else the last error.
Result<ResolvedStreams> resolve_streams(std::string_view video_id, bool enforce_budget, std::uint64_t budget);
Result<ResolvedStreams> resolve_streams_with(const ClientProfile& profile, std::string_view video_id,
                                             bool enforce_budget, std::uint64_t budget);

}  // namespace innertube::streams
