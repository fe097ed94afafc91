#pragma once
// Decoding our Opus packets back with the project's own decoder, and
// comparing signals.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "media/transcode/packet.hpp"
#include "opus-decoder/multistream.hpp"

namespace media::testing {

// Interleaved float samples at 48 kHz, all packets decoded in order.
inline std::vector<float> decode_opus(const std::vector<EncodedPacket>& packets, std::size_t channels) {
  const std::uint8_t mapping[2] = {0, 1};
  auto dec = opus_decoder::MultistreamDecoder::create(48000, channels, 1, channels == 2 ? 1 : 0,
                                                      std::span(mapping, channels));
  std::vector<float> out;
  if (!dec) return out;
  std::vector<float> buf(5760 * channels);
  for (const auto& p : packets) {
    auto n = dec->decode_float(p.data, buf, false);
    if (!n) return {};
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n * channels));
  }
  return out;
}

// SNR in dB of `got` against `want` (same layout), over [from, from + count) samples.
inline double snr_db(std::span<const float> want, std::span<const float> got, std::size_t from, std::size_t count) {
  double sig = 0, err = 0;
  for (std::size_t i = from; i < from + count && i < want.size() && i < got.size(); ++i) {
    sig += double(want[i]) * want[i];
    const double d = double(want[i]) - got[i];
    err += d * d;
  }
  if (err == 0) return 200;
  return 10 * std::log10(sig / err);
}

}  // namespace media::testing
