/*
 * Decodes a CELT spectrum band by band from the range coder into normalised coefficients, and
 * later restores the band energies. decode_all_bands shares out the bits, picks earlier bins to
 * fold from and hands over to decode_band or decode_stereo_band. These wrap time-frequency changes
 * around decode_partition, which halves a band until a piece is coded as pulses, folded, filled
 * with noise or zeroed. Collapse masks, one bit per time block, come back up to steer later
 * folding and to tell anti_collapse where to add noise. Bands must run in ascending order, because
 * bit balance, noise seed and folding buffers carry over. Bit amounts are in eighths of a bit.
 */
#include "opus-decoder/celt/bands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "opus-decoder/celt/mathops.hpp"
#include "opus-decoder/celt/vq.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::celt::bands {

namespace {

constexpr float kInvSqrt2 = 0.70710677f;
constexpr std::size_t kMaxBandBins = 22u << 3;  // widest band of a 20 ms frame

// Ends the process, because the conditions it reports would otherwise index past fixed arrays or
// tables.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "celt bands: %s\n", what);
  std::abort();
}

// Wraps modulo 2^32 by design. The noise depends on how many draws came before, so adding or
// dropping one changes all later noise.
std::uint32_t lcg(std::uint32_t seed) { return seed * 1664525u + 1013904223u; }

// Rounded Q15 product: 16384 times 16384 gives 8192. Both factors are cut to 16 bits, so callers
// must keep them in that range.
int frac_mul16(int a, int b) {
  return (16384 + static_cast<std::int32_t>(static_cast<std::int16_t>(a)) * static_cast<std::int16_t>(b)) >> 15;
}

// Integer cosine: 0 to 16384 covers a quarter turn and the result is scaled to 32768. It feeds the
// bit split, so it must be exact; a rounding difference would put the range decoder out of step.
int icos(int v) {
  const int t = (4096 + v * v) >> 13;
  const int c = (32767 - t) + frac_mul16(t, -7651 + frac_mul16(t, 8277 + frac_mul16(-626, t)));
  return 1 + c;
}

int bit_length(std::uint32_t x) { return x == 0 ? 0 : 32 - __builtin_clz(x); }

// Approximates log2(s / c) with 2048 units per octave: the bit lengths give the whole part and a
// quadratic the fraction. Equal arguments give 0. Arguments must fit in 15 bits, or the shift
// count turns negative.
int ltan(int s, int c) {
  const int ls = bit_length(static_cast<std::uint32_t>(s));
  const int lc = bit_length(static_cast<std::uint32_t>(c));
  s <<= 15 - ls;
  c <<= 15 - lc;
  return (ls - lc) * 2048 + frac_mul16(s, frac_mul16(s, -2597) + 7932) - frac_mul16(c, frac_mul16(c, -2597) + 7932);
}

std::uint32_t isqrt(std::uint32_t v) {
  // The floating-point root is only a first guess. The loops correct it to the exact floor, which
  // matters because the result selects a decoded symbol.
  auto r = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(v)));
  while (static_cast<std::uint64_t>(r) * r > v) --r;
  while (static_cast<std::uint64_t>(r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Returns the number of steps for a split angle, or 1 when no angle is coded. The result is
// otherwise even, so callers can treat half of it as the exact centre step.
int theta_resolution(int n, int b, int offset, int pulse_cap, int w) {
  int qb = (b + w * offset) / w;
  // Holds back the pulse cap and four more bits, so the angle cannot eat the whole allocation.
  qb = std::min(b - pulse_cap - 32, qb);
  if (qb < 4) return 1;
  qb = std::min(qb, 64);
  // qb is a base-2 logarithm in eighths: its low three bits pick the table entry and the rest sets
  // the shift.
  const int qn = (tables::exp2_table8[static_cast<std::size_t>(qb & 7)] >> (14 - (qb >> 3))) + 1;
  (void)n;
  return qn & ~1;
}

// Orthonormal butterfly on pairs that lie stride apart. It keeps the energy and is its own
// inverse, which is why undo_tf_change calls the same function.
void haar(float* v, int len, int stride) {
  for (int i = 0; i < stride; ++i) {
    for (int j = 0; j < len / 2; ++j) {
      const float a = kInvSqrt2 * v[stride * 2 * j + i];
      const float b = kInvSqrt2 * v[stride * (2 * j + 1) + i];
      v[stride * 2 * j + i] = a + b;
      v[stride * (2 * j + 1) + i] = a - b;
    }
  }
}

const std::uint8_t* ordery_row(int stride) {
  if (stride < 2 || stride > 16) fatal("interleave stride out of range");
  // Rows for strides 2, 4, 8 and 16 lie end to end, so the row for 8 starts at 2 + 4 = 6. A stride
  // that is not a power of two would read across rows.
  return tables::ordery_table.data() + stride - 2;
}

// Gathers each interleaved block into a run of len bins: with len 2 and stride 2, a b c d becomes
// a c b d. With hadamard set, the table also reorders the runs.
void deinterleave(float* v, int len, int stride, bool hadamard) {
  std::array<float, kMaxBandBins> tmp;
  const int n = len * stride;
  if (static_cast<std::size_t>(n) > tmp.size()) fatal("band wider than a frame's widest band");
  const std::uint8_t* ord = hadamard ? ordery_row(stride) : nullptr;
  for (int i = 0; i < stride; ++i) {
    const int dst = (hadamard ? ord[i] : i) * len;
    for (int j = 0; j < len; ++j) tmp[static_cast<std::size_t>(dst + j)] = v[j * stride + i];
  }
  std::copy_n(tmp.begin(), n, v);
}

// Exact inverse of deinterleave, provided len, stride and hadamard are the same.
void interleave(float* v, int len, int stride, bool hadamard) {
  std::array<float, kMaxBandBins> tmp;
  const int n = len * stride;
  if (static_cast<std::size_t>(n) > tmp.size()) fatal("band wider than a frame's widest band");
  const std::uint8_t* ord = hadamard ? ordery_row(stride) : nullptr;
  for (int i = 0; i < stride; ++i) {
    const int src = (hadamard ? ord[i] : i) * len;
    for (int j = 0; j < len; ++j) tmp[static_cast<std::size_t>(j * stride + i)] = v[src + j];
  }
  std::copy_n(tmp.begin(), n, v);
}

const std::uint8_t* cache_row(const CeltMode& mode, std::size_t band, int lm) {
  // The row index is lm + 1 because splitting can take lm down to -1.
  const std::int16_t idx = mode.cache_index[static_cast<std::size_t>(lm + 1) * kBandCount + band];
  if (idx < 0) fatal("band has no pulse-cache row");
  return mode.cache_bits.data() + idx;
}

// The guard avoids a shift by 32 or more, which is undefined.
std::uint32_t block_mask(int blocks) { return blocks >= 32 ? 0xFFFFFFFFu : (1u << blocks) - 1; }

// Per-frame context of the band loop.
struct FrameContext {
  // Carries the remaining bits and the noise seed from one band to the next.
  PartitionState part;
  // Positive values merge short blocks for finer frequency resolution; negative values split
  // blocks for finer time resolution.
  int tf = 0;
  // From this band on, decode_stereo_band reads no angle.
  int intensity = 0;
  bool inversion_disabled = false;
};

// One channel of a band: time-frequency change, partition decoding, and the
// band's folding material when norm_out is given.
std::uint32_t decode_band(FrameContext& ctx, std::span<float> x, int b, int blocks, std::span<const float> source,
                          int lm, float gain, std::uint32_t fill, float* norm_out) {
  const int n = static_cast<int>(x.size());
  // The block count changes below, but the returned mask must use the caller's layout.
  const int blocks_in = blocks;
  int n_b = n / blocks;
  const bool long_block = blocks == 1;
  int tf = ctx.tf;
  const int recombine = std::max(tf, 0);

  std::array<float, 176> prepared;
  // The source is transformed in a copy, because later bands may fold from the same bins of the
  // norm buffer.
  if (!source.empty() && (recombine > 0 || ((n_b & 1) == 0 && tf < 0) || blocks > 1)) {
    if (n > 176) fatal("band wider than any mode band");
    prepare_fold_source_into(source, n, blocks, recombine, tf, long_block, prepared.data());
    source = std::span<const float>(prepared.data(), static_cast<std::size_t>(n));
  }
  // Each pass merges pairs of blocks, so the fill bits are merged the same way, a nibble at a
  // time, to stay aligned with the coefficients.
  for (int k = 0; k < recombine; ++k) {
    fill = tables::bit_interleave_table[fill & 15] |
           static_cast<std::uint32_t>(tables::bit_interleave_table[(fill >> 4) & 15]) << 2;
  }
  blocks >>= recombine;
  n_b <<= recombine;
  int time_divide = 0;
  while ((n_b & 1) == 0 && tf < 0) {
    // Both halves of a split block inherit its permission to be filled: one block with fill 1
    // becomes two with fill 3. An odd n_b ends the splitting early.
    fill |= fill << blocks;
    blocks <<= 1;
    n_b >>= 1;
    ++time_divide;
    ++tf;
  }
  std::uint32_t cm = decode_partition(ctx.part, x, b, blocks, source, lm, gain, fill);
  // Must come before norm_out is written, since folding expects bins in plain frequency order.
  cm = undo_tf_change(x, n_b, blocks, recombine, time_divide, long_block, cm);
  if (norm_out != nullptr) {
    // A unit-length band has an RMS of 1/sqrt(n) per bin. Scaling by sqrt(n) brings it to 1, so
    // bands of different widths fold at one level and the fixed dither stays in proportion.
    const float scale = std::sqrt(static_cast<float>(n));
    for (int j = 0; j < n; ++j) norm_out[j] = scale * x[static_cast<std::size_t>(j)];
  }
  // Merging blocks leaves stale bits above the original block count.
  return cm & block_mask(blocks_in);
}

struct Theta {
  int itheta = 0;
  int qalloc = 0;
  bool inv = false;
};

// Stereo band: mid/side split with a coded angle, or intensity stereo.
std::uint32_t decode_stereo_band(FrameContext& ctx, std::span<float> x, std::span<float> y, int b, int blocks,
                                 std::span<const float> source, int lm, std::uint32_t fill, float* norm_out) {
  PartitionState& st = ctx.part;
  RangeDecoder& dec = st.dec;
  const int n = static_cast<int>(x.size());
  // A single bin carries only a sign, one raw bit per channel with x first. With less than a whole
  // bit left, the sign defaults to plus.
  if (n == 1) {
    for (float* v : {&x[0], &y[0]}) {
      if (st.remaining_bits >= 8) {
        *v = dec.decode_bits(1) ? -1.0f : 1.0f;
        st.remaining_bits -= 8;
      } else {
        *v = 1.0f;
      }
    }
    if (norm_out != nullptr) norm_out[0] = x[0];
    return 1;
  }
  // The two-bin case may code y instead of x, and the masking below could clear bits it still
  // needs.
  const std::uint32_t orig_fill = fill;
  const int pulse_cap = st.mode.log_n[st.band] + 8 * lm;
  const int offset = (pulse_cap >> 1) - (n == 2 ? 16 : 4);
  // With two bins the side follows from the mid except for a sign, so there is one degree of
  // freedom less: 2 instead of 3.
  const int w = n == 2 ? 2 * n - 2 : 2 * n - 1;
  int qn = theta_resolution(n, b, offset, pulse_cap, w);
  if (static_cast<int>(st.band) >= ctx.intensity) qn = 1;

  const auto tell = static_cast<std::int32_t>(dec.tell_frac());
  int itheta = 0;
  bool inv = false;
  if (qn != 1) {
    int k;
    if (n > 2) {
      // Steps up to the centre weigh 3 and those above weigh 1, which favours a strong mid. With
      // qn 8, h is 4 and total is 19: f 14 gives k 4 with range 12 to 15, and f 15 gives k 5 with
      // range 15 to 16.
      const int h = qn / 2;
      const auto total = static_cast<std::uint32_t>(4 * h + 3);
      const auto f = static_cast<int>(dec.decode(total));
      k = f < 3 * (h + 1) ? f / 3 : f - 2 * h - 2;
      const auto low = static_cast<std::uint32_t>(k <= h ? 3 * k : k + 2 * h + 2);
      const auto high = static_cast<std::uint32_t>(k <= h ? 3 * k + 3 : k + 2 * h + 3);
      dec.update(low, high, total);
    } else {
      k = static_cast<int>(dec.decode_uint(static_cast<std::uint32_t>(qn + 1)));
    }
    // Rescales the step to 0..16384, so k 4 of 8 gives 8192, equal mid and side.
    itheta = static_cast<int>(static_cast<std::uint32_t>(k) * 16384u / static_cast<std::uint32_t>(qn));
  } else {
    // The bit is read even when inversion is disabled; skipping it would shift everything decoded
    // afterwards.
    if (b > 16 && st.remaining_bits > 16) inv = dec.decode_bit_logp(2);
    if (ctx.inversion_disabled) inv = false;
  }
  // Charges what the angle really cost, measured on the range decoder, rather than an estimate.
  const int qalloc = static_cast<int>(static_cast<std::int32_t>(dec.tell_frac()) - tell);
  b -= qalloc;

  float mid;
  float side;
  int delta;
  // An angle of 0 or pi/2 still scales by 32767/32768, not 1.
  if (itheta == 0) {
    mid = 32767.0f / 32768.0f;
    side = 0.0f;
    fill &= block_mask(blocks);
    // Large enough to give the mid everything: b is capped at 16383, so (b + 16384) / 2 is never
    // below b. The opposite extreme gives the side everything.
    delta = -16384;
  } else if (itheta == 16384) {
    mid = 0.0f;
    side = 32767.0f / 32768.0f;
    fill &= block_mask(blocks) << blocks;
    delta = 16384;
  } else {
    const int imid = icos(itheta);
    const int iside = icos(16384 - itheta);
    // Negative when the mid is stronger, which moves bits to it. At 8192 both cosines match, delta
    // is 0 and the bits split evenly.
    delta = frac_mul16((n - 1) << 7, ltan(iside, imid));
    mid = static_cast<float>(imid) / 32768.0f;
    side = static_cast<float>(iside) / 32768.0f;
  }

  std::uint32_t cm;
  if (n == 2) {
    const int sbits = (itheta != 0 && itheta != 16384) ? 8 : 0;
    const int mbits = b - sbits;
    st.remaining_bits -= qalloc + sbits;
    // Only the stronger of the two vectors is coded; above 8192 that is the side.
    const bool y_coded = itheta > 8192;
    std::span<float> x2 = y_coded ? y : x;
    std::span<float> y2 = y_coded ? x : y;
    int sign = 0;
    if (sbits > 0) sign = static_cast<int>(dec.decode_bits(1));
    const auto fsign = static_cast<float>(1 - 2 * sign);
    cm = decode_band(ctx, x2, mbits, blocks, source, lm, 1.0f, orig_fill, norm_out);
    // In two dimensions the other vector is the coded one turned a quarter circle, so the sign bit
    // settles it: {0.6, 0.8} with sign 0 gives {-0.8, 0.6}.
    y2[0] = -fsign * x2[1];
    y2[1] = fsign * x2[0];
    for (int j = 0; j < 2; ++j) {
      const float xm = mid * x[static_cast<std::size_t>(j)];
      const float ys = side * y[static_cast<std::size_t>(j)];
      x[static_cast<std::size_t>(j)] = xm - ys;
      y[static_cast<std::size_t>(j)] = xm + ys;
    }
  } else {
    int mbits = std::max(0, std::min(b, (b - delta) / 2));
    int sbits = b - mbits;
    st.remaining_bits -= qalloc;
    const std::int32_t before = st.remaining_bits;
    // The half with more bits goes first so that its leftover can help the other. If mbits is 200
    // and 160 are spent, 40 remain and 16 move to sbits; three bits are held back.
    if (mbits >= sbits) {
      cm = decode_band(ctx, x, mbits, blocks, source, lm, 1.0f, fill, norm_out);
      const int rebalance = mbits - (before - st.remaining_bits);
      if (rebalance > 24 && itheta != 0) sbits += rebalance - 24;
      // fill has at most one bit per block here, so the shift leaves nothing: a side without
      // pulses becomes zero rather than folded or noisy.
      cm |= decode_band(ctx, y, sbits, blocks, {}, lm, side, fill >> blocks, nullptr);
    } else {
      cm = decode_band(ctx, y, sbits, blocks, {}, lm, side, fill >> blocks, nullptr);
      const int rebalance = sbits - (before - st.remaining_bits);
      if (rebalance > 24 && itheta != 16384) mbits += rebalance - 24;
      cm |= decode_band(ctx, x, mbits, blocks, source, lm, 1.0f, fill, norm_out);
    }
    // Merge mid and side back into left and right.
    float xp = 0.0f;
    float s = 0.0f;
    mathops::dual_inner_prod(y.data(), x.data(), y.data(), x.size(), xp, s);
    xp = mid * xp;
    // Energies of mid * x - y and mid * x + y. This relies on x having unit length and on y
    // already carrying the side gain.
    const float el = mid * mid + s - 2.0f * xp;
    const float er = mid * mid + s + 2.0f * xp;
    // One channel has almost cancelled out, and dividing by its root would blow up, so both
    // channels take the mid shape.
    if (er < 0.0006f || el < 0.0006f) {
      std::copy(x.begin(), x.end(), y.begin());
    } else {
      const float lg = 1.0f / std::sqrt(el);
      const float rg = 1.0f / std::sqrt(er);
      for (int j = 0; j < n; ++j) {
        const float l = mid * x[static_cast<std::size_t>(j)];
        const float r = y[static_cast<std::size_t>(j)];
        x[static_cast<std::size_t>(j)] = lg * (l - r);
        y[static_cast<std::size_t>(j)] = rg * (l + r);
      }
    }
  }
  if (inv) {
    for (float& v : y) v = -v;
  }
  return cm;
}

// Returns one mask byte per band and channel; bands outside start..end keep 0. An empty y selects
// mono. The spans must cover exactly one frame of 120 << lm bins.
std::vector<std::uint8_t> decode_all_bands(const CeltMode& mode, const BandInput& in, std::span<float> x,
                                           std::span<float> y, RangeDecoder& dec, std::uint32_t& noise_seed,
                                           bool dual_stereo, int intensity, bool inversion_disabled) {
  const bool stereo = !y.empty();
  const int channels = stereo ? 2 : 1;
  const int lm = in.lm;
  const int m = 1 << lm;
  const int blocks = in.short_blocks ? m : 1;
  const auto frame = static_cast<std::size_t>(120 << lm);
  if (x.size() != frame || (stereo && y.size() != frame) || in.end > kBandCount || in.start >= in.end) {
    fatal("band layout does not match the frame");
  }
  const int norm_offset = m * mode.band_edges[in.start];
  // Indexed by absolute bin. norm holds the x or mid shape and norm2 the y shape while dual stereo
  // lasts.
  std::array<float, kMaxFrame> norm_buf{};
  std::array<float, kMaxFrame> norm2_buf{};
  const std::span<float> norm(norm_buf.data(), frame);
  const std::span<float> norm2(norm2_buf.data(), stereo ? frame : 0);
  std::vector<std::uint8_t> masks(static_cast<std::size_t>(channels) * kBandCount, 0);

  FrameContext ctx{PartitionState{mode, in.start, 0, in.spread, dec, noise_seed}, 0, intensity, inversion_disabled};
  std::int32_t balance = in.balance;
  std::size_t lowband_offset = 0;
  bool update_lowband = true;
  for (std::size_t i = in.start; i < in.end; ++i) {
    ctx.part.band = i;
    const bool last = i == in.end - 1;
    const int lo = mode.edge(i, lm);
    const int n = mode.edge(i + 1, lm) - lo;
    const auto tell = static_cast<std::int32_t>(dec.tell_frac());
    // Together with the update at the loop's end, this adds each band's unspent allocation to
    // balance: 80 allotted and 65 used raises it by 15.
    if (i != in.start) balance -= tell;
    ctx.part.remaining_bits = in.total_bits - tell - 1;
    int b = 0;
    if (i < in.coded_bands) {
      // Spreads the balance over at most three coded bands: 15 in hand gives this band 5 more when
      // three or more remain.
      const auto share = static_cast<std::int32_t>(std::min<std::size_t>(3, in.coded_bands - i));
      b = std::max(0, (*in.pulses)[i] + balance / share);
      b = std::min(b, in.total_bits - tell);
      // The 16383 cap is what lets a delta of 16384 hand all bits to one half.
      b = std::max(0, std::min(b, 16383));
    }
    // The folding point moves up only after a band that got more than one bit per bin, so thinly
    // coded bands do not become the preferred source.
    if (i != in.start && (update_lowband || lowband_offset == 0)) lowband_offset = i;
    if (i == in.start + 1) {
      const int w1 = mode.edge(in.start + 1, lm) - mode.edge(in.start, lm);
      const int w2 = mode.edge(in.start + 2, lm) - mode.edge(in.start + 1, lm);
      // The second band is wider than everything decoded so far. With w1 8 and w2 12, bins 4 to 7
      // are repeated at 8 to 11, so a full 12-bin source exists.
      if (w1 < w2 && w2 <= 2 * w1) {
        std::copy_n(norm.begin() + norm_offset + 2 * w1 - w2, w2 - w1, norm.begin() + norm_offset + w1);
        if (dual_stereo) {
          std::copy_n(norm2.begin() + norm_offset + 2 * w1 - w2, w2 - w1, norm2.begin() + norm_offset + w1);
        }
      }
    }
    ctx.tf = (*in.tf_change)[i];

    std::uint32_t x_cm;
    std::uint32_t y_cm;
    int effective = -1;
    if (lowband_offset != 0 && (in.spread != 3 || blocks > 1 || ctx.tf < 0)) {
      // Steps back n bins from the folding point, but not below the first band: a point at bin 40
      // with n 16 and no offset gives a source of bins 24 to 39.
      effective = std::max(0, m * mode.band_edges[lowband_offset] - norm_offset - n);
      std::size_t fold_start = lowband_offset;
      while (fold_start > 0 && m * mode.band_edges[--fold_start] > effective + norm_offset) {
      }
      std::size_t fold_end = lowband_offset - 1;
      while (++fold_end < i && m * mode.band_edges[fold_end] < effective + norm_offset + n) {
      }
      x_cm = 0;
      y_cm = 0;
      // Joins the masks of the bands the source overlaps, so only blocks that held energy there
      // may be filled. At least one band is always taken.
      for (std::size_t k = fold_start; k < std::max(fold_end, fold_start + 1); ++k) {
        x_cm |= masks[k * static_cast<std::size_t>(channels)];
        y_cm |= masks[k * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channels) - 1];
      }
    } else {
      // Without a folding source, noise is allowed in all blocks.
      x_cm = block_mask(blocks);
      y_cm = x_cm;
    }
    // Later bands share one source, so the two histories are averaged once, before norm is read
    // below.
    if (dual_stereo && static_cast<int>(i) == intensity) {
      dual_stereo = false;
      for (int j = norm_offset; j < lo; ++j) norm[static_cast<std::size_t>(j)] = 0.5f * (norm[static_cast<std::size_t>(j)] + norm2[static_cast<std::size_t>(j)]);
    }

    std::span<float> xb = x.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(n));
    auto source_of = [&](std::span<const float> buf) -> std::span<const float> {
      if (effective < 0) return {};
      return buf.subspan(static_cast<std::size_t>(norm_offset + effective),
                                                 static_cast<std::size_t>(n));
    };
    // Nothing folds from the last band, so its shape is not stored.
    float* norm_out = last ? nullptr : norm.data() + lo;
    if (dual_stereo) {
      std::span<float> yb = y.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(n));
      x_cm = decode_band(ctx, xb, b / 2, blocks, source_of(norm), lm, 1.0f, x_cm, norm_out);
      y_cm = decode_band(ctx, yb, b / 2, blocks, source_of(norm2), lm, 1.0f, y_cm,
                         last ? nullptr : norm2.data() + lo);
    } else if (stereo) {
      std::span<float> yb = y.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(n));
      // The channels are rebuilt from a common mid and side, so their masks are joined and both
      // get the same result.
      x_cm = decode_stereo_band(ctx, xb, yb, b, blocks, source_of(norm), lm, x_cm | y_cm, norm_out);
      y_cm = x_cm;
    } else {
      x_cm = decode_band(ctx, xb, b, blocks, source_of(norm), lm, 1.0f, x_cm | y_cm, norm_out);
      y_cm = x_cm;
    }
    masks[i * static_cast<std::size_t>(channels)] = static_cast<std::uint8_t>(x_cm);
    masks[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channels) - 1] =
        static_cast<std::uint8_t>(y_cm);
    balance += (*in.pulses)[i] + tell;
    // More than 8 eighths, one whole bit, per bin.
    update_lowband = b > n * 8;
  }
  return masks;
}

}  // namespace

// Decodes one piece of a band into x with length gain and returns its collapse mask. It recurses
// on the two halves while the bits exceed what one pulse vector can use. st.remaining_bits falls
// as bits are spent.
std::uint32_t decode_partition(PartitionState& st, std::span<float> x, int b, int blocks,
                               std::span<const float> source, int lm, float gain, std::uint32_t fill) {
  RangeDecoder& dec = st.dec;
  int n = static_cast<int>(x.size());
  if (n == 1) {
    if (st.remaining_bits >= 8) {
      x[0] = dec.decode_bits(1) ? -1.0f : 1.0f;
      st.remaining_bits -= 8;
    } else {
      x[0] = 1.0f;
    }
    return 1;
  }
  const std::uint8_t* row = cache_row(st.mode, st.band, lm);
  // row[0] points at the row's last and costliest entry. A split must have 12 eighths more than
  // that, and lm -1 is the deepest level.
  if (lm != -1 && n > 2 && b > row[row[0]] + 12) {
    n /= 2;
    std::span<float> xh = x.first(static_cast<std::size_t>(n));
    std::span<float> yh = x.subspan(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
    lm -= 1;
    // One block is split by frequency, so both halves take its bit: fill 1 becomes 3.
    if (blocks == 1) fill = (fill & 1) | (fill << 1);
    // Keeps the earlier block count, which tells below whether the halves are two time ranges or
    // two frequency ranges.
    const int b0 = blocks;
    blocks = (blocks + 1) >> 1;

    const int pulse_cap = st.mode.log_n[st.band] + 8 * lm;
    const int offset = (pulse_cap >> 1) - 4;
    const int qn = theta_resolution(n, b, offset, pulse_cap, 2 * n - 1);
    const auto tell = static_cast<std::int32_t>(dec.tell_frac());
    int itheta = 0;
    if (qn != 1) {
      // Halves that differ in time can have any energy ratio, so the angle is uniform.
      if (b0 > 1) {
        itheta = static_cast<int>(dec.decode_uint(static_cast<std::uint32_t>(qn + 1)));
      } else {
        const int h = qn >> 1;
        // Triangular weights with the peak at equal energy: qn 4 gives h 2, total 9 and weights 1,
        // 2, 3, 2, 1. The roots invert the cumulative sum, so v 4 gives step 2 with low 3 and
        // width 3.
        const auto total = static_cast<std::uint32_t>((h + 1) * (h + 1));
        const std::uint32_t v = dec.decode(total);
        std::uint32_t low;
        std::uint32_t width;
        if (v < static_cast<std::uint32_t>((h * (h + 1)) >> 1)) {
          itheta = static_cast<int>((isqrt(8 * v + 1) - 1) >> 1);
          width = static_cast<std::uint32_t>(itheta + 1);
          low = static_cast<std::uint32_t>((itheta * (itheta + 1)) >> 1);
        } else {
          itheta = static_cast<int>((2 * static_cast<std::uint32_t>(qn + 1) - isqrt(8 * (total - v - 1) + 1)) >> 1);
          width = static_cast<std::uint32_t>(qn + 1 - itheta);
          low = total - static_cast<std::uint32_t>(((qn + 1 - itheta) * (qn + 2 - itheta)) >> 1);
        }
        dec.update(low, low + width, total);
      }
      itheta = static_cast<int>(static_cast<std::uint32_t>(itheta) * 16384u / static_cast<std::uint32_t>(qn));
    }
    const int qalloc = static_cast<int>(static_cast<std::int32_t>(dec.tell_frac()) - tell);
    b -= qalloc;

    int imid;
    int iside;
    int delta;
    if (itheta == 0) {
      imid = 32767;
      iside = 0;
      fill &= block_mask(blocks);
      delta = -16384;
    } else if (itheta == 16384) {
      imid = 0;
      iside = 32767;
      fill &= block_mask(blocks) << blocks;
      delta = 16384;
    } else {
      imid = icos(itheta);
      iside = icos(16384 - itheta);
      delta = frac_mul16((n - 1) << 7, ltan(iside, imid));
    }
    const float mid = static_cast<float>(imid) / 32768.0f;
    const float side = static_cast<float>(iside) / 32768.0f;
    // Between time halves, delta is pulled towards zero so the weaker half gets more bits than its
    // energy alone would earn. With n 8 and lm 2, a delta of -100 becomes -92.
    if (b0 > 1 && itheta != 0 && itheta != 16384) {
      if (itheta > 8192) {
        delta -= delta >> (4 - lm);
      } else {
        delta = std::min(0, delta + ((n * 8) >> (5 - lm)));
      }
    }
    int mbits = std::max(0, std::min(b, (b - delta) / 2));
    // b can be negative once the angle is paid for. mbits is then 0, sbits keeps the deficit, and
    // the leaf treats it as zero.
    int sbits = b - mbits;
    st.remaining_bits -= qalloc;
    std::span<const float> source2 =
        source.empty() ? source : source.subspan(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
    std::span<const float> source1 = source.empty() ? source : source.first(static_cast<std::size_t>(n));

    const std::int32_t before = st.remaining_bits;
    std::uint32_t cm;
    // This order also fixes the order of reads from the range decoder, so the two branches cannot
    // be swapped.
    if (mbits >= sbits) {
      cm = decode_partition(st, xh, mbits, blocks, source1, lm, gain * mid, fill);
      const int rebalance = mbits - (before - st.remaining_bits);
      if (rebalance > 24 && itheta != 0) sbits += rebalance - 24;
      // Moves the second half's bits above the first's: with b0 4 they land on bits 2 and 3. With
      // b0 1 the shift is 0 and both halves share one bit.
      cm |= decode_partition(st, yh, sbits, blocks, source2, lm, gain * side, fill >> blocks) << (b0 >> 1);
    } else {
      cm = decode_partition(st, yh, sbits, blocks, source2, lm, gain * side, fill >> blocks) << (b0 >> 1);
      const int rebalance = sbits - (before - st.remaining_bits);
      if (rebalance > 24 && itheta != 16384) mbits += rebalance - 24;
      cm |= decode_partition(st, xh, mbits, blocks, source1, lm, gain * mid, fill);
    }
    return cm;
  }

  // Leaf.
  int q = rate::bits_to_pulses(st.mode, st.band, lm, std::max(b, 0));
  int cost = rate::pulses_to_bits(st.mode, st.band, lm, q);
  // Takes the cost first, then gives up pulses one step at a time until the remaining bits are no
  // longer negative, so a leaf cannot overspend.
  st.remaining_bits -= cost;
  while (st.remaining_bits < 0 && q > 0) {
    st.remaining_bits += cost;
    --q;
    cost = rate::pulses_to_bits(st.mode, st.band, lm, q);
    st.remaining_bits -= cost;
  }
  if (q > 0) return vq::decode_shape(x, rate::pulses_from_pseudo(q), st.spread, blocks, dec, gain);

  fill &= block_mask(blocks);
  if (fill == 0) {
    std::fill(x.begin(), x.end(), 0.0f);
    // A zero mask marks these blocks as collapsed, which anti_collapse looks for.
    return 0;
  }
  if (!source.empty()) {
    // The random sign picks an entry instead of a branch.
    static constexpr float kDither[2] = {-1.0f / 256.0f, 1.0f / 256.0f};
    for (std::size_t j = 0; j < x.size(); ++j) {
      st.noise_seed = lcg(st.noise_seed);
      x[j] = source[j] + kDither[(st.noise_seed >> 15) & 1];
    }
    // Every time block keeps its folded copy; only the collapse mask tells
    // which blocks were filled.
    vq::renormalise(x, gain);
    return fill;
  }
  for (float& v : x) {
    st.noise_seed = lcg(st.noise_seed);
    // The top twelve bits give a signed value from -2048 to 2047. Its scale does not matter,
    // because the renormalising step sets the length.
    v = static_cast<float>(static_cast<std::int32_t>(st.noise_seed) >> 20);
  }
  vq::renormalise(x, gain);
  return block_mask(blocks);
}

std::vector<float> prepare_fold_source(std::span<const float> source, int n, int blocks, int recombine,
                                       int tf_change, bool long_block) {
  std::vector<float> v(static_cast<std::size_t>(n));
  prepare_fold_source_into(source, n, blocks, recombine, tf_change, long_block, v.data());
  return v;
}

void prepare_fold_source_into(std::span<const float> source, int n, int blocks, int recombine, int tf_change,
                              bool long_block, float* out) {
  // source must hold at least n values, and out must have room for n.
  std::copy(source.begin(), source.begin() + n, out);
  float* v = out;
  // These steps mirror the block changes in decode_band, so source bins line up with the layout
  // decode_partition works in.
  for (int k = 0; k < recombine; ++k) haar(v, n >> k, 1 << k);
  int n_b = (n / blocks) << recombine;
  blocks >>= recombine;
  while ((n_b & 1) == 0 && tf_change < 0) {
    haar(v, n_b, blocks);
    blocks <<= 1;
    n_b >>= 1;
    ++tf_change;
  }
  // Shifting one factor down and the other up by recombine keeps the product at n, while the
  // original short blocks are separated too.
  if (blocks > 1) deinterleave(v, n_b >> recombine, blocks << recombine, long_block);
}

// Takes the layout that decode_band's loops ended with and returns to the original one: interleave
// first, then rejoin split blocks, then separate merged ones.
std::uint32_t undo_tf_change(std::span<float> x, int n_b, int blocks, int recombine, int time_divide,
                             bool long_block, std::uint32_t cm) {
  const int n = static_cast<int>(x.size());
  if (blocks > 1) interleave(x.data(), n_b >> recombine, blocks << recombine, long_block);
  for (int k = 0; k < time_divide; ++k) {
    blocks >>= 1;
    n_b <<= 1;
    // A rejoined block counts as filled if either half was: with two blocks, mask 2 becomes 3, and
    // the caller keeps only bit 0.
    cm |= cm >> blocks;
    haar(x.data(), n_b, blocks);
  }
  for (int k = 0; k < recombine; ++k) {
    cm = tables::bit_deinterleave_table[cm & 15];
    haar(x.data(), n >> k, 1 << k);
  }
  return cm;
}

std::vector<std::uint8_t> decode_bands_mono(const CeltMode& mode, const BandInput& in, std::span<float> x,
                                            RangeDecoder& dec, std::uint32_t& noise_seed) {
  // The empty y makes the shared loop run as mono, where the intensity value is not used.
  return decode_all_bands(mode, in, x, {}, dec, noise_seed, false, 0, false);
}

std::vector<std::uint8_t> decode_bands_stereo(const CeltMode& mode, const BandInput& in, std::span<float> x,
                                              std::span<float> y, RangeDecoder& dec, std::uint32_t& noise_seed,
                                              bool dual_stereo, int intensity, bool inversion_disabled) {
  return decode_all_bands(mode, in, x, y, dec, noise_seed, dual_stereo, intensity, inversion_disabled);
}

// Puts low-level noise into time blocks whose mask bit is 0, so a short block does not drop to
// silence. The masks must come from the same frame's band decoding.
void anti_collapse(const CeltMode& mode, std::span<float> x, std::span<float> y,
                   std::span<const std::uint8_t> collapse_masks, int lm, int channels, std::size_t start,
                   std::size_t end, std::span<const float> energies, std::span<const float> prev1,
                   std::span<const float> prev2, const rate::BandInts& pulses, std::uint32_t seed) {
  if (lm > 3 || channels == 0) return;
  const int c_count = std::min(channels, 2);
  for (std::size_t i = start; i < end; ++i) {
    const int n0 = mode.width0(i);
    // Approximate bit depth per bin, which lowers the noise ceiling for well-coded bands: 95
    // pulses, n0 4 and lm 3 give 96 / 4 = 24, then 3, and a thresh of about 0.39.
    const int depth = ((1 + std::max(pulses[i], 0)) / n0) >> lm;
    const float thresh = 0.5f * mathops::exp2(-0.125f * static_cast<float>(depth));
    const float sqrt_1 = 1.0f / std::sqrt(static_cast<float>(n0 << lm));
    for (int c = 0; c < c_count; ++c) {
      float p1 = prev1[static_cast<std::size_t>(c) * kBandCount + i];
      float p2 = prev2[static_cast<std::size_t>(c) * kBandCount + i];
      // Mono compares with the louder of two stored channels, so prev1 and prev2 need entries for
      // both even with one channel.
      if (channels == 1) {
        p1 = std::max(p1, prev1[kBandCount + i]);
        p2 = std::max(p2, prev2[kBandCount + i]);
      }
      float d = energies[static_cast<std::size_t>(c) * kBandCount + i] - std::min(p1, p2);
      // Written as a negation so that NaN also becomes 0.
      if (!(d > 0.0f)) d = 0.0f;
      // The further the energy has risen above the lower stored value, the weaker the noise: a
      // rise of 3 gives 0.25.
      float r = 2.0f * mathops::exp2(-d);
      if (lm == 3) r *= 1.4142135f;
      r = std::min(thresh, r) * sqrt_1;

      std::span<float> spec = c == 0 ? x : y;
      float* band = spec.data() + (mode.band_edges[i] << lm);
      const std::uint8_t mask = collapse_masks[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
      bool filled = false;
      for (int k = 0; k < (1 << lm); ++k) {
        if ((mask >> k & 1) != 0) continue;
        for (int j = 0; j < n0; ++j) {
          seed = lcg(seed);
          // The blocks are interleaved, so block k owns every (1 << lm)-th bin starting at k.
          band[(j << lm) + k] = (seed & 0x8000) != 0 ? r : -r;
        }
        filled = true;
      }
      // The added noise breaks the unit length that denormalise relies on.
      if (filled) vq::renormalise(std::span<float>(band, static_cast<std::size_t>(n0 << lm)), 1.0f);
    }
  }
}

// Turns unit-length shapes into real amplitudes. On silence the whole output is cleared; otherwise
// only the bins of bands start to end are written and the rest of out is untouched.
void denormalise(const CeltMode& mode, std::span<const float> x, std::span<float> out,
                 std::span<const float> energies, std::size_t start, std::size_t end, int lm, bool silence) {
  if (silence) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const auto& means = tables::eMeans;
  for (std::size_t i = start; i < end; ++i) {
    // The energies are base-2 logarithms relative to a fixed mean per band. The clamp keeps the
    // gain between 2^-32 and 2^32 even for extreme values.
    const float lg = std::clamp(energies[i] + means[i], -32.0f, 32.0f);
    const float g = mathops::exp2(lg);
    const int lo = mode.edge(i, lm);
    const int hi = mode.edge(i + 1, lm);
    for (int j = lo; j < hi; ++j) out[static_cast<std::size_t>(j)] = x[static_cast<std::size_t>(j)] * g;
  }
}

}  // namespace opus_decoder::celt::bands
