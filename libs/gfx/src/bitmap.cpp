/*
 * Turns shared pixel buffers into bitmaps and reads colours back out of them. The factories check
 * sides and buffer lengths first, and the in-place replacements check new buffers against the
 * stored size, so the readers index the planes without testing lengths again. Both samplers map
 * normalised coordinates to texels: the nearest one clamps an index, the bilinear one mixes four
 * texels in floats. NV12 reads share one conversion to RGBA.
 */
#include "gfx/bitmap.hpp"

#include <atomic>
#include <cmath>

#include "base/error.hpp"
#include "base/numeric.hpp"
#include "gfx/nv12.hpp"

namespace gfx::bitmap {
namespace {

std::atomic<std::uint64_t> next_id{1};

bool side_ok(std::uint32_t s) { return s >= 1 && s <= max_side; }

base::Result<void> check_dims(std::uint32_t w, std::uint32_t h) {
  if (!side_ok(w) || !side_ok(h)) return base::fail("bitmap dims {}x{} outside 1..={}", w, h, max_side);
  return {};
}

base::Result<void> check_rgba_len(std::uint32_t w, std::uint32_t h, std::size_t len) {
  const std::uint64_t want = std::uint64_t{w} * h * 4;
  if (len != want) return base::fail("bitmap pixel buffer {} bytes, expected {} for {}x{} RGBA", len, want, w, h);
  return {};
}

// Steps over the alpha bytes 3, 7, 11 and so on, and stops at the first that is not 255.
bool all_alpha_opaque(const std::vector<std::uint8_t>& px) {
  for (std::size_t i = 3; i < px.size(); i += 4)
    if (px[i] != 255) return false;
  return true;
}

// A null buffer counts as 0 bytes. Valid sides never want 0 bytes, so the length checks reject
// null and later code can dereference the pointer.
std::size_t len_of(const SharedBytes& b) { return b ? b->size() : 0; }

// Limits v to [lo, hi]; NaN gives lo.
float limit(float v, float lo, float hi) {
  // Negated because comparisons with NaN are false: a plain v < lo would let NaN through to the
  // integer casts in sample_bilinear, which are undefined for it.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

}  // namespace

base::Result<void> check_nv12(std::uint32_t w, std::uint32_t h, std::size_t y_len, std::size_t uv_len) {
  if (auto ok = check_dims(w, h); !ok) return ok;
  // The OR has its lowest bit set when either side is odd: 3x2 gives 3 and fails. Chroma is stored
  // per 2x2 block, so both sides must halve evenly.
  if ((w | h) & 1u) return base::fail("NV12 needs even dims, got {}x{}", w, h);
  const std::uint64_t want_y = std::uint64_t{w} * h;
  // A chroma row holds w / 2 pairs of two bytes, so w bytes again; 4x2 wants 8 luma and 4 chroma
  // bytes.
  const std::uint64_t want_uv = std::uint64_t{w} * (h / 2);
  if (y_len != want_y || uv_len != want_uv)
    return base::fail("NV12 plane sizes {} + {} bytes, expected {} + {} for {}x{}", y_len, uv_len, want_y, want_uv,
                      w, h);
  return {};
}

// Relaxed order is enough because the counter only hands out distinct numbers and publishes no
// other data. Copying a bitmap bypasses this constructor, so a copy keeps its source's id.
Bitmap::Bitmap(Planes planes, std::uint32_t w, std::uint32_t h, bool opaque, Format format)
    : planes_(std::move(planes)),
      id_(next_id.fetch_add(1, std::memory_order_relaxed)),
      w_(w),
      h_(h),
      opaque_(opaque),
      format_(format) {}

base::Result<Bitmap> Bitmap::from_rgba(std::uint32_t w, std::uint32_t h, SharedBytes pixels, bool assume_opaque) {
  if (auto ok = check_dims(w, h); !ok) return base::fail(ok.error());
  if (auto ok = check_rgba_len(w, h, len_of(pixels)); !ok) return base::fail(ok.error());
  // Relies on the length check above to rule out null. With assume_opaque the scan is skipped and
  // the caller's word is taken.
  const bool opaque = assume_opaque || all_alpha_opaque(*pixels);
  return Bitmap(Rgba8Planes{std::move(pixels)}, w, h, opaque, Format::rgba8);
}

base::Result<Bitmap> Bitmap::from_rgba_vec(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixels,
                                           bool assume_opaque) {
  return from_rgba(w, h, make_shared_bytes(std::move(pixels)), assume_opaque);
}

base::Result<Bitmap> Bitmap::from_nv12(std::uint32_t w, std::uint32_t h, SharedBytes y, SharedBytes uv) {
  if (auto ok = check_nv12(w, h, len_of(y), len_of(uv)); !ok) return base::fail(ok.error());
  return Bitmap(Nv12Planes{std::move(y), std::move(uv)}, w, h, true, Format::nv12);
}

base::Result<void> Bitmap::replace_nv12(SharedBytes y, SharedBytes uv) {
  if (auto ok = check_nv12(w_, h_, len_of(y), len_of(uv)); !ok) return ok;
  if (format_ != Format::nv12) return base::fail("replace_nv12 on an RGBA bitmap");
  planes_ = Nv12Planes{std::move(y), std::move(uv)};
  // The id stays the same, so the version alone marks the change of contents.
  ++version_;
  return {};
}

base::Result<void> Bitmap::replace_opaque(SharedBytes pixels) {
  if (auto ok = check_rgba_len(w_, h_, len_of(pixels)); !ok) return ok;
  if (format_ != Format::rgba8) return base::fail("replace_opaque on an NV12 bitmap");
  planes_ = Rgba8Planes{std::move(pixels)};
  // Set without scanning alpha; texel and sample still return the alpha bytes the buffer holds.
  opaque_ = true;
  ++version_;
  return {};
}

const std::uint8_t* Bitmap::rgba_data() const noexcept {
  const auto* p = std::get_if<Rgba8Planes>(&planes_);
  return p ? p->pixels->data() : nullptr;
}

std::array<std::uint8_t, 4> Bitmap::nv12_pixel(std::uint32_t x, std::uint32_t y) const {
  const auto& p = std::get<Nv12Planes>(planes_);
  const std::size_t yi = std::size_t{x} + std::size_t{y} * w_;
  // Rows y and y + 1 share a chroma row, and clearing the low bit of x lands on the pair's U byte.
  // With w_ = 4, pixel (3, 3) has luma index 15 and chroma index 4 + 2 = 6, so V is at 7.
  const std::size_t ci = std::size_t{w_} * (y / 2) + (x & ~1u);
  const Rgb c = yuv_bytes_to_rgb((*p.y)[yi], (*p.uv)[ci], (*p.uv)[ci + 1]);
  return {c.r, c.g, c.b, 255};
}

std::array<float, 4> Bitmap::texel(std::uint32_t x, std::uint32_t y) const {
  if (format_ == Format::nv12) {
    const auto c = nv12_pixel(x, y);
    return {float(c[0]), float(c[1]), float(c[2]), 255.0f};
  }
  const std::uint8_t* t = rgba_data() + (std::size_t{y} * w_ + x) * 4;
  return {float(t[0]), float(t[1]), float(t[2]), float(t[3])};
}

std::array<std::uint8_t, 4> Bitmap::sample(float u, float v) const {
  auto index = [](float f, std::uint32_t side) {
    const std::int64_t i = base::saturate_cast<std::int64_t>(f * static_cast<float>(side));
    // A coordinate of 1 scales to the side itself, one past the last texel: with side 4, index 4
    // becomes 3.
    return static_cast<std::uint32_t>(i < 0 ? 0 : (i >= side ? side - 1 : i));
  };
  const std::uint32_t x = index(u, w_);
  const std::uint32_t y = index(v, h_);
  if (format_ == Format::nv12) return nv12_pixel(x, y);
  const std::uint8_t* t = rgba_data() + (std::size_t{y} * w_ + x) * 4;
  return {t[0], t[1], t[2], t[3]};
}

std::array<std::uint8_t, 4> Bitmap::sample_bilinear(float u, float v) const {
  // Texel centres lie at half positions, hence the 0.5 shift. For w_ = 4 and u = 0.5, px is 1.5,
  // which mixes columns 1 and 2 equally.
  const float px = limit(u * static_cast<float>(w_) - 0.5f, 0.0f, static_cast<float>(w_ - 1));
  const float py = limit(v * static_cast<float>(h_) - 0.5f, 0.0f, static_cast<float>(h_ - 1));
  const auto x0 = static_cast<std::uint32_t>(px);
  const auto y0 = static_cast<std::uint32_t>(py);
  // On the last column or row the neighbour is the texel itself, which keeps the read inside the
  // planes.
  const std::uint32_t x1 = std::min(x0 + 1, w_ - 1);
  const std::uint32_t y1 = std::min(y0 + 1, h_ - 1);
  const float fx = px - static_cast<float>(x0);
  const float fy = py - static_cast<float>(y0);
  const auto t00 = texel(x0, y0), t10 = texel(x1, y0), t01 = texel(x0, y1), t11 = texel(x1, y1);
  std::array<std::uint8_t, 4> out{};
  for (int k = 0; k < 4; ++k) {
    const float top = t00[k] * (1.0f - fx) + t10[k] * fx;
    const float bottom = t01[k] * (1.0f - fx) + t11[k] * fx;
    const float c = std::round(top * (1.0f - fy) + bottom * fy);
    out[k] = static_cast<std::uint8_t>(limit(c, 0.0f, 255.0f));
  }
  return out;
}

std::string Bitmap::debug_text() const { return fmt::format("Bitmap {{ id: {}, w: {}, h: {} }}", id_, w_, h_); }

}  // namespace gfx::bitmap
