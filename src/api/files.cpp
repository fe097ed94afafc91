#include "api/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "api/text.hpp"

namespace api {

namespace {

constexpr std::string_view temporary_suffix = ".tmp-";

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 or an errno.
int make_folders(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const std::size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    if (parent.empty() || parent == folder) return err;
    if (const int e = make_folders(parent)) return e;
    if (::mkdir(folder.c_str(), 0700) == 0) return 0;
    err = errno;
  }
  // A file in the folder's place is "not a directory", as under it.
  if (err == EEXIST) return is_folder(folder) ? 0 : ENOTDIR;
  return err;
}

// A profile folder of the user's own that is open to group or others becomes
// theirs alone; one of another user's is theirs to keep as it is.
void close_to_others(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
  (void)::fchmod(folder, 0700);
}

// Every byte to `fd`; 0 or an errno.
int write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

base::Result<void> make_private_folders(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (const int err = make_folders(path)) return base::fail("{}", base::errno_text(err));
  return {};
}

base::Result<std::string> data_path(std::string_view name) {
  const char* home = std::getenv("HOME");
  // An empty HOME would put the files at the root of the file system.
  if (home == nullptr || *home == '\0' || !is_valid_utf8(home)) return base::fail("HOME is not set");
  return fmt::format("{}/.zuv/{}", home, name);
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProfileLock::~ProfileLock() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<ProfileLock> hold_profile() {
  auto folder = data_path("");
  if (!folder) return ProfileLock();
  folder->pop_back();  // the trailing "/"
  (void)make_private_folders(*folder);
  const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ProfileLock();
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    close_to_others(fd);
    return ProfileLock(fd);
  }
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return base::fail("already running with this profile ({})", *folder);
  return ProfileLock();
}

base::Result<void> replace_file(const std::string& path, std::string_view text, mode_t mode) {
  // The temporary stays 0600 (mkstemp's mode) until it has become the file:
  // one left behind by a crash shows its text to nobody else.
  std::string tmp = path + std::string(temporary_suffix) + "XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return base::fail("{}", base::errno_text(errno));
  int err = write_all(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return base::fail("{}", base::errno_text(err));
  }
  // The text is in place; a mode left at 0600 only keeps it more private.
  if (mode != 0600) (void)::chmod(path.c_str(), mode);
  return {};
}

base::Result<void> write_private_file(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail("{}", base::errno_text(errno));
  int err = write_all(fd, text);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return base::fail("{}", base::errno_text(err));
  return {};
}

void remove_stale_temporaries(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + std::string(temporary_suffix);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // mkstemp's six characters after the prefix, and nothing else.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry.is_regular_file(ec)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool metadata_reads(const std::string& path) { return metadata_length(path).has_value(); }

std::optional<std::uint64_t> metadata_length(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace api
