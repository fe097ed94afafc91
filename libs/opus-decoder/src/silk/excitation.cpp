/*
 * Decodes the signed excitation pulses of one frame in four passes over blocks of 16 samples:
 * pulse counts, positions, extra low bits, signs. The passes cannot be merged, because the
 * bitstream holds one pass for the whole frame before the next begins. decode_pulses wraps
 * decode_pulses_into for callers that want a vector of exactly frame_length entries.
 */
#include "opus-decoder/silk/excitation.hpp"

#include <array>
#include <span>

#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk::lbrr {

namespace {

constexpr std::size_t kMaxBlocks = 20;

// Splits n pulses of a partition into left and right halves.
inline void split(RangeDecoder& rd, int n, const std::array<std::uint8_t, 152>& table, int& left, int& right) {
  // Only the left half is coded: of 5 pulses with 2 on the left, 3 must be on the right. An empty
  // partition costs no bits.
  if (n > 0) {
    const std::size_t at = tables::silk_shell_code_table_offsets[static_cast<std::size_t>(n)];
    left = rd.decode_icdf(std::span(table).subspan(at, static_cast<std::size_t>(n) + 1), 8);
    right = n - left;
  } else {
    left = 0;
    right = 0;
  }
}

// Positions of a block's pulses: depth first, left half first.
void decode_block(RangeDecoder& rd, int count, std::int16_t* out) {
  namespace t = tables;
  int p8[2], p4[4], p2[8], p1[16];
  split(rd, count, t::silk_shell_code_table3, p8[0], p8[1]);
  for (int a = 0; a < 2; ++a) {
    split(rd, p8[a], t::silk_shell_code_table2, p4[2 * a], p4[2 * a + 1]);
    for (int b = 2 * a; b < 2 * a + 2; ++b) {
      split(rd, p4[b], t::silk_shell_code_table1, p2[2 * b], p2[2 * b + 1]);
      for (int c = 2 * b; c < 2 * b + 2; ++c) {
        split(rd, p2[c], t::silk_shell_code_table0, p1[2 * c], p1[2 * c + 1]);
      }
    }
  }
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::int16_t>(p1[i]);
}

}  // namespace

bool decode_pulses_into(RangeDecoder& rd, std::int32_t signal_type, std::int32_t quant_offset_type,
                        std::size_t frame_length, std::int16_t* out) {
  namespace t = tables;
  const int rate_level = rd.decode_icdf(t::silk_rate_levels_iCDF[static_cast<std::size_t>(signal_type >> 1)], 8);
  // Rounded up to whole blocks, so 120 samples take 8 blocks and 128 entries of out are written.
  const std::size_t blocks = (frame_length + 15) / 16;
  if (blocks > kMaxBlocks) return false;

  std::array<int, kMaxBlocks> counts{};
  std::array<int, kMaxBlocks> lsbs{};
  for (std::size_t b = 0; b < blocks; ++b) {
    int sym = rd.decode_icdf(t::silk_pulses_per_block_iCDF[static_cast<std::size_t>(rate_level)], 8);
    while (sym == 17) {
      ++lsbs[b];
      // Symbol 17 adds a low bit and asks for another count. After ten of them the table is
      // entered one place later, which rules out a further 17 and ends the loop.
      if (lsbs[b] == 10) {
        sym = rd.decode_icdf(std::span(t::silk_pulses_per_block_iCDF[9]).subspan(1), 8);
      } else {
        sym = rd.decode_icdf(t::silk_pulses_per_block_iCDF[9], 8);
      }
    }
    counts[b] = sym;
  }

  for (std::size_t b = 0; b < blocks; ++b) {
    std::int16_t* blk = out + b * 16;
    if (counts[b] > 16) return false;
    if (counts[b] == 0) {
      for (int i = 0; i < 16; ++i) blk[i] = 0;
    } else {
      decode_block(rd, counts[b], blk);
    }
  }

  for (std::size_t b = 0; b < blocks; ++b) {
    const int l = lsbs[b];
    if (l == 0) continue;
    std::int16_t* blk = out + b * 16;
    for (int i = 0; i < 16; ++i) {
      int mag = blk[i];
      // A low bit doubles the magnitude and adds itself: 3 with bits 1 and 0 becomes 7, then 14.
      // Zeros take part too, so a block without pulses can gain some here.
      for (int j = 0; j < l; ++j) mag = 2 * mag + rd.decode_icdf(t::silk_lsb_iCDF, 8);
      blk[i] = static_cast<std::int16_t>(mag);
    }
  }

  const std::size_t group = static_cast<std::size_t>(quant_offset_type + 2 * signal_type) * 7;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (counts[b] == 0 && lsbs[b] == 0) continue;
    // The count from before the low bits picks the entry, capped at 6: signal type 2, offset type
    // 1 and 9 pulses give (1 + 4) * 7 + 6 = 41.
    const std::array<std::uint8_t, 2> icdf{t::silk_sign_iCDF[group + static_cast<std::size_t>(std::min(counts[b], 6))],
                                           0};
    std::int16_t* blk = out + b * 16;
    for (int i = 0; i < 16; ++i) {
      if (blk[i] != 0 && rd.decode_icdf(icdf, 8) == 0) blk[i] = static_cast<std::int16_t>(-blk[i]);
    }
  }
  return true;
}

DecodeResult<std::vector<std::int16_t>> decode_pulses(RangeDecoder& rd, std::int32_t signal_type,
                                                      std::int32_t quant_offset_type, std::size_t frame_length) {
  // Capped at 21 blocks, so an overlong frame_length is refused below without a huge allocation
  // first.
  std::vector<std::int16_t> pulses(std::min<std::size_t>((frame_length + 15) / 16, kMaxBlocks + 1) * 16);
  if (!decode_pulses_into(rd, signal_type, quant_offset_type, frame_length, pulses.data())) return invalid_packet();
  pulses.resize(frame_length);
  return pulses;
}

}  // namespace opus_decoder::silk::lbrr
