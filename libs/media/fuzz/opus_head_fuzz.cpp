// OpusHead parsing and Opus packet decoding with container trims.
// Input: one control byte (low 6 bits: header length; bit 6: force the magic;
// bit 7: reset after every 8th packet), the header bytes, then packets, each a
// two-byte length (low 11 bits), a start-trim byte, an end-trim byte and the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "media/audio/opus.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::size_t head_len = control & 0x3F;
  std::size_t at = 1;
  if (head_len > size - at) head_len = size - at;
  std::vector<std::uint8_t> head(data + at, data + at + head_len);
  at += head_len;
  if ((control & 0x40) && head.size() >= 8) std::memcpy(head.data(), "OpusHead", 8);
  const std::uint32_t tb_den = (control & 0x80) ? 1000 : 48000;

  auto stream = media::audio::opus::parse_opus_head(head, 1, tb_den);
  if (!stream) {
    if (stream.error().text().rfind("audio decode failed: opus ", 0) != 0) std::abort();
    return 0;
  }
  const std::size_t channels = stream->channels();
  if (channels == 0) std::abort();
  std::vector<float> chunk;
  int packets = 0;
  while (at + 4 <= size && packets < 48) {
    const std::size_t len = (data[at] | (static_cast<std::size_t>(data[at + 1]) << 8)) & 0x7FF;
    const std::uint64_t trim_start = data[at + 2];
    const std::uint64_t trim_end = data[at + 3];
    at += 4;
    const std::size_t take = len > size - at ? size - at : len;
    const std::uint64_t skip_before = stream->pre_skip();
    auto r = stream->decode_packet(std::span(data + at, take), trim_start * 7, trim_end * 7, chunk);
    at += take;
    ++packets;
    if (!r) {
      if (stream->pre_skip() != skip_before) std::abort();
      continue;
    }
    if (chunk.size() % channels != 0 || chunk.size() > channels * media::audio::opus::kMaxFrames) std::abort();
    if (stream->pre_skip() > skip_before) std::abort();
    for (float v : chunk) {
      if (v != v) std::abort();
    }
    if ((control & 0x80) && packets % 8 == 0) {
      stream->reset();
      if (stream->pre_skip() != media::audio::opus::kSeekPreRoll) std::abort();
    }
  }
  return 0;
}
