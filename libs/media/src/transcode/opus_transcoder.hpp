#pragma once
// The audio of a local file as 20 ms Opus packets at 48 kHz, mono or stereo.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "media/audio/decoder.hpp"
#include "media/error.hpp"
#include "media/transcode/audio.hpp"
#include "media/transcode/webm.hpp"

namespace media::transcode::audio {

class OpusTranscoder final : public OpusPacketSource {
public:
  static Result<OpusTranscoder> open(const std::filesystem::path& path);

  // The next packet; nullopt once the input is used up and the last
  // (zero-padded) frame went out.
  Result<std::optional<EncodedPacket>> next_packet() override;
  // One packet from whole buffered frames (or a padded partial one when flushing).
  Result<std::optional<EncodedPacket>> encode_frame(bool flush);

  [[nodiscard]] std::vector<std::uint8_t> opus_head() const override;
  [[nodiscard]] std::uint16_t output_channels() const override { return output_channels_; }
  [[nodiscard]] const media::audio::AudioDecoder& decoder() const noexcept { return decoder_; }

private:
  OpusTranscoder(media::audio::AudioDecoder decoder, OpusFrameEncoder encoder, std::uint16_t out_channels);
  void append_converted(std::span<const float> chunk);

  SampleBuffer buffer_;
  media::audio::AudioDecoder decoder_;
  OpusFrameEncoder encoder_;
  std::uint64_t packet_index_ = 0;
  std::uint16_t output_channels_ = 2;
  bool end_of_input_ = false;
  std::optional<Resampler> resampler_;  // absent at 48 kHz
  media::audio::Packet packet_;
  std::vector<float> chunk_;
  std::vector<float> resampled_;
};

// The 19-byte OpusHead of the transcoder's stream.
std::vector<std::uint8_t> opus_head(const OpusTranscoder& transcoder);

}  // namespace media::transcode::audio
