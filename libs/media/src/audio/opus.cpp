/*
 * Turns an OpusHead header into a ready decoder stream, then decodes packets through it.
 * parse_opus_head checks the header, builds the multistream decoder and fills in gain, pre-skip
 * and time base. decode_packet writes into a reused scratch buffer, cuts both ends and copies out
 * what is left with the gain applied. The samples still to drop are carried in pre_skip_ from
 * packet to packet, and reset() sets that count again after a seek. Two helpers for plain float
 * samples follow.
 */
#include "media/audio/opus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/numeric.hpp"

namespace media::audio::opus {

namespace {

media::MediaError header_error(std::string_view reason) {
  return MediaError::AudioDecode{fmt::format("opus header: {}", reason)};
}

}  // namespace

media::Result<OpusStream> parse_opus_head(std::span<const std::uint8_t> head, std::uint32_t tb_num,
                                          std::uint32_t tb_den) {
  static constexpr std::string_view kMagic = "OpusHead";
  // 19 bytes cover every fixed field, so the reads up to head[18] need no further check.
  if (head.size() < 19 || !std::equal(kMagic.begin(), kMagic.end(), head.begin())) {
    return media::fail(header_error("missing OpusHead"));
  }
  const std::uint8_t version = head[8];
  if (version > 15) return media::fail(header_error("unsupported version"));
  const std::uint8_t channels = head[9];
  if (channels == 0) return media::fail(header_error("zero channels"));
  // Version 0 headers were written big-endian.
  const bool big = version == 0;
  // Little-endian bytes 0x38 0x01 read as 0x0138, which is 312.
  const auto u16 = [&](std::size_t at) {
    return big ? static_cast<std::uint16_t>((head[at] << 8) | head[at + 1])
               : static_cast<std::uint16_t>(head[at] | (head[at + 1] << 8));
  };
  const std::uint16_t pre_skip = u16(10);
  const auto gain_q8 = static_cast<std::int16_t>(u16(16));
  const std::uint8_t family = head[18];

  std::size_t streams = 1;
  std::size_t coupled = 0;
  std::vector<std::uint8_t> mapping;
  if (family == 0) {
    if (channels > 2) return media::fail(header_error("family 0 with more than 2 channels"));
    coupled = channels - 1u;
    for (std::uint8_t c = 0; c < channels; ++c) mapping.push_back(c);
  } else {
    // The size is at least 19 here, so the subtraction cannot wrap. Two count bytes and one byte
    // per channel must follow: 23 bytes in all for stereo.
    if (head.size() - 19 < std::size_t{channels} + 2) {
      return media::fail(header_error("truncated channel mapping table"));
    }
    streams = head[19];
    coupled = head[20];
    mapping.assign(head.begin() + 21, head.begin() + 21 + channels);
  }
  auto decoder = opus_decoder::MultistreamDecoder::create(kRate, channels, streams, coupled, mapping);
  if (!decoder) return media::fail(MediaError::AudioDecode{"opus init failed: " + decoder.error().text()});

  OpusStream s(std::move(*decoder));
  s.scratch_.assign(std::size_t{channels} * kMaxFrames, 0.0f);
  s.pre_skip_ = pre_skip;
  s.header_pre_skip_ = pre_skip;
  s.time_base_ = TimeBase{tb_num, tb_den};
  // The gain is in 1/256 dB, and 5120 is 20 * 256: a stored 1536 is 6 dB, a factor of about 1.995.
  s.gain_ = std::pow(10.0f, static_cast<float>(gain_q8) / 5120.0f);
  s.channels_ = channels;
  return s;
}

std::uint64_t OpusStream::trim_samples(std::uint64_t trim) const noexcept {
  // Without a time base the trim already counts samples. With 1/1000, a trim of 7 ticks is 0.007
  // s, or 336 samples.
  if (trim == 0 || !time_base_.present()) return trim;
  std::uint64_t ticks = 0;
  if (__builtin_mul_overflow(trim, std::uint64_t{time_base_.num}, &ticks)) return trim;
  const std::uint64_t whole = ticks / time_base_.den;
  const double frac = static_cast<double>(ticks % time_base_.den) / static_cast<double>(time_base_.den);
  const double secs = static_cast<double>(whole) + frac;
  return base::round_saturate<std::uint64_t>(secs * static_cast<double>(kRate));
}

media::Result<void> OpusStream::decode_packet(std::span<const std::uint8_t> packet, std::uint64_t trim_start,
                                              std::uint64_t trim_end, std::vector<float>& chunk) {
  chunk.clear();
  auto decoded = decoder_.decode_float(packet, scratch_, false);
  if (!decoded) {
    // This returns before pre_skip_ changes, so the samples still to drop carry over to the next
    // packet.
    if (decoded.error().kind() == opus_decoder::Error::Kind::InvalidPacket) return {};
    return media::fail(MediaError::AudioDecode{"opus decode failed: " + decoded.error().text()});
  }
  const std::uint64_t n = *decoded;
  const std::uint64_t skipped = std::min(n, pre_skip_);
  pre_skip_ -= skipped;
  // Pre-skip and the container's start trim describe the same samples: the larger one counts.
  const std::uint64_t start = std::min(n, std::max(skipped, trim_samples(trim_start)));
  // The end trim is limited to what the start left, so `last` never comes before `first`. With n
  // 960, start 312 and an end trim of 700, end is 312 and the chunk stays empty.
  const std::uint64_t end = n - std::min(n - start, trim_samples(trim_end));
  const float* first = scratch_.data() + start * channels_;
  const float* last = scratch_.data() + end * channels_;
  if (std::fabs(gain_ - 1.0f) < std::numeric_limits<float>::epsilon()) {
    chunk.insert(chunk.end(), first, last);
  } else {
    chunk.reserve(static_cast<std::size_t>(last - first));
    for (const float* p = first; p != last; ++p) chunk.push_back(*p * gain_);
  }
  return {};
}

void OpusStream::reset(bool at_start) {
  decoder_.reset();
  pre_skip_ = at_start ? header_pre_skip_ : kSeekPreRoll;
}

}  // namespace media::audio::opus

namespace media::audio {

std::vector<std::int16_t> to_i16_samples(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (float s : samples) {
    // Full scale is symmetric: -1 becomes -32767.
    const float v = std::clamp(std::clamp(s, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
    out.push_back(base::saturate_cast<std::int16_t>(v));
  }
  return out;
}

void extend_scaled(std::vector<float>& out, std::span<const float> samples, float factor) {
  // `samples` must not point into `out`, whose storage may move here.
  out.reserve(out.size() + samples.size());
  for (float s : samples) out.push_back(s * factor);
}

}  // namespace media::audio
