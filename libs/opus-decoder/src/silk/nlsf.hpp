#pragma once
// NLSF dequantisation: stage-1 vector plus backward-predicted stage-2
// residual, then stabilisation to a minimum spacing.
#include <cstddef>
#include <cstdint>
#include <span>

namespace opus_decoder::silk::nlsf {

struct NlsfCodebook {
  const std::uint8_t* cb1_nlsf_q8;
  const std::uint16_t* cb1_weights_q9;
  const std::uint8_t* pred_q8;
  const std::uint8_t* ec_sel;
  const std::uint16_t* delta_min_q15;
  std::size_t order;
  std::int32_t quant_step_q16;
};

const NlsfCodebook& nb_mb_codebook();
const NlsfCodebook& wb_codebook();

void decode_nlsf(std::span<std::int16_t> out, std::span<const std::int8_t> indices, const NlsfCodebook& cb);

// Moves the values apart to at least the minimum spacing (20 passes, then a fallback).
void stabilize(std::span<std::int16_t> nlsf, const std::uint16_t* delta_min, std::size_t order);

}  // namespace opus_decoder::silk::nlsf
