#pragma once
// Preparing recorded audio for the recogniser: mono 32-bit float at 16000 Hz.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "local-stt/error.hpp"

namespace stt {

inline constexpr std::size_t kMaxRecordingBytes = 268435456;  // 256 MiB
inline constexpr std::size_t kMinSamples = 17600;             // 1.1 s at 16 kHz
// The most 16 kHz samples a recording within the byte cap can hold.
inline constexpr std::size_t kMaxResampledSamples = kMaxRecordingBytes / 2;

// A 16-bit PCM RIFF/WAVE file in memory, as 16 kHz mono, padded with silence to at least 1.1 s.
SttResult<std::vector<float>> parse_wav(std::span<const std::uint8_t> bytes);

std::vector<std::int16_t> decode_pcm16(std::span<const std::uint8_t> bytes);
std::vector<float> mix_to_mono(std::span<const std::int16_t> samples, std::size_t channels);
// Output i of [first, last) is s interpolated at i * step.
std::vector<float> resample_linear(std::span<const float> s, double step, std::uint64_t first, std::uint64_t last);

}  // namespace stt
