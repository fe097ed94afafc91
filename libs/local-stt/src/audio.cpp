/*
 * Turns a 16-bit PCM WAV image in memory into mono float samples at 16 kHz. parse_wav walks the
 * RIFF chunks to find the format and the data, then sends the data through decode_pcm16,
 * mix_to_mono and, when the rate differs, resample_linear. Size limits are checked before the
 * large allocations they guard, and short results are padded with silence.
 */
#include "local-stt/audio.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace stt {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The negated test also sends NaN to 0. The literal rounds to 2^64 as a double, so every value
// that reaches the cast fits.
std::uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

SttResult<std::vector<float>> bad(std::string_view why) {
  return std::unexpected(SttError::invalid_input(fmt::format("bad wav: {}", why)));
}

// parse_wav fills this by position, so the field order must match its initialiser: tag, channels,
// bits, rate.
struct Format {
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
};

}  // namespace

std::vector<std::int16_t> decode_pcm16(std::span<const std::uint8_t> bytes) {
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(le16(&bytes[2 * i]));
  return out;
}

std::vector<float> mix_to_mono(std::span<const std::int16_t> samples, std::size_t channels) {
  if (channels == 0) return {};
  // An incomplete last frame is dropped: 7 samples in 2 channels give 3 frames.
  const std::size_t frames = samples.size() / channels;
  std::vector<float> out(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = -0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += static_cast<float>(samples[f * channels + c]) / 32767.0f;
    out[f] = sum / static_cast<float>(channels);
  }
  return out;
}

// The caller must keep floor(i * step) inside s for each i, as s[j] is not checked. With step 0.5,
// output 3 lies at 1.5, halfway between s[1] and s[2].
std::vector<float> resample_linear(std::span<const float> s, double step, std::uint64_t first, std::uint64_t last) {
  std::vector<float> out;
  if (last > first) out.reserve(last - first);
  for (std::uint64_t i = first; i < last; ++i) {
    const double p = static_cast<double>(i) * step;
    const std::uint64_t j = saturating_u64(std::floor(p));
    const float a = s[j];
    // The last sample has no right neighbour, so its value is held.
    const float b = j + 1 < s.size() ? s[j + 1] : a;
    const auto f = static_cast<float>(p - static_cast<double>(j));
    out.push_back(a + (b - a) * f);
  }
  return out;
}

SttResult<std::vector<float>> parse_wav(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxRecordingBytes)
    return std::unexpected(SttError::invalid_input(
        fmt::format("recording is {} bytes, over the {} byte cap", bytes.size(), kMaxRecordingBytes)));
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return bad("not a RIFF/WAVE file");
  std::optional<Format> format;
  std::optional<std::span<const std::uint8_t>> data;
  std::size_t at = 12;
  // Skipping a pad byte can leave at one past the end; testing that first keeps the unsigned
  // subtraction from wrapping.
  while (at <= bytes.size() && bytes.size() - at >= 8) {
    const std::uint8_t* h = bytes.data() + at;
    const std::uint32_t size = le32(h + 4);
    const std::size_t body = at + 8;
    // A declared size beyond the file is cut to the bytes present, so a truncated recording still
    // yields its samples.
    const std::size_t end = body + std::min<std::size_t>(size, bytes.size() - body);
    const auto chunk = bytes.subspan(body, end - body);
    if (std::memcmp(h, "fmt ", 4) == 0 && chunk.size() >= 16) {
      format = Format{le16(&chunk[0]), le16(&chunk[2]), le16(&chunk[14]), le32(&chunk[4])};
    } else if (std::memcmp(h, "data", 4) == 0) {
      data = chunk;
    }
    // RIFF chunks are padded to an even length, and the pad byte is not counted in size.
    at = end + (size % 2);
  }
  if (!format) return bad("missing fmt chunk");
  if (!data) return bad("missing data chunk");
  if (format->tag != 1 || format->bits != 16) return bad("only 16-bit PCM is supported");
  if (format->channels == 0 || format->rate == 0) return bad("zero channels or sample rate");
  std::vector<float> mono = mix_to_mono(decode_pcm16(*data), format->channels);
  if (format->rate != 16000 && !mono.empty()) {
    // At 48000 Hz the step is 3, so 48000 input samples become 16000.
    const double step = format->rate / 16000.0;
    const std::uint64_t len = saturating_u64(std::floor(static_cast<double>(mono.size()) / step));
    // A low declared rate stretches a small file into hours at 16 kHz; no
    // recording within the byte cap holds more samples than this.
    if (len > kMaxResampledSamples)
      return bad(fmt::format("{} Hz stretches the recording to {} samples at 16 kHz, over the {} sample cap",
                             format->rate, len, kMaxResampledSamples));
    mono = resample_linear(mono, step, 0, len);
  }
  // Even an empty data chunk comes back as kMinSamples zeros.
  if (mono.size() < kMinSamples) mono.resize(kMinSamples, 0.0f);
  return mono;
}

}  // namespace stt
