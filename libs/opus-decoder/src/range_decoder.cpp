/*
 * Holds the range decoder steps that are not inline in the class. Range-coded symbols advance from
 * the front of the buffer and raw bits from the back, with separate offsets but one shared bit
 * counter. Large uniform integers use both ends.
 */
#include "opus-decoder/range_decoder.hpp"

#include "opus-decoder/tables.hpp"

namespace opus_decoder {

RangeDecoder::RangeDecoder(std::span<const std::uint8_t> buf) noexcept : buf_(buf), storage_(buf.size()) {
  const std::uint32_t b0 = read_byte();
  const std::uint32_t b1 = read_byte();
  const std::uint32_t b2 = read_byte();
  const std::uint32_t b3 = read_byte();
  rng_ = 1u << 31;
  nbits_total_ = 33;
  rem_ = b3;
  val_ = (1u << 31) - 1 - ((b0 << 23) + (b1 << 15) + (b2 << 7) + (b3 >> 1));
}

std::uint32_t RangeDecoder::decode_uint(std::uint32_t total) noexcept {
  if (total < 2) {
    error_ = true;
    return 0;
  }
  const std::uint32_t top = total - 1;
  if (top < 256) {
    const std::uint32_t s = decode(total);
    update(s, s + 1, total);
    return s;
  }
  // Only the top 8 bits are range coded. For total 1000, top is 999 and ftb is 2, so s lies in
  // 0..249 and two raw bits complete the value.
  const int ftb = ilog(top) - 8;
  const std::uint32_t t1 = (top >> ftb) + 1;
  const std::uint32_t s = decode(t1);
  update(s, s + 1, t1);
  const std::uint32_t t = (s << ftb) | decode_bits(static_cast<unsigned>(ftb));
  // The raw bits can overshoot: total 998 allows up to 997, yet 249 * 4 + 3 is 999.
  if (t > top) {
    error_ = true;
    return top;
  }
  return t;
}

std::uint32_t RangeDecoder::decode_bits(unsigned n) noexcept {
  if (nend_bits_ < static_cast<std::int32_t>(n)) {
    // Refilling to at least 25 bits is why n may not exceed 25.
    do {
      end_window_ |= read_byte_from_end() << nend_bits_;
      nend_bits_ += 8;
    } while (nend_bits_ <= 24);
  }
  const std::uint32_t mask = n >= 32 ? ~0u : (1u << n) - 1u;
  const std::uint32_t result = end_window_ & mask;
  end_window_ = n >= 32 ? 0u : end_window_ >> n;
  nend_bits_ -= static_cast<std::int32_t>(n);
  nbits_total_ += static_cast<std::int32_t>(n);
  return result;
}

std::int32_t RangeDecoder::tell_frac() const noexcept {
  const int l = ilog(rng_);
  const std::uint32_t r = rng_ >> (l - 16);
  // r has its top bit at position 15, so b starts in 0..7, the eighth-bit fraction of the range
  // size.
  std::uint32_t b = (r >> 12) - 8;
  if (r > tables::correction[b]) ++b;
  return nbits_total_ * 8 - (l * 8 + static_cast<std::int32_t>(b));
}

void RangeDecoder::shrink_storage(std::size_t n) noexcept {
  storage_ = n >= storage_ ? 0 : storage_ - n;
  end_offs_ = std::min(end_offs_, storage_);
  if (offs_ > storage_) {
    offs_ = storage_;
    error_ = true;
  }
}

}  // namespace opus_decoder
