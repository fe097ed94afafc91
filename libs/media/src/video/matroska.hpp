#pragma once
// A small Matroska/WebM reader: the EBML header checks, the track entries and
// TimestampScale of the segment, and the frames of every track in file order.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/video/byte_source.hpp"

namespace media::video::mkv {

struct VideoSettings {
  std::uint64_t pixel_width = 0;
  std::uint64_t pixel_height = 0;
};

struct TrackEntry {
  std::uint64_t number = 0;
  std::uint64_t type = 0;  // 1 video, 2 audio, ...
  std::string codec_id;
  std::optional<std::vector<std::uint8_t>> codec_private;
  std::optional<VideoSettings> video;
};

enum class Keyframe : std::uint8_t { unknown, yes, no };

struct Frame {
  std::uint64_t track = 0;
  std::uint64_t timestamp = 0;  // ticks of TimestampScale
  std::vector<std::uint8_t> data;
  // Length of the frame's data; data is left empty when it exceeds the
  // reader's frame limit so that a hostile size claims no memory.
  std::uint64_t size = 0;
  Keyframe keyframe = Keyframe::unknown;
};

// Buffered reading at absolute positions over a byte source.
class Cursor {
public:
  explicit Cursor(std::unique_ptr<ByteSource> src, std::uint64_t length) : src_(std::move(src)), length_(length) {}
  [[nodiscard]] std::uint64_t pos() const noexcept { return pos_; }
  [[nodiscard]] std::uint64_t length() const noexcept { return length_; }
  void set_pos(std::uint64_t p) noexcept { pos_ = p; }
  base::Result<void> read(std::uint8_t* out, std::size_t n);
  base::Result<std::uint8_t> byte();
  base::Result<void> skip(std::uint64_t n);

private:
  std::unique_ptr<ByteSource> src_;
  std::uint64_t length_;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> buf_;
  std::uint64_t buf_pos_ = 0;  // file offset of buf_[0]
};

class MatroskaReader {
public:
  static constexpr std::uint64_t unknown_size = ~std::uint64_t{0};
  static constexpr std::uint64_t max_frame_bytes = 67'108'864;

  static base::Result<MatroskaReader> open(std::unique_ptr<ByteSource> src);

  [[nodiscard]] const std::vector<TrackEntry>& tracks() const noexcept { return tracks_; }
  [[nodiscard]] std::uint64_t timestamp_scale() const noexcept { return timestamp_scale_; }

  // Fills frame with the next frame of any track; false at the end.
  base::Result<bool> next_frame(Frame& frame);
  // Back to the first frame of the segment.
  base::Result<void> rewind();

private:
  explicit MatroskaReader(Cursor c) : cur_(std::move(c)) {}
  base::Result<void> read_block(std::uint64_t size, bool simple, std::optional<Keyframe> group_key);
  base::Result<void> read_block_group(std::uint64_t end);

  Cursor cur_;
  std::vector<TrackEntry> tracks_;
  std::uint64_t timestamp_scale_ = 1'000'000;
  std::uint64_t segment_end_ = 0;
  std::uint64_t first_cluster_ = 0;
  // Walk state.
  bool in_cluster_ = false;
  std::uint64_t cluster_end_ = 0;  // unknown_size while the cluster's size is unknown
  std::uint64_t cluster_ts_ = 0;
  std::deque<Frame> pending_;
};

}  // namespace media::video::mkv
