#pragma once
// Band energies: coarse (predicted 6 dB steps), fine (raw bits) and the final
// pass over the bits left at the end of the frame. Energies are log2
// amplitudes with the band mean removed; channel c of band i is at i + 21 c.
#include <array>
#include <cstddef>
#include <span>

#include "opus-decoder/celt/rate.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::celt::quant_bands {

void unquant_coarse_energy(std::size_t start, std::size_t end, std::span<float, 2 * kBandCount> energies,
                           bool intra, RangeDecoder& dec, int channels, int lm, std::int32_t budget);

void unquant_fine_energy(std::size_t start, std::size_t end, std::span<float, 2 * kBandCount> energies,
                         const rate::BandInts& fine_bits, RangeDecoder& dec, int channels);

void unquant_energy_finalise(std::size_t start, std::size_t end, std::span<float, 2 * kBandCount> energies,
                             const rate::BandInts& fine_bits, const rate::BandInts& fine_priority,
                             std::int32_t bits_left, RangeDecoder& dec, int channels);

// Laplace-distributed integer with the given probability of zero and decay
// (both in units of 1/32768).
int decode_laplace(RangeDecoder& dec, std::uint32_t p0, int decay);

}  // namespace opus_decoder::celt::quant_bands
