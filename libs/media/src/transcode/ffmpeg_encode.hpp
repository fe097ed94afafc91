#pragma once
// Encoding through an ffmpeg child: AV1 video files (or the in-process
// encoder writing Matroska) and one-frame AVIF stills.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/error.hpp"
#include "media/transcode/av1_encoder.hpp"
#include "media/transcode/process.hpp"

namespace media::ffmpeg {

enum class EncoderChoice { Auto = 0, Cpu = 1, Ffmpeg = 2 };

// Errors of the file encoders are plain texts.
class VideoFileEncoder {
public:
  virtual ~VideoFileEncoder() = default;
  virtual base::Result<void> write_frame(std::span<const std::uint8_t> rgba) = 0;
  // Consumes the encoder: call once, then drop it.
  virtual base::Result<void> finish() = 0;
  [[nodiscard]] virtual std::string label() const = 0;
};

base::Result<std::unique_ptr<VideoFileEncoder>> open_file_encoder(EncoderChoice choice,
                                                                  const video::Av1EncoderConfig& config,
                                                                  const std::filesystem::path& output);
std::string encoder_choice_label(EncoderChoice choice);
base::Result<void> transcode_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                  const video::Av1EncoderConfig& config);

// The quality arguments for an ffmpeg AV1 encoder (quantizer / 4).
std::vector<std::string> quality_args(const std::string& encoder, std::uint8_t quantizer);

namespace detail {
// The same with the ffmpeg program and encoder name given, for tests.
base::Result<std::unique_ptr<VideoFileEncoder>> open_file_encoder(EncoderChoice choice,
                                                                  const video::Av1EncoderConfig& config,
                                                                  const std::filesystem::path& output,
                                                                  const std::string& ffmpeg,
                                                                  const std::optional<std::string>& encoder);
std::string encoder_choice_label(EncoderChoice choice, const std::optional<std::string>& encoder);
// The CPU encoder around a given in-process encoder.
base::Result<std::unique_ptr<VideoFileEncoder>> open_cpu_encoder(std::unique_ptr<video::Av1Encoder> encoder,
                                                                 const video::Av1EncoderConfig& config,
                                                                 const std::filesystem::path& output);
std::vector<std::string> ffmpeg_encoder_args(const video::Av1EncoderConfig& config, const std::string& encoder,
                                             const std::filesystem::path& output);
std::vector<std::string> transcode_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                        const video::Av1EncoderConfig& config, const std::string& encoder);
std::vector<std::string> avif_args(std::uint32_t width, std::uint32_t height, bool alpha, std::uint8_t quality,
                                   const std::string& encoder, const std::filesystem::path& output);
}  // namespace detail

class AvifSink {
public:
  static Result<AvifSink> open(std::uint32_t width, std::uint32_t height, bool alpha, std::uint8_t quality,
                               const std::filesystem::path& output);
  static Result<AvifSink> open_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                    const std::filesystem::path& output);
  // With the ffmpeg program and encoder given, for tests.
  static Result<AvifSink> open_with(const std::string& ffmpeg, const std::optional<std::string>& encoder,
                                    std::uint32_t width, std::uint32_t height, bool alpha, std::uint8_t quality,
                                    const std::filesystem::path& output);

  Result<void> push_frame(std::span<const std::uint8_t> pixels);
  Result<void> finish() &&;
  // Closes the child's handles; it then sees the end of its input.
  void close() noexcept { child_.close_all(); }

private:
  AvifSink() = default;
  transcode::Child child_;
  std::string encoder_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool alpha_ = true;
  bool written_ = false;
};

Result<void> encode_avif(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                         std::uint8_t quality, const std::filesystem::path& output);

}  // namespace media::ffmpeg
