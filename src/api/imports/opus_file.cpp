/*
 * Transcodes a source's audio into an Ogg Opus file. write_ogg_opus pulls packets from the
 * transcoder and hands each to opus_file_write_packet, which gathers them in OggOpusFile until a
 * page is due; opus_file_flush_page then builds the page and passes it to BufferedFile, which
 * collects small writes before they reach the descriptor. The calls must run in order: create
 * writes the two header pages, packets follow, and finish writes the closing page and flushes.
 * Without finish, packets still waiting and bytes still buffered never reach the file.
 */
#include "api/imports/opus_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "media/transcode/ogg.hpp"
#include "media/transcode/opus_transcoder.hpp"

namespace api::imports {
namespace {

namespace ogg = media::transcode::ogg;

constexpr std::uint64_t page_bytes = 4096;
// Below the hard limit of 255 on purpose: at most 249 values wait between calls, so a packet
// needing up to 6 still joins them on the same page.
constexpr std::uint64_t page_lacing_values = 250;
constexpr std::uint64_t max_lacing_values = 255;  // the segment count is one byte

// A packet is laced as a run of 255s closed by one smaller value, which may be 0. So 254 bytes
// take 1 value, 255 take 2, and an empty packet still takes 1. The largest packet that fits a page
// is therefore 65024 bytes: 254 + 1 = 255 values.
std::uint64_t lacing_values(std::size_t packet_size) { return packet_size / 255 + 1; }

std::uint64_t pending_lacing_values(const OggOpusFile& file) {
  std::uint64_t n = 0;
  for (const auto& p : file.pending) n += lacing_values(p.size());
  return n;
}

media::MediaError ogg_error(const char* what, const std::error_code& ec) {
  return media::MediaError::AudioDecode{std::string(what) + ec.message()};
}

}  // namespace

// ---- buffered file ----

BufferedFile::BufferedFile(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) { buffer_.reserve(capacity); }

// The moved-from object gives up its descriptor and holds -1, so its destructor does not close the
// file the new owner is using.
BufferedFile::BufferedFile(BufferedFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), capacity_(o.capacity_), buffer_(std::move(o.buffer_)) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    capacity_ = o.capacity_;
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

BufferedFile::~BufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

media::Result<BufferedFile> BufferedFile::create(const std::filesystem::path& path, std::size_t capacity) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return media::fail(media::MediaError::Io{path, std::error_code(errno, std::generic_category())});
  // A capacity of 0 is raised to 1.
  return BufferedFile(fd, capacity == 0 ? 1 : capacity);
}

std::error_code BufferedFile::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  while (!bytes.empty()) {
    // The system may take fewer bytes than offered; the loop goes on with the rest. A call
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code BufferedFile::flush_buffer() {
  if (buffer_.empty()) return {};
  auto ec = write_all(buffer_);
  // What the file did not take stays buffered, so a failed write loses nothing.
  if (!ec) buffer_.clear();
  return ec;
}

std::error_code BufferedFile::write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() <= capacity_) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // The buffered bytes must go out before anything newer, or a direct write would overtake them.
  // With 8000 of 8192 bytes held, a write of 300 first empties the buffer and is then buffered
  // itself.
  if (auto ec = flush_buffer()) return ec;
  if (bytes.size() < capacity_) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  return write_all(bytes);
}

std::error_code BufferedFile::flush_and_close() {
  std::error_code ec = flush_buffer();
  if (fd_ >= 0) {
    // The file is closed even when the flush failed, and the flush error wins over a close error.
    // The descriptor is forgotten either way, so the destructor does not close it again.
    if (::close(fd_) != 0 && !ec) ec = {errno, std::generic_category()};
    fd_ = -1;
  }
  return ec;
}

// ---- Ogg Opus file ----

media::Result<OggOpusFile> opus_file_create(BufferedFile out, std::span<const std::uint8_t> opus_head) {
  // Byte 18 must exist, so the shortest header accepted is 19 bytes.
  if (opus_head.size() <= 18 || std::memcmp(opus_head.data(), "OpusHead", 8) != 0)
    return media::fail(media::MediaError::AudioDecode{"malformed OpusHead"});
  // The pre-skip is stored low byte first in bytes 10 and 11: 0x38 and 0x01 give 312. It is where
  // the granule count starts.
  const std::uint64_t pre_skip = opus_head[10] | (std::uint64_t{opus_head[11]} << 8);
  const std::vector<std::vector<std::uint8_t>> head{{opus_head.begin(), opus_head.end()}};
  const std::vector<std::vector<std::uint8_t>> tags{ogg::opus_tags()};
  // Both header pages carry granule 0, as no audio ends on them. They take sequence numbers 0 and
  // 1, so audio pages start at 2.
  const auto page0 = ogg::write_page(opus_file_serial, 0, ogg::first_page, 0, head);
  const auto page1 = ogg::write_page(opus_file_serial, 1, 0, 0, tags);
  if (auto ec = out.write(page0)) return media::fail(ogg_error("ogg write: ", ec));
  if (auto ec = out.write(page1)) return media::fail(ogg_error("ogg write: ", ec));
  OggOpusFile file{.out = std::move(out),
                   .pending = {},
                   .granule = pre_skip,
                   .bytes_written = page0.size() + page1.size(),
                   .sequence = 2};
  return file;
}

media::Result<void> opus_file_flush_page(OggOpusFile& file, std::uint8_t flags) {
  // The last page is written even with no packets waiting, because its flag is what marks the end
  // of the stream.
  if (file.pending.empty() && flags != ogg::last_page) return {};
  const auto page = ogg::write_page(file.serial, file.sequence, flags, file.granule, file.pending);
  if (auto ec = file.out.write(page)) return media::fail(ogg_error("ogg write: ", ec));
  // The counters move only after the page was accepted, so a failed write leaves the packets
  // waiting and the sequence number unused.
  file.bytes_written += page.size();
  ++file.sequence;
  file.pending.clear();
  file.pending_bytes = 0;
  return {};
}

media::Result<void> opus_file_write_packet(OggOpusFile& file, std::span<const std::uint8_t> packet) {
  const std::uint64_t lacing = lacing_values(packet.size());
  // Pages never split a packet, and a page holds at most 255 lacing values.
  if (lacing > max_lacing_values)
    return media::fail(media::MediaError::AudioDecode{
        "opus packet of " + std::to_string(packet.size()) + " bytes does not fit one ogg page"});
  // Only packets of 1530 bytes or more can overfill the waiting page: it goes out first.
  if (pending_lacing_values(file) + lacing > max_lacing_values) {
    // This has to come before the granule moves on: a page's granule counts the packets up to its
    // own end, and the new packet is not on it. With a pre-skip of 312, a page closing after two
    // packets carries 312 + 2 * 960 = 2232.
    if (auto flushed = opus_file_flush_page(file, 0); !flushed) return flushed;
  }
  file.pending_bytes += packet.size();
  file.granule += samples_per_packet;
  file.pending.emplace_back(packet.begin(), packet.end());
  if (pending_lacing_values(file) < page_lacing_values && file.pending_bytes < page_bytes) return {};
  return opus_file_flush_page(file, 0);
}

media::Result<std::uint64_t> opus_file_finish(OggOpusFile file) {
  // The file is taken by value, so a failure here still closes it through the destructor.
  if (auto flushed = opus_file_flush_page(file, ogg::last_page); !flushed) return std::unexpected(flushed.error());
  if (auto ec = file.out.flush_and_close()) return media::fail(ogg_error("ogg flush: ", ec));
  return file.bytes_written;
}

media::Result<std::uint64_t> write_ogg_opus(const std::filesystem::path& source, const std::filesystem::path& target,
                                            const std::atomic<bool>* cancel) {
  // The source is opened before the target is created, so a source that cannot be opened leaves an
  // existing target untouched.
  auto transcoder = media::transcode::audio::OpusTranscoder::open(source);
  if (!transcoder) return std::unexpected(transcoder.error());
  auto out = BufferedFile::create(target);
  if (!out) return std::unexpected(out.error());
  auto file = opus_file_create(std::move(*out), media::transcode::audio::opus_head(*transcoder));
  if (!file) return std::unexpected(file.error());
  while (true) {
    // Returning early, here or on an error below, closes the target without its last page and
    // drops what was still buffered; the partial file stays on disk.
    if (cancel != nullptr && cancel->load()) return media::fail(media::MediaError::Transcode{"cancelled"});
    auto packet = transcoder->next_packet();
    if (!packet) return std::unexpected(packet.error());
    // A result without a packet means the audio has ended, which is different from the error
    // handled above.
    if (!*packet) break;
    if (auto written = opus_file_write_packet(*file, (*packet)->data); !written) return std::unexpected(written.error());
  }
  return opus_file_finish(std::move(*file));
}

}  // namespace api::imports
