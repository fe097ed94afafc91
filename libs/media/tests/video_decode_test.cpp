// Frames decoded from Matroska, WebM and MP4 files against ffmpeg's decode of
// the same files.
#include <gtest/gtest.h>

#include <cstring>

#include "media/video/yuv.hpp"
#include "support/video.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace media::video {
namespace video_decode_test {

using media::testing::decode_all;
using media::testing::ffmpeg_planes;
using media::testing::make_clip;

// Compares NV12 frames with ffmpeg's I420 output plane by plane, exactly.
void expect_nv12_matches(const std::vector<VideoFrame>& frames, const std::vector<std::uint8_t>& ref, std::size_t n) {
  ASSERT_GE(frames.size(), n);
  const std::uint32_t w = frames[0].width, h = frames[0].height;
  const std::size_t fsize = std::size_t{w} * h * 3 / 2;
  ASSERT_GE(ref.size(), fsize * n) << "ffmpeg gave " << ref.size() << " bytes";
  for (std::size_t i = 0; i < n; ++i) {
    const VideoFrame& f = frames[i];
    ASSERT_TRUE(f.is_nv12());
    const std::uint8_t* y = ref.data() + i * fsize;
    const std::uint8_t* u = y + std::size_t{w} * h;
    const std::uint8_t* v = u + std::size_t{w / 2} * (h / 2);
    ASSERT_EQ(f.y_plane->size(), std::size_t{w} * h);
    ASSERT_EQ(f.data->size(), std::size_t{w} * (h / 2));
    EXPECT_EQ(0, std::memcmp(f.y_plane->data(), y, std::size_t{w} * h)) << "Y plane of frame " << i;
    bool uv_same = true;
    for (std::size_t k = 0; k < std::size_t{w / 2} * (h / 2); ++k)
      uv_same = uv_same && (*f.data)[2 * k] == u[k] && (*f.data)[2 * k + 1] == v[k];
    EXPECT_TRUE(uv_same) << "UV plane of frame " << i;
  }
}

struct DemoCase {
  const char* rel;
  std::uint32_t w, h;
  bool has_duration;
};

class DemoClipTest : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoClipTest, FramesMatchFfmpegDecode) {
  const auto path = media::testing::demo_media() / GetParam().rel;
  if (!std::filesystem::exists(path)) ZUVFE_MISSING_PREREQUISITE() << "demo media missing: " << path;
  auto d = open_av1_file(path);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->info().width, GetParam().w);
  EXPECT_EQ(d->info().height, GetParam().h);
  EXPECT_EQ(d->info().duration.has_value(), GetParam().has_duration);
  const auto frames = decode_all(*d, 6);
  expect_nv12_matches(frames, ffmpeg_planes(path, 6), 6);
  // Presentation times step by 1/24 s.
  EXPECT_LT(frames[0].pts, Duration::from_millis(50));
  EXPECT_NEAR(frames[5].pts.as_secs_f64() - frames[0].pts.as_secs_f64(), 5.0 / 24.0, 0.002);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, DemoClipTest,
    ::testing::Values(DemoCase{"movies/Harbor Lights (2019)/Harbor Lights (2019).mkv", 320, 180, false},
                      DemoCase{"movies/Up & Away (2020)/Up & Away (2020).mp4", 320, 180, true}));

TEST(VideoDecodeTest, WebmClipMatchesFfmpegAndEndsWithEveryFrame) {
  media::testing::TempDir dir;
  const auto clip = make_clip(dir.path, "c.webm", 96, 64, 12);
  ASSERT_FALSE(clip.empty());
  auto d = open_av1_file(clip);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  const auto frames = decode_all(*d);
  EXPECT_EQ(frames.size(), 12u);
  expect_nv12_matches(frames, ffmpeg_planes(clip, 12), 12);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].pts, Duration::from_millis(100 * i));
}

// The playing decoder (threads of its own, packets handed over as read)
// takes out only the pictures ready as each packet goes in, and the drain the
// rest: every frame comes, right and in order.
TEST(VideoDecodeTest, ThreadedDecoderGivesEveryFrameInOrder) {
  media::testing::TempDir dir;
  const auto clip = make_clip(dir.path, "c.webm", 96, 64, 12);
  ASSERT_FALSE(clip.empty());
  auto d = open_av1_file(clip);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  auto dec = av1::Av1Decoder::open_default();
  ASSERT_TRUE(dec.has_value());
  std::vector<VideoFrame> frames;
  for (;;) {
    auto p = d->next_packet();
    ASSERT_TRUE(p.has_value()) << p.error().text();
    auto* pk = std::get_if<Av1Packet>(&*p);
    if (!pk) break;
    auto f = dec->send_packet(std::move(pk->data), pk->pts);
    ASSERT_TRUE(f.has_value()) << f.error().text();
    for (auto& x : *f) frames.push_back(std::move(x));
  }
  auto rest = dec->drain();
  ASSERT_TRUE(rest.has_value());
  for (auto& x : *rest) frames.push_back(std::move(x));
  ASSERT_EQ(frames.size(), 12u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].pts, Duration::from_millis(100 * i));
  expect_nv12_matches(frames, ffmpeg_planes(clip, 12), 12);
}

// Plane buffers are reused, but never while a frame still holds them: frames
// kept across the decode of later ones keep their own pixels.
TEST(VideoDecodeTest, FramesKeptWhileLaterOnesDecodeKeepTheirPixels) {
  media::testing::TempDir dir;
  const auto clip = make_clip(dir.path, "c.webm", 100, 64, 12);
  ASSERT_FALSE(clip.empty());
  auto d = open_av1_file(clip);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  auto dec = av1::Av1Decoder::open(true);
  ASSERT_TRUE(dec.has_value());
  std::vector<VideoFrame> kept;  // every other frame; the rest are dropped at once
  std::size_t seen = 0;
  auto take = [&](std::vector<VideoFrame> frames) {
    for (auto& f : frames)
      if (seen++ % 2 == 0) kept.push_back(std::move(f));
  };
  for (;;) {
    auto p = d->next_packet();
    ASSERT_TRUE(p.has_value()) << p.error().text();
    auto* pk = std::get_if<Av1Packet>(&*p);
    if (!pk) break;
    auto f = dec->send_packet(pk->data, pk->pts);
    ASSERT_TRUE(f.has_value()) << f.error().text();
    take(std::move(*f));
  }
  auto rest = dec->drain();
  ASSERT_TRUE(rest.has_value());
  take(std::move(*rest));
  ASSERT_EQ(seen, 12u);
  const auto ref = ffmpeg_planes(clip, 12);
  const std::size_t fsize = 100 * 64 * 3 / 2;
  ASSERT_GE(ref.size(), fsize * 12);
  std::vector<std::uint8_t> even;
  for (std::size_t i = 0; i < 12; i += 2) even.insert(even.end(), ref.begin() + i * fsize, ref.begin() + (i + 1) * fsize);
  expect_nv12_matches(kept, even, 6);
}

TEST(PlanePoolTest, HandsBackOnlyBuffersNoFrameHolds) {
  using av1::PlanePool;
  auto pool = std::make_shared<PlanePool>();
  auto a = PlanePool::take(pool, 100);
  const auto* a_data = a->data();
  EXPECT_NE(PlanePool::take(pool, 100)->data(), a_data);  // a is still held
  auto copy = a;
  a.reset();
  EXPECT_EQ(pool->idle(), 1u);  // only the one taken and dropped in the check above
  copy.reset();
  EXPECT_EQ(pool->idle(), 2u);
  auto other = PlanePool::take(pool, 50);  // no idle buffer of that size: a new one
  EXPECT_EQ(other->size(), 50u);
  EXPECT_EQ(pool->idle(), 2u);
  auto again = PlanePool::take(pool, 100);
  EXPECT_EQ(again->size(), 100u);
  EXPECT_EQ(pool->idle(), 1u);
  again.reset();
  other.reset();
  EXPECT_EQ(pool->idle(), 3u);
  // Planes come in pairs of two sizes (luma, chroma). Twelve frames returned
  // all luma first: each size keeps max_idle, the luma ones do not push out
  // the chroma ones, and the next max_idle frames take all their planes from
  // the pool (each take lowers the idle count).
  std::vector<SharedBytes> lumas, chromas;
  for (int i = 0; i < 12; ++i) {
    lumas.push_back(PlanePool::take(pool, 100));
    chromas.push_back(PlanePool::take(pool, 50));
  }
  EXPECT_EQ(pool->idle(), 0u);
  lumas.clear();
  chromas.clear();
  EXPECT_EQ(pool->idle(), 2 * PlanePool::max_idle);
  for (std::size_t i = 0; i < PlanePool::max_idle; ++i) {
    lumas.push_back(PlanePool::take(pool, 100));
    chromas.push_back(PlanePool::take(pool, 50));
    EXPECT_EQ(pool->idle(), 2 * (PlanePool::max_idle - i - 1)) << i;
  }
  lumas.clear();
  chromas.clear();
  // With the pool full, a buffer of a new size (the picture size changed)
  // takes the place of the oldest one.
  auto resized = PlanePool::take(pool, 10);
  EXPECT_EQ(pool->idle(), PlanePool::max_idle_total);
  resized.reset();
  EXPECT_EQ(pool->idle(), PlanePool::max_idle_total);
  auto big = PlanePool::take(pool, 10);
  EXPECT_EQ(pool->idle(), PlanePool::max_idle_total - 1);
  // A buffer that outlives its pool is freed when its last frame goes.
  auto late = PlanePool::take(pool, 10);
  pool.reset();
  late.reset();
}

TEST(VideoDecodeTest, Mp4WithConfigObusMatchesFfmpeg) {
  media::testing::TempDir dir;
  const auto clip = make_clip(dir.path, "c.mp4", 64, 48, 8);
  ASSERT_FALSE(clip.empty());
  auto d = open_av1_file(clip);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  ASSERT_TRUE(d->codec_config().has_value());
  EXPECT_GE(d->codec_config()->size(), 4u);
  const auto frames = decode_all(*d);
  EXPECT_EQ(frames.size(), 8u);
  expect_nv12_matches(frames, ffmpeg_planes(clip, 8), 8);
  ASSERT_TRUE(d->info().duration.has_value());
  EXPECT_EQ(*d->info().duration, Duration::from_millis(800));
}

// Pictures that cannot stay NV12 become RGBA: the same pixels as converting
// ffmpeg's planes of the same file.
TEST(VideoDecodeTest, OddWidthAndTenBitBecomeRgba) {
  media::testing::TempDir dir;
  struct Case {
    const char* name;
    int w, h;
    const char* fmt;
    std::uint32_t bits;
  };
  for (const Case c : {Case{"odd.mkv", 95, 63, "yuv420p", 8}, Case{"ten.mkv", 64, 48, "yuv420p10le", 10},
                       Case{"444.mkv", 64, 48, "yuv444p", 8}}) {
    SCOPED_TRACE(c.name);
    const auto clip = make_clip(dir.path, c.name, c.w, c.h, 2, c.fmt);
    ASSERT_FALSE(clip.empty());
    auto d = open_av1_file(clip);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    const auto frames = decode_all(*d);
    ASSERT_EQ(frames.size(), 2u);
    const auto& f = frames[0];
    EXPECT_FALSE(f.is_nv12());
    EXPECT_EQ(f.width, std::uint32_t(c.w));
    ASSERT_EQ(f.data->size(), std::size_t(c.w) * c.h * 4);
    const auto ref = ffmpeg_planes(clip, 1, c.fmt);
    const std::size_t bps = c.bits > 8 ? 2 : 1;
    const bool is444 = std::string(c.fmt) == "yuv444p";
    const std::size_t cw = is444 ? c.w : (c.w + 1) / 2, ch = is444 ? c.h : (c.h + 1) / 2;
    const std::size_t ylen = std::size_t(c.w) * c.h * bps, clen = cw * ch * bps;
    ASSERT_GE(ref.size(), ylen + 2 * clen);
    yuv::PlanarYuv p;
    p.y = {ref.data(), ylen};
    p.u = {ref.data() + ylen, clen};
    p.v = {ref.data() + ylen + clen, clen};
    p.luma_stride = std::size_t(c.w) * bps;
    p.chroma_stride = cw * bps;
    p.width = c.w;
    p.height = c.h;
    p.bits = c.bits;
    p.layout = is444 ? 3 : 1;
    EXPECT_EQ(*f.data, yuv::yuv_to_rgba(p));
    // And to_rgba hands back the same buffer without copying.
    EXPECT_EQ(f.to_rgba().get(), f.data.get());
  }
}

TEST(VideoDecodeTest, TimestampConversions) {
  EXPECT_EQ(av1::timestamp_to_pts(-5), Duration{});
  EXPECT_EQ(av1::timestamp_to_pts(1'500'000'000), (Duration{1, 500'000'000}));
  EXPECT_EQ(av1::pts_to_timestamp(Duration{~std::uint64_t{0}, 0}), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(av1::pts_to_timestamp(Duration{9'223'372'036, 854'775'807}), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(av1::pts_to_timestamp(Duration{9'223'372'036, 854'775'806}), std::numeric_limits<std::int64_t>::max() - 1);
}

TEST(VideoDecodeTest, GarbagePacketIsADecodeError) {
  auto dec = av1::Av1Decoder::open(true);
  ASSERT_TRUE(dec.has_value());
  std::vector<std::uint8_t> junk(64, 0xFF);
  auto r = dec->send_packet(junk, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<MediaError::Av1Decode>()) << r.error().text();
  EXPECT_EQ(r.error().text().rfind("av1 decode failed: decoder error -", 0), 0u) << r.error().text();
}

}  // namespace video_decode_test
}  // namespace media::video

namespace media::video {
namespace video_decode_test {

// A flat 1080p still: NV12 planes of the exact sizes, and its RGBA form (the
// banded conversion) a uniform grey.
TEST(VideoDecodeTest, FullHdPictureStaysNv12) {
  media::testing::TempDir dir;
  const auto out = dir.path / "hd.obu";
  ASSERT_EQ(media::testing::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                 "-i", "color=c=gray:s=1920x1080", "-frames:v", "1", "-c:v", "libaom-av1",
                                 "-cpu-used", "8", "-pix_fmt", "yuv420p", "-f", "obu", out.string()})
                .status,
            0);
  auto dec = av1::Av1Decoder::open_single_threaded();
  ASSERT_TRUE(dec.has_value());
  auto frames = dec->send_packet(media::testing::read_file(out), Duration{1, 500'000'000});
  ASSERT_TRUE(frames.has_value()) << frames.error().text();
  auto rest = dec->drain();
  ASSERT_TRUE(rest.has_value());
  frames->insert(frames->end(), rest->begin(), rest->end());
  ASSERT_EQ(frames->size(), 1u);
  const VideoFrame& f = frames->front();
  ASSERT_TRUE(f.is_nv12());
  EXPECT_EQ(f.y_plane->size(), 2'073'600u);
  EXPECT_EQ(f.data->size(), 1'036'800u);
  EXPECT_EQ(f.pts, (Duration{1, 500'000'000}));
  const auto rgba = f.to_rgba();
  ASSERT_EQ(rgba->size(), 1920u * 1080 * 4);
  const auto first = std::vector<std::uint8_t>(rgba->begin(), rgba->begin() + 4);
  for (std::size_t i = 0; i < rgba->size(); i += 4)
    ASSERT_TRUE(std::equal(first.begin(), first.end(), rgba->begin() + static_cast<long>(i))) << i;
  EXPECT_NEAR(first[0], 128, 3);
}

}  // namespace video_decode_test
}  // namespace media::video
