/*
 * Holds one decoder per stream together with the layout that create() has validated. Objects come
 * from create() because the default constructor is private, so the decode calls can rely on the
 * mapping and counts agreeing. Both sample formats share one template, which keeps their splitting
 * and channel placement identical.
 */
#pragma once
// Multistream Opus decoder: one Opus packet per elementary stream, each stream
// decoded by its own Decoder, channels placed by a channel mapping.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "opus-decoder/error.hpp"

namespace opus_decoder {

class MultistreamDecoder {
public:
  static Result<MultistreamDecoder> create(std::uint32_t sample_rate, std::size_t nb_channels, std::size_t nb_streams,
                                           std::size_t nb_coupled_streams, std::span<const std::uint8_t> mapping);

  // Returns samples per channel; out is interleaved and needs that many times nb_channels().
  Result<std::size_t> decode_float(std::span<const std::uint8_t> packet, std::span<float> out, bool fec);
  Result<std::size_t> decode(std::span<const std::uint8_t> packet, std::span<std::int16_t> out, bool fec);
  // Resets each stream decoder but keeps the layout.
  void reset();

  [[nodiscard]] std::size_t nb_channels() const noexcept { return nb_channels_; }
  [[nodiscard]] std::size_t nb_streams() const noexcept { return nb_streams_; }
  [[nodiscard]] std::size_t nb_coupled_streams() const noexcept { return nb_coupled_streams_; }
  [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  // i must be below nb_streams(); it is not checked.
  [[nodiscard]] const Decoder& stream(std::size_t i) const { return decoders_[i]; }
  // XOR of the streams' final range states.
  [[nodiscard]] std::uint32_t final_range() const noexcept;

private:
  MultistreamDecoder() = default;
  template <class Sample>
  Result<std::size_t> decode_impl(std::span<const std::uint8_t> packet, std::span<Sample> out, bool fec);

  std::vector<Decoder> decoders_;
  // One entry per output channel: a decoded channel index, or 255 for silence.
  std::vector<std::uint8_t> mapping_;
  std::size_t nb_channels_ = 0;
  std::size_t nb_streams_ = 0;
  std::size_t nb_coupled_streams_ = 0;
  std::uint32_t sample_rate_ = 0;
};

}  // namespace opus_decoder
