/*
 * Rebuilds the NLSF vector of a frame from its indices. decode_nlsf takes a base vector from the
 * codebook, adds a residual predicted from the highest coefficient downwards and hands the sum to
 * stabilize. stabilize then enforces the codebook's minimum gaps in place, including those to 0
 * and 32768. The two codebooks are constant views on static tables for order 10 and order 16.
 * Inputs that would index outside a table end in an abort instead of an error return.
 */
#include "opus-decoder/silk/nlsf.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "opus-decoder/silk/fixed.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk::nlsf {

namespace {
[[noreturn]] void fatal(const char* what, long a, long b = 0, bool two = false) {
  if (two) {
    std::fprintf(stderr, "%s%ld, max = %ld\n", what, a, b);
  } else {
    std::fprintf(stderr, "%s%ld\n", what, a);
  }
  std::abort();
}
}  // namespace

const NlsfCodebook& nb_mb_codebook() {
  // Built once on first use and holding pointers into the tables. The step 11796 is 0.18 in Q16;
  // the wideband codebook uses 9830, or 0.15.
  static const NlsfCodebook cb{tables::nlsf_nb_mb_cb1_nlsf_q8.data(), tables::nlsf_nb_mb_cb1_weights_q9.data(),
                               tables::nlsf_nb_mb_pred_q8.data(),      tables::nlsf_nb_mb_ec_sel.data(),
                               tables::nlsf_nb_mb_delta_min_q15.data(), 10, 11796};
  return cb;
}

const NlsfCodebook& wb_codebook() {
  static const NlsfCodebook cb{tables::nlsf_wb_cb1_nlsf_q8.data(), tables::nlsf_wb_cb1_weights_q9.data(),
                               tables::nlsf_wb_pred_q8.data(),      tables::nlsf_wb_ec_sel.data(),
                               tables::nlsf_wb_delta_min_q15.data(), 16, 9830};
  return cb;
}

void stabilize(std::span<std::int16_t> nlsf, const std::uint16_t* d, std::size_t order) {
  const int n = static_cast<int>(order);
  for (int pass = 0; pass < 20; ++pass) {
    // d needs order + 1 entries: d[0] is the gap above 0, d[order] the gap below 32768, and those
    // between separate neighbours. Each pass repairs just the worst violation, and the first one
    // wins a tie.
    std::int32_t min_diff = nlsf[0] - d[0];
    int at = 0;
    for (int i = 1; i < n; ++i) {
      const std::int32_t diff = nlsf[static_cast<std::size_t>(i)] - nlsf[static_cast<std::size_t>(i - 1)] - d[i];
      if (diff < min_diff) {
        min_diff = diff;
        at = i;
      }
    }
    const std::int32_t last = 32768 - nlsf[order - 1] - d[order];
    if (last < min_diff) {
      min_diff = last;
      at = n;
    }
    if (min_diff >= 0) return;

    if (at == 0) {
      nlsf[0] = static_cast<std::int16_t>(d[0]);
    } else if (at == n) {
      nlsf[order - 1] = static_cast<std::int16_t>(32768 - d[order]);
    } else {
      // low and high bound the centre of the pair so that the values below and above it still have
      // room for their own gaps.
      std::int32_t low = 0;
      for (int k = 0; k < at; ++k) low += d[k];
      low += d[at] >> 1;
      std::int32_t high = 32768;
      for (int k = n; k > at; --k) high -= d[k];
      high -= d[at] >> 1;
      // Happens when the gaps add up to more than the range; std::clamp would then be undefined.
      if (low > high) fatal("min > max. min = ", low, high, true);
      const std::size_t i = static_cast<std::size_t>(at);
      const std::int32_t center = std::clamp<std::int32_t>((nlsf[i - 1] + nlsf[i] + 1) >> 1, low, high);
      // Spreads the pair evenly about its centre: 1000 and 1002 with a gap of 10 have centre 1001
      // and become 996 and 1006, if the bounds allow.
      nlsf[i - 1] = static_cast<std::int16_t>(center - (d[at] >> 1));
      nlsf[i] = static_cast<std::int16_t>(nlsf[i - 1] + d[at]);
    }
  }

  // Fallback: sort, then push the values apart from both ends.
  for (std::size_t i = 1; i < order; ++i) {
    const std::int16_t v = nlsf[i];
    std::size_t j = i;
    while (j > 0 && nlsf[j - 1] > v) {
      nlsf[j] = nlsf[j - 1];
      --j;
    }
    nlsf[j] = v;
  }
  nlsf[0] = static_cast<std::int16_t>(std::max<std::int32_t>(nlsf[0], d[0]));
  for (std::size_t i = 1; i < order; ++i) {
    // The upward pass can push values past the top limit; the downward pass below pulls them back.
    // sat16 stops the sum from wrapping to a negative value.
    nlsf[i] = static_cast<std::int16_t>(std::max<std::int32_t>(nlsf[i], sat16(nlsf[i - 1] + d[i])));
  }
  nlsf[order - 1] = static_cast<std::int16_t>(std::min<std::int32_t>(nlsf[order - 1], 32768 - d[order]));
  for (std::size_t i = order - 1; i-- > 0;) {
    nlsf[i] = static_cast<std::int16_t>(std::min<std::int32_t>(nlsf[i], nlsf[i + 1] - d[i + 1]));
  }
}

void decode_nlsf(std::span<std::int16_t> out, std::span<const std::int8_t> indices, const NlsfCodebook& cb) {
  const std::size_t order = cb.order;
  if (order != 10 && order != 16) fatal("unsupported LPC order ", static_cast<long>(order));
  if (out.size() < order || indices.size() < order + 1) std::abort();
  // A negative index turns into a huge unsigned number and is caught by the same check.
  const std::size_t s = static_cast<std::size_t>(indices[0]);
  if (s > 31) std::abort();

  std::array<std::int32_t, 16> pred{};
  for (std::size_t j = 0; j < order / 2; ++j) {
    const std::uint8_t e = cb.ec_sel[s * order / 2 + j];
    // The table holds two predictor sets of order - 1 entries each. Bit 0 of the selector chooses
    // the set for the even coefficient and bit 4 for the odd one.
    pred[2 * j] = cb.pred_q8[2 * j + (e & 1) * (order - 1)];
    pred[2 * j + 1] = cb.pred_q8[2 * j + 1 + ((e >> 4) & 1) * (order - 1)];
  }

  std::array<std::int16_t, 16> res{};
  std::int32_t value = 0;
  // Each residual is predicted from the one above it, so the loop must run downwards. The top
  // coefficient starts from value 0 and has no prediction.
  for (std::size_t k = order; k-- > 0;) {
    const std::int32_t p = (value * pred[k]) >> 8;
    const std::int32_t r = indices[k + 1];
    std::int32_t q = 0;
    if (r > 0) {
      // Reconstruction is pulled towards zero by 102, about 0.1 in Q10. An index of 2 gives 1946,
      // which the step 11796 scales to 350.
      q = r * 1024 - 102;
    } else if (r < 0) {
      q = r * 1024 + 102;
    }
    value = p + static_cast<std::int32_t>((static_cast<std::int64_t>(q) * cb.quant_step_q16) >> 16);
    res[k] = static_cast<std::int16_t>(value);
  }

  for (std::size_t k = 0; k < order; ++k) {
    const std::int32_t w = cb.cb1_weights_q9[s * order + k];
    if (w == 0) std::abort();
    // Q10 shifted by 14 over a Q9 weight yields Q15, and the Q8 base times 128 is Q15 as well.
    // Residual 350, weight 2048 and base 100 give 2800 + 12800 = 15600.
    const std::int32_t v = (static_cast<std::int32_t>(res[k]) << 14) / w + cb.cb1_nlsf_q8[s * order + k] * 128;
    out[k] = static_cast<std::int16_t>(std::clamp<std::int32_t>(v, 0, 32767));
  }
  stabilize(out, cb.delta_min_q15, order);
}

}  // namespace opus_decoder::silk::nlsf
