/*
 * Converts between packed 0x00RRGGBB pixels and RGB PNG files through libpng's simplified API.
 * Writing reports failure as false and reading as an empty optional, so a test can tell a missing
 * golden image from a differing one.
 */
#pragma once
// 8-bit RGB PNG files of 0x00RRGGBB frames, for golden-image tests.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace gfx_test {

struct Image {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB
};

inline bool write_png(const std::string& path, const Image& img) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = img.w;
  p.height = img.h;
  p.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(img.px.size() * 3);
  for (auto v : img.px) {
    rgb.push_back(static_cast<std::uint8_t>(v >> 16));
    rgb.push_back(static_cast<std::uint8_t>(v >> 8));
    rgb.push_back(static_cast<std::uint8_t>(v));
  }
  // A row stride of 0 means tightly packed rows; px must hold w * h pixels, as libpng reads three
  // bytes for each.
  const int ok = png_image_write_to_file(&p, path.c_str(), 0, rgb.data(), 0, nullptr);
  png_image_free(&p);
  return ok != 0;
}

inline std::optional<Image> read_png(const std::string& path) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path.c_str())) return std::nullopt;
  // Set after the header is read and before the pixels are, so libpng converts other PNG colour
  // types to three bytes per pixel.
  p.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(p));
  if (!png_image_finish_read(&p, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&p);
    return std::nullopt;
  }
  Image img{p.width, p.height, {}};
  img.px.resize(std::size_t{p.width} * p.height);
  for (std::size_t i = 0; i < img.px.size(); ++i)
    img.px[i] = std::uint32_t{rgb[i * 3]} << 16 | std::uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
  return img;
}

}  // namespace gfx_test
