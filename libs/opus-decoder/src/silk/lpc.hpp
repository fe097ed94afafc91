#pragma once
// NLSF to LPC conversion with range limiting and the stability check.
#include <cstddef>
#include <cstdint>
#include <span>

namespace opus_decoder::silk::lpc {

// Writes `order` (10 or 16) Q12 coefficients into a_q12.
void nlsf_to_lpc(std::span<std::int16_t> a_q12, std::span<const std::int16_t> nlsf_q15, std::size_t order);

// P (even entries of cos_q16) or Q (odd entries) in Q16: out has dd + 1 entries.
void nlsf_polynomial(std::span<std::int32_t> out, const std::int32_t* cos_q16, std::size_t stride, std::size_t dd);

// Whether the Q12 synthesis filter is stable enough to use.
bool is_stable(std::span<const std::int16_t> a_q12, std::size_t order);
// The filter's inverse prediction gain in Q30, 0 when it is unstable.
std::int32_t inverse_pred_gain(std::span<const std::int16_t> a_q12, std::size_t order);

}  // namespace opus_decoder::silk::lpc
