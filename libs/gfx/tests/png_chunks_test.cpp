/*
 * Checks the building blocks of a PNG writer: the two checksums and the chunk framing. Known
 * values pin the checksums and the bytes of an empty chunk. A small image is then put together by
 * hand from these parts and decoded again, which shows that the pieces fit together as a real
 * file.
 */
#include "gfx/image/png_chunks.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "golden_png.hpp"

namespace png_chunks_test {

using namespace gfx::image::png;

// Views the characters without copying them, so the text has to outlive the span. The string
// literals used here do.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PngChunks, Adler32KnownValuesAndLongInputs) {
  // The low sum starts at 1, so empty input gives 1 and not 0.
  EXPECT_EQ(adler32({}), 1u);
  EXPECT_EQ(adler32(bytes("Wikipedia")), 0x11E60398u);
  // 100,000 bytes of 0xFF spans many 5552-byte blocks; reference computed
  // with the plain per-byte modulo definition.
  std::vector<std::uint8_t> big(100000, 0xFF);
  std::uint32_t a = 1, b = 0;
  for (auto v : big) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(adler32(big), b << 16 | a);
}

TEST(PngChunks, ChunkLayoutAndCrc) {
  // The byte already present shows that write_chunk appends and does not clear its output.
  std::vector<std::uint8_t> out = {0xAA};
  write_chunk(out, {'I', 'E', 'N', 'D'}, {});
  // The well-known empty IEND chunk.
  const std::vector<std::uint8_t> iend = {0xAA, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(out, iend);
  EXPECT_EQ(crc32(bytes("123456789")), 0xCBF43926u);
}

TEST(PngChunks, WrittenChunksMakeAFileLibpngReads) {
  // A 2 x 1 RGB image: signature, IHDR, IDAT (stored deflate block), IEND.
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Width 2 and height 1 as big-endian words, then 8 bits per channel and colour type 2, which is
  // RGB.
  const std::vector<std::uint8_t> ihdr = {0, 0, 0, 2, 0, 0, 0, 1, 8, 2, 0, 0, 0};
  write_chunk(file, {'I', 'H', 'D', 'R'}, ihdr);
  const std::vector<std::uint8_t> raw = {0, 255, 0, 0, 0, 0, 255};  // filter 0, red, blue
  // A zlib header, then a final stored block with its length 7 and the complement 0xFFF8, both low
  // byte first. The length has to fit in one byte here, as the high bytes are fixed.
  std::vector<std::uint8_t> z = {0x78, 0x01, 0x01, static_cast<std::uint8_t>(raw.size()), 0,
                                 static_cast<std::uint8_t>(~raw.size() & 0xFF), 0xFF};
  z.insert(z.end(), raw.begin(), raw.end());
  const std::uint32_t ad = adler32(raw);
  // Unlike the block length, the closing checksum is written high byte first.
  for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<std::uint8_t>(ad >> s));
  write_chunk(file, {'I', 'D', 'A', 'T'}, z);
  write_chunk(file, {'I', 'E', 'N', 'D'}, {});
  const std::string path = ::testing::TempDir() + "/chunks.png";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  const auto img = gfx_test::read_png(path);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->px, (std::vector<std::uint32_t>{0xFF0000u, 0x0000FFu}));
}

}  // namespace png_chunks_test
