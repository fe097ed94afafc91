/*
 * Rebuilds band energies in three stages that work on one array: whole steps predicted from the
 * previous frame and the lower bands, then fine fractions, then one spare bit per channel. The
 * array must still hold the previous frame's energies when the coarse stage starts, and that stage
 * overwrites them, so it has to run before the two that add to it.
 */
#include "opus-decoder/celt/quant_bands.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "opus-decoder/tables.hpp"

namespace opus_decoder::celt::quant_bands {

// Each magnitude owns two neighbouring intervals of width p, negative first. With p0 = 16384 and
// decay = 8192, p becomes 4089, so 16384..20472 decodes to -1 and 20473..24561 to +1.
int decode_laplace(RangeDecoder& dec, std::uint32_t p0, int decay) {
  const std::uint32_t v = dec.decode_bin(15);
  std::uint32_t low = 0;
  std::uint32_t p = p0;
  int value = 0;
  if (v >= p) {
    value = 1;
    low = p;
    p = (((32736 - p) * static_cast<std::uint32_t>(16384 - decay)) >> 15) + 1;
    while (p > 1 && v >= low + 2 * p) {
      p *= 2;
      low += p;
      p = (((p - 2) * static_cast<std::uint32_t>(decay)) >> 15) + 1;
      ++value;
    }
    // Once the width has decayed to 1, magnitudes are two codes apart, so the remaining distance
    // is divided rather than looped over.
    if (p <= 1) {
      const std::uint32_t d = (v - low) >> 1;
      value += static_cast<int>(d);
      low += 2 * d;
    }
    if (v < low + p) {
      value = -value;
    } else {
      low += p;
    }
  }
  dec.update(low, std::min(low + p, 32768u), 32768);
  return value;
}

void unquant_coarse_energy(std::size_t start, std::size_t end, std::span<float, 2 * kBandCount> energies,
                           bool intra, RangeDecoder& dec, int channels, int lm, std::int32_t budget) {
  if (lm < 0 || lm > 3) {
    std::fputs("celt energy: frame size exponent above 3\n", stderr);
    std::abort();
  }
  const float alpha = intra ? 0.0f : static_cast<float>(tables::alpha[static_cast<std::size_t>(lm)]) / 32768.0f;
  const float beta = static_cast<float>(intra ? tables::beta_intra : tables::beta[static_cast<std::size_t>(lm)]) / 32768.0f;
  const auto& prob = tables::e_prob_model[static_cast<std::size_t>(lm)][intra ? 1 : 0];
  std::array<float, 2> acc{0.0f, 0.0f};
  for (std::size_t i = start; i < end; ++i) {
    for (int c = 0; c < channels; ++c) {
      const std::int32_t remaining = budget - dec.tell();
      int q;
      // The cheaper codes keep the read within the budget; with no bits left a band is taken to
      // fall by one step.
      if (remaining >= 15) {
        q = decode_laplace(dec, static_cast<std::uint32_t>(prob[2 * i]) << 7, prob[2 * i + 1] << 6);
      } else if (remaining >= 2) {
        const int s = dec.decode_icdf(tables::small_energy_icdf, 2);
        // Unfolds the sign from the low bit: 0, 1, 2 become 0, -1, 1.
        q = (s >> 1) ^ -(s & 1);
      } else if (remaining >= 1) {
        q = -static_cast<int>(dec.decode_bit_logp(1));
      } else {
        q = -1;
      }
      float& e = energies[i + kBandCount * static_cast<std::size_t>(c)];
      const float prev = std::max(e, -9.0f);
      const auto qf = static_cast<float>(q);
      const float value = alpha * prev + acc[static_cast<std::size_t>(c)] + qf;
      // Carries 1 - beta of this step up to the next band of the same channel. The clamp below
      // does not reach this sum.
      acc[static_cast<std::size_t>(c)] = acc[static_cast<std::size_t>(c)] + qf - beta * qf;
      e = std::clamp(value, -28.0f, 28.0f);
    }
  }
}

void unquant_fine_energy(std::size_t start, std::size_t end, std::span<float, 2 * kBandCount> energies,
                         const rate::BandInts& fine_bits, RangeDecoder& dec, int channels) {
  for (std::size_t i = start; i < end; ++i) {
    const int b = fine_bits[i];
    if (b <= 0) continue;
    for (int c = 0; c < channels; ++c) {
      const std::uint32_t q2 = dec.decode_bits(static_cast<unsigned>(b));
      // Centre of the chosen cell within one coarse step: b = 2 gives -0.375, -0.125, 0.125 or
      // 0.375.
      const float offset =
          (static_cast<float>(q2) + 0.5f) * static_cast<float>(1 << (14 - b)) * (1.0f / 16384.0f) - 0.5f;
      energies[i + kBandCount * static_cast<std::size_t>(c)] += offset;
    }
  }
}

void unquant_energy_finalise(std::size_t start, std::size_t end, std::span<float, 2 * kBandCount> energies,
                             const rate::BandInts& fine_bits, const rate::BandInts& fine_priority,
                             std::int32_t bits_left, RangeDecoder& dec, int channels) {
  // Priority 0 bands are served first. A band is refined only if every channel can have its bit,
  // which halves the cell: after 2 fine bits the shift is 0.0625 up or down.
  for (int prio = 0; prio < 2; ++prio) {
    for (std::size_t i = start; i < end && bits_left >= channels; ++i) {
      if (fine_bits[i] >= 8 || fine_priority[i] != prio) continue;
      for (int c = 0; c < channels; ++c) {
        const std::uint32_t q2 = dec.decode_bits(1);
        const float offset =
            (static_cast<float>(q2) - 0.5f) * static_cast<float>(1 << (13 - fine_bits[i])) * (1.0f / 16384.0f);
        energies[i + kBandCount * static_cast<std::size_t>(c)] += offset;
      }
      bits_left -= channels;
    }
  }
}

}  // namespace opus_decoder::celt::quant_bands
