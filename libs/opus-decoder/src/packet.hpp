#pragma once
// Splitting an Opus packet into its TOC fields and the byte ranges of its frames.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "opus-decoder/error.hpp"

namespace opus_decoder {

struct FrameRange {
  std::size_t start = 0;
  std::size_t length = 0;
};

struct ParsedPacket {
  std::array<FrameRange, 48> frames{};
  std::size_t frame_count = 0;
  std::size_t frame_size = 0;  // samples per frame per channel at 48 kHz
  std::uint8_t toc = 0;
  std::uint8_t channels = 1;
  std::span<const std::uint8_t> data;  // the bytes the ranges point into

  [[nodiscard]] std::span<const FrameRange> frame_list() const { return {frames.data(), frame_count}; }
  [[nodiscard]] std::span<const std::uint8_t> frame(std::size_t i) const {
    return data.subspan(frames[i].start, frames[i].length);
  }
  [[nodiscard]] std::uint32_t config() const { return toc >> 3; }
};

// A bound on the input, not on legal streams (each frame stays within 1275 bytes).
constexpr std::size_t kMaxPacketBytes = 65535;

// Ordinary (undelimited) framing: the packet is exactly `packet`.
DecodeResult<ParsedPacket> parse_opus_packet(std::span<const std::uint8_t> packet);

struct SelfDelimited {
  ParsedPacket packet;
  std::size_t bytes_used = 0;
};
// Self-delimited framing: `rest` starts with a packet that carries one extra length.
DecodeResult<SelfDelimited> parse_opus_packet_self_delimited(std::span<const std::uint8_t> rest);

// Samples per frame at 48 kHz from a TOC byte.
std::size_t frame_size_of(std::uint8_t toc);

}  // namespace opus_decoder
