#pragma once
// Decodes a test stream with our decoder and compares it with libopus's decoding.
#include <algorithm>
#include <cmath>
#include <cstdlib>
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


// One packet of a packet-by-packet comparison with libopus.
struct PacketMatch {
  bool lost = false;          // concealed on both sides
  bool refused = false;       // our decoder gave an error
  bool refused_ref = false;   // libopus gave an error
  int samples = 0;            // ours, per channel
  int samples_ref = 0;
  int max_diff = 0;           // largest |ours - libopus| over the packet's samples
  int first_diff = -1;        // first sample (per channel) off by more than 1
  bool range_equal = true;    // final range (received packets only)
  double rms = 0;             // of our output
  double rms_ref = 0;
};

struct StreamMatch {
  std::vector<PacketMatch> packets;
  // Over the received packets that both sides decoded:
  int worst_diff = 0;
  std::size_t worst_packet = 0;
  std::size_t range_mismatches = 0;
  // Packets where the sample count or the acceptance differs.
  std::size_t shape_mismatches = 0;

  // True when every received packet is within `tolerance` with an equal final range.
  [[nodiscard]] bool within(int tolerance) const {
    return worst_diff <= tolerance && range_mismatches == 0 && shape_mismatches == 0;
  }
  [[nodiscard]] std::string summary() const {
    std::string s = std::to_string(packets.size()) + " packets, worst diff " + std::to_string(worst_diff) +
                    " at packet " + std::to_string(worst_packet) + ", range mismatches " +
                    std::to_string(range_mismatches) + ", count mismatches " + std::to_string(shape_mismatches);
    int shown = 0;
    for (std::size_t i = 0; i < packets.size() && shown < 8; ++i) {
      const auto& p = packets[i];
      if ((p.lost && std::getenv("SHOW_LOST") == nullptr) || (p.max_diff <= 1 && p.range_equal && p.samples == p.samples_ref && p.refused == p.refused_ref)) {
        continue;
      }
      s += "\n  packet " + std::to_string(i) + ": diff " + std::to_string(p.max_diff) + " from sample " +
           std::to_string(p.first_diff) + (p.range_equal ? "" : ", range") +
           ", samples " + std::to_string(p.samples) + "/" + std::to_string(p.samples_ref) +
           (p.refused ? ", refused by us" : "") + (p.refused_ref ? ", refused by libopus" : "");
      ++shown;
    }
    return s;
  }
};

// Decodes any packet stream with our decoder (16-bit entry) and with libopus
// (float entry, rounded and clipped to 16 bits), packet by packet. Packets
// flagged in `lost` are concealed on both sides.
inline StreamMatch match_reference(const Stream& s, std::uint32_t rate, int channels,
                                   const std::vector<bool>& lost = {}) {
  StreamMatch m;
  const Decoded ref = reference_decode(s, static_cast<int>(rate), channels, lost);
  auto dec = opus_decoder::Decoder::create(rate, static_cast<std::size_t>(channels));
  if (!dec) std::abort();
  std::vector<std::int16_t> out(5760 * 2);
  std::size_t at = 0;
  const auto ch = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    PacketMatch p;
    p.lost = i < lost.size() && lost[i];
    auto n = p.lost ? dec->decode(std::span<const std::uint8_t>{}, out, false) : dec->decode(s.packets[i], out, false);
    p.refused = !n;
    p.samples = n ? static_cast<int>(*n) : 0;
    p.samples_ref = ref.samples[i];
    p.refused_ref = ref.samples[i] < 0;
    if (p.refused != p.refused_ref || (!p.refused && p.samples != p.samples_ref)) ++m.shape_mismatches;
    const std::size_t theirs = p.refused_ref ? 0 : static_cast<std::size_t>(p.samples_ref) * ch;
    if (!p.refused && !p.refused_ref && p.samples == p.samples_ref) {
      double e = 0, e_ref = 0;
      for (std::size_t k = 0; k < theirs; ++k) {
        const int a = out[k], b = ref.pcm[at + k];
        p.max_diff = std::max(p.max_diff, std::abs(a - b));
        if (p.first_diff < 0 && std::abs(a - b) > 1) p.first_diff = static_cast<int>(k / ch);
        e += static_cast<double>(a) * a;
        e_ref += static_cast<double>(b) * b;
      }
      if (theirs > 0) {
        p.rms = std::sqrt(e / static_cast<double>(theirs));
        p.rms_ref = std::sqrt(e_ref / static_cast<double>(theirs));
      }
      p.range_equal = p.lost || dec->final_range() == ref.final_range[i];
      if (!p.lost) {
        if (!p.range_equal) ++m.range_mismatches;
        if (p.max_diff > m.worst_diff) {
          m.worst_diff = p.max_diff;
          m.worst_packet = i;
        }
      }
    }
    at += theirs;
    m.packets.push_back(p);
  }
  return m;
}

}  // namespace opus_test
