#pragma once
// The CELT layer of the Opus decoder: state of one stream, frame decoding,
// redundant frames, synthesis and loss concealment.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "opus-decoder/celt/mdct.hpp"
#include "opus-decoder/celt/mode.hpp"
#include "opus-decoder/error.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::celt {

inline constexpr std::size_t kHistory = 2048;
inline constexpr std::size_t kDecodeMem = kHistory + kOverlap;  // history + overlap tail

struct CeltDecoder {
  CeltDecoder(std::int32_t sample_rate, std::uint8_t channels);

  void reset();
  void set_start_band(std::size_t value);
  void set_end_band(std::size_t value);

  std::optional<std::size_t> end_band_override;
  std::array<mdct::Mdct, 4> mdct_lookups;  // n = 1920, 960, 480, 240
  std::array<std::array<float, kDecodeMem>, 2> decode_mem{};
  std::array<float, 2 * kBandCount> old_band_e{};
  std::array<float, 2 * kBandCount> old_log_e{};
  std::array<float, 2 * kBandCount> old_log_e2{};
  std::array<float, 2 * kBandCount> background_log_e{};
  std::array<float, 2> preemph_mem{};
  const CeltMode* mode;
  std::size_t start_band = 0;
  std::size_t postfilter_tapset = 0;
  std::size_t postfilter_tapset_old = 0;
  std::int32_t sample_rate;
  std::int32_t postfilter_period = 0;
  std::int32_t postfilter_period_old = 0;
  float postfilter_gain = 0.0f;
  float postfilter_gain_old = 0.0f;
  std::uint32_t final_range = 0;
  std::uint32_t noise_seed = 0;
  std::uint32_t loss_count = 0;
  // End band of the last decoded frame (kept across resets).
  std::size_t end_band = kBandCount;
  // Pitch of the first concealed frame, reused by the following ones.
  std::int32_t last_pitch_index = 0;
  // The frame before was concealed: a loss right after it is concealed by noise.
  bool skip_plc = false;
  std::array<float, 2 * 24> plc_lpc{};
  std::uint8_t channels;
};

// Decodes one CELT frame of frame_size samples (48 kHz) from `dec` into `out`
// (interleaved floats in 16-bit scale, neither rounded nor clipped, the
// decoder's channel count), adding to what `out` holds when `accumulate` is
// set. Returns samples written per channel.
std::expected<std::size_t, DecodeError> decode_frame(CeltDecoder& st, RangeDecoder& dec, std::size_t frame_size,
                                                     int configuration, int coded_channels, std::span<float> out,
                                                     bool accumulate);

// A CELT frame that occupies its own bytes (the redundancy of a mode switch).
std::expected<std::size_t, DecodeError> decode_redundant_frame(CeltDecoder& st, std::span<const std::uint8_t> bytes,
                                                               std::size_t frame_size, int configuration,
                                                               int coded_channels, std::span<float> out);

// A substitute for a lost frame: `samples` per channel at the output rate, as
// floats in 16-bit scale, interleaved.
std::vector<float> conceal_frame(CeltDecoder& st, std::size_t samples, std::size_t channels);

// Pitch comb filter over buf[start, start + n), in place, cross-fading from
// (t0, g0, tapset0) to (t1, g1, tapset1) over the first `overlap` samples.
void comb_filter(std::span<float> buf, std::size_t start, std::int32_t t0, std::int32_t t1, std::size_t n, float g0,
                 float g1, std::size_t tapset0, std::size_t tapset1, std::span<const float> window,
                 std::size_t overlap);

// Inverse transforms of the second output channel into its history.
bool synthesise_second_channel(std::span<const float> spectrum, std::size_t n, int lm, bool transient,
                               std::span<const float> window, std::size_t overlap,
                               const std::array<mdct::Mdct, 4>& mdcts, std::span<float, kDecodeMem> mem);

}  // namespace opus_decoder::celt
