#pragma once
// Still images (posters, thumbnails, covers) to 8-bit RGBA: PNG, JPEG, GIF
// (first frame, or the frames of an animation) and AVIF.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/error.hpp"

namespace media::image {

inline constexpr std::uint32_t max_side = 16384;
inline constexpr std::size_t codec_memory_limit = 1u << 30;

struct DecodedImage {
  std::vector<std::uint8_t> rgba;  // width * height * 4, straight alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AnimationFrame {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::chrono::nanoseconds delay{0};
};

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Avif };

inline constexpr std::uint64_t no_pixel_limit = std::uint64_t{max_side} * max_side;

std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> bytes);
// `max_pixels` holds width × height: a header asking for more fails with
// MediaError::TooManyPixels before any pixel buffer is made.
Result<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels = no_pixel_limit);
Result<std::vector<AnimationFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes, std::size_t max_frames,
                                                      std::uint64_t max_pixels = no_pixel_limit);
Result<std::vector<AnimationFrame>> decode_frames(std::span<const std::uint8_t> bytes, std::size_t max_frames);
std::vector<std::uint8_t> gray_alpha_to_rgba(std::span<const std::uint8_t> ga);

// True when the "ftyp" box names an AVIF brand (mif1, avif or avis).
bool has_avif_brand(std::span<const std::uint8_t> bytes);

// Shrinks so that neither side exceeds max_side, averaging boxes of pixels.
DecodedImage downscale_to_fit(const DecodedImage& img, std::uint32_t max_side);
void extend_averages(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> sums, std::uint64_t divisor);

}  // namespace media::image
