/*
 * Turns a lag index and a contour index into one pitch lag in samples per subframe, adding a table
 * offset to a common base lag.
 */
#include "opus-decoder/silk/pitch.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk::pitch {

std::array<std::int32_t, 4> decode_pitch_lags(std::int32_t lag_index, std::int32_t contour_index, std::uint32_t fs_khz,
                                              std::size_t nb_subfr) {
  std::array<std::int32_t, 4> lags{};
  // No subframes is accepted and gives zero lags; counts other than 2 and 4 abort.
  if (nb_subfr == 0) return lags;
  if (nb_subfr != 2 && nb_subfr != 4) {
    std::fprintf(stderr, "unsupported pitch shape fs_khz=%u nb_subfr=%zu\n", fs_khz, nb_subfr);
    std::abort();
  }
  // Lags span 2 to 18 ms. At 16 kHz that is 32 to 288 samples, and index 100 means a base lag of
  // 132.
  const std::int32_t min_lag = 2 * static_cast<std::int32_t>(fs_khz);
  const std::int32_t max_lag = 18 * static_cast<std::int32_t>(fs_khz);
  if (min_lag > max_lag) {
    std::fprintf(stderr, "min > max. min = %d, max = %d\n", min_lag, max_lag);
    std::abort();
  }
  const std::int32_t lag = min_lag + lag_index;
  const std::size_t ci = static_cast<std::size_t>(contour_index);
  for (std::size_t k = 0; k < nb_subfr; ++k) {
    std::int32_t offset;
    if (fs_khz == 8) {
      offset = nb_subfr == 4 ? tables::silk_CB_lags_stage2.at(k).at(ci) : tables::silk_CB_lags_stage2_10_ms.at(k).at(ci);
    } else {
      offset = nb_subfr == 4 ? tables::silk_CB_lags_stage3.at(k).at(ci) : tables::silk_CB_lags_stage3_10_ms.at(k).at(ci);
    }
    // The base lag itself is unchecked, since delta coding can carry it out of range, so clamping
    // happens after the contour offset is added.
    lags[k] = std::clamp(lag + offset, min_lag, max_lag);
  }
  return lags;
}

}  // namespace opus_decoder::silk::pitch
