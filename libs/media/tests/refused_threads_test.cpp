// A decoded picture whose conversion bands the system gives no thread is
// converted whole on the calling thread, to the same bytes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/video/frame.hpp"
#include "media/video/yuv.hpp"
#include "testkit/threads.hpp"

namespace media::video {
namespace refused_threads_test {

using testkit::RefuseThreads;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t w = 1280, h = 720;  // in bands on at least two threads

Bytes pattern(std::size_t n, unsigned a, unsigned b) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * a + i / b);
  return out;
}

// A 10-bit 4:2:0 picture, as the decoder hands on for conversion.
Bytes ten_bit() {
  const Bytes y = pattern(std::size_t{w} * h * 2, 37, 1999);
  const Bytes u = pattern(std::size_t{w / 2} * (h / 2) * 2, 11, 641);
  const Bytes v = pattern(std::size_t{w / 2} * (h / 2) * 2, 23, 317);
  yuv::PlanarYuv pic;
  pic.y = y;
  pic.u = u;
  pic.v = v;
  pic.luma_stride = std::size_t{w} * 2;
  pic.chroma_stride = std::size_t{w / 2} * 2;
  pic.width = w;
  pic.height = h;
  pic.bits = 10;
  pic.layout = 1;
  return yuv::yuv_to_rgba(pic);
}

// NV12 planes with padded rows.
Bytes padded_nv12() {
  const std::size_t stride = w + 64;
  const Bytes y = pattern(stride * h, 31, 777), uv = pattern(stride * h / 2, 17, 333);
  return yuv::nv12_to_rgba(y, stride, uv, stride, w, h);
}

// A decoded NV12 frame as the player asks it for RGBA.
Bytes frame_rgba() {
  VideoFrame f;
  f.y_plane = make_shared_bytes(pattern(std::size_t{w} * h, 29, 1001));
  f.data = make_shared_bytes(pattern(std::size_t{w} * h / 2, 13, 517));
  f.width = w;
  f.height = h;
  return *f.to_rgba();
}

TEST(RefusedThreads, APictureIsConvertedWholeOnTheCallingThread) {
  struct Row {
    const char* start;  // the thread's name
    std::function<Bytes()> convert;
  };
  const Row rows[] = {{"media-yuv", ten_bit}, {"media-yuv", padded_nv12}, {"gfx-nv12", frame_rgba}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(i);
    Bytes allowed;
    {
      const RefuseThreads counted({row.start}, RefuseThreads::Which::none);
      allowed = row.convert();
      ASSERT_GT(counted.started(row.start), 0) << "the conversion starts no such thread";
    }
    ASSERT_EQ(allowed.size(), std::size_t{w} * h * 4);
    for (const auto which : {RefuseThreads::Which::every, RefuseThreads::Which::every_other}) {
      const RefuseThreads refuse({row.start}, which);
      const Bytes refused = row.convert();
      EXPECT_GT(refuse.refused(row.start), 0);
      EXPECT_TRUE(refused == allowed) << "the picture differs from the one converted on threads";
    }
  }
}

}  // namespace refused_threads_test
}  // namespace media::video
