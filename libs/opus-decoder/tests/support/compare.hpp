#pragma once
// Decodes a test stream with our decoder and compares it with libopus's decoding.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "reference.hpp"

namespace opus_test {

struct Comparison {
  std::size_t packets = 0;
  std::size_t range_mismatches = 0;
  std::size_t differing_packets = 0;
  std::size_t differing_samples = 0;
  std::size_t first_packet = 0;  // first packet with a differing sample
  int first_ours = 0;
  int first_theirs = 0;
  double snr_db = 0;             // of our output against libopus's over the whole stream
  std::optional<std::string> error;  // our decoder's error, with the packet index
};

inline Comparison compare_to_reference(const Stream& s, std::uint32_t rate, int channels,
                                       const std::vector<bool>& lost = {}) {
  using opus_decoder::Decoder;
  Comparison c;
  const Decoded ref = reference_decode(s, static_cast<int>(rate), channels, lost);
  auto dec = Decoder::create(rate, static_cast<std::size_t>(channels));
  if (!dec) {
    c.error = dec.error().text();
    return c;
  }
  std::vector<std::int16_t> out(5760 * 2);
  std::size_t at = 0;
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    const bool gone = i < lost.size() && lost[i];
    auto n = gone ? dec->decode(std::span<const std::uint8_t>{}, out, false) : dec->decode(s.packets[i], out, false);
    if (!n) {
      c.error = "packet " + std::to_string(i) + ": " + n.error().text();
      return c;
    }
    if (static_cast<int>(*n) != ref.samples[i]) {
      c.error = "packet " + std::to_string(i) + ": " + std::to_string(*n) + " samples, libopus " +
                std::to_string(ref.samples[i]);
      return c;
    }
    ++c.packets;
    if (!gone && dec->final_range() != ref.final_range[i]) ++c.range_mismatches;
    bool differs = false;
    for (std::size_t k = 0; k < *n * static_cast<std::size_t>(channels); ++k) {
      const double a = out[k], b = ref.pcm[at + k];
      signal += b * b;
      noise += (a - b) * (a - b);
      if (out[k] != ref.pcm[at + k]) {
        if (c.differing_samples == 0) {
          c.first_packet = i;
          c.first_ours = out[k];
          c.first_theirs = ref.pcm[at + k];
        }
        ++c.differing_samples;
        differs = true;
      }
    }
    if (differs) ++c.differing_packets;
    at += *n * static_cast<std::size_t>(channels);
  }
  c.snr_db = noise == 0 ? 999.0 : 10.0 * std::log10((signal + 1.0) / noise);
  return c;
}

inline std::string describe(const Comparison& c) {
  return "packets " + std::to_string(c.packets) + ", range mismatches " + std::to_string(c.range_mismatches) +
         ", differing packets " + std::to_string(c.differing_packets) + " (first " + std::to_string(c.first_packet) +
         ": ours " + std::to_string(c.first_ours) + ", libopus " + std::to_string(c.first_theirs) + "), snr " +
         std::to_string(c.snr_db) + " dB" + (c.error ? ", error " + *c.error : std::string());
}

}  // namespace opus_test
