#pragma once
// Band levels for the now-playing visualiser: the most recent 2048 mono frames
// are analysed every 1024 frames (Hann window, 2048-point FFT) into 24
// logarithmic bands from 60 Hz to 12 kHz, on a tilted decibel scale, smoothed
// so that levels rise fast and fall slowly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace media::spectrum {

inline constexpr std::size_t kFftLen = 2048;
inline constexpr std::size_t kHop = 1024;
inline constexpr std::size_t kBands = 24;

class SpectrumAnalyzer {
public:
  SpectrumAnalyzer(std::uint32_t sample_rate, std::uint16_t channels);

  // Appends interleaved samples and runs one analysis step per completed hop.
  void spectrum_bands(std::span<const float> samples);
  void reset();

  [[nodiscard]] const std::array<float, kBands>& band_values() const noexcept { return values_; }
  // Band k covers FFT bins first .. second - 1.
  [[nodiscard]] const std::array<std::pair<std::size_t, std::size_t>, kBands>& band_table() const noexcept {
    return table_;
  }
  [[nodiscard]] std::size_t pending_samples() const noexcept { return pending_.size(); }

private:
  void step();

  std::vector<float> pending_;
  std::vector<float> history_;
  std::vector<float> re_;
  std::vector<float> im_;
  std::size_t channels_;
  std::size_t write_index_ = 0;
  std::array<float, kBands> values_{};
  std::array<std::pair<std::size_t, std::size_t>, kBands> table_{};
};

}  // namespace media::spectrum
