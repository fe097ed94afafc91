#pragma once
// One decoded video frame. With a Y plane it is NV12 (data = interleaved UV
// plane); without one, data holds RGBA8 pixels. Planes are shared immutable
// buffers, so frames move between threads without copying pixels.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gfx/bitmap.hpp"
#include "media/video/duration.hpp"

namespace media::video {

using SharedBytes = gfx::bitmap::SharedBytes;
using gfx::bitmap::make_shared_bytes;

struct VideoFrame {
  Duration pts;
  SharedBytes y_plane;  // null for RGBA frames
  SharedBytes data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  [[nodiscard]] bool is_nv12() const noexcept { return y_plane != nullptr; }
  // RGBA8 pixels: the data buffer itself for RGBA frames, a conversion for NV12.
  [[nodiscard]] SharedBytes to_rgba() const;
};

}  // namespace media::video
