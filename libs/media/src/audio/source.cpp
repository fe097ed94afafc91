/*
 * Implements the byte sources over a memory buffer and over a file descriptor. Both keep their own
 * position, which reads advance and seeks simply overwrite.
 */
#include "media/audio/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace media::audio {

base::Result<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
  // `seek` accepts positions past the end, so this test also keeps the subtraction below from
  // wrapping.
  if (pos_ >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - pos_);
  std::memcpy(out.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

base::Result<std::uint64_t> MemorySource::seek(std::uint64_t pos) {
  pos_ = pos;
  return pos_;
}

std::expected<std::unique_ptr<FileSource>, int> FileSource::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  std::optional<std::uint64_t> len;
  // Only a regular file has a meaningful size here; for anything else the length stays unknown.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) len = static_cast<std::uint64_t>(st.st_size);
  return std::unique_ptr<FileSource>(new FileSource(fd, len));
}

FileSource::~FileSource() { ::close(fd_); }

base::Result<std::size_t> FileSource::read(std::span<std::uint8_t> out) {
  for (;;) {
    // Reads at `pos_` without using the descriptor's own offset, so `seek` needs no system call.
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(pos_));
    if (n >= 0) {
      pos_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    // A read interrupted by a signal is simply repeated.
    if (errno != EINTR) return base::fail(base::Error(base::errno_text(errno)));
  }
}

base::Result<std::uint64_t> FileSource::seek(std::uint64_t pos) {
  pos_ = pos;
  return pos_;
}

}  // namespace media::audio
