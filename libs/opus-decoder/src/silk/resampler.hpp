#pragma once
// Fixed-point resampler from the SILK internal rate (8, 12, 16 kHz) to the
// output rate (8, 12, 16, 24 or 48 kHz): a short input delay line, then a
// copy, a 2x all-pass upsampler, or that upsampler followed by a 12-phase
// 8-tap interpolator; to a lower rate, a polyphase low-pass FIR.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace opus_decoder::silk {

// The polyphase low-pass of one downward rate pair (`up` / `down` in lowest
// terms): taps[phase * taps_per_phase + t], Q20.
struct DownFilter {
  std::uint32_t up = 1;
  std::uint32_t down = 1;
  std::size_t taps_per_phase = 0;
  std::vector<std::int32_t> taps;
};

// The shared filter for 16 to 8, 12 to 8 or 16 to 12 kHz.
const DownFilter& down_filter(std::uint32_t fs_in_hz, std::uint32_t fs_out_hz);

class SilkResampler {
public:
  SilkResampler() = default;
  SilkResampler(std::uint32_t fs_in_hz, std::uint32_t fs_out_hz);

  // Resamples `in` (at least fs_in_khz samples); returns the samples written.
  std::size_t process(std::span<std::int16_t> out, std::span<const std::int16_t> in);

  [[nodiscard]] std::uint32_t fs_in_hz() const noexcept { return fs_in_hz_; }
  [[nodiscard]] std::uint32_t fs_out_hz() const noexcept { return fs_out_hz_; }
  [[nodiscard]] std::size_t fs_in_khz() const noexcept { return fs_in_khz_; }
  [[nodiscard]] std::int32_t inv_ratio_q16() const noexcept { return inv_ratio_q16_; }
  [[nodiscard]] std::size_t input_delay() const noexcept { return input_delay_; }

private:
  enum class Kind : std::uint8_t { Copy, Up2, Interpolate, Down };
  static constexpr std::size_t kMaxHistory = 48;
  // One pass over n input samples into out; returns the samples written.
  std::size_t run(std::int16_t* out, const std::int16_t* in, std::size_t n);
  std::size_t upsample_interpolate(std::int16_t* out, const std::int16_t* in, std::size_t n);
  std::size_t downsample(std::int16_t* out, const std::int16_t* in, std::size_t n);

  std::array<std::int16_t, 96> delay_buf_{};
  std::array<std::int16_t, 8> fir_state_{};
  std::size_t fs_in_khz_ = 0;
  std::size_t fs_out_khz_ = 0;
  std::size_t batch_size_ = 0;
  std::size_t input_delay_ = 0;
  std::array<std::int32_t, 6> iir_state_{};
  std::uint32_t fs_in_hz_ = 0;
  std::uint32_t fs_out_hz_ = 0;
  std::int32_t inv_ratio_q16_ = 0;
  Kind kind_ = Kind::Copy;
  // Down only: the filter and the last input samples it still reaches back to.
  const DownFilter* down_ = nullptr;
  std::array<std::int16_t, kMaxHistory> history_{};
};

namespace resampler_private {
void upsample_2x(std::array<std::int32_t, 6>& s, std::int16_t* out, const std::int16_t* in, std::size_t n);
std::size_t interpolate(std::int16_t* out, const std::int16_t* buf, std::int32_t max_index_q16, std::int32_t step_q16);
}  // namespace resampler_private

}  // namespace opus_decoder::silk
