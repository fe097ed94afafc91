/*
 * Appends PNG chunks to a byte vector and computes the two checksums the format needs. write_chunk
 * lays down length, type and data, then runs crc32 over the bytes it has just appended; adler32
 * stands apart, for the zlib stream.
 */
#include "gfx/image/png_chunks.hpp"

namespace gfx::image::png {
namespace {

// Each entry is the effect of shifting one byte through the polynomial: 128 shifts down to 1 in
// seven steps, and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

constexpr auto crc_table = make_crc_table();

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

std::uint32_t adler32(std::span<const std::uint8_t> data) {
  constexpr std::uint32_t mod = 65521;
  std::uint32_t a = 1, b = 0;
  // 5552 bytes is the most that can be summed before b may overflow 32 bits.
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), 5552);
    for (std::size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    a %= mod;
    b %= mod;
    data = data.subspan(n);
  }
  // Both sums are below 65521 here, so each fits 16 bits. Empty input gives 1.
  return b << 16 | a;
}

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  // Inverting on entry and exit lets a previous result be passed as crc to continue over more
  // data.
  crc = ~crc;
  for (std::uint8_t byte : data) crc = crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void write_chunk(std::vector<std::uint8_t>& out, const std::array<char, 4>& type, std::span<const std::uint8_t> data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // An offset survives the reallocations that the appends below may cause, and it leaves the
  // length out of the CRC. data must not point into out.
  const std::size_t type_at = out.size();
  for (char c : type) out.push_back(static_cast<std::uint8_t>(c));
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(std::span(out).subspan(type_at)));
}

}  // namespace gfx::image::png
