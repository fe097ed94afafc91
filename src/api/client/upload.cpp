#include "api/client/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <utility>
#include <vector>

#include "api/text.hpp"
#include "base/numeric.hpp"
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

base::Result<void> seek_to(int fd, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return base::fail("seek failed: {}", base::errno_text(errno));
  return {};
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// A chunk whose connection failed once some of it had gone out says so: what
// reached the server is not known, and where a retry goes on is the retry's
// business. Any other failure keeps its own text.
base::Error lost(const base::Error& error) { return base::Error("connection lost: " + error.text()); }

// Up to a whole chunk, less only at the end of the file: where a chunk ends
// follows from where it starts.
base::Result<std::size_t> read_chunk(int fd, std::vector<char>& buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail("read failed: {}", base::errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

std::uint64_t upload_chunk_end(std::uint64_t offset, std::uint64_t length) {
  if (offset >= length) return length;
  return offset + std::min<std::uint64_t>(upload_chunk_size, length - offset);
}

std::optional<std::uint64_t> next_chunk_end(std::uint64_t offset, std::uint64_t length) {
  if (offset >= length) return std::nullopt;
  return upload_chunk_end(offset, length);
}

std::optional<std::uint64_t> chunk_end_within_reach(std::uint64_t sent, std::uint64_t length,
                                                    std::optional<std::uint64_t> sending_to) {
  if (!sending_to || *sending_to <= sent || *sending_to > upload_chunk_end(sent, length)) return std::nullopt;
  return sending_to;
}

base::Result<void> send_upload_chunks(const ServerAuth& session, const UploadRequest& upload,
                                      const UploadProgress& progress, const std::atomic<bool>* cancel) {
  // Opening never waits: a pipe without a writer, or a device, fails at its
  // length or its read like any other file that cannot be sent.
  Fd file(::open(upload.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return base::fail("cannot open {}: {}", upload.path, base::errno_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return base::fail("cannot stat {}: {}", upload.path, base::errno_text(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length == 0) return base::fail("empty file");

  // A file whose length changed is another version: the bytes confirmed were
  // the old one's. A count beyond the file's length was confirmed for other
  // bytes than these.
  const bool same_file = !upload.total || *upload.total == length;
  std::uint64_t offset = same_file && upload.sent <= length ? upload.sent : 0;
  if (auto moved = seek_to(file.get(), offset); !moved) return moved;
  // The queue learns the new length, and that nothing of it is confirmed, at once.
  if ((offset > 0 || !same_file) && progress) progress(offset, length, next_chunk_end(offset, length));

  const std::string name = encoding::url::encode_query_component(upload.filename);
  // A chunk at offset 0 starts the file: whatever the server holds under the
  // name is not known to be this file's and is replaced.
  bool restart = offset == 0;
  int resyncs = 0;   // in a row
  int restarts = 0;  // in this upload
  // The last try may have stopped inside the chunk it was sending from the
  // confirmed count, and the server may have kept part of it: a count strictly
  // inside that chunk is this file's own. The chunk's end is noted before the
  // chunk goes out, so it proves nothing about what reached the server: with
  // nothing confirmed, or at that end itself, a count may be another file's.
  std::uint64_t own_end = offset;
  if (upload.resumed && offset > 0)
    own_end = chunk_end_within_reach(offset, length, upload.sending_to).value_or(offset);
  // An upload tried before (in an earlier run, or cut off in this one) may
  // have left the server holding more or fewer bytes than the queue recorded,
  // or the whole file filed already: an empty chunk at the recorded count
  // asks the server where it stands before anything else is sent.
  bool ask_count = upload.resumed && offset > 0;
  std::vector<char> buffer(upload_chunk_size, '\0');

  auto start_again = [&]() -> base::Result<void> {
    if (auto moved = seek_to(file.get(), 0); !moved) return moved;
    offset = 0;
    restart = true;
    resyncs = 0;
    // Nothing the server holds counts as this file's any more.
    own_end = 0;
    if (progress) progress(0, length, next_chunk_end(0, length));
    return {};
  };

  while (true) {
    std::size_t got = 0;
    if (!ask_count) {
      auto n = read_chunk(file.get(), buffer);
      if (!n) return std::unexpected(n.error());
      got = *n;
    }
    if (cancelled(cancel)) return base::fail("upload cancelled");

    if (got == 0 && !ask_count) {
      // Only the person's own choice replaces a filed title.
      std::string path = "/api/uploads/complete?filename=" + name;
      if (upload.force) path += "&force=1";
      auto done = post_expect_ok(session, path, std::string());
      if (!done) return std::unexpected(done.error());
      return {};
    }

    // Asking the count starts nothing again: the bytes held may be this file's own.
    const bool restarting = restart && !ask_count;
    std::string path = fmt::format("/api/uploads/chunk?filename={}&offset={}", name, offset);
    if (restarting) path += "&restart=1";
    // Sent once, on a connection of its own: a line that drops inside it
    // ends the try, instead of the HTTP client sending the whole chunk again
    // over another connection after the server kept part of it.
    bool cut = false;
    auto reply = post_bytes(session, path, std::string_view(buffer.data(), got), &cut);
    if (!reply) return std::unexpected(got > 0 && cut ? lost(reply.error()) : reply.error());
    const bool was_count = std::exchange(ask_count, false);
    if (reply->status >= 200 && reply->status <= 299) {
      if (was_count) continue;  // the server holds what the queue says
      resyncs = 0;
      restart = false;
      offset += got;
      if (progress) progress(offset, length, next_chunk_end(offset, length));
      continue;
    }
    if (reply->status == 409) {
      auto server_offset = base::parse_unsigned(trim_white_space(reply->text));
      if (!server_offset) return base::fail("upload resync failed: {}", ellipsize(reply->text, 200));
      if (*server_offset == offset) {
        // The count this upload confirmed, asked for again: the same piece goes again.
        if (++resyncs >= max_resyncs_in_a_row)
          return base::fail("upload resync failed: {}", ellipsize(reply->text, 200));
        if (auto moved = seek_to(file.get(), offset); !moved) return moved;
        continue;
      }
      if (*server_offset > offset && *server_offset < own_end) {
        // The server kept part of the chunk the last try was sending: it goes on after that part.
        if (auto moved = seek_to(file.get(), *server_offset); !moved) return moved;
        offset = *server_offset;
        restart = false;
        resyncs = 0;
        if (progress) progress(offset, length, next_chunk_end(offset, length));
        continue;
      }
      // A server that will not start the file again keeps bytes that may be
      // another file's: going on from them could file a mix of the two.
      if (restarting) return base::fail("server has more of the file than was sent; restart the upload");
      // Any other count is of bytes not known to be this file's (another
      // file's partial, a server that lost some).
      if (++restarts >= max_restarts) return base::fail("upload resync failed: {}", ellipsize(reply->text, 200));
      if (auto again = start_again(); !again) return again;
      continue;
    }
    return base::fail("HTTP {}: {}", reply->status, clip_reply_text(reply->text));
  }
}

}  // namespace api
