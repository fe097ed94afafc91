#pragma once
// The constant description of the 48 kHz CELT mode shared by every decoder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace opus_decoder::celt {

inline constexpr std::size_t kBandCount = 21;
inline constexpr std::size_t kOverlap = 120;
inline constexpr std::size_t kShortMdctSize = 120;
inline constexpr std::size_t kAllocRowCount = 11;
inline constexpr std::size_t kMaxFrame = 960;

struct CeltMode {
  std::span<const std::uint8_t, 22> band_edges;
  std::span<const std::uint8_t, 231> alloc_table;  // row * 21 + band
  std::span<const std::uint8_t, 21> log_n;
  std::span<const float, 120> window;
  std::span<const std::int16_t, 105> cache_index;
  std::span<const std::uint8_t, 392> cache_bits;
  std::span<const std::uint8_t, 168> cache_caps;
  std::size_t overlap;
  std::size_t band_count;
  std::span<const float, 4> preemph;
  std::size_t short_mdct_size;
  std::size_t alloc_row_count;

  // First bin of band `band` in a frame of 120 << lm samples.
  [[nodiscard]] int edge(std::size_t band, int lm) const { return band_edges[band] << lm; }
  // Width of band `band` in 2.5 ms bins.
  [[nodiscard]] int width0(std::size_t band) const { return band_edges[band + 1] - band_edges[band]; }
};

const CeltMode& mode();

}  // namespace opus_decoder::celt
