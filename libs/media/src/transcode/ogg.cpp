/*
 * Builds a complete Ogg page in memory from whole packets. The lacing values are worked out first,
 * since they fix the page size; then header, lacing and packet data are filled in, and the
 * checksum over all of it goes in last. The checksum uses a table made at compile time.
 */
#include "media/transcode/ogg.hpp"

#include <array>
#include <cstring>

namespace media::transcode::ogg {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    // Runs one byte through eight shift steps. For i = 1 the bit reaches the top after seven
    // shifts and the eighth leaves the polynomial, so t[1] is 0x04C11DB7.
    for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[i] = r;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_table();

void put_le(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t page_crc(std::span<const std::uint8_t> bytes) noexcept {
  std::uint32_t crc = 0;
  for (std::uint8_t b : bytes) crc = (crc << 8) ^ crc_table[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

std::vector<std::uint8_t> write_page(std::uint32_t serial, std::uint32_t sequence, std::uint8_t header_type,
                                     std::uint64_t granule, std::span<const std::vector<std::uint8_t>> packets) {
  std::vector<std::uint8_t> lacing;
  std::size_t data_len = 0;
  for (const auto& p : packets) {
    // A packet ends at its first lacing value below 255: 600 bytes give 255, 255, 90. Exactly 255
    // bytes give 255, 0, and that 0 is needed or the packet would seem to continue.
    lacing.insert(lacing.end(), p.size() / 255, 255);
    lacing.push_back(static_cast<std::uint8_t>(p.size() % 255));
    data_len += p.size();
  }
  std::vector<std::uint8_t> page(27 + lacing.size() + data_len);
  std::memcpy(page.data(), "OggS", 4);
  page[4] = 0;
  page[5] = header_type;
  put_le(&page[6], granule, 8);
  put_le(&page[14], serial, 4);
  put_le(&page[18], sequence, 4);
  // The caller keeps a page to at most 255 lacing values.
  page[26] = static_cast<std::uint8_t>(lacing.size());
  std::size_t at = 27;
  if (!lacing.empty()) std::memcpy(&page[at], lacing.data(), lacing.size());
  at += lacing.size();
  for (const auto& p : packets) {
    if (!p.empty()) std::memcpy(&page[at], p.data(), p.size());
    at += p.size();
  }
  // Must come last, while bytes 22 to 25 are still zero from the vector's construction, because
  // the checksum is defined over a page with that field zeroed.
  put_le(&page[22], page_crc(page), 4);
  return page;
}

std::vector<std::uint8_t> opus_tags() {
  // The 5 is the vendor length as a little-endian 32-bit number and must change with the text; the
  // last four bytes are the comment count.
  std::vector<std::uint8_t> t = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 5, 0, 0, 0, 'm', 'e', 'd', 'i', 'a', 0, 0, 0, 0};
  return t;
}

}  // namespace media::transcode::ogg
