#pragma once
// Opus encoding of decoded audio: channel conversion to mono or stereo,
// resampling to 48 kHz, and 20 ms frames through libopus.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/error.hpp"
#include "media/transcode/packet.hpp"

struct OpusEncoder;

namespace media::transcode::audio {

inline constexpr std::uint32_t opus_rate = 48000;
inline constexpr std::size_t frame_samples_per_channel = 960;  // 20 ms
inline constexpr std::int32_t opus_bitrate = 96000;

// 1 for a mono source, else 2.
constexpr std::uint16_t output_channels_for(std::uint16_t source_channels) noexcept {
  return source_channels == 1 ? 1 : 2;
}

// Whole frames of `chunk` in the output layout: mono and stereo are copied;
// three or more channels are mixed down to stereo (centre and surrounds at
// -3 dB, LFE left out, scaled so that the mix cannot clip).
std::vector<float> to_output_layout(std::span<const float> chunk, std::uint16_t source_channels,
                                    std::uint16_t output_channels);

// Linear resampling whose position and last input frame carry across
// chunks, so chunked input gives the same output as one whole stream.
class Resampler {
public:
  Resampler(std::uint32_t source_rate, std::uint16_t channels);
  // Appends the output frames that the input so far fully determines.
  void push(std::span<const float> frames, std::vector<float>& out);
  // End of input: the frames still due, holding the last input frame.
  void finish(std::vector<float>& out);

private:
  void emit(std::vector<float>& out, bool at_end);
  double ratio_;
  std::uint16_t channels_;
  std::vector<float> window_;  // input frames from index base_ on
  std::uint64_t base_ = 0;     // stream index of window_'s first frame
  std::uint64_t produced_ = 0;
};

// Pending samples at 48 kHz, taken from the front a frame at a time.
class SampleBuffer {
public:
  explicit SampleBuffer(std::size_t capacity = 3840) { data_.reserve(capacity); }
  void append(std::span<const float> s);
  [[nodiscard]] std::size_t size() const noexcept { return data_.size() - start_; }
  // The first n samples, padded with zeros when fewer are held; removes them.
  std::vector<float> take(std::size_t n);

private:
  std::vector<float> data_;
  std::size_t start_ = 0;
};

// The libopus encoder at 48 kHz for the audio application at 96 kbit/s.
class OpusFrameEncoder {
public:
  static Result<OpusFrameEncoder> create(std::uint16_t channels);
  OpusFrameEncoder(OpusFrameEncoder&& o) noexcept;
  OpusFrameEncoder& operator=(OpusFrameEncoder&& o) noexcept;
  OpusFrameEncoder(const OpusFrameEncoder&) = delete;
  OpusFrameEncoder& operator=(const OpusFrameEncoder&) = delete;
  ~OpusFrameEncoder();

  [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }
  // The encoder's lookahead in samples, or nullopt when the query fails.
  [[nodiscard]] std::optional<std::int32_t> lookahead() const;

  // One packet from the front of `buffer` (a zero-padded partial frame only
  // when `flush`), stamped with `index` x 20 ms; nullopt when there is none.
  // `index` advances only on success.
  Result<std::optional<EncodedPacket>> encode_frame(SampleBuffer& buffer, std::uint64_t& index, bool flush);

private:
  OpusFrameEncoder() = default;
  ::OpusEncoder* enc_ = nullptr;
  std::uint16_t channels_ = 0;
};

// The pts of Opus packet `index`: index x 20 ms.
video::Duration opus_packet_pts(std::uint64_t index) noexcept;

// The 19-byte identification header.
std::vector<std::uint8_t> make_opus_head(std::uint16_t channels, std::optional<std::int32_t> lookahead,
                                         std::uint32_t input_rate);

}  // namespace media::transcode::audio
