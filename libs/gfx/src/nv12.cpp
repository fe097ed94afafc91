/*
 * Converts NV12 frames, a full-size luma plane plus a half-height plane of interleaved U, V bytes,
 * into 32-bit pixels. The frame functions size the output, choose a thread count and hand row
 * ranges to convert_rows, which sends one row at a time through convert_row to the AVX2 or the
 * scalar loop. Both loops use the same integer arithmetic, so the result depends neither on the
 * processor nor on how rows are split. Threads share the input planes read-only and write disjoint
 * rows of one output buffer, which must keep its size until they are joined.
 */
#include "gfx/nv12.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/thread.hpp"
#include "gfx/bands.hpp"
#include "gfx/simd.hpp"

namespace gfx::bitmap {
namespace {

// pack builds words whose bytes are copied straight to memory, so R, G, B, 255 order needs the low
// byte first.
static_assert(std::endian::native == std::endian::little);

// Output words: 0x00RRGGBB for the frame buffer, or R, G, B, 255 in memory order.
enum class Order : std::uint8_t { xrgb, rgba };

// Each channel must be at most 255, or it would spill into its neighbour. For 1, 2, 3 the results
// are 0x00010203 (xrgb) and 0xFF030201 (rgba).
template <Order O>
std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) noexcept {
  if constexpr (O == Order::xrgb) return r << 16 | g << 8 | b;
  else return r | g << 8 | b << 16 | 0xFF000000u;
}

// `out` receives one 32-bit word per pixel, in native byte order, at any alignment.
template <Order O>
void row_scalar(const std::uint8_t* y, const std::uint8_t* uv, std::uint32_t x0, std::uint32_t x1,
                std::uint8_t* out) noexcept {
  for (std::uint32_t x = x0; x < x1; ++x, out += 4) {
    // Clearing the low bit gives the offset of the pair's U byte: pixels 4 and 5 both read uv[4]
    // and uv[5]. A whole pair is read even when x1 is odd.
    const std::uint32_t ci = x & ~1u;
    const Rgb c = yuv_bytes_to_rgb(y[x], uv[ci], uv[ci + 1]);
    const std::uint32_t word = pack<O>(c.r, c.g, c.b);
    std::memcpy(out, &word, 4);
  }
}

#if defined(__x86_64__)
// One channel of eight pixels: luma term plus the chroma term of each pixel's
// pair, shifted and clamped to 0..255.
__attribute__((target("avx2"), always_inline)) inline __m256i channel(__m256i luma, __m256i chroma, __m256i pair_of,
                                                                      __m256i zero, __m256i top) {
  // The permute copies one chroma term to both pixels of its pair. The shift is arithmetic so that
  // negative sums stay negative and clamp to 0.
  const __m256i s = _mm256_srai_epi32(_mm256_add_epi32(luma, _mm256_permutevar8x32_epi32(chroma, pair_of)), 16);
  return _mm256_min_epi32(_mm256_max_epi32(s, zero), top);
}

// Sixteen pixels per pass in 32-bit lanes: the products and shifts of
// yuv_bytes_to_rgb exactly, so every pixel is the scalar one.
template <Order O>
__attribute__((target("avx2"))) void row_avx2(const std::uint8_t* y, const std::uint8_t* uv, std::uint32_t x0,
                                              std::uint32_t x1, std::uint8_t* out) noexcept {
  std::uint32_t x = x0;
  if (x < x1 && (x & 1) != 0) {  // the second pixel of a chroma pair
    row_scalar<O>(y, uv, x, x + 1, out);
    out += 4;
    // From here x is even, so uv + x starts on a U byte, as the vector loop requires.
    ++x;
  }
  // -1188176 is -16 * 76309 + 32768: luma 16 becomes black, and the added half makes the shift by
  // 16 round to nearest.
  const __m256i cy = _mm256_set1_epi32(76309), black = _mm256_set1_epi32(-1188176);
  const __m256i crv = _mm256_set1_epi32(117489), cgu = _mm256_set1_epi32(-13975);
  const __m256i cgv = _mm256_set1_epi32(-34925), cbu = _mm256_set1_epi32(138438);
  const __m256i half = _mm256_set1_epi32(128), low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i first_pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i last_pairs = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  // For x0 = 3, x1 = 40: pixel 3 is done alone, passes start at 4 and 20, and pixels 36 to 39 are
  // left for the scalar loop.
  for (; x + 16 <= x1; x += 16, out += 64) {
    const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    // Eight U, V pairs as 32-bit lanes U | V << 16.
    const __m256i pairs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x)));
    const __m256i u = _mm256_sub_epi32(_mm256_and_si256(pairs, low16), half);
    const __m256i v = _mm256_sub_epi32(_mm256_srli_epi32(pairs, 16), half);
    // The chroma products are computed once for eight pairs and serve both halves of the sixteen
    // pixels.
    const __m256i rv = _mm256_mullo_epi32(v, crv);
    const __m256i guv = _mm256_add_epi32(_mm256_mullo_epi32(u, cgu), _mm256_mullo_epi32(v, cgv));
    const __m256i bu = _mm256_mullo_epi32(u, cbu);
    for (int h = 0; h < 2; ++h) {
      // The widening takes the low eight bytes, so the second half is shifted down first.
      const __m256i luma = _mm256_cvtepu8_epi32(h == 0 ? y16 : _mm_srli_si128(y16, 8));
      const __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(luma, cy), black);
      const __m256i idx = h == 0 ? first_pairs : last_pairs;
      const __m256i r = channel(c, rv, idx, zero, top), g = channel(c, guv, idx, zero, top),
                    b = channel(c, bu, idx, zero, top);
      __m256i px;
      if constexpr (O == Order::xrgb) {
        px = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b);
      } else {
        px = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                             _mm256_or_si256(_mm256_slli_epi32(b, 16), alpha));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * h), px);
    }
  }
  row_scalar<O>(y, uv, x, x1, out);
}

#endif

template <Order O>
void convert_row(const std::uint8_t* y, const std::uint8_t* uv, std::uint32_t x0, std::uint32_t x1,
                 std::uint8_t* out) noexcept {
#if defined(__x86_64__)
  // row_avx2 is compiled for AVX2 whatever the build flags, so this run-time check must come
  // before any call to it.
  if (simd::has_avx2()) return row_avx2<O>(y, uv, x0, x1, out);
#endif
  row_scalar<O>(y, uv, x0, x1, out);
}

// `out` is the start of the whole frame, not of the chunk. Both planes have a stride of w bytes,
// and luma rows 6 and 7 share chroma row 3. Widening r first keeps the offsets from overflowing 32
// bits.
void convert_rows(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t w,
                  std::uint32_t row0, std::uint32_t row1, std::uint8_t* out) {
  for (std::uint32_t r = row0; r < row1; ++r)
    nv12_row_to_rgba(y.data() + std::size_t{r} * w, uv.data() + std::size_t{r / 2} * w, 0, w,
                     out + std::size_t{r} * w * 4);
}

}  // namespace

void nv12_row_to_xrgb(const std::uint8_t* y_row, const std::uint8_t* uv_row, std::uint32_t x0, std::uint32_t x1,
                      std::uint32_t* out) noexcept {
  convert_row<Order::xrgb>(y_row, uv_row, x0, x1, reinterpret_cast<std::uint8_t*>(out));
}

void nv12_row_to_rgba(const std::uint8_t* y_row, const std::uint8_t* uv_row, std::uint32_t x0, std::uint32_t x1,
                      std::uint8_t* out) noexcept {
  // Little-endian words R | G << 8 | B << 16 | A << 24 are the bytes R, G, B, A.
  convert_row<Order::rgba>(y_row, uv_row, x0, x1, out);
}

std::uint32_t yuv_to_rgb(std::uint8_t y, std::uint8_t u, std::uint8_t v) noexcept {
  // Same arithmetic as yuv_bytes_to_rgb with the -128 offsets folded in.
  auto clamp8 = [](std::int32_t x) -> std::uint32_t { return static_cast<std::uint32_t>(std::clamp(x, 0, 255)); };
  const std::int32_t Y = y, U = u, V = v;
  // -16226768 is -1188176 - 128 * 117489; the constants for g and b are formed the same way.
  const std::uint32_t r = clamp8((76309 * Y + 117489 * V - 16226768) >> 16);
  const std::uint32_t g = clamp8((76309 * Y - 13975 * U - 34925 * V + 5071024) >> 16);
  const std::uint32_t b = clamp8((76309 * Y + 138438 * U - 18908240) >> 16);
  return r | (g << 8) | (b << 16) | (255u << 24);
}

// 800 x 600 (480000 pixels) stays on one thread, 1280 x 720 may use up to eight. A processor count
// of 0 is raised to 1.
unsigned nv12_thread_count(std::uint32_t w, std::uint32_t h, unsigned processors) noexcept {
  if (std::uint64_t{w} * h < 500000) return 1;
  return std::clamp(processors, 1u, 8u);
}

void nv12_to_rgba_into(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t w,
                       std::uint32_t h, std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{w} * h * 4);
  const unsigned t = nv12_thread_count(w, h, image::bands::available_processors());
  if (t <= 1) {
    convert_rows(y, uv, w, 0, h, out.data());
    return;
  }
  // Rounded up so that t chunks cover every row: h = 1078 with t = 8 gives 135 rows each and 133
  // in the last. A chunk may begin on an odd row, since a chroma row shared by two chunks is just
  // read.
  const std::uint32_t chunk = (h + t - 1) / t;
  base::ScopedThreads threads("gfx-nv12");  // a chunk refused a thread is converted here
  for (std::uint32_t r0 = 0; r0 < h; r0 += chunk) {
    const std::uint32_t r1 = std::min(h, r0 + chunk);
    // r0 and r1 are captured by value because they change with the loop; the references stay valid
    // until the join below.
    threads.run([&, r0, r1] { convert_rows(y, uv, w, r0, r1, out.data()); });
  }
  threads.join();
}

std::vector<std::uint8_t> nv12_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                       std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  nv12_to_rgba_into(y, uv, w, h, out);
  return out;
}

}  // namespace gfx::bitmap
