// Random and mutated packets through the single-stream and multistream decoders.
// Input: one configuration byte, then packets, each a two-byte length (low
// 11 bits; 0 means a lost packet) followed by that many bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "opus-decoder/decoder.hpp"
#include "opus-decoder/multistream.hpp"

namespace {

// Eight entries so that three bits of the configuration byte index it directly; repeated rates
// only pad it out.
constexpr std::uint32_t kRates[] = {48000, 24000, 16000, 12000, 24000, 48000, 8000, 16000};

// The length check comes first because it keeps the loop inside the buffer. The range test is
// negated so that NaN, which fails both comparisons, aborts as well.
void check_samples(std::size_t n, std::size_t channels, std::span<const float> out) {
  if (n > 5760) std::abort();
  for (std::size_t i = 0; i < n * channels; ++i) {
    if (!(out[i] >= -1.0f && out[i] < 1.0f)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t cfg = data[0];
  const std::uint32_t rate = kRates[cfg & 7];
  const std::size_t channels = (cfg & 8) ? 2 : 1;
  const bool multistream = (cfg & 16) != 0;
  const bool use_float = (cfg & 32) != 0;
  const bool fec_on_loss = (cfg & 64) != 0;

  auto single = opus_decoder::Decoder::create(rate, channels);
  static const std::uint8_t kMapping[6] = {0, 4, 1, 2, 3, 5};
  auto ms = opus_decoder::MultistreamDecoder::create(rate, 6, 4, 2, kMapping);
  // The arguments are fixed and valid, so a failed creation is itself a finding.
  if (!single || !ms) std::abort();

  // Room for 5760 samples on six channels, the largest output either decoder may produce here.
  std::vector<float> f(5760 * 6);
  std::vector<std::int16_t> s(5760 * 6);
  std::size_t at = 1;
  int packets = 0;
  while (at + 2 <= size && packets < 64) {
    // Little-endian, cut to 11 bits: bytes 05 0A give 0xA05, which the mask reduces to 0x205, or
    // 517.
    const std::size_t len = (data[at] | (static_cast<std::size_t>(data[at + 1]) << 8)) & 0x7FF;
    at += 2;
    // A length that runs past the input is shortened, so the tail still gets decoded.
    const std::size_t take = len > size - at ? size - at : len;
    const std::span<const std::uint8_t> packet(data + at, take);
    at += take;
    ++packets;
    const bool fec = take == 0 && fec_on_loss;
    if (multistream) {
      if (use_float) {
        // An error result is an accepted outcome for a random packet; only successful output is
        // checked.
        auto n = ms->decode_float(packet, f, fec);
        if (n) check_samples(*n, 6, f);
      } else {
        auto n = ms->decode(packet, s, fec);
        if (n && *n > 5760) std::abort();
      }
    } else if (use_float) {
      auto n = single->decode_float(packet, f, fec);
      if (n) check_samples(*n, channels, f);
    } else {
      auto n = single->decode(packet, s, fec);
      if (n && *n > 5760) std::abort();
    }
    // Fires after packets 15, 31, 47 and 63, so decoding also continues from a freshly reset
    // state.
    if ((packets & 15) == 15 && (cfg & 128)) {
      single->reset();
      ms->reset();
    }
  }
  return 0;
}
