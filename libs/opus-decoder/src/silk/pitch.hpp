#pragma once
// Per-subframe pitch lags of a voiced SILK frame.
#include <array>
#include <cstddef>
#include <cstdint>

namespace opus_decoder::silk::pitch {

std::array<std::int32_t, 4> decode_pitch_lags(std::int32_t lag_index, std::int32_t contour_index, std::uint32_t fs_khz,
                                              std::size_t nb_subfr);

}  // namespace opus_decoder::silk::pitch
