#pragma once
// Ogg pages: packets laced into one complete page with its checksum. Page
// grouping, flags, serials and granule positions are the caller's.
#include <cstdint>
#include <span>
#include <vector>

namespace media::transcode::ogg {

inline constexpr std::uint8_t continued_packet = 0x01;
inline constexpr std::uint8_t first_page = 0x02;
inline constexpr std::uint8_t last_page = 0x04;

std::vector<std::uint8_t> write_page(std::uint32_t serial, std::uint32_t sequence, std::uint8_t header_type,
                                     std::uint64_t granule, std::span<const std::vector<std::uint8_t>> packets);

// The Opus comment header: "OpusTags", vendor "media", no comments.
std::vector<std::uint8_t> opus_tags();

// CRC-32 of an Ogg page (polynomial 0x04C11DB7, MSB first, no reflection, no final XOR).
std::uint32_t page_crc(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace media::transcode::ogg
