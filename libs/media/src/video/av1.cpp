/*
 * Decodes AV1 packets with dav1d into frames that don't depend on the library's own pictures.
 * send_packet hands over bytes and collects pictures, drain collects those left at the end, and
 * flush resets the decoder for a new start. Both collectors go through receive_picture, where
 * convert copies 8-bit 4:2:0 pictures with even sides into NV12 planes from a PlanePool and turns
 * the others into RGBA. Most library calls go through a Library table of function pointers, so
 * open_with can be given another set.
 */
#include "media/video/av1.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <dav1d/dav1d.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/video/yuv.hpp"

namespace media::video {

SharedBytes VideoFrame::to_rgba() const {
  if (!y_plane) return data;
  return make_shared_bytes(yuv::nv12_to_rgba(*y_plane, width, *data, width, width, height));
}

namespace av1 {
namespace {

// From get_picture this means more data is needed, from send_data that a picture must be taken
// first.
constexpr int eagain = -11;  // DAV1D_ERR(EAGAIN)

MediaError status_error(int s) { return MediaError::Av1Decode{fmt::format("decoder error {} (errno {})", s, -s)}; }

struct PictureGuard {
  const Library* lib;
  Dav1dPicture* pic;
  ~PictureGuard() { lib->picture_unref(pic); }
};

const Library real_library = {&dav1d_open,  &dav1d_send_data, &dav1d_get_picture, &dav1d_picture_unref,
                              &dav1d_flush, &dav1d_close,     &dav1d_data_create};

// U and V rows into one interleaved UV row.
void interleave(std::uint8_t* out, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t n) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  // Takes 16 samples at a time without reading past n; the plain loop does the rest, so 20 samples
  // split into 16 and 4. unpacklo pairs the first eight and unpackhi the last eight.
  for (; i + 16 <= n; i += 16) {
    const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * std::size_t{i}), _mm_unpacklo_epi8(us, vs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * std::size_t{i} + 16), _mm_unpackhi_epi8(us, vs));
  }
#endif
  for (; i < n; ++i) {
    out[2 * std::size_t{i}] = u[i];
    out[2 * std::size_t{i} + 1] = v[i];
  }
}

Result<VideoFrame> convert(const Dav1dPicture& pic, const std::shared_ptr<PlanePool>& planes) {
  const int w = pic.p.w, h = pic.p.h;
  if (w <= 0 || h <= 0) return fail(MediaError::Malformed{"zero-sized image"});
  const auto width = static_cast<std::uint32_t>(w), height = static_cast<std::uint32_t>(h);
  if (width > max_side || height > max_side) return fail(MediaError::DimensionsTooLarge{width, height, max_side});
  // Read as a plain number: a value outside the enum must not be loaded as one.
  std::underlying_type_t<Dav1dPixelLayout> raw_layout;
  std::memcpy(&raw_layout, &pic.p.layout, sizeof raw_layout);
  const auto layout = static_cast<unsigned>(raw_layout);
  if (layout > 3) return fail(MediaError::UnsupportedPixelFormat{fmt::format("layout {}", layout)});
  if (!pic.data[0]) return fail(MediaError::Malformed{"picture without luma plane"});
  if (layout != 0) {
    if (!pic.data[1]) return fail(MediaError::Malformed{"picture without u plane"});
    if (!pic.data[2]) return fail(MediaError::Malformed{"picture without v plane"});
  }
  const std::size_t bps = pic.p.bpc >= 9 ? 2 : 1;
  const auto luma_stride = static_cast<std::size_t>(pic.stride[0]);
  const auto chroma_stride = static_cast<std::size_t>(pic.stride[1]);
  const std::uint32_t hs = (layout == 1 || layout == 2) ? 1 : 0;
  const std::uint32_t vs = layout == 1 ? 1 : 0;
  // Rounds up for odd sizes: a width of 5 at 4:2:0 has (5 + 1) >> 1 = 3 chroma samples.
  const std::uint32_t cw = (width + hs) >> hs, ch = (height + vs) >> vs;
  // The last row counts just its visible bytes, as there may be no padding after it: 4 rows,
  // stride 64 and width 50 at 8 bits give 3 * 64 + 50 = 242.
  const std::size_t y_len = (std::size_t{height} - 1) * luma_stride + width * bps;
  const std::size_t c_len = (layout == 0 || ch == 0) ? 0 : (std::size_t{ch} - 1) * chroma_stride + cw * bps;
  const auto* yp = static_cast<const std::uint8_t*>(pic.data[0]);
  const auto* up = static_cast<const std::uint8_t*>(pic.data[1]);
  const auto* vp = static_cast<const std::uint8_t*>(pic.data[2]);

  VideoFrame f;
  f.width = width;
  f.height = height;
  f.pts = timestamp_to_pts(pic.m.timestamp);
  // The copy below needs whole chroma pairs and rows, so odd sizes take the RGBA path, as do other
  // depths and layouts.
  if (pic.p.bpc == 8 && layout == 1 && width % 2 == 0 && height % 2 == 0) {
    SharedBytes y = PlanePool::take(planes, std::size_t{width} * height);
    auto* yo = const_cast<std::uint8_t*>(y->data());  // not shared with anyone yet
    // Drops the padding of each row; to_rgba relies on a stride equal to the width.
    for (std::uint32_t r = 0; r < height; ++r) std::memcpy(yo + std::size_t{r} * width, yp + r * luma_stride, width);
    SharedBytes uv = PlanePool::take(planes, std::size_t{width} * (height / 2));
    auto* uvo = const_cast<std::uint8_t*>(uv->data());
    for (std::uint32_t r = 0; r < height / 2; ++r)
      interleave(uvo + std::size_t{r} * width, up + r * chroma_stride, vp + r * chroma_stride, width / 2);
    f.y_plane = std::move(y);
    f.data = std::move(uv);
    return f;
  }
  // p points into the picture, so the conversion must be done before receive_picture releases it.
  // y_plane stays empty, which marks the result as RGBA for to_rgba.
  yuv::PlanarYuv p;
  p.y = {yp, y_len};
  if (layout != 0) {
    p.u = {up, c_len};
    p.v = {vp, c_len};
  }
  p.luma_stride = luma_stride;
  p.chroma_stride = chroma_stride;
  p.width = width;
  p.height = height;
  p.bits = static_cast<std::uint32_t>(pic.p.bpc);
  p.layout = static_cast<std::uint8_t>(layout);
  f.data = make_shared_bytes(yuv::yuv_to_rgba(p));
  return f;
}

}  // namespace

const Library& dav1d_library() { return real_library; }

// A reused buffer keeps its old pixels, so the caller must overwrite it whole.
SharedBytes PlanePool::take(const std::shared_ptr<PlanePool>& pool, std::size_t size) {
  std::unique_ptr<std::vector<std::uint8_t>> buffer;
  {
    std::lock_guard lk(pool->m_);
    auto& idle = pool->idle_;
    for (auto it = idle.rbegin(); it != idle.rend(); ++it)
      if ((*it)->size() == size) {
        buffer = std::move(*it);
        // base() of a reverse iterator is one past its element; after next it is the element
        // itself.
        idle.erase(std::next(it).base());
        break;
      }
  }
  if (!buffer) buffer = std::make_unique<std::vector<std::uint8_t>>(size);
  return SharedBytes(buffer.release(), Return{pool});
}

std::size_t PlanePool::idle() const {
  std::lock_guard lk(m_);
  return idle_.size();
}

void PlanePool::Return::operator()(const std::vector<std::uint8_t>* buffer) const {
  std::unique_ptr<std::vector<std::uint8_t>> owned(const_cast<std::vector<std::uint8_t>*>(buffer));
  // A frame may outlive the pool, in which case owned frees the buffer. Otherwise p keeps the pool
  // alive until the lock is released.
  const auto p = pool.lock();
  if (!p) return;
  std::lock_guard lk(p->m_);
  auto& idle = p->idle_;
  const auto same = std::find_if(idle.begin(), idle.end(), [&](const auto& b) { return b->size() == owned->size(); });
  // The list runs from oldest to newest. Either branch drops one buffer before the push, so
  // neither limit is passed.
  if (std::count_if(same, idle.end(), [&](const auto& b) { return b->size() == owned->size(); }) >=
      static_cast<std::ptrdiff_t>(max_idle)) {
    idle.erase(same);
  } else if (idle.size() >= max_idle_total) {
    // The oldest buffer goes: after a change of picture size it is a stale one.
    idle.erase(idle.begin());
  }
  idle.push_back(std::move(owned));
}

std::int64_t pts_to_timestamp(Duration pts) noexcept {
  constexpr std::uint64_t lim = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t ns = pts.as_nanos_saturating();
  // Clamped, since the timestamp is signed and a larger value would turn negative, which
  // timestamp_to_pts reads as zero.
  return static_cast<std::int64_t>(ns >= lim ? lim : ns);
}

Duration timestamp_to_pts(std::int64_t ts) noexcept {
  return ts < 0 ? Duration{} : Duration::from_nanos(static_cast<std::uint64_t>(ts));
}

// The decoder keeps a pointer to lib, so the table must outlive it.
Result<Av1Decoder> Av1Decoder::open_with(const Library& lib, bool single_threaded, std::uint32_t frame_size_limit) {
  Dav1dSettings s;
  dav1d_default_settings(&s);
  s.frame_size_limit = frame_size_limit;
  s.logger.callback = nullptr;  // failures come back as values; nothing on stderr
  // The playing session keeps the library's own thread count and frame delay:
  // with one frame in flight, two cores decode 2160p about 1.5 times slower.
  if (single_threaded) {
    s.n_threads = 1;
    s.max_frame_delay = 1;
  }
  Dav1dContext* ctx = nullptr;
  const int st = lib.open(&ctx, &s);
  if (st == eagain) return fail(MediaError::Av1Decode{"unexpected EAGAIN"});
  if (st != 0) return fail(status_error(st));
  if (!ctx) return fail(MediaError::Av1Decode{"decoder open returned no context"});
  return Av1Decoder(&lib, ctx);
}

Av1Decoder::Av1Decoder(Av1Decoder&& o) noexcept
    : lib_(o.lib_), ctx_(std::exchange(o.ctx_, nullptr)), planes_(std::move(o.planes_)), started_(o.started_) {}
Av1Decoder& Av1Decoder::operator=(Av1Decoder&& o) noexcept {
  if (this != &o) {
    // Must run before lib_ is replaced: the old context belongs to the old table.
    if (ctx_) lib_->close(&ctx_);
    lib_ = o.lib_;
    ctx_ = std::exchange(o.ctx_, nullptr);
    planes_ = std::move(o.planes_);
    started_ = o.started_;
  }
  return *this;
}
Av1Decoder::~Av1Decoder() {
  if (ctx_) lib_->close(&ctx_);
}

Result<std::optional<VideoFrame>> Av1Decoder::receive_picture() {
  Dav1dPicture pic{};
  const int st = lib_->get_picture(ctx_, &pic);
  if (st == eagain) return std::optional<VideoFrame>{};
  if (st != 0) return fail(status_error(st));
  // Starts after the checks, because there is a picture to release only on success. The frame
  // holds copied pixels, so it stays valid afterwards.
  PictureGuard guard{lib_, &pic};
  auto f = convert(pic, planes_);
  if (!f) return fail(std::move(f.error()));
  return std::optional<VideoFrame>(std::move(*f));
}

Result<std::vector<VideoFrame>> Av1Decoder::send_packet(std::span<const std::uint8_t> bytes, Duration pts) {
  Dav1dData data{};
  std::uint8_t* buf = lib_->data_create(&data, bytes.size());
  if (!buf && !bytes.empty()) return fail(MediaError::Av1Decode{"failed to allocate packet buffer"});
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  // dav1d carries this value through to the picture, so a frame that comes out of a later call
  // still has its own time.
  data.m.timestamp = pts_to_timestamp(pts);
  std::vector<VideoFrame> out;
  // The library may take part of the packet, or refuse it until a picture is removed, so sending
  // and receiving take turns. The limit ends the loop when neither gets anywhere.
  for (int pass = 0; pass < max_passes; ++pass) {
    const int st = lib_->send_data(ctx_, &data);
    if (st != 0 && st != eagain) {
      dav1d_data_unref(&data);
      return fail(status_error(st));
    }
    // One picture a pass: asked again before more data, the library waits
    // for every frame it has in flight and hands them all out, which idles
    // its frame threads. A picture still ready comes out with the next pass
    // or packet, or the drain. The first picture after an open or a flush
    // does bring those in flight with it: playback starts its clock on the
    // first picture, and the next ones, still being decoded, would be late.
    for (;;) {
      auto r = receive_picture();
      if (!r) {
        dav1d_data_unref(&data);
        return fail(std::move(r.error()));
      }
      if (!*r) break;
      out.push_back(std::move(**r));
      if (started_) break;
    }
    if (!out.empty()) started_ = true;
    // data.sz is what the library hasn't taken yet; at 0 there is nothing left to unref.
    if (st == 0 && data.sz == 0) return out;
  }
  dav1d_data_unref(&data);
  return fail(MediaError::Av1Decode{"decoder made no progress"});
}

Result<std::vector<VideoFrame>> Av1Decoder::drain() {
  std::vector<VideoFrame> out;
  // For use after the last packet: asked repeatedly with no new data, the library finishes the
  // frames in flight. An error drops the frames collected so far.
  for (;;) {
    auto r = receive_picture();
    if (!r) return fail(std::move(r.error()));
    if (!*r) return out;
    out.push_back(std::move(**r));
  }
}

void Av1Decoder::flush() {
  // Discards pictures in flight; the next packet is then handled like the first after an open.
  lib_->flush(ctx_);
  started_ = false;
}

}  // namespace av1
}  // namespace media::video
