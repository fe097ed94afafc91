#pragma once
// Keeps a library codec's output in the format fixed when the track was
// opened. Some streams (concatenated MP3, ADTS AAC) change their channel count
// or rate between frames; callers size buffers, clocks and the output device
// from the open values, so frames in another format are resampled and remixed
// to them before they leave the decoder.
#include <cstdint>
#include <vector>

#include "media/audio/reader.hpp"

struct AVFrame;
struct SwrContext;

namespace media::audio {

class FormatConverter {
public:
  FormatConverter(std::uint32_t rate, std::uint16_t channels, std::uint64_t layout_mask);
  ~FormatConverter();
  FormatConverter(FormatConverter&& o) noexcept;
  FormatConverter& operator=(FormatConverter&& o) noexcept;
  FormatConverter(const FormatConverter&) = delete;
  FormatConverter& operator=(const FormatConverter&) = delete;

  // True when the frame is already in the open format and can be copied as is.
  [[nodiscard]] bool matches(const AVFrame* frame) const;
  // Appends the frame converted to the open format as interleaved f32. Samples
  // the resampler still holds from an earlier format are appended first.
  LibResult<void> convert(const AVFrame* frame, std::vector<float>& out);
  // Appends what the resampler still holds (when the stream returns to the
  // open format) and releases it.
  LibResult<void> drain(std::vector<float>& out);
  // Drops held samples (after a seek).
  void reset();

private:
  LibResult<void> configure(const AVFrame* frame);
  LibResult<void> run(const std::uint8_t* const* in, int in_samples, std::vector<float>& out);

  std::uint32_t rate_;
  std::uint16_t channels_;
  std::uint64_t layout_mask_;  // 0: the default layout for the channel count
  SwrContext* swr_ = nullptr;
  // The input format `swr_` is set up for.
  int in_rate_ = 0;
  int in_channels_ = 0;
  int in_format_ = -1;
  std::uint64_t in_mask_ = 0;
};

}  // namespace media::audio
