#pragma once
// The Ogg Opus file of a music import: the identification and comment pages,
// then the Opus packets grouped into pages of about 4 KiB, written through a
// small buffer.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "media/error.hpp"

namespace api::imports {

// A file written through a fixed buffer. Bytes that fit are copied into the
// buffer; otherwise the buffer goes to the file first, and bytes as large as
// the buffer or larger are written directly.
class BufferedFile {
public:
  static constexpr std::size_t default_capacity = 8192;

  // Creates or truncates `path`.
  static media::Result<BufferedFile> create(const std::filesystem::path& path,
                                            std::size_t capacity = default_capacity);
  BufferedFile(BufferedFile&& o) noexcept;
  BufferedFile& operator=(BufferedFile&& o) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();  // closes without flushing

  [[nodiscard]] std::error_code write(std::span<const std::uint8_t> bytes);
  // The buffer to the file, then the file closed; the first failure is returned.
  [[nodiscard]] std::error_code flush_and_close();

  [[nodiscard]] std::size_t buffered() const noexcept { return buffer_.size(); }

private:
  BufferedFile(int fd, std::size_t capacity);
  std::error_code write_all(std::span<const std::uint8_t> bytes);
  std::error_code flush_buffer();

  int fd_ = -1;
  std::size_t capacity_ = default_capacity;
  std::vector<std::uint8_t> buffer_;
};

inline constexpr std::uint32_t opus_file_serial = 0x7A757666;
inline constexpr std::uint64_t samples_per_packet = 960;  // 20 ms at 48 kHz

struct OggOpusFile {
  BufferedFile out;
  std::vector<std::vector<std::uint8_t>> pending;  // packets since the last page
  std::uint64_t pending_bytes = 0;
  std::uint64_t granule = 0;  // pre-skip + 960 per packet appended
  std::uint64_t bytes_written = 0;
  std::uint32_t serial = opus_file_serial;
  std::uint32_t sequence = 0;
};

// Writes the identification page (`opus_head` as given) and the comment page.
media::Result<OggOpusFile> opus_file_create(BufferedFile out, std::span<const std::uint8_t> opus_head);
// Appends one packet; a page goes out once 4096 bytes or 250 lacing values wait.
media::Result<void> opus_file_write_packet(OggOpusFile& file, std::span<const std::uint8_t> packet);
// Writes the waiting packets as one page; with flags 0 and nothing waiting, nothing.
media::Result<void> opus_file_flush_page(OggOpusFile& file, std::uint8_t flags);
// The last page, then the file flushed and closed; returns the bytes of all pages.
media::Result<std::uint64_t> opus_file_finish(OggOpusFile file);

// Transcodes the audio of `source` into the Ogg Opus file `target` (created
// or truncated). A set `cancel` stops between packets with "cancelled".
media::Result<std::uint64_t> write_ogg_opus(const std::filesystem::path& source, const std::filesystem::path& target,
                                            const std::atomic<bool>* cancel = nullptr);

}  // namespace api::imports
