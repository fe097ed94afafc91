#pragma once
// Pyramid vector quantiser: codeword decoding, spreading rotation and
// renormalisation of band shapes.
#include <cstdint>
#include <span>
#include <vector>

#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::celt {

struct PulseVector {
  std::vector<std::int32_t> pulses;
  std::int32_t energy = 0;
  std::uint32_t codebook_size = 0;
  std::uint32_t index = 0;
};

// Decodes one codeword of n dimensions and k pulses.
PulseVector cwrs_decode(RangeDecoder& dec, int n, int k);

namespace vq {

// Fills x (n values) with a shape of norm `gain` from k pulses; returns the
// collapse mask of the b time blocks interleaved in x.
std::uint32_t decode_shape(std::span<float> x, int k, int spread, int b, RangeDecoder& dec, float gain);

// Scales x so that its norm becomes `gain`.
void renormalise(std::span<float> x, float gain);

}  // namespace vq
}  // namespace opus_decoder::celt
