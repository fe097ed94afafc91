#pragma once
// Entropy decoder shared by the SILK and CELT layers. Range-coded symbols are
// read from the front of a frame, raw bits from its back. Reads beyond the coded
// region yield zero bytes, so decoding a damaged frame always completes; only a
// few impossible symbol values set the sticky error flag.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace opus_decoder {

// Number of significant bits of x (0 for 0).
constexpr int ilog(std::uint32_t x) noexcept { return 32 - std::countl_zero(x); }

class RangeDecoder {
public:
  // Positions the decoder on the first symbol of `buf` (the frame's bytes).
  explicit RangeDecoder(std::span<const std::uint8_t> buf) noexcept;

  // Cumulative frequency of the next symbol, in 0..total-1 (total 1..2^23);
  // must be followed by update().
  std::uint32_t decode(std::uint32_t total) noexcept {
    ext_ = rng_ / total;
    const std::uint32_t s = val_ / ext_;
    return total - std::min(s + 1, total);
  }
  // decode() with total 2^bits.
  std::uint32_t decode_bin(unsigned bits) noexcept {
    ext_ = rng_ >> bits;
    const std::uint32_t s = val_ / ext_;
    const std::uint32_t total = 1u << bits;
    return total - std::min(s + 1, total);
  }
  // Consumes the symbol [low, high) of total.
  void update(std::uint32_t low, std::uint32_t high, std::uint32_t total) noexcept {
    const std::uint32_t s = ext_ * (total - high);
    val_ -= s;
    rng_ = low > 0 ? ext_ * (high - low) : rng_ - s;
    normalize();
  }
  // One bit, 1 with probability 2^-logp.
  bool decode_bit_logp(unsigned logp) noexcept {
    const std::uint32_t s = rng_ >> logp;
    const bool bit = val_ < s;
    if (bit) {
      rng_ = s;
    } else {
      val_ -= s;
      rng_ -= s;
    }
    normalize();
    return bit;
  }
  // Symbol index from an inverse cumulative table with total 2^ftb.
  int decode_icdf(std::span<const std::uint8_t> icdf, unsigned ftb) noexcept {
    const std::uint32_t r = rng_ >> ftb;
    std::uint32_t t = rng_;
    const std::size_t n = icdf.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t s = r * icdf[i];
      if (val_ >= s) {
        val_ -= s;
        rng_ = t - s;
        normalize();
        return static_cast<int>(i);
      }
      t = s;
    }
    // Only a table whose last entry is not 0 gets here.
    error_ = true;
    return n == 0 ? 0 : static_cast<int>(n - 1);
  }
  // Uniform integer in 0..total-1.
  std::uint32_t decode_uint(std::uint32_t total) noexcept;
  // n (0..25) raw bits from the end of the frame.
  std::uint32_t decode_bits(unsigned n) noexcept;

  // Whole bits used so far.
  [[nodiscard]] std::int32_t tell() const noexcept { return nbits_total_ - ilog(rng_); }
  // Bits used so far in 1/8 bit.
  [[nodiscard]] std::int32_t tell_frac() const noexcept;

  // Removes n bytes from the end of the coded region.
  void shrink_storage(std::size_t n) noexcept;
  // Advances the bit counter without reading (a frame that has nothing more to read).
  void skip_bits(std::int32_t n) noexcept { nbits_total_ += n; }

  // Current range size; after a frame's last symbol this is its final range.
  [[nodiscard]] std::uint32_t rng() const noexcept { return rng_; }
  [[nodiscard]] std::uint32_t val() const noexcept { return val_; }
  [[nodiscard]] bool error() const noexcept { return error_; }
  [[nodiscard]] std::size_t storage() const noexcept { return storage_; }
  [[nodiscard]] std::size_t offs() const noexcept { return offs_; }
  [[nodiscard]] std::size_t end_offs() const noexcept { return end_offs_; }
  [[nodiscard]] std::span<const std::uint8_t> buffer() const noexcept { return buf_; }

private:
  std::uint32_t read_byte() noexcept { return offs_ < storage_ ? buf_[offs_++] : 0u; }
  std::uint32_t read_byte_from_end() noexcept {
    if (end_offs_ < storage_) {
      ++end_offs_;
      return buf_[storage_ - end_offs_];
    }
    return 0u;
  }
  void normalize() noexcept {
    while (rng_ <= (1u << 23)) {
      nbits_total_ += 8;
      rng_ <<= 8;
      const std::uint32_t b = read_byte();
      val_ = ((val_ << 8) + (255u & ~(((rem_ << 8) | b) >> 1))) & 0x7FFFFFFFu;
      rem_ = b;
    }
  }

  std::span<const std::uint8_t> buf_;
  std::size_t storage_ = 0;
  std::size_t end_offs_ = 0;
  std::size_t offs_ = 0;
  std::uint32_t end_window_ = 0;
  std::int32_t nend_bits_ = 0;
  std::int32_t nbits_total_ = 0;
  std::uint32_t rng_ = 0;
  std::uint32_t val_ = 0;
  std::uint32_t ext_ = 0;
  std::uint32_t rem_ = 0;
  bool error_ = false;
};

}  // namespace opus_decoder
