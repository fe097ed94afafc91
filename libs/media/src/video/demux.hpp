#pragma once
// Opens the first AV1 video track of a Matroska/WebM or MP4 resource and
// hands out its compressed packets in order, with presentation times.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "media/error.hpp"
#include "media/video/byte_source.hpp"
#include "media/video/matroska.hpp"
#include "media/video/mp4.hpp"
#include "media/video/track.hpp"

namespace media::video {

struct Mp4SampleRef {
  Duration pts;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool keyframe = false;
};

struct MatroskaDemuxer {
  mkv::MatroskaReader reader;
  std::uint64_t track_number = 0;
  std::uint64_t timestamp_scale = 1'000'000;
  std::optional<std::vector<std::uint8_t>> codec_config;
  VideoTrackInfo info;
};

struct Mp4Demuxer {
  std::unique_ptr<ByteSource> reader;
  std::vector<Mp4SampleRef> samples;
  std::size_t next_sample = 0;
  std::optional<std::vector<std::uint8_t>> codec_config;
  std::optional<std::vector<std::uint8_t>> config_obus;
  VideoTrackInfo info;
};

struct EndOfStream {};
using PacketResult = std::variant<Av1Packet, EndOfStream>;

class Av1Demuxer {
public:
  using Variant = std::variant<MatroskaDemuxer, Mp4Demuxer>;
  explicit Av1Demuxer(Variant v) : v_(std::move(v)) {}

  [[nodiscard]] const VideoTrackInfo& info() const noexcept;
  [[nodiscard]] const std::optional<std::vector<std::uint8_t>>& codec_config() const noexcept;
  // MP4 only: the configuration OBUs after the four fixed av1C bytes.
  [[nodiscard]] const std::optional<std::vector<std::uint8_t>>* config_obus() const noexcept;

  Result<PacketResult> next_packet();
  Result<void> seek(Duration target);

  [[nodiscard]] Variant& variant() noexcept { return v_; }
  [[nodiscard]] const Variant& variant() const noexcept { return v_; }

private:
  Variant v_;
};

Result<Av1Demuxer> open_av1_track(std::unique_ptr<ByteSource> reader);
Result<Av1Demuxer> open_av1_file(const std::filesystem::path& path);

// Largest of start and every sample's end time in seconds:
// (max(cts, 0) + duration) / max(timescale, 1).
double max_track_ratio(std::span<const mp4::Sample> samples, double start);

// The MP4 sample index of a track: samples whose data would end past
// `length` are left out; pts from the composition time.
std::vector<Mp4SampleRef> build_sample_index(std::span<const mp4::Sample> samples, std::uint64_t length);

// Nanoseconds of a Matroska timestamp, saturating at 2^64 - 1.
Duration matroska_pts(std::uint64_t ticks, std::uint64_t timestamp_scale) noexcept;

}  // namespace media::video
