/*
 * Reads and writes whole images as tightly packed 8-bit RGB through libpng, reporting failure by
 * returning false.
 */
#pragma once
// PNG files for image comparisons in tests (libpng's simplified API).
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gfx_test {

struct RgbImage {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgb;  // w * h * 3
};

// Leaves out untouched if the header cannot be read; after that the size and buffer are already
// replaced, even when decoding fails.
inline bool read_png(const std::string& file, RgbImage& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&img, file.c_str()) == 0) return false;
  img.format = PNG_FORMAT_RGB;
  out.w = img.width;
  out.h = img.height;
  out.rgb.assign(PNG_IMAGE_SIZE(img), 0);
  return png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// The pixel buffer must hold w * h * 3 bytes: a row stride of 0 tells libpng that the rows are
// packed, and its length is not checked here.
inline bool write_png(const std::string& file, const RgbImage& in) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = in.w;
  img.height = in.h;
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, file.c_str(), 0, in.rgb.data(), 0, nullptr) != 0;
}

}  // namespace gfx_test
