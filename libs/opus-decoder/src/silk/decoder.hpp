#pragma once
// SILK layer of one Opus stream: header flags, LBRR parsing, per-frame side
// information, NLSF, excitation and synthesis, stereo unmixing and resampling
// to the output rate.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "opus-decoder/error.hpp"
#include "opus-decoder/range_decoder.hpp"
#include "opus-decoder/silk/core.hpp"
#include "opus-decoder/silk/indices.hpp"
#include "opus-decoder/silk/resampler.hpp"
#include "opus-decoder/silk/stereo.hpp"

namespace opus_decoder::silk {

struct ResamplerSlot {
  bool initialised = false;
  SilkResampler resampler;
};

struct SilkDecoder {
  std::array<ResamplerSlot, 2> resampler{};
  std::array<SilkChannelState, 2> channel{};
  std::array<SilkIndexState, 2> index_state{};
  std::array<std::array<std::int16_t, 16>, 2> prev_nlsf_q15{};
  // [channel][frame][set][coefficient]
  std::array<std::array<std::array<std::array<std::int16_t, 16>, 2>, 3>, 2> frame_lpc_q12{};
  std::uint32_t output_rate = 48000;
  std::uint32_t final_range = 0;
  stereo::StereoUnmixState stereo{};
  std::array<std::uint8_t, 2> first_frame_after_reset{1, 1};
  std::uint8_t prev_decode_only_middle = 0;
  std::uint8_t api_channels = 1;
  std::uint8_t prev_packet_channels = 1;

  SilkDecoder() = default;
  SilkDecoder(std::uint32_t output_rate, std::uint8_t api_channels);
  void reset();
};

struct SilkFrameOutput {
  std::size_t samples = 0;
  std::size_t redundancy_bytes = 0;
  bool redundancy = false;
  bool celt_to_silk = false;
};

// One Opus frame's SILK layer; in hybrid frames the caller goes on with `rd`.
DecodeResult<SilkFrameOutput> decode_frame(SilkDecoder& dec, RangeDecoder& rd, std::size_t frame_bytes,
                                           std::size_t frame_size, std::uint32_t toc_config,
                                           std::uint32_t packet_channels, bool hybrid, std::int16_t* out,
                                           std::size_t capacity);

// A SILK-only frame: a range decoder over exactly `frame`.
DecodeResult<SilkFrameOutput> decode_frame_bytes(SilkDecoder& dec, std::span<const std::uint8_t> frame,
                                                 std::size_t frame_size, std::uint32_t toc_config,
                                                 std::uint32_t packet_channels, std::int16_t* out,
                                                 std::size_t capacity);

// Fills a missing packet's n samples per channel; loss_count counts the
// packets concealed before this one.
DecodeResult<std::size_t> conceal(SilkDecoder& dec, std::size_t n, std::int16_t* out, std::size_t capacity,
                                  std::uint32_t loss_count);

}  // namespace opus_decoder::silk
