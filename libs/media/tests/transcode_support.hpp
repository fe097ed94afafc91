#pragma once
// Helpers for the writer and transcode tests: a small EBML walker over the
// files we write, synthetic frames and signals.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/tools.hpp"

namespace media::testing {

struct Ebml {
  std::uint32_t id = 0;           // with its length marker, as written (0x1A45DFA3)
  std::size_t offset = 0;         // of the id
  std::size_t data_offset = 0;    // of the data
  std::uint64_t size = 0;
  std::size_t size_len = 0;       // bytes of the size field
};

// Reads one element header at `pos`; nullopt when it does not fit.
inline std::optional<Ebml> ebml_at(std::span<const std::uint8_t> b, std::size_t pos) {
  if (pos >= b.size()) return std::nullopt;
  Ebml e;
  e.offset = pos;
  int idlen = 1;
  while (idlen <= 4 && !(b[pos] & (0x80 >> (idlen - 1)))) ++idlen;
  if (idlen > 4 || pos + idlen > b.size()) return std::nullopt;
  for (int i = 0; i < idlen; ++i) e.id = (e.id << 8) | b[pos + i];
  pos += idlen;
  if (pos >= b.size()) return std::nullopt;
  int n = 1;
  while (n <= 8 && !(b[pos] & (0x80 >> (n - 1)))) ++n;
  if (n > 8 || pos + n > b.size()) return std::nullopt;
  std::uint64_t v = b[pos] & ((0xFF >> n));
  for (int i = 1; i < n; ++i) v = (v << 8) | b[pos + i];
  e.size = v;
  e.size_len = static_cast<std::size_t>(n);
  e.data_offset = pos + n;
  return e;
}

// The children of the data range [from, to).
inline std::vector<Ebml> ebml_children(std::span<const std::uint8_t> b, std::size_t from, std::size_t to) {
  std::vector<Ebml> out;
  while (from < to) {
    auto e = ebml_at(b, from);
    if (!e) break;
    out.push_back(*e);
    from = e->data_offset + e->size;
  }
  return out;
}

inline std::uint64_t ebml_uint(std::span<const std::uint8_t> b, const Ebml& e) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < e.size; ++i) v = (v << 8) | b[e.data_offset + i];
  return v;
}

inline double ebml_float(std::span<const std::uint8_t> b, const Ebml& e) {
  std::uint64_t v = ebml_uint(b, e);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

inline const Ebml* find_child(const std::vector<Ebml>& v, std::uint32_t id) {
  for (const auto& e : v)
    if (e.id == id) return &e;
  return nullptr;
}

// A moving gradient with a square, so that consecutive frames differ.
inline std::vector<std::uint8_t> test_frame(std::uint32_t w, std::uint32_t h, int index) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // Edges on even positions keep the square intact through 4:2:0 chroma.
      const std::uint32_t x0 = (8 + 2 * static_cast<std::uint32_t>(index)) % w;
      const bool square = x >= x0 && x < x0 + 16 && y >= 8 && y < 24;
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = square ? 230 : 60;
      p[3] = 255;
    }
  return px;
}

// PSNR of two equal-length byte buffers, over the first three of every four bytes when `rgba`.
inline double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, bool rgba = true) {
  double se = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (rgba && i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (n == 0) return 0;
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace media::testing
