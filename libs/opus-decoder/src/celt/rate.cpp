/*
 * Divides a frame's bit budget among the bands, then splits each band's share between fine energy
 * and shape. compute_allocation interpolates between rows of a static table until the sum fits,
 * drops bands from the top, spreads the remainder and takes out the fine bits. It reads skip
 * flags, the intensity band and the dual stereo flag from the range decoder as it goes, so the
 * order of these steps is part of the stream format. The other functions give the band caps and
 * convert between bits and pulses through the mode's cache.
 */
#include "opus-decoder/celt/rate.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "opus-decoder/tables.hpp"

namespace opus_decoder::celt::rate {

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "celt allocation: %s\n", what);
  std::abort();
}

const std::uint8_t* cache_row(const CeltMode& mode, std::size_t band, int lm) {
  // Rows start at lm = -1, hence the + 1; a negative index marks a band without a row.
  const std::int16_t idx = mode.cache_index[static_cast<std::size_t>(lm + 1) * kBandCount + band];
  if (idx < 0) fatal("band has no pulse-cache row");
  return mode.cache_bits.data() + idx;
}

}  // namespace

BandInts band_caps(const CeltMode& mode, int lm, int channels) {
  BandInts caps{};
  for (std::size_t j = 0; j < kBandCount; ++j) {
    const std::int32_t n = mode.width0(j) << lm;
    const std::int32_t cap = mode.cache_caps[kBandCount * static_cast<std::size_t>(2 * lm + channels - 1) + j];
    // The table holds a limit per coefficient: 136 gives (136 + 64) / 4 = 50 eighth-bits for each
    // coefficient and channel.
    caps[j] = (channels * (cap + 64) * n) >> 2;
  }
  return caps;
}

// Entry 0 of a row is its highest pseudo-pulse count and the others are costs less one, so bits is
// lowered by one to match. The search ends on two neighbouring counts, and a tie goes to the
// smaller.
int bits_to_pulses(const CeltMode& mode, std::size_t band, int lm, int bits) {
  const std::uint8_t* row = cache_row(mode, band, lm);
  int lo = 0;
  int hi = row[0];
  bits -= 1;
  for (int i = 0; i < 6; ++i) {
    const int mid = (lo + hi + 1) >> 1;
    const bool above = row[mid] >= bits;
    hi = above ? mid : hi;
    lo = above ? lo : mid;
  }
  const int lo_cost = lo == 0 ? -1 : row[lo];
  return bits - lo_cost <= row[hi] - bits ? lo : hi;
}

int pulses_to_bits(const CeltMode& mode, std::size_t band, int lm, int q) {
  // Entry 0 is a count, not a cost, so zero must not reach the table.
  if (q == 0) return 0;
  return cache_row(mode, band, lm)[q] + 1;
}

int pulses_from_pseudo(int q) {
  if (q < 8) return q;
  // Above 7 the counts step in eighths of an octave: 8..15 stand for themselves, 16 gives 16, 17
  // gives 18 and 24 gives 32.
  return (8 + (q & 7)) << ((q >> 3) - 1);
}

Allocation compute_allocation(const CeltMode& mode, std::size_t start, std::size_t end, const BandInts& offsets,
                              const BandInts& caps, int alloc_trim, std::int32_t total, int channels, int lm,
                              RangeDecoder& dec) {
  if (end > kBandCount || start >= end || end - start > 23) fatal("band range out of bounds");
  const int c = channels;
  const int c8 = 8 * c;
  Allocation out;
  BandInts thresh{}, trim_offset{}, bits1{}, bits2{};

  // The flags' costs are set aside before any band is served: one bit for ending the skip loop,
  // then in stereo the intensity band and, if a bit still remains, dual stereo.
  const std::int32_t skip_rsv = total >= 8 ? 8 : 0;
  total = std::max(total, 0) - skip_rsv;

  std::int32_t intensity_rsv = 0;
  std::int32_t dual_rsv = 0;
  if (c == 2) {
    intensity_rsv = tables::LOG2_FRAC[end - start];
    if (intensity_rsv > total) {
      intensity_rsv = 0;
    } else {
      total -= intensity_rsv;
      dual_rsv = total >= 8 ? 8 : 0;
      total -= dual_rsv;
    }
  }

  for (std::size_t j = start; j < end; ++j) {
    const std::int32_t n0 = mode.width0(j);
    // Below this a band gets no regular share: one bit per channel or 1.5 eighth-bits per bin,
    // whichever is larger. A mono band of 16 bins needs 24.
    thresh[j] = std::max(c8, (3 * (n0 << lm) << 3) >> 4);
    // Tilts the allocation towards low bands when the trim exceeds 5 + lm and away from them when
    // it is smaller; the last band is not tilted.
    trim_offset[j] =
        ((c * n0 * (alloc_trim - 5 - lm) * static_cast<std::int32_t>(end - j - 1)) << (lm + 3)) >> 6;
    if ((n0 << lm) == 1) trim_offset[j] -= c8;
  }

  auto row_bits = [&](std::size_t row, std::size_t j) {
    const std::int32_t n0 = mode.width0(j);
    return (c * n0 * static_cast<std::int32_t>(mode.alloc_table[row * kBandCount + j]) << lm) >> 2;
  };

  // Row search.
  int lo = 1;
  int hi = static_cast<int>(mode.alloc_row_count) - 1;
  // Finds the first row that costs more than the total; row 0 is taken to fit without a test.
  while (lo <= hi) {
    const int mid = (lo + hi) >> 1;
    std::int32_t psum = 0;
    bool done = false;
    // Runs from the top because, once one band reaches its threshold, every band below it counts
    // in full even when under its own.
    for (std::size_t j = end; j-- > start;) {
      std::int32_t b = row_bits(static_cast<std::size_t>(mid), j);
      if (b > 0) b = std::max(0, b + trim_offset[j]);
      b += offsets[j];
      if (b >= thresh[j] || done) {
        done = true;
        psum += std::min(b, caps[j]);
      } else if (b >= c8) {
        psum += c8;
      }
    }
    if (psum > total) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  hi = lo;
  lo = lo - 1;

  // Interpolation ends.
  std::size_t skip_start = start;
  for (std::size_t j = start; j < end; ++j) {
    std::int32_t b1 = row_bits(static_cast<std::size_t>(lo), j);
    // When even the last row fits, the caps serve as the upper end.
    std::int32_t b2 = hi >= static_cast<int>(mode.alloc_row_count) ? caps[j] : row_bits(static_cast<std::size_t>(hi), j);
    if (b1 > 0) b1 = std::max(0, b1 + trim_offset[j]);
    if (b2 > 0) b2 = std::max(0, b2 + trim_offset[j]);
    if (lo > 0) b1 += offsets[j];
    b2 += offsets[j];
    // Remembers the highest boosted band, which the skip loop must not drop.
    if (offsets[j] > 0) skip_start = j;
    bits1[j] = b1;
    bits2[j] = std::max(0, b2 - b1);
  }

  // Fine interpolation between the two rows.
  {
    int flo = 0;
    int fhi = 64;
    // Six halvings settle the weight of the upper row in 64ths; the low end is the largest weight
    // found to fit.
    for (int it = 0; it < 6; ++it) {
      const int mid = (flo + fhi) >> 1;
      std::int32_t psum = 0;
      bool done = false;
      for (std::size_t j = end; j-- > start;) {
        const std::int32_t b = bits1[j] + ((mid * bits2[j]) >> 6);
        if (b >= thresh[j] || done) {
          done = true;
          psum += std::min(b, caps[j]);
        } else if (b >= c8) {
          psum += c8;
        }
      }
      if (psum > total) {
        fhi = mid;
      } else {
        flo = mid;
      }
    }
    lo = flo;
  }
  std::int32_t psum = 0;
  {
    bool done = false;
    for (std::size_t j = end; j-- > start;) {
      std::int32_t t = bits1[j] + ((lo * bits2[j]) >> 6);
      if (t < thresh[j] && !done) {
        t = t >= c8 ? c8 : 0;
      } else {
        done = true;
      }
      t = std::min(t, caps[j]);
      // Despite its name, pulses holds eighth-bits from here on.
      out.pulses[j] = t;
      psum += t;
    }
  }

  // Band skipping, from the top down.
  std::size_t coded = end;
  for (;;) {
    const std::size_t j = coded - 1;
    if (j <= skip_start) {
      // This band cannot be skipped, so no flag is read and the bit set aside for it returns to
      // the budget.
      total += skip_rsv;
      break;
    }
    std::int32_t left = total - psum;
    const std::int32_t w = mode.band_edges[coded] - mode.band_edges[start];
    const std::int32_t percoeff = w < 1 ? 0 : left / w;
    left -= w * percoeff;
    const std::int32_t rem = std::max(left - (mode.band_edges[j] - mode.band_edges[start]), 0);
    // What the band would receive if coding stopped here, by the same rule as the spreading step
    // below: an even share per bin, with the remainder going to lower bands first.
    std::int32_t band_bits = out.pulses[j] + percoeff * (mode.band_edges[coded] - mode.band_edges[j]) + rem;
    if (band_bits >= std::max(thresh[j], c8 + 8)) {
      // A set flag keeps this band and all below it. Bands too poor to reach this test are dropped
      // without a flag.
      if (dec.decode_bit_logp(1)) break;
      psum += 8;
      band_bits -= 8;
    }
    psum -= out.pulses[j] + intensity_rsv;
    // Fewer bands make the intensity choice cheaper, so its reserve shrinks with each skip.
    if (intensity_rsv > 0) intensity_rsv = tables::LOG2_FRAC[j - start];
    psum += intensity_rsv;
    out.pulses[j] = band_bits >= c8 ? c8 : 0;
    psum += out.pulses[j];
    coded = j;
  }
  out.coded_bands = std::max(coded, start + 1);

  // Intensity and dual stereo.
  if (intensity_rsv > 0) {
    out.intensity = static_cast<std::int32_t>(start) +
                    static_cast<std::int32_t>(dec.decode_uint(static_cast<std::uint32_t>(out.coded_bands + 1 - start)));
  } else {
    out.intensity = 0;
  }
  // Intensity from the first band leaves dual stereo nothing to select, so its bit goes back.
  if (out.intensity <= static_cast<std::int32_t>(start)) {
    total += dual_rsv;
    dual_rsv = 0;
  }
  out.dual_stereo = dual_rsv > 0 ? dec.decode_bit_logp(1) : false;

  // Spread what is left over the coded bands.
  {
    std::int32_t left = total - psum;
    const std::int32_t w = mode.band_edges[out.coded_bands] - mode.band_edges[start];
    const std::int32_t percoeff = w < 1 ? 0 : left / w;
    left -= w * percoeff;
    for (std::size_t j = start; j < out.coded_bands; ++j) {
      const std::int32_t n0 = mode.width0(j);
      out.pulses[j] += percoeff * n0;
      // With 23 left over 10 bins, each bin gets 2 and the last 3 go to the lowest bands.
      const std::int32_t t = std::min(left, n0);
      out.pulses[j] += t;
      left -= t;
    }
  }

  // Fine energy.
  std::int32_t balance = 0;
  for (std::size_t j = start; j < out.coded_bands; ++j) {
    const std::int32_t n0 = mode.width0(j);
    const std::int32_t n = n0 << lm;
    const std::int32_t bit = out.pulses[j] + balance;
    std::int32_t excess;
    if (n > 1) {
      excess = std::max(bit - caps[j], 0);
      out.pulses[j] = bit - excess;
      std::int32_t den = c * n;
      // Jointly coded stereo has one more degree of freedom than its coefficients.
      if (c == 2 && n > 2 && !out.dual_stereo && static_cast<std::int32_t>(j) < out.intensity) den += 1;
      const std::int32_t nclogn = den * (mode.log_n[j] + 8 * lm);
      std::int32_t offset = (nclogn >> 1) - 21 * den;
      if (n == 2) offset += 2 * den;
      if (out.pulses[j] + offset < 16 * den) {
        offset += nclogn >> 2;
      } else if (out.pulses[j] + offset < 24 * den) {
        offset += nclogn >> 3;
      }
      std::int32_t e = std::max(0, out.pulses[j] + offset + 4 * den) / den >> 3;
      // Fine energy may not take more whole bits than the band owns.
      if (c * e > (out.pulses[j] >> 3)) e = out.pulses[j] >> (c - 1) >> 3;
      e = std::min(e, 8);
      // Priority 1 means rounding already gave the band its full share, so it waits in the final
      // pass. With den = 16, a sum of 200 gives e = 2 and 256 >= 200, hence 1; a sum of 280 also
      // gives 2 but yields 0.
      out.fine_priority[j] = e * den * 8 >= out.pulses[j] + offset ? 1 : 0;
      out.pulses[j] -= c * e * 8;
      out.fine_bits[j] = e;
    } else {
      // A single bin keeps at most one bit per channel; the rest is excess.
      excess = std::max(0, bit - c8);
      out.pulses[j] = bit - excess;
      out.fine_bits[j] = 0;
      out.fine_priority[j] = 1;
    }
    if (excess > 0) {
      // Bits over the cap buy more fine energy, up to 8 per channel. A stereo excess of 40 buys 2
      // bits each for 32, and the other 8 carry over to the next band.
      const std::int32_t extra = std::min(excess >> (c - 1 + 3), 8 - out.fine_bits[j]);
      out.fine_bits[j] += extra;
      out.fine_priority[j] = extra * c * 8 >= excess - balance ? 1 : 0;
      excess -= extra * c * 8;
    }
    balance = excess;
  }
  out.balance = balance;
  for (std::size_t j = out.coded_bands; j < end; ++j) {
    // Skipped bands hold either one bit per channel or nothing, and it all goes to fine energy.
    out.fine_bits[j] = out.pulses[j] >> (c - 1) >> 3;
    out.pulses[j] = 0;
    out.fine_priority[j] = out.fine_bits[j] < 1 ? 1 : 0;
  }
  return out;
}

}  // namespace opus_decoder::celt::rate
