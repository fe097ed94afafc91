/*
 * Runs the in-process AV1 encoder from configuration to a finished Matroska file. Small RGBA
 * frames go in, packets come out of encode and flush calls, and the writer stores them for ffmpeg,
 * ffprobe and the mkvtoolnix programs to read back. Each encoder has to be flushed after its last
 * frame, or packets it still holds would be lost, and the writer must be finished before another
 * program opens the file. Timestamp arithmetic and dimension limits are checked on their own,
 * without encoding.
 */
#include <gtest/gtest.h>

#include <thread>

#include "media/transcode/av1_encoder.hpp"
#include "media/transcode/webm.hpp"
#include "media/video/yuv.hpp"
#include "support/tools.hpp"
#include "transcode_support.hpp"

namespace transcode_av1_test {

using namespace media;
using media::video::Duration;
namespace t = media::testing;

namespace {

// At this size an RGBA frame is 64 * 36 * 4 = 9,216 bytes, the length quoted in the error text
// further down.
video::Av1EncoderConfig tiny(std::uint32_t fps = 30) {
  video::Av1EncoderConfig c;
  c.width = 64;
  c.height = 36;
  c.fps = fps;
  c.quantizer = 40;
  c.speed = 10;
  return c;
}

}  // namespace

TEST(TranscodeAv1, DimensionChecks) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  };
  // Only the context is created; no frame is encoded.
  const Case cases[] = {{1920, 1080, true}, {8192, 8192, true}, {64, 36, true},    {1921, 1080, false},
                        {0, 1080, false},   {8194, 2, false},   {64, 0, false},  {64, 35, false}};
  // 8192 itself is allowed. 8194 is even but over the limit, while 1921 and 35 are within it but
  // odd; zero is refused on either side.
  for (const auto& c : cases) {
    video::Av1EncoderConfig cfg = tiny();
    cfg.width = c.w;
    cfg.height = c.h;
    auto e = video::Av1Encoder::create(cfg);
    EXPECT_EQ(e.has_value(), c.ok) << c.w << "x" << c.h;
    // The error may be read only when creation failed, so an unexpected success is reported by the
    // check above and skipped here.
    if (!c.ok && !e) {
      EXPECT_EQ(e.error().text(),
                fmt::format("av1 encode failed: invalid encode dimensions {}x{} (must be even, <= 8192)", c.w, c.h));
    }
  }
}

TEST(TranscodeAv1, FramePts) {
  // The frame interval is cut to whole nanoseconds before it is multiplied: 30 * 33,333,333 ends
  // 10 ns short of a second.
  EXPECT_EQ(video::av1_frame_pts(30, 30), (Duration{0, 999'999'990}));
  EXPECT_EQ(video::av1_frame_pts(1, 30), (Duration{0, 33'333'333}));
  // A rate of zero counts as one frame per second, which also avoids a division by zero.
  EXPECT_EQ(video::av1_frame_pts(7, 0), (Duration{7, 0}));
  EXPECT_EQ(video::av1_frame_pts(7, 1), (Duration{7, 0}));
  EXPECT_EQ(video::av1_frame_pts(50, 25), (Duration{2, 0}));
  // A probed 29.97 keeps real time: 10 minutes of frames end within a frame of 600 s.
  EXPECT_EQ(video::frame_pts_at_rate(1, 30000.0 / 1001.0), (Duration{0, 33'366'667}));
  // 17,982 * 1001 / 30,000 is 599.9994 s. Multiplying an interval already rounded to 33,366,667 ns
  // would end about 6 microseconds later, so rounding has to come last.
  const Duration ten_min = video::frame_pts_at_rate(17982, 30000.0 / 1001.0);
  EXPECT_EQ(ten_min, (Duration{599, 999'400'000}));
  // Unusable rates fall back to 30.
  EXPECT_EQ(video::frame_pts_at_rate(30, 0.0), (Duration{1, 0}));
}

TEST(TranscodeAv1, EncodesFramesThatDecodeCloseToTheInput) {
  auto enc = video::Av1Encoder::create(tiny());
  ASSERT_TRUE(enc) << enc.error().text();
  const auto cp = (*enc)->codec_private();
  ASSERT_GE(cp.size(), 4u);
  // The first byte of the AV1 configuration record holds a marker bit and version 1, giving 0x81.
  EXPECT_EQ(cp[0], 0x81);

  // A wrong length fails and leaves the encoder usable.
  const auto short_frame = std::vector<std::uint8_t>(64 * 36 * 4 - 1);
  auto bad = (*enc)->encode_rgba(short_frame);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "av1 encode failed: frame is 9215 bytes, expected 9216");

  constexpr int frames = 6;
  std::vector<std::vector<std::uint8_t>> input;
  std::vector<EncodedPacket> packets;
  for (int i = 0; i < frames; ++i) {
    input.push_back(t::test_frame(64, 36, i));
    auto r = (*enc)->encode_rgba(input.back());
    ASSERT_TRUE(r) << r.error().text();
    // A call may return no packet or several, so packets are collected here and matched to frames
    // only after the flush.
    for (auto& p : *r) packets.push_back(std::move(p));
  }
  auto rest = (*enc)->flush();
  ASSERT_TRUE(rest);
  for (auto& p : *rest) packets.push_back(std::move(p));
  // A repeated flush is harmless and has nothing more to give.
  auto again = (*enc)->flush();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // Frames given after the end of input are refused.
  auto late = (*enc)->encode_rgba(input[0]);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().text().starts_with("av1 encode failed: rav1e send: ")) << late.error().text();

  ASSERT_EQ(packets.size(), static_cast<std::size_t>(frames));
  EXPECT_TRUE(packets[0].keyframe);
  // Timestamps start at zero although a bad frame was offered first: the refused call did not use
  // up a frame number.
  for (int i = 0; i < frames; ++i) EXPECT_EQ(packets[static_cast<std::size_t>(i)].pts, video::av1_frame_pts(i, 30));

  // Into a Matroska file, then through dav1d (via ffmpeg) back to RGBA.
  t::TempDir dir;
  const auto path = dir.path / "v.mkv";
  auto w = webm::WebmWriter::open(path, webm::VideoTrack{64, 36, cp}, std::nullopt);
  ASSERT_TRUE(w);
  for (const auto& p : packets) ASSERT_TRUE(w->write_video_packet(p));
  // Finishing consumes the writer, and the file is read only after that.
  ASSERT_TRUE(std::move(*w).finish());

  // Decoded by dav1d (through ffmpeg) to 4:2:0 planes, compared with the
  // planes the encoder was given, so only the codec's loss is measured.
  auto dec = t::capture({"ffmpeg", "-v", "error", "-c:v", "libdav1d", "-i", path.string(), "-f", "rawvideo",
                         "-pix_fmt", "yuv420p", "pipe:1"});
  ASSERT_EQ(dec.status, 0) << dec.err;
  constexpr std::size_t frame_bytes = 64 * 36 * 3 / 2;
  // A 4:2:0 frame takes 64 * 36 * 3 / 2 = 3,456 bytes, so six frames give 20,736.
  ASSERT_EQ(dec.out.size(), frame_bytes * frames);
  for (int i = 0; i < frames; ++i) {
    const auto src = video::yuv::rgba_to_i420(input[static_cast<std::size_t>(i)], 64, 36);
    std::vector<std::uint8_t> planes = src.y;
    // Planes are joined in the order Y, U, V, as ffmpeg writes yuv420p, so both buffers line up
    // byte for byte.
    planes.insert(planes.end(), src.u.begin(), src.u.end());
    planes.insert(planes.end(), src.v.begin(), src.v.end());
    const std::span<const std::uint8_t> got(reinterpret_cast<const std::uint8_t*>(dec.out.data()) + i * frame_bytes,
                                            frame_bytes);
    const double p = t::psnr(planes, got, false);
    std::printf("frame %d: PSNR %.2f dB\n", i, p);
    EXPECT_GT(p, 40.0) << "frame " << i;
  }
}

TEST(TranscodeAv1, MatroskaFileIsAcceptedByTheCheckers) {
  auto enc = video::Av1Encoder::create(tiny(25));
  ASSERT_TRUE(enc);
  t::TempDir dir;
  // Spaces and quotes in the name show that the path reaches each tool as one argument.
  const auto path = dir.path / "checked file 'x'.mkv";
  std::optional<webm::WebmWriter> slot;
  int written = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = (*enc)->encode_rgba(t::test_frame(64, 36, i));
    ASSERT_TRUE(r);
    for (auto& p : *r) {
      // The same slot is passed for each packet, so all of them land in one file. The track
      // carries no codec private data here; the encoder is handed over as well, and mkvmerge must
      // later report a codec private length.
      auto w = webm::WebmWriter::open_lazily(slot, path, webm::VideoTrack{64, 36, {}}, nullptr, **enc);
      ASSERT_TRUE(w);
      ASSERT_TRUE((*w)->write_video(nullptr, p));
      ++written;
    }
  }
  auto rest = (*enc)->flush();
  for (auto& p : *rest) {
    auto w = webm::WebmWriter::open_lazily(slot, path, webm::VideoTrack{64, 36, {}}, nullptr, **enc);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write_video(nullptr, p));
    ++written;
  }
  // Stops the test before the slot is dereferenced if no packet ever opened a writer.
  ASSERT_EQ(written, 5);
  auto fin = std::move(*slot).finish();
  ASSERT_TRUE(fin) << fin.error().text();

  auto j = t::capture({"mkvmerge", "-J", path.string()});
  ASSERT_EQ(j.status, 0) << j.out << j.err;
  EXPECT_NE(j.out.find("\"codec_id\": \"V_AV1\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"pixel_dimensions\": \"64x36\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"codec_private_length\":"), std::string::npos) << j.out;
  auto info = t::capture({"mkvinfo", path.string()});
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("Multiplexing application: zuvfe-media"), std::string::npos) << info.out;
  // Five frames at 25 per second start at 0, 40, 80, 120 and 160 ms. The duration is the start of
  // the last one, not 200 ms.
  EXPECT_NE(info.out.find("Duration: 00:00:00.160000000"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Codec ID: V_AV1"), std::string::npos) << info.out;
  auto probe = t::capture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
                           "-of", "default=noprint_wrappers=1", path.string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_NE(probe.out.find("codec_name=av1"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("width=64"), std::string::npos);
  EXPECT_NE(probe.out.find("duration=0.160000"), std::string::npos) << probe.out;
  auto frames = t::capture({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets",
                            "-of", "default=noprint_wrappers=1", path.string()});
  EXPECT_NE(frames.out.find("nb_read_packets=5"), std::string::npos) << frames.out;
}

}  // namespace transcode_av1_test
