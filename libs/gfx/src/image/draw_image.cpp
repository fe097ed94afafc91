#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/numeric.hpp"
#include "gfx/image/draw.hpp"
#include "gfx/nv12.hpp"
#include "gfx/simd.hpp"
#include "gfx/stage_costs.hpp"

namespace gfx::image::draw {
namespace {

std::int32_t to_i32(float v) { return base::saturate_cast<std::int32_t>(v); }

// 16.16 fixed point; saturating, NaN gives 0.
std::int64_t fixed(float f) { return base::saturate_cast<std::int64_t>(f * 65536.0f); }

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Source column of the first painted column c0, 16.16.
std::int64_t first_column(const Rect& dest, std::int64_t W, std::int32_t c0) {
  return fixed((static_cast<float>(c0) + 0.5f - dest.x) / dest.w * static_cast<float>(W) - 0.5f);
}

// Source row of a destination row at v, 16.16, clamped to the bitmap.
std::int64_t source_row(std::int64_t H, float v) {
  const std::int64_t sy = fixed(static_cast<float>(H) * v - 0.5f);
  return std::clamp<std::int64_t>(sy, 0, (H - 1) << 16);
}

struct CacheEntry {
  std::uint64_t id = 0;
  std::uint64_t version = 0;
  bitmap::Bitmap rgba;
  // The pixels of `rgba`, writable again once nothing else holds them.
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
};

// RGBA texel rows of the image being drawn. An RGBA bitmap gives its own
// rows. An NV12 frame's rows are converted when first asked for, and the two
// most recent stay, which is all one destination row reads: a video frame is
// converted once per frame at the rows it is shown from, with no RGBA copy of
// the whole frame.
class TexelRows {
public:
  explicit TexelRows(const bitmap::Bitmap& b) : rgba_(b.rgba_data()), nv12_(b.nv12_planes()), w_(b.w()) {}

  // Row r (inside the bitmap); the slot holding row `keep` is not reused.
  const std::uint8_t* row(std::int64_t r, std::int64_t keep) {
    if (rgba_ != nullptr) return rgba_ + r * w_ * 4;
    for (auto& slot : slots_)
      if (slot.row == r) return slot.bytes.data();
    Slot& slot = slots_[0].row == keep ? slots_[1] : slots_[0];
    slot.bytes.resize(static_cast<std::size_t>(w_) * 4);
    slot.row = r;
    bitmap::nv12_row_to_rgba(nv12_->y->data() + r * w_, nv12_->uv->data() + (r / 2) * w_, 0,
                             static_cast<std::uint32_t>(w_), slot.bytes.data());
    return slot.bytes.data();
  }

  [[nodiscard]] const std::uint8_t* y_row(std::int64_t r) const { return nv12_->y->data() + r * w_; }
  [[nodiscard]] const std::uint8_t* uv_row(std::int64_t r) const { return nv12_->uv->data() + (r / 2) * w_; }
  [[nodiscard]] bool nv12() const { return nv12_ != nullptr; }

private:
  struct Slot {
    std::int64_t row = -1;
    std::vector<std::uint8_t> bytes;
  };
  const std::uint8_t* rgba_;
  const bitmap::Nv12Planes* nv12_;
  std::int64_t w_;
  Slot slots_[2];
};

// The two halves of the opaque bilinear filter over n columns. mix_row:
// each column's R, G and B mixed along x from texels a and b of one RGBA
// source row (weights 65536 - fx and fx), stored as three planes of n.
// blend_rows: two such mixes blended along y with weights wy0 and wy1 (their
// sum 65536) and cut to bytes, as 0x00RRGGBB. Both give exactly the values
// of the 64-bit formula of blit_row.
struct BilinearColumns {
  std::vector<std::int32_t> a, b;  // texel indices of the two source columns
  std::vector<std::uint32_t> fx;   // weight of b
  // Per group of eight columns: the first of sixteen texels in a row that
  // hold all their texels (any scale down to 1:2), or -1.
  std::vector<std::int32_t> window;

  void find_windows(std::int64_t texels_per_row) {
    window.assign(a.size() / 8, -1);
    for (std::size_t g = 0; g < window.size(); ++g) {
      const std::int32_t first = a[8 * g];
      if (b[8 * g + 7] - first < 16 && first + 16 <= texels_per_row) window[g] = first;
    }
  }
};

void mix_row_scalar(const std::uint8_t* src, const BilinearColumns& cols, std::size_t i, std::size_t n,
                    std::uint32_t* mix) {
  for (; i < n; ++i) {
    const std::uint8_t* pa = src + std::size_t(cols.a[i]) * 4;
    const std::uint8_t* pb = src + std::size_t(cols.b[i]) * 4;
    const std::uint32_t fx = cols.fx[i], gx = 65536u - fx;
    for (std::size_t k = 0; k < 3; ++k) mix[k * n + i] = std::uint32_t{pa[k]} * gx + std::uint32_t{pb[k]} * fx;
  }
}

void blend_rows_scalar(const std::uint32_t* m0, const std::uint32_t* m1, std::size_t i, std::size_t n,
                       std::uint32_t wy0, std::uint32_t wy1, std::uint32_t* out) {
  for (; i < n; ++i) {
    std::uint32_t rgb = 0;
    for (std::size_t k = 0; k < 3; ++k)
      rgb = rgb << 8 |
            static_cast<std::uint32_t>((std::uint64_t{m1[k * n + i]} * wy1 + std::uint64_t{m0[k * n + i]} * wy0) >> 32);
    out[i] = rgb;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void mix_row_avx2(const std::uint8_t* src, const BilinearColumns& cols,
                                                  std::size_t n, std::uint32_t* mix) {
  const __m256i byte = _mm256_set1_epi32(0xFF), one = _mm256_set1_epi32(65536);
  const int* words = reinterpret_cast<const int*>(src);
  std::size_t i = 0;
  const __m256i seven = _mm256_set1_epi32(7);
  for (; i + 8 <= n; i += 8) {
    const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&cols.a[i]));
    const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&cols.b[i]));
    __m256i wa, wb;
    if (const std::int32_t w = cols.window[i / 8]; w >= 0) {
      // Sixteen texels in two registers; each column picks its two by permutes.
      const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + w));
      const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + w + 8));
      const __m256i first = _mm256_set1_epi32(w);
      const __m256i ra = _mm256_sub_epi32(ia, first), rb = _mm256_sub_epi32(ib, first);
      wa = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, ra), _mm256_permutevar8x32_epi32(hi, ra),
                              _mm256_cmpgt_epi32(ra, seven));
      wb = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, rb), _mm256_permutevar8x32_epi32(hi, rb),
                              _mm256_cmpgt_epi32(rb, seven));
    } else {
      wa = _mm256_i32gather_epi32(words, ia, 4);
      wb = _mm256_i32gather_epi32(words, ib, 4);
    }
    const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&cols.fx[i]));
    const __m256i gx = _mm256_sub_epi32(one, fx);
    for (int k = 0; k < 3; ++k) {
      const __m256i ta = _mm256_and_si256(_mm256_srli_epi32(wa, 8 * k), byte);
      const __m256i tb = _mm256_and_si256(_mm256_srli_epi32(wb, 8 * k), byte);
      const __m256i m = _mm256_add_epi32(_mm256_mullo_epi32(ta, gx), _mm256_mullo_epi32(tb, fx));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(mix + std::size_t(k) * n + i), m);
    }
  }
  mix_row_scalar(src, cols, i, n, mix);
}

// With m = h * 65536 + l: m1 * wy1 + m0 * wy0 = A * 65536 + B where A and B
// (below 2^32, as wy0 + wy1 = 65536 and l < 65536) fit 32 bits, and the
// result floor((A * 65536 + B) / 2^32) is floor((A + floor(B / 65536)) / 65536).
__attribute__((target("avx2"))) void blend_rows_avx2(const std::uint32_t* m0, const std::uint32_t* m1, std::size_t n,
                                                     std::uint32_t wy0, std::uint32_t wy1, std::uint32_t* out) {
  const __m256i w0 = _mm256_set1_epi32(static_cast<int>(wy0)), w1 = _mm256_set1_epi32(static_cast<int>(wy1));
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i rgb = _mm256_setzero_si256();
    for (std::size_t k = 0; k < 3; ++k) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m0 + k * n + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m1 + k * n + i));
      const __m256i high = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(b, 16), w1),
                                            _mm256_mullo_epi32(_mm256_srli_epi32(a, 16), w0));
      const __m256i rest = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(b, low), w1),
                                            _mm256_mullo_epi32(_mm256_and_si256(a, low), w0));
      const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(high, _mm256_srli_epi32(rest, 16)), 16);
      rgb = _mm256_or_si256(_mm256_slli_epi32(rgb, 8), v);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), rgb);
  }
  blend_rows_scalar(m0, m1, i, n, wy0, wy1, out);
}
#endif

void mix_row(const std::uint8_t* src, const BilinearColumns& cols, std::uint32_t* mix) {
  const std::size_t n = cols.fx.size();
#if defined(__x86_64__)
  if (simd::has_avx2()) return mix_row_avx2(src, cols, n, mix);
#endif
  mix_row_scalar(src, cols, 0, n, mix);
}

void blend_rows(const std::uint32_t* m0, const std::uint32_t* m1, std::size_t n, std::uint32_t wy0, std::uint32_t wy1,
                std::uint32_t* out) {
#if defined(__x86_64__)
  if (simd::has_avx2()) return blend_rows_avx2(m0, m1, n, wy0, wy1, out);
#endif
  blend_rows_scalar(m0, m1, 0, n, wy0, wy1, out);
}

// Bilinear rows of one opaque image over one column range. Every row that
// starts at the same column walks the same source columns, and neighbouring
// destination rows share source rows, so the column weights and each source
// row's horizontal mix are computed once per image instead of per pixel.
// The arithmetic is blit_row's, so the pixels are the same.
class OpaqueBilinearRows {
public:
  OpaqueBilinearRows(const PixelBand& band, const Rect& dest, const bitmap::Bitmap& bmp, TexelRows& texels,
                     std::int32_t x_start, std::int32_t x_end)
      : texels_(texels), W_(bmp.w()), H_(bmp.h()), x_start_(x_start), x_end_(x_end) {
    c0_ = std::max(x_start, 0);
    c1_ = std::min(x_end, band.width);
    if (c0_ >= c1_) return;
    const std::int64_t step = fixed(static_cast<float>(W_) / dest.w);
    std::int64_t F = first_column(dest, W_, c0_);
    const std::int64_t max_l = (W_ - 1) << 16;
    const auto n = static_cast<std::size_t>(c1_ - c0_);
    cols_.a.resize(n);
    cols_.b.resize(n);
    cols_.fx.resize(n);
    for (std::size_t i = 0; i < n; ++i, F += step) {
      const std::int64_t L = std::clamp<std::int64_t>(F, 0, max_l);
      const std::int64_t a = L >> 16;
      cols_.a[i] = static_cast<std::int32_t>(a);
      cols_.b[i] = static_cast<std::int32_t>(std::min(a + 1, W_ - 1));
      cols_.fx[i] = static_cast<std::uint32_t>(L & 0xFFFF);
    }
    cols_.find_windows(W_);
    for (auto& slot : slots_) slot.mix.resize(n * 3);
  }

  [[nodiscard]] bool covers(std::int32_t x_start, std::int32_t x_end) const {
    return x_start == x_start_ && x_end == x_end_;
  }

  void paint(PixelBand& band, std::int32_t y, float v) {
    if (c0_ >= c1_ || y < band.first_row || y >= band.end_row) return;
    const std::int64_t sy = source_row(H_, v);
    const std::int64_t row0 = sy >> 16;
    const std::int64_t row1 = std::min(row0 + 1, H_ - 1);
    // Mixes are below 2^24 and weights at most 2^16: unsigned products give
    // the same values as the signed 64-bit formula.
    const auto wy1 = static_cast<std::uint32_t>(sy & 0xFFFF), wy0 = 65536u - wy1;
    const std::uint32_t* m0 = mixed(row0, row1);
    const std::uint32_t* m1 = mixed(row1, row0);
    blend_rows(m0, m1, cols_.fx.size(), wy0, wy1, band.row(y) + c0_);
  }

private:
  struct Slot {
    std::int64_t row = -1;
    std::vector<std::uint32_t> mix;  // R, G and B planes mixed along x, scaled by 65536
  };

  // Horizontal mix of source row r; the slot of `keep` is not reused.
  const std::uint32_t* mixed(std::int64_t r, std::int64_t keep) {
    for (auto& slot : slots_)
      if (slot.row == r) return slot.mix.data();
    Slot& slot = slots_[0].row == keep ? slots_[1] : slots_[0];
    slot.row = r;
    mix_row(texels_.row(r, keep), cols_, slot.mix.data());
    return slot.mix.data();
  }

  TexelRows& texels_;
  std::int64_t W_, H_;
  std::int32_t x_start_, x_end_, c0_ = 0, c1_ = 0;
  BilinearColumns cols_;
  Slot slots_[2];
};

// Scaled copies of opaque images. A poster drawn at one size frame after
// frame is filtered once and then painted as row copies. A copy is made from
// the second frame an image is drawn at a size, so an image drawn once (a
// video frame) costs nothing extra. A copy is keyed by everything that picks
// the source columns, and each stored row remembers the source row it was
// filtered from: it serves a row whose source row lies within 1/1024 of a
// texel (a scrolled image's position picks up float rounding that moves its
// rows by far less than that), so a channel differs from a fresh filter by one
// step at most, and never where the position is the same.
struct CopyKey {
  std::uint64_t id = 0, version = 0;
  std::int64_t first = 0, step = 0;  // source column of the first painted column, and the step
  std::int32_t columns = 0, rows = 0;
  friend bool operator==(const CopyKey&, const CopyKey&) = default;
};

struct CopyKeyHash {
  std::size_t operator()(const CopyKey& k) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint64_t v :
         {k.id, k.version, static_cast<std::uint64_t>(k.first), static_cast<std::uint64_t>(k.step),
          static_cast<std::uint64_t>(k.columns) << 32 | static_cast<std::uint32_t>(k.rows)})
      h = (h ^ v) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ h >> 29);
  }
};

class CopyRows {
public:
  static constexpr std::int64_t empty = -1, busy = -2;
  static constexpr std::int64_t tolerance = 64;  // 16.16 units

  CopyRows(std::int32_t columns, std::int32_t rows)
      : columns_(columns),
        rows_(rows),
        pixels_(std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(columns) *
                                                                 static_cast<std::size_t>(rows))),
        source_(std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(rows))) {
    for (std::int32_t j = 0; j < rows; ++j) source_[j].store(empty, std::memory_order_relaxed);
  }

  [[nodiscard]] std::size_t bytes() const {
    return static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_) * sizeof(std::uint32_t);
  }

  // Copies row j into `out` when it holds source row `sy`.
  bool paint(std::uint32_t* out, std::int32_t j, std::int64_t sy) const {
    if (j < 0 || j >= rows_ || !near(source_[j].load(std::memory_order_acquire), sy)) return false;
    std::memcpy(out, row(j), static_cast<std::size_t>(columns_) * sizeof(std::uint32_t));
    return true;
  }

  // Keeps a freshly filtered row; a row is written once, by the first band to
  // claim it. False when the row holds another source row.
  bool store(const std::uint32_t* in, std::int32_t j, std::int64_t sy) {
    if (j < 0 || j >= rows_) return false;
    std::int64_t expected = empty;
    if (!source_[j].compare_exchange_strong(expected, busy, std::memory_order_acq_rel))
      return expected == busy || near(expected, sy);
    std::memcpy(row(j), in, static_cast<std::size_t>(columns_) * sizeof(std::uint32_t));
    source_[j].store(sy, std::memory_order_release);
    return true;
  }

private:
  static bool near(std::int64_t held, std::int64_t sy) { return held >= 0 && std::llabs(held - sy) <= tolerance; }
  std::uint32_t* row(std::int32_t j) const { return pixels_.get() + static_cast<std::size_t>(j) * columns_; }

  std::int32_t columns_, rows_;
  std::unique_ptr<std::uint32_t[]> pixels_;
  std::unique_ptr<std::atomic<std::int64_t>[]> source_;
};

class ScaledCopies {
public:
  static constexpr std::size_t max_bytes = 8u << 20;  // a 1920 x 1080 frame's worth
  static constexpr std::size_t max_entries = 512;
  static constexpr std::uint64_t idle_frames = 120;

  // The copy for `key`, or null while the image has been drawn at this size in this frame only.
  std::shared_ptr<CopyRows> find(const CopyKey& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      // A new version replaces the old one's copies.
      std::erase_if(entries_, [&](const auto& e) {
        if (e.first.id != key.id || e.first.version == key.version) return false;
        if (e.second.rows) bytes_ -= e.second.rows->bytes();
        return true;
      });
      entries_.emplace(key, Entry{frame_, frame_, nullptr});
      return nullptr;
    }
    Entry& e = it->second;
    e.last = frame_;
    const std::size_t size = static_cast<std::size_t>(key.columns) * static_cast<std::size_t>(key.rows) * 4;
    if (!e.rows && e.first != frame_ && size <= max_bytes) {
      e.rows = std::make_shared<CopyRows>(key.columns, key.rows);
      bytes_ += size;
    }
    return e.rows;
  }

  // A copy whose rows mostly came from other source rows (the image moved by
  // part of a pixel) is filled again from the next frame.
  void refill(const CopyKey& key, const std::shared_ptr<CopyRows>& rows) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.rows != rows) return;
    bytes_ -= rows->bytes();
    it->second.rows.reset();
    it->second.first = frame_;
  }

  void end_frame() {
    std::lock_guard lock(mutex_);
    ++frame_;
    std::erase_if(entries_, [&](const auto& e) {
      if (e.second.last + idle_frames >= frame_) return false;
      if (e.second.rows) bytes_ -= e.second.rows->bytes();
      return true;
    });
    // Over the limits the least recently drawn go first, but never those the
    // frame just painted drew: a screen with more posters than the limit would
    // otherwise filter every one of them each frame.
    while (bytes_ > max_bytes || entries_.size() > max_entries) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.last < oldest->second.last) oldest = it;
      if (oldest == entries_.end() || oldest->second.last + 1 >= frame_) break;
      if (oldest->second.rows) bytes_ -= oldest->second.rows->bytes();
      entries_.erase(oldest);
    }
  }

  ScaledCopyStats stats() {
    std::lock_guard lock(mutex_);
    std::size_t copies = 0;
    for (const auto& e : entries_) copies += e.second.rows ? 1 : 0;
    return {copies, bytes_, reused_rows.load(std::memory_order_relaxed)};
  }

  std::atomic<std::uint64_t> reused_rows{0};

private:
  struct Entry {
    std::uint64_t first = 0, last = 0;  // frames it was first and last drawn in
    std::shared_ptr<CopyRows> rows;
  };
  std::mutex mutex_;
  std::uint64_t frame_ = 1;
  std::size_t bytes_ = 0;
  std::unordered_map<CopyKey, Entry, CopyKeyHash> entries_;
};

ScaledCopies& scaled_copies() {
  static ScaledCopies copies;
  return copies;
}

}  // namespace

Rect intersect(const Rect& a, const Rect& b) {
  const float l = std::fmax(a.x, b.x), t = std::fmax(a.y, b.y);
  const float r = std::fmin(a.x + a.w, b.x + b.w), btm = std::fmin(a.y + a.h, b.y + b.h);
  return {l, t, std::fmax(r - l, 0.0f), std::fmax(btm - t, 0.0f)};
}

bitmap::Bitmap nv12_as_rgba(const bitmap::Bitmap& frame) {
  // One cache for the process: band threads live for one frame only, so a
  // per-thread cache would convert a full video frame once per band. The
  // first band converts under the lock; the others wait and share it.
  static std::mutex mutex;
  static std::vector<CacheEntry> cache;
  std::lock_guard lock(mutex);
  for (const auto& e : cache)
    if (e.id == frame.id() && e.version == frame.version()) return e.rgba;
  const auto* planes = frame.nv12_planes();
  if (!planes) broken("nv12_as_rgba on RGBA bitmap");
  // The oldest conversion gives its buffer to the new one when no bitmap
  // outside the cache still holds it: a playing video converts into the same
  // memory frame after frame instead of faulting in a fresh one each time.
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  if (cache.size() >= 2) {
    auto spare = std::move(cache.front().bytes);
    cache.erase(cache.begin());
    if (spare && spare.use_count() == 1) bytes = std::move(spare);
  }
  if (!bytes) bytes = std::make_shared<std::vector<std::uint8_t>>();
  bitmap::nv12_to_rgba_into(*planes->y, *planes->uv, frame.w(), frame.h(), *bytes);
  // Sides and lengths are those of a valid NV12 bitmap, so this cannot fail.
  auto rgba = bitmap::Bitmap::from_rgba(frame.w(), frame.h(), bitmap::SharedBytes(bytes), true).value();
  cache.push_back({frame.id(), frame.version(), rgba, std::move(bytes)});
  return rgba;
}

namespace {

// Columns of the nearest path: destination columns [dst, dst + len) show
// source columns [src, src + len). A scale within 16/65536 of 1:1 drifts by
// less than half a texel over a whole row, so a row is one long run, or a few.
struct ColumnRun {
  std::int32_t dst, len;
  std::int64_t src;
};

std::vector<ColumnRun> column_runs(std::int32_t c0, std::int32_t c1, std::int64_t F, std::int64_t step,
                                   std::int64_t W) {
  std::vector<ColumnRun> runs;
  for (std::int32_t c = c0; c < c1;) {
    const std::int64_t col = std::clamp<std::int64_t>((F + 0x8000) >> 16, 0, W - 1);
    std::int32_t e = c + 1;
    F += step;
    for (std::int64_t next = col + 1; e < c1 && next < W && ((F + 0x8000) >> 16) == next; ++e, ++next) F += step;
    runs.push_back({c, e - c, col});
    c = e;
  }
  return runs;
}

// The nearest path of blit_row from an NV12 frame: each run of source
// columns is converted straight into the row.
void nearest_nv12(std::uint32_t* out, const TexelRows& texels, std::int64_t src_row,
                  const std::vector<ColumnRun>& runs) {
  const std::uint8_t* y = texels.y_row(src_row);
  const std::uint8_t* uv = texels.uv_row(src_row);
  for (const ColumnRun& r : runs)
    bitmap::nv12_row_to_xrgb(y, uv, static_cast<std::uint32_t>(r.src), static_cast<std::uint32_t>(r.src + r.len),
                             out + r.dst);
}

void blit_texels(PixelBand& band, const Rect& dest, const bitmap::Bitmap& bitmap, TexelRows& texels, std::int32_t y,
                 std::int32_t x_start, std::int32_t x_end, float v) {
  if (x_start >= x_end || y < band.first_row || y >= band.end_row) return;
  const std::int64_t W = bitmap.w(), H = bitmap.h();

  const std::int64_t sy = source_row(H, v);
  const std::int64_t row0 = sy >> 16;
  const std::int64_t row1 = std::min(row0 + 1, H - 1);
  const std::int64_t fy = sy & 0xFFFF;

  const std::int64_t step = fixed(static_cast<float>(W) / dest.w);
  const std::int32_t c0 = std::max(x_start, 0);
  const std::int32_t c1 = std::min(x_end, band.width);
  if (c0 >= c1) return;
  std::int64_t F = first_column(dest, W, c0);
  std::uint32_t* out = band.row(y);

  if (bitmap.opaque() && std::llabs(step - 65536) <= 16) {
    const std::int64_t src_row = fy < 0x8000 ? row0 : row1;
    if (texels.nv12()) return nearest_nv12(out, texels, src_row, column_runs(c0, c1, F, step, W));
    const std::uint8_t* src = texels.row(src_row, -1);
    for (std::int32_t c = c0; c < c1; ++c, F += step) {
      const std::int64_t col = std::clamp<std::int64_t>((F + 0x8000) >> 16, 0, W - 1);
      const std::uint8_t* t = src + col * 4;
      out[c] = std::uint32_t{t[0]} << 16 | std::uint32_t{t[1]} << 8 | t[2];
    }
    return;
  }

  const std::uint8_t* r0 = texels.row(row0, row1);
  const std::uint8_t* r1 = texels.row(row1, row0);
  const std::int64_t max_l = (W - 1) << 16;
  const std::int64_t wy1 = fy, wy0 = 65536 - fy;
  if (bitmap.opaque()) {
    for (std::int32_t c = c0; c < c1; ++c, F += step) {
      const std::int64_t L = std::clamp<std::int64_t>(F, 0, max_l);
      const std::int64_t a = L >> 16;
      const std::int64_t b = std::min(a + 1, W - 1);
      const std::int64_t fx = L & 0xFFFF, gx = 65536 - fx;
      const std::uint8_t *p00 = r0 + a * 4, *p01 = r0 + b * 4, *p10 = r1 + a * 4, *p11 = r1 + b * 4;
      std::uint32_t rgb = 0;
      for (int k = 0; k < 3; ++k) {
        const std::int64_t val = ((p10[k] * gx + p11[k] * fx) * wy1 + (p00[k] * gx + p01[k] * fx) * wy0) >> 32;
        rgb = rgb << 8 | static_cast<std::uint32_t>(val);
      }
      out[c] = rgb;
    }
    return;
  }

  for (std::int32_t c = c0; c < c1; ++c, F += step) {
    const std::int64_t L = std::clamp<std::int64_t>(F, 0, max_l);
    const std::int64_t a = L >> 16;
    const std::int64_t b = std::min(a + 1, W - 1);
    const std::int64_t fx = L & 0xFFFF, gx = 65536 - fx;
    const std::uint8_t *p00 = r0 + a * 4, *p01 = r0 + b * 4, *p10 = r1 + a * 4, *p11 = r1 + b * 4;
    std::int64_t ch[4];
    for (int k = 0; k < 4; ++k)
      ch[k] = ((p10[k] * gx + p11[k] * fx) * wy1 + (p00[k] * gx + p01[k] * fx) * wy0) >> 32;
    const std::int64_t A = ch[3];
    if (A == 0) continue;
    if (A == 255) {
      out[c] = static_cast<std::uint32_t>(ch[0] << 16 | ch[1] << 8 | ch[2]);
      continue;
    }
    const std::uint32_t d = out[c];
    const std::int64_t dst[3] = {(d >> 16) & 0xFF, (d >> 8) & 0xFF, d & 0xFF};
    std::uint32_t rgb = 0;
    for (int k = 0; k < 3; ++k)
      rgb = rgb << 8 | static_cast<std::uint32_t>((ch[k] * A + dst[k] * (255 - A)) / 255);
    out[c] = rgb;
  }
}

}  // namespace

void blit_row(PixelBand& band, const Rect& dest, const bitmap::Bitmap& bitmap, std::int32_t y, std::int32_t x_start,
              std::int32_t x_end, float v) {
  if (x_start >= x_end || y < band.first_row || y >= band.end_row) return;
  if (!bitmap.rgba_data()) broken("blit requires RGBA texels");
  TexelRows texels(bitmap);
  blit_texels(band, dest, bitmap, texels, y, x_start, x_end, v);
}

void draw_image(PixelBand& band, const Rect& dest, const bitmap::Bitmap& source, float opacity, const Rect& clip,
                const raster::ClipSpans* spans) {
  // A video frame drawn whole is converted row by row as it is painted; a
  // faded one is filtered per pixel from its RGBA form.
  const bool nv12_rows = source.is_nv12() && opacity >= 1.0f;
  std::optional<costs::Timed> timed;
  if (source.is_nv12()) timed.emplace(costs::Stage::video);
  const bitmap::Bitmap bmp = source.is_nv12() && !nv12_rows ? nv12_as_rgba(source) : source;
  TexelRows texels(bmp);
  const Rect V = intersect(dest, clip);
  if (!(dest.w > 0) || !(dest.h > 0) || !(V.w > 0) || !(V.h > 0)) return;
  const std::int32_t y0 = std::max(to_i32(std::ceil(V.y - 0.5f)), band.first_row);
  const std::int32_t y1 = std::min(to_i32(std::ceil(V.y + V.h - 0.5f)), band.end_row);
  const std::int32_t x0 = to_i32(std::ceil(V.x - 0.5f));
  const std::int32_t x1 = to_i32(std::ceil(V.x + V.w - 0.5f));

  // Opaque filtered images: rows over the full visible width share their
  // column weights (see OpaqueBilinearRows); others go through blit_row.
  const bool nearest = std::llabs(fixed(static_cast<float>(bmp.w()) / dest.w) - 65536) <= 16;
  const bool shared_rows = opacity >= 1.0f && bmp.opaque() && !nearest;
  std::optional<OpaqueBilinearRows> rows;  // built on the first row that uses it
  // Whole rows of an RGBA image also go through its scaled copy.
  const std::int32_t c0 = std::max(x0, 0), c1 = std::min(x1, band.width);
  const std::int32_t y_top = to_i32(std::ceil(dest.y - 0.5f));
  CopyKey key;
  std::shared_ptr<CopyRows> copy;
  bool looked_up = !shared_rows || source.is_nv12() || c0 >= c1;
  std::uint64_t reused = 0, refiltered = 0;
  // A video frame near 1:1: whole rows share one list of column runs.
  std::optional<std::vector<ColumnRun>> runs;

  auto paint = [&](std::int32_t y, std::int32_t a, std::int32_t b, float v) {
    if (nv12_rows && nearest && a == x0 && b == x1) {
      if (c0 >= c1) return;
      if (!runs) runs = column_runs(c0, c1, first_column(dest, bmp.w(), c0), fixed(static_cast<float>(bmp.w()) / dest.w),
                                    bmp.w());
      const std::int64_t sy = source_row(bmp.h(), v);
      const std::int64_t row = (sy & 0xFFFF) < 0x8000 ? sy >> 16 : std::min((sy >> 16) + 1, std::int64_t{bmp.h()} - 1);
      nearest_nv12(band.row(y), texels, row, *runs);
      return;
    }
    if (opacity >= 1.0f) {
      const bool whole = shared_rows && a == x0 && b == x1;
      if (whole && !looked_up) {
        looked_up = true;
        key = CopyKey{bmp.id(),
                      bmp.version(),
                      first_column(dest, bmp.w(), c0),
                      fixed(static_cast<float>(bmp.w()) / dest.w),
                      c1 - c0,
                      to_i32(std::ceil(dest.y + dest.h - 0.5f)) - y_top};
        copy = scaled_copies().find(key);
      }
      const std::int64_t sy = copy && whole ? source_row(bmp.h(), v) : 0;
      if (copy && whole && copy->paint(band.row(y) + c0, y - y_top, sy)) {
        ++reused;
        return;
      }
      if (whole && !rows) rows.emplace(band, dest, bmp, texels, x0, x1);
      if (rows && rows->covers(a, b)) {
        rows->paint(band, y, v);
        if (copy && whole && !copy->store(band.row(y) + c0, y - y_top, sy)) ++refiltered;
      } else {
        blit_texels(band, dest, bmp, texels, y, a, b, v);
      }
      return;
    }
    for (std::int32_t x = a; x < b; ++x) {
      const float u = (static_cast<float>(x) + 0.5f - dest.x) / dest.w;
      const auto t = bmp.sample_bilinear(u, v);
      blend_pixel(band, x, y,
                  {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, opacity * (static_cast<float>(t[3]) / 255.0f)});
    }
  };

  for (std::int32_t y = y0; y < y1; ++y) {
    const float v = (static_cast<float>(y) + 0.5f - dest.y) / dest.h;
    if (!spans) {
      paint(y, x0, x1, v);
      continue;
    }
    for (const auto& s : mask_row(*spans, y)) {
      const float a = std::fmax(V.x, s.x0), b = std::fmin(V.x + V.w, s.x1);
      if (b > a) paint(y, to_i32(std::ceil(a - 0.5f)), to_i32(std::ceil(b - 0.5f)), v);
    }
  }
  if (reused) scaled_copies().reused_rows.fetch_add(reused, std::memory_order_relaxed);
  if (refiltered > reused) scaled_copies().refill(key, copy);
}

void end_image_frame() { scaled_copies().end_frame(); }

ScaledCopyStats scaled_copy_stats() { return scaled_copies().stats(); }

}  // namespace gfx::image::draw
