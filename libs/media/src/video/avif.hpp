#pragma once
// AVIF stills: the primary item of a single AV1-coded image, found through the
// "meta" box (pitm, iloc, iprp/ipco/av1C) of a file held in memory.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "media/error.hpp"
#include "media/image/image.hpp"

namespace media::video::avif {

inline constexpr std::uint64_t max_items = 4096;
inline constexpr std::uint64_t max_extents = 256;

// `max_pixels` as for image::decode: the declared extents ("ispe") are held
// to it before decoding, and the decoder refuses a larger frame.
Result<image::DecodedImage> decode_avif(std::span<const std::uint8_t> bytes,
                                        std::uint64_t max_pixels = image::no_pixel_limit);

// Configuration OBUs of the first av1C in the first ipco of the first iprp.
std::optional<std::vector<std::uint8_t>> find_av1_config(std::span<const std::uint8_t> meta_children);
// Width and height of the first ispe in the first ipco of the first iprp.
std::optional<std::pair<std::uint32_t, std::uint32_t>> find_extents(std::span<const std::uint8_t> meta_children);

bool is_avif(std::span<const std::uint8_t> bytes);

// Cursor over the "iloc" payload.
class IlocReader {
public:
  IlocReader(std::span<const std::uint8_t> payload, std::size_t pos) : b_(payload), pos_(pos) {}
  Result<std::uint16_t> read_u16();
  Result<std::uint32_t> read_u32();
  Result<void> skip_u16();
  // Size code 0 (nothing, value 0), 4 or 8 bytes.
  Result<std::uint64_t> read_sized(std::uint8_t size_code);
  [[nodiscard]] std::size_t pos() const noexcept { return pos_; }

private:
  Result<const std::uint8_t*> take(std::size_t width);
  std::span<const std::uint8_t> b_;
  std::size_t pos_;
};

}  // namespace media::video::avif
