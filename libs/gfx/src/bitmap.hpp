#pragma once
// The graphics library's image value: packed RGBA8 pixels or a two-plane NV12
// video frame. Planes are immutable shared buffers, so clones and scene nodes
// share them; an in-place replacement swaps in new buffers and advances
// `version`, which tells renderers to upload the image again.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace gfx::bitmap {

// Immutable, atomically reference-counted byte buffer.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline SharedBytes make_shared_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

inline constexpr std::uint32_t max_side = 16384;

enum class Format : std::uint8_t { rgba8 = 0, nv12 = 1 };

struct Rgba8Planes {
  SharedBytes pixels;  // w * h * 4 bytes, R G B A, straight alpha
};

struct Nv12Planes {
  SharedBytes y;   // w * h bytes
  SharedBytes uv;  // w * (h / 2) bytes, interleaved U V per 2x2 block
};

using Planes = std::variant<Rgba8Planes, Nv12Planes>;

// Nothing, or the error text for NV12 sides and plane lengths.
base::Result<void> check_nv12(std::uint32_t w, std::uint32_t h, std::size_t y_len, std::size_t uv_len);

class Bitmap {
public:
  static base::Result<Bitmap> from_rgba(std::uint32_t w, std::uint32_t h, SharedBytes pixels,
                                        bool assume_opaque);
  static base::Result<Bitmap> from_rgba_vec(std::uint32_t w, std::uint32_t h,
                                            std::vector<std::uint8_t> pixels, bool assume_opaque);
  static base::Result<Bitmap> from_nv12(std::uint32_t w, std::uint32_t h, SharedBytes y, SharedBytes uv);

  // Swap the planes in place; on failure the bitmap stays as it was.
  base::Result<void> replace_nv12(SharedBytes y, SharedBytes uv);
  base::Result<void> replace_opaque(SharedBytes pixels);

  // Nearest texel at normalised coordinates, R G B A.
  [[nodiscard]] std::array<std::uint8_t, 4> sample(float u, float v) const;
  // Filtered texel at normalised coordinates, R G B A.
  [[nodiscard]] std::array<std::uint8_t, 4> sample_bilinear(float u, float v) const;
  // One texel as floats in 0..255; (x, y) must lie inside the bitmap.
  [[nodiscard]] std::array<float, 4> texel(std::uint32_t x, std::uint32_t y) const;
  // One NV12 pixel converted to R G B A (A = 255); NV12 bitmaps only.
  [[nodiscard]] std::array<std::uint8_t, 4> nv12_pixel(std::uint32_t x, std::uint32_t y) const;

  [[nodiscard]] const Planes& planes() const noexcept { return planes_; }
  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
  [[nodiscard]] std::uint64_t version() const noexcept { return version_; }
  [[nodiscard]] std::uint32_t w() const noexcept { return w_; }
  [[nodiscard]] std::uint32_t h() const noexcept { return h_; }
  [[nodiscard]] bool opaque() const noexcept { return opaque_; }
  [[nodiscard]] Format format() const noexcept { return format_; }
  [[nodiscard]] bool is_nv12() const noexcept { return format_ == Format::nv12; }

  // RGBA8 bytes, w * h * 4 (nullptr for NV12).
  [[nodiscard]] const std::uint8_t* rgba_data() const noexcept;
  [[nodiscard]] const Nv12Planes* nv12_planes() const noexcept { return std::get_if<Nv12Planes>(&planes_); }

  // "Bitmap { id: 3, w: 4, h: 2 }"
  [[nodiscard]] std::string debug_text() const;

private:
  Bitmap(Planes planes, std::uint32_t w, std::uint32_t h, bool opaque, Format format);

  Planes planes_;
  std::uint64_t id_ = 0;
  std::uint64_t version_ = 0;
  std::uint32_t w_ = 0;
  std::uint32_t h_ = 0;
  bool opaque_ = false;
  Format format_ = Format::rgba8;
};

}  // namespace gfx::bitmap
