#pragma once
// Pieces of a PNG writer: the zlib Adler-32 checksum and a chunk writer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gfx::image::png {

// zlib's Adler-32: a starts at 1, b at 0, both modulo 65521.
std::uint32_t adler32(std::span<const std::uint8_t> data);

// The CRC-32 of PNG chunks (polynomial 0xEDB88320, reflected, inverted).
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// Appends the data length (big-endian), the type, the data and the CRC-32
// of type and data (big-endian).
void write_chunk(std::vector<std::uint8_t>& out, const std::array<char, 4>& type, std::span<const std::uint8_t> data);

}  // namespace gfx::image::png
