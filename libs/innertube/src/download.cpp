/*
 * Downloads a stream into a file in consecutive byte ranges and resumes after the bytes the file
 * already has. `position` is both the file's size and the start of the next range, so it must
 * advance by exactly what was written. One agent serves all ranges, and its callbacks write
 * straight to the file. The total comes from the source or else from the first reply that names
 * it; without one, a short range marks the end. Bytes written before an error stay in the file for
 * a later call.
 */
#include "innertube/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/error.hpp"
#include "base/numeric.hpp"
#include "innertube/json.hpp"

namespace api {
namespace {

using innertube::Error;

// Owns the descriptor, so each early return below closes it. Copying is off because two owners
// would close it twice.
class File {
public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Reads the number after the last slash: "bytes 0-99/1234" gives 1234. A control or non-ASCII
// character rejects the whole header.
std::optional<std::uint64_t> content_range_total(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  for (char c : *header) {
    auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x21 && b <= 0x7e) || b == ' ' || b == '\t')) return std::nullopt;
  }
  auto slash = header->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view s = std::string_view(*header).substr(slash + 1);
  return base::parse_unsigned(s);
}

innertube::Result<void> download_to_file(const StreamSource& source, const std::filesystem::path& destination,
                                         std::uint64_t limit, const std::function<void(std::uint64_t)>& progress,
                                         const std::atomic<bool>* cancel) {
  std::optional<std::uint64_t> total = source.content_length;
  // Refuses a stream known to be too large before the file is created or a request is sent.
  if (total && *total > limit) return std::unexpected(Error::too_large(limit));
  innertube::Agent agent = innertube::build_agent();
  agent.set_cancel(cancel);
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

  std::uint64_t position = 0;
  struct stat st {};
  // A missing file leaves the position at 0. Existing bytes are taken as the start of this same
  // stream without comparing them.
  if (::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) position = static_cast<std::uint64_t>(st.st_size);

  // Append mode puts each write at the end of the file, where `position` points.
  File file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (file.fd() < 0) return std::unexpected(Error::io(base::errno_text(errno)));

  // A file that is already complete needs no request and goes straight to the sync.
  if (!(total && position >= *total)) {
    while (true) {
      if (cancelled()) return std::unexpected(Error::io(std::string(cancelled_text)));
      std::uint64_t end = position + range_size - 1;
      // The end is inclusive: a last range of a 100 byte stream ends at 99. A total of 0 never
      // gets here, so the subtraction does not wrap.
      if (total && end > *total - 1) end = *total - 1;
      std::vector<std::string> headers = {fmt::format("User-Agent: {}", source.user_agent),
                                          fmt::format("Range: bytes={}-{}", position, end)};
      std::uint64_t written = 0;
      std::optional<Error> write_error;
      const std::uint64_t start = position;
      auto reply = agent.request(
          "GET", source.url, headers, nullptr,
          [&](long status) {
            // A host that ignores the range would append the stream's start again.
            if (status == 200 && start != 0) return false;
            return status == 200 || status == 206;
          },
          [&](std::string_view piece) {
            std::uint64_t room = range_size - written;
            // A host that ignores the range answers the first request with the whole stream; the
            // part past this range is cut off.
            if (piece.size() > room) piece = piece.substr(0, room);
            if (!write_all(file.fd(), piece)) {
              write_error = Error::io(base::errno_text(errno));
              return false;
            }
            written += piece.size();
            // False once the range is full, which ends the transfer without an error.
            return written < range_size && !cancelled();
          });
      // Comes before the reply is examined, because an aborted transfer would otherwise be
      // reported as a network or read error.
      if (cancelled()) return std::unexpected(Error::io(std::string(cancelled_text)));
      if (write_error) return std::unexpected(*write_error);
      if (!reply) {
        if (reply.error().head_received) return std::unexpected(Error::io(reply.error().text));
        return std::unexpected(Error::network(reply.error().text));
      }
      long status = reply->status;
      if (status == 416) {
        // The host has nothing at this position. That is an error while bytes are known to be
        // missing; otherwise the file already holds everything.
        if (total && position < *total) return std::unexpected(Error::http_status(416));
        break;
      }
      if (status != 200 && status != 206) return std::unexpected(Error::http_status(static_cast<std::uint16_t>(status)));
      if (status == 200 && start != 0) return std::unexpected(Error::http_status(200));
      if (!total) total = content_range_total(reply->content_range);
      position += written;
      // Checked after the range was written, so the file may be longer than `limit` when this is
      // returned.
      if (position > limit) return std::unexpected(Error::too_large(limit));
      if (progress) progress(position);
      if (total) {
        if (position >= *total) break;
        // Without this an empty reply would request the same range again forever.
        if (written == 0) {
          return std::unexpected(Error::io(fmt::format("stream ended at {} of {} bytes", position, *total)));
        }
      } else if (written < range_size) {
        // With no known total a short range is the end. If the stream ends exactly on a range
        // border, the next request's 416 finishes the loop.
        break;
      }
    }
  }
  // Write errors can surface only when the data reaches the disk, so success is reported after the
  // sync.
  if (::fsync(file.fd()) != 0) return std::unexpected(Error::io(base::errno_text(errno)));
  return {};
}

}  // namespace api
