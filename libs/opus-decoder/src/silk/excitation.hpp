#pragma once
// Excitation pulses of one SILK frame (shell-coded blocks of 16 samples).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "opus-decoder/error.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::silk::lbrr {

// frame_length signed pulses, or InvalidPacket for a frame longer than 320 samples.
DecodeResult<std::vector<std::int16_t>> decode_pulses(RangeDecoder& rd, std::int32_t signal_type,
                                                      std::int32_t quant_offset_type, std::size_t frame_length);

// The same into a caller buffer of at least ceil(frame_length / 16) * 16 entries;
// returns false when the frame is too long.
bool decode_pulses_into(RangeDecoder& rd, std::int32_t signal_type, std::int32_t quant_offset_type,
                        std::size_t frame_length, std::int16_t* out);

}  // namespace opus_decoder::silk::lbrr
