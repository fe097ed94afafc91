/*
 * Implements reads from memory and from a file descriptor behind one interface. The file source
 * serves small reads from a buffer, where head_ to tail_ marks the bytes not yet handed out, so
 * the descriptor's own offset can be ahead of the reader's position.
 */
#include "media/video/byte_source.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace media::video {

base::Result<void> ByteSource::read_exact(std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = read(buf.subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return base::fail("failed to fill whole buffer");
    got += *n;
  }
  return {};
}

base::Result<std::size_t> MemorySource::read(std::span<std::uint8_t> buf) {
  // A seek may go past the end; reads there report the end rather than an error.
  if (pos_ >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(buf.size(), bytes_.size() - pos_);
  std::memcpy(buf.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

BufferedFileSource::~BufferedFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::size_t> BufferedFileSource::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (head_ == tail_) {
    // Large reads bypass the buffer.
    if (out.size() >= buf_.size()) {
      for (;;) {
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A read interrupted by a signal is tried again.
        if (errno != EINTR) return base::fail("{}", base::errno_text(errno));
      }
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n >= 0) {
        head_ = 0;
        tail_ = static_cast<std::size_t>(n);
        break;
      }
      if (errno != EINTR) return base::fail("{}", base::errno_text(errno));
    }
    if (tail_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), tail_ - head_);
  std::memcpy(out.data(), buf_.data() + head_, n);
  head_ += n;
  return n;
}

base::Result<void> BufferedFileSource::seek(std::uint64_t pos) {
  // The buffered bytes belong to the old position and would otherwise be returned after the seek.
  head_ = tail_ = 0;
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return base::fail("{}", base::errno_text(EINVAL));
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return base::fail("{}", base::errno_text(errno));
  return {};
}

base::Result<std::uint64_t> BufferedFileSource::length() {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return base::fail("{}", base::errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace media::video
