/*
 * Builds a tiny-on-disk, huge-in-memory PNG and writes given bytes over the artwork files of a
 * media tree. The image is compressed row by row, so the full pixel data is never held here, and
 * is then framed as three length-and-checksum chunks. The two public functions share no state: a
 * caller passes the result of one to the other.
 */
#include "poster_bomb.hpp"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace api::testkit {
namespace {

void put_be32(std::string& out, std::uint32_t v) {
  // Most significant byte first, as PNG requires: 16384 (0x4000) becomes 00 00 40 00.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, while the length counts the data
  // alone. IEND therefore has length 0 and a checksum over its four type letters.
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                 static_cast<uInt>(body.size()))));
}

}  // namespace

std::string png_bomb(unsigned side) {
  std::string header;
  put_be32(header, side);
  put_be32(header, side);
  header += std::string{8, 2, 0, 0, 0};  // 8-bit RGB, no interlace
  // Each row is a filter byte and the row's samples, all zero.
  const std::vector<Bytef> row(1 + std::size_t{side} * 3, 0);
  std::string idat;
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::vector<Bytef> out(1 << 16);
  // One pass more than there are rows: the last brings no input and only finishes the stream. With
  // side 2, two 7-byte rows go in, then the finishing pass.
  for (unsigned r = 0; r <= side; ++r) {
    const bool last = r == side;
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A full output buffer may mean zlib holds more, so the same step repeats until some room is
    // left over.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", {});
  return png;
}

base::Result<int> replace_posters(const std::string& data_dir, const std::string& bytes) {
  namespace fs = std::filesystem;
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(data_dir) / "media", ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || (name != "poster.avif" && name != "thumb.avif")) continue;
    std::ofstream out(e.path(), std::ios::binary | std::ios::trunc);
    // Flushing brings out a failed write before the file is counted. Files replaced earlier stay
    // replaced when this returns an error.
    if (!(out << bytes) || !out.flush()) return base::fail("cannot write {}", e.path().string());
    ++n;
  }
  // A folder that cannot be opened gives an empty iteration, so it is reported here instead of as
  // a count of 0.
  if (ec) return base::fail("cannot list {}/media: {}", data_dir, ec.message());
  return n;
}

}  // namespace api::testkit
