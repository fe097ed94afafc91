/*
 * Lays the payload, one run of bytes, over the files on disk. file_layout creates and sizes the
 * files in order and gives each its offset in that run; write_piece later uses the offsets to find
 * which files a piece touches. The vector must stay in offset order, since the lookup is a binary
 * search. The descriptors stay open in the OutputFile entries between the two steps.
 */
#include "torrent/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace torrent::info {

base::Result<std::vector<OutputFile>> file_layout(const InfoDict& info, const std::filesystem::path& destination) {
  namespace fs = std::filesystem;
  std::string name = sanitize_component(info.name);
  if (name.empty()) return base::fail("torrent name is empty");
  fs::path base = destination;
  // Makes the returned paths absolute, so they stay valid if the working directory changes later.
  if (!destination.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return base::fail("resolve current directory: {}", ec.message());
    base = cwd / destination;
  }
  const fs::path root = base / name;
  // A lone file whose path equals the torrent's name is placed directly in the destination, as
  // "dest/a.iso" and not "dest/a.iso/a.iso".
  const bool single = info.files.size() == 1 && fs::path(info.files[0].path) == fs::path(info.name);
  std::vector<OutputFile> out;
  out.reserve(info.files.size());
  std::uint64_t offset = 0;
  for (const auto& entry : info.files) {
    fs::path path = single ? root : root / entry.path;
    if (path.has_parent_path()) {
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec) return base::fail("create directory {}: {}", path.parent_path().string(), ec.message());
    }
    // No O_TRUNC: bytes an existing file already has stay until pieces overwrite them. ftruncate
    // below then cuts or extends it to the exact length, and an extension reads as zeros.
    net::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return base::fail("open {}: {}", path.string(), base::errno_text(errno));
    if (entry.length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::ftruncate(fd.get(), static_cast<off_t>(entry.length)) != 0) {
      // When the length doesn't fit off_t, ftruncate was never called and errno says nothing about
      // it, so EFBIG stands in.
      int err = entry.length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ? EFBIG : errno;
      return base::fail("set length {}: {}", path.string(), base::errno_text(err));
    }
    out.push_back(OutputFile{path, offset, entry.length, std::move(fd)});
    if (entry.length > std::numeric_limits<std::uint64_t>::max() - offset)
      return base::fail("torrent payload length overflow");
    offset += entry.length;
  }
  return out;
}

}  // namespace torrent::info

namespace torrent::pieces {

base::Result<void> write_piece(std::vector<info::OutputFile>& files, const info::InfoDict& info, std::uint32_t index,
                               ByteView data) {
  if (index >= info.piece_count()) return base::fail("piece index {} out of range", index);
  std::uint64_t expected = info.piece_len(index);
  if (data.size() != expected) return base::fail("piece {} has {} bytes, expected {}", index, data.size(), expected);
  if (data.empty()) return {};
  // Widened before multiplying; the product of two 32-bit values could wrap.
  std::uint64_t pos = static_cast<std::uint64_t>(index) * info.piece_length;
  std::size_t written = 0;
  // Each round writes the part of the piece that lies in one file. With files of 100 and 50 bytes,
  // 30 bytes at position 90 go as 10 bytes to offset 90 of the first and 20 bytes to offset 0 of
  // the second. Empty files share their offset with the file after them, and taking the last match
  // steps over them.
  while (written < data.size()) {
    // Last file starting at or before the position.
    auto it = std::upper_bound(files.begin(), files.end(), pos,
                               [](std::uint64_t p, const info::OutputFile& f) { return p < f.offset; });
    if (it == files.begin()) return base::fail("piece {} offset {} outside payload", index, pos);
    --it;
    if (pos >= it->offset + it->length) return base::fail("piece {} offset {} outside payload", index, pos);
    std::uint64_t chunk = std::min<std::uint64_t>(data.size() - written, it->offset + it->length - pos);
    auto at = static_cast<off_t>(pos - it->offset);
    // The file position belongs to the descriptor, so another writer between the seek and the
    // write would misplace the data. That is why the caller's lock must cover the whole call.
    if (::lseek(it->file.get(), at, SEEK_SET) < 0)
      return base::fail("seek {}: {}", it->path.string(), base::errno_text(errno));
    // write may accept fewer bytes than asked; done carries on from there after a short write or a
    // signal.
    std::size_t done = 0;
    while (done < chunk) {
      ssize_t n = ::write(it->file.get(), data.data() + written + done, static_cast<std::size_t>(chunk) - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail("write {}: {}", it->path.string(), base::errno_text(errno));
      }
      if (n == 0) return base::fail("write {}: {}", it->path.string(), "failed to write whole buffer");
      done += static_cast<std::size_t>(n);
    }
    pos += chunk;
    written += static_cast<std::size_t>(chunk);
  }
  return {};
}

}  // namespace torrent::pieces
