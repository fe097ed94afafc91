#include "api/client/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "api/text.hpp"
#include "encoding/url.hpp"

namespace api {
namespace {

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

private:
  int fd_;
};

std::optional<std::uint64_t> parse_offset(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

base::Result<void> seek_to(int fd, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return base::fail("seek failed: {}", base::errno_text(errno));
  return {};
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

}  // namespace

base::Result<void> send_upload_chunks(const ServerAuth& session, const UploadRequest& upload,
                                      const UploadProgress& progress, const std::atomic<bool>* cancel) {
  Fd file(::open(upload.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return base::fail("cannot open {}: {}", upload.path, base::errno_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return base::fail("cannot stat {}: {}", upload.path, base::errno_text(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length == 0) return base::fail("empty file");

  std::uint64_t offset = std::min(length, upload.sent);
  if (auto moved = seek_to(file.get(), offset); !moved) return moved;
  if (offset > 0 && progress) progress(offset, length);

  const std::string name = encoding::url::encode_query_component(upload.filename);
  bool force_complete = upload.force || upload.sent != 0;
  int resyncs = 0;  // in a row
  int rewinds = 0;  // in this upload
  // What the server has acknowledged so far; a 409 at or below it is a rewind.
  std::uint64_t acknowledged = offset;
  // An upload tried before (in an earlier run, or cut off in this one) may
  // have left the server holding more or fewer bytes than the queue recorded,
  // or the whole file filed already: an empty chunk at the recorded offset
  // asks for the server's count before anything else is sent.
  bool ask_count = upload.resumed;
  std::vector<char> buffer(upload_chunk_size, '\0');

  while (true) {
    std::size_t got = 0;
    if (!ask_count) {
      ssize_t n;
      do {
        n = ::read(file.get(), buffer.data(), buffer.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return base::fail("read failed: {}", base::errno_text(errno));
      got = static_cast<std::size_t>(n);
    }
    if (cancelled(cancel)) return base::fail("upload cancelled");

    if (got == 0 && !ask_count) {
      std::string path = "/api/uploads/complete?filename=" + name;
      if (force_complete) path += "&force=1";
      auto done = post_expect_ok(session, path, std::string());
      if (!done) return std::unexpected(done.error());
      return {};
    }

    auto reply = post_bytes(session, fmt::format("/api/uploads/chunk?filename={}&offset={}", name, offset),
                            std::string_view(buffer.data(), got));
    if (!reply) return std::unexpected(reply.error());
    const bool was_count = std::exchange(ask_count, false);
    if (reply->status >= 200 && reply->status <= 299) {
      if (was_count) continue;  // the server holds what the queue says
      resyncs = 0;
      offset += got;
      acknowledged = std::max(acknowledged, offset);
      if (progress) progress(offset, length);
      continue;
    }
    if (reply->status == 409) {
      auto server_offset = parse_offset(trim_white_space(reply->text));
      if (!server_offset) return base::fail("upload resync failed: {}", ellipsize(reply->text, 200));
      if (*server_offset > offset) {
        // The earlier try of this file may have ended after the server took
        // bytes and before the queue recorded them, or left bytes on their
        // way that the server takes only now (a killed client's line still
        // delivers what it holds): either way they are this file's.
        if (upload.resumed && *server_offset <= length) {
          if (auto moved = seek_to(file.get(), *server_offset); !moved) return moved;
          offset = acknowledged = *server_offset;
          force_complete = true;
          if (progress) progress(offset, length);
          continue;
        }
        return base::fail("server has more of the file than was sent; restart the upload");
      }
      // A server that keeps asking for the same bytes, or that takes chunks and
      // then rewinds to before them, would make this loop for ever.
      ++resyncs;
      if (*server_offset <= acknowledged) ++rewinds;
      if (resyncs >= max_resyncs_in_a_row || rewinds >= max_rewinds) {
        return base::fail("upload resync failed: {}", ellipsize(reply->text, 200));
      }
      if (auto moved = seek_to(file.get(), *server_offset); !moved) return moved;
      offset = *server_offset;
      force_complete = true;
      continue;
    }
    return base::fail("HTTP {}: {}", reply->status, clip_reply_text(reply->text));
  }
}

}  // namespace api
