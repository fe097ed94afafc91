#pragma once
// Writing the client's own files under ~/.zuv, and the small file facts its jobs ask for.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace api {

// "$HOME/.zuv/<name>": where the client keeps its own files. "HOME is not set"
// when HOME is missing, empty or not valid UTF-8.
base::Result<std::string> data_path(std::string_view name);

// Writes `text` to a fresh sibling file with `mode`, flushes it to disk and
// renames it over `path`, so that a reader (or a crash) meets the old text or
// the new, never a part. The error is the system's text.
base::Result<void> replace_file(const std::string& path, std::string_view text, mode_t mode);

// Removes the temporaries of `path` that an interrupted replace_file left.
void remove_stale_temporaries(const std::string& path);

// The size of `path` when it is a regular file (symbolic links followed).
std::optional<std::uint64_t> regular_file_size(const std::string& path);
// Removes a file of the program's own that is no longer wanted; one already
// gone, or one that cannot be removed, is left as it is.
void remove_quietly(const std::string& path);

}  // namespace api
