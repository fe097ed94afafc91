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

// Makes `folder` and each missing folder above it, private to the user
// (0700). Whoever makes "$HOME/.zuv" first decides who may look into it, so
// every path that may make it or a folder in it comes here. The error is the
// system's text, as a plain making of the folders would give it ("Not a
// directory" where a file stands in the way); each caller words its failure.
base::Result<void> make_private_folders(const std::string& folder);

// The profile folder "$HOME/.zuv" held by this process while the value lives:
// an exclusive lock on the folder itself, which the system lets go of when
// the process ends, however it ends.
class ProfileLock {
public:
  ProfileLock() = default;
  explicit ProfileLock(int fd) : fd_(fd) {}
  ProfileLock(ProfileLock&& other) noexcept;
  ProfileLock& operator=(ProfileLock&& other) noexcept;
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  ~ProfileLock();

private:
  int fd_ = -1;
};

// Holds the profile folder, making it when missing; fails with "already
// running with this profile (<folder>)" when another process holds it. A
// profile that cannot be held otherwise (no HOME, a folder that cannot be
// made or opened) gives a lock of nothing: the state files then fail as they
// would. Once held, a folder of the user's own that an earlier build left
// open to group or others is made 0700; what is in it keeps its modes.
base::Result<ProfileLock> hold_profile();

// Writes `text` to a fresh sibling file with `mode`, flushes it to disk and
// renames it over `path`, so that a reader (or a crash) meets the old text or
// the new, never a part. The error is the system's text.
base::Result<void> replace_file(const std::string& path, std::string_view text, mode_t mode);

// Writes `text` to `path`, created (only the user may read it) or emptied
// first; no copy of the old text is kept. The error is the system's text.
base::Result<void> write_private_file(const std::string& path, std::string_view text);

// Removes the temporaries of `path` that an interrupted replace_file left.
void remove_stale_temporaries(const std::string& path);

// The size of `path` when it is a regular file (symbolic links followed).
std::optional<std::uint64_t> regular_file_size(const std::string& path);
// Whether the metadata of `path` reads (symbolic links followed), whatever
// kind of file it names.
bool metadata_reads(const std::string& path);
// The length that metadata gives, whatever kind of file `path` names (a
// folder's is its file system's), or none when it does not read.
std::optional<std::uint64_t> metadata_length(const std::string& path);
// Removes a file of the program's own that is no longer wanted; one already
// gone, or one that cannot be removed, is left as it is.
void remove_quietly(const std::string& path);

}  // namespace api
