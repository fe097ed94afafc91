#pragma once
// One decoded video frame: NV12 planes (8-bit 4:2:0), or RGBA8 pixels in
// `data`. Planes are shared immutable buffers, so frames move between threads
// without copying pixels.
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
  std::optional<gfx::bitmap::Nv12Planes> nv12;  // none for RGBA frames
  SharedBytes data;                             // RGBA frames
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  [[nodiscard]] bool is_nv12() const noexcept { return nv12.has_value(); }
  // RGBA8 pixels: the data buffer itself for RGBA frames, a conversion for NV12.
  [[nodiscard]] SharedBytes to_rgba() const;
};

}  // namespace media::video
