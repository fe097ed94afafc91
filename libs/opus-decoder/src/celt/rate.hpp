#pragma once
// Bit allocation between fine energy and band shapes, and the conversions
// between a bit budget and a pulse count. Bit counts are in 1/8 bit.
#include <array>
#include <cstddef>
#include <cstdint>

#include "opus-decoder/celt/mode.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::celt::rate {

using BandInts = std::array<std::int32_t, kBandCount>;

struct Allocation {
  BandInts pulses{};
  BandInts fine_bits{};
  BandInts fine_priority{};
  std::size_t coded_bands = 0;
  std::int32_t intensity = 0;
  bool dual_stereo = false;
  std::int32_t balance = 0;
};

BandInts band_caps(const CeltMode& mode, int lm, int channels);

Allocation compute_allocation(const CeltMode& mode, std::size_t start, std::size_t end, const BandInts& offsets,
                              const BandInts& caps, int alloc_trim, std::int32_t total, int channels, int lm,
                              RangeDecoder& dec);

// Pseudo-pulse count whose cost best matches `bits`; lm may be -1.
int bits_to_pulses(const CeltMode& mode, std::size_t band, int lm, int bits);
int pulses_to_bits(const CeltMode& mode, std::size_t band, int lm, int q);
// Pulse count K of a pseudo-pulse count.
int pulses_from_pseudo(int q);

}  // namespace opus_decoder::celt::rate
