#pragma once
// Resumable ranged download of one resolved stream into a local file.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "innertube/client.hpp"
#include "innertube/streams.hpp"

namespace api {

using innertube::streams::StreamSource;

inline constexpr std::uint64_t range_size = 1'048'576;

// The total after the last "/" of a "Content-Range" value; none for "*" or anything malformed.
std::optional<std::uint64_t> content_range_total(const std::optional<std::string>& header);

// Appends the stream to `destination` from its current length on, in ranges
// of at most 1 MiB, and syncs it. The callback gets the bytes now in the file.
// A set `cancel` flag ends the call with the Io error "cancelled", leaving the
// bytes written so far for the caller to remove.
innertube::Result<void> download_to_file(const StreamSource& source, const std::filesystem::path& destination,
                                         std::uint64_t limit, const std::function<void(std::uint64_t)>& progress,
                                         const std::atomic<bool>* cancel = nullptr);

inline constexpr std::string_view cancelled_text = "cancelled";

}  // namespace api
