/*
 * Covers the ways of getting AV1 out of the library: an in-process CPU encoder writing Matroska,
 * an ffmpeg child fed raw frames through a pipe, a whole-file transcode, and a single-frame AVIF
 * sink. Argument lists and labels are compared as plain values, while the other tests write real
 * files and read them back with ffprobe or a decoder. Encoders and sinks follow one order: open,
 * push frames, finish, and only then read the file. Failures are matched by their text, since the
 * stage that reports them differs from case to case.
 */
#include <gtest/gtest.h>

#include "media/transcode/ffmpeg.hpp"
#include "media/transcode/ffmpeg_encode.hpp"
#include "media/video/avif.hpp"
#include "support/tools.hpp"
#include "transcode_support.hpp"

namespace transcode_encode_test {

using namespace media;
namespace t = media::testing;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// The default quantizer of 100 becomes a CRF of 25 on an ffmpeg command line, which the expected
// arguments below rely on.
video::Av1EncoderConfig tiny(std::uint8_t quantizer = 100) {
  video::Av1EncoderConfig c;
  c.width = 64;
  c.height = 36;
  c.fps = 25;
  c.quantizer = quantizer;
  c.speed = 10;
  return c;
}

// Returns ffprobe's key=value lines. The exit status is not looked at: if probing fails, the
// expected keys are missing from the text and the caller's checks fail. Counting packets makes
// ffprobe read the whole file instead of relying on its header.
std::string probe(const fs::path& p) {
  return t::capture({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                     "stream=codec_name,width,height,nb_read_packets", "-of", "default=noprint_wrappers=1",
                     p.string()})
      .out;
}

// Hands out scripted packets, one batch per frame.
class ScriptedEncoder final : public video::Av1Encoder {
public:
  explicit ScriptedEncoder(std::vector<std::vector<std::uint64_t>> batches_ms) : batches_(std::move(batches_ms)) {}
  // The pixels are ignored, so callers can pass an empty frame. Once the script has run out,
  // further frames yield no packets.
  Result<std::vector<EncodedPacket>> encode_rgba(std::span<const std::uint8_t>) override {
    std::vector<EncodedPacket> out;
    if (next_ < batches_.size()) {
      // Only a packet at 0 ms is marked as a keyframe, so a script should begin with 0.
      for (auto ms : batches_[next_]) out.push_back({{0x12, 0x00}, video::Duration::from_millis(ms), ms == 0});
    }
    ++next_;
    return out;
  }
  // Nothing is ever held back, so finishing the file adds no packets beyond the script.
  Result<std::vector<EncodedPacket>> flush() override { return std::vector<EncodedPacket>{}; }
  std::vector<std::uint8_t> codec_private() const override { return {}; }

private:
  std::vector<std::vector<std::uint64_t>> batches_;
  std::size_t next_ = 0;
};

}  // namespace

// A timestamp smaller than the one before it must stop the write with an error, yet leave a file
// that can still be finished and read.
TEST(TranscodeEncode, CpuEncoderRefusesTimestampsThatGoBack) {
  t::TempDir dir;
  const fs::path out = dir.path / "back.mkv";
  auto enc = ffmpeg::detail::open_cpu_encoder(
      std::make_unique<ScriptedEncoder>(std::vector<std::vector<std::uint64_t>>{{0, 40}, {80, 20, 120}}), tiny(), out);
  ASSERT_TRUE(enc) << enc.error().text();
  ASSERT_TRUE((*enc)->write_frame({}));
  // The second batch is 80, 20, 120. 80 follows 40 and is written, 20 is refused, and the rest of
  // the batch is given up with it.
  auto r = (*enc)->write_frame({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "container demux failed: non-monotonic video pts: 20ms after 80ms");
  ASSERT_TRUE((*enc)->finish());
  // 0, 40 and 80 were written; 20 and the 120 after it were not.
  auto count = t::capture({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                           "default=noprint_wrappers=1", out.string()});
  EXPECT_NE(count.out.find("nb_read_packets=3"), std::string::npos) << count.out << count.err;
}

// The 0 to 255 quantizer is divided by four, dropping the remainder: 100 gives 25, 255 gives 63
// and 3 gives 0. The encoder name picks the option that carries it, and an unknown name falls back
// to -crf.
TEST(TranscodeEncode, QualityArguments) {
  struct Case {
    std::string encoder;
    std::uint8_t quantizer;
    Args args;
  };
  const Case cases[] = {
      {"av1_nvenc", 100, {"-cq", "25"}},           {"av1_vaapi", 255, {"-qp", "63"}},
      {"av1_qsv", 3, {"-global_quality", "0"}},    {"libaom-av1", 100, {"-crf", "25", "-b:v", "0"}},
      {"libsvtav1", 255, {"-crf", "63"}},          {"something-else", 40, {"-crf", "10"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg::quality_args(c.encoder, c.quantizer), c.args) << c.encoder;
}

TEST(TranscodeEncode, CommandLines) {
  // The output path with a space stays one list element, with no quoting. Size, rate and pixel
  // format come before the input because raw video has no header to tell ffmpeg about them.
  EXPECT_EQ(ffmpeg::detail::ffmpeg_encoder_args(tiny(100), "libaom-av1", "/out/a b.mkv"),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "64x36", "-r",
                  "25", "-i", "-", "-c:v", "libaom-av1", "-crf", "25", "-b:v", "0", "-pix_fmt", "yuv420p",
                  "/out/a b.mkv"}));
  // Here size and rate follow the input, so they apply to the output, and -an leaves the audio
  // out.
  EXPECT_EQ(ffmpeg::detail::transcode_args("/in.mp4", "/out.mkv", tiny(255), "av1_nvenc"),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-i", "/in.mp4", "-c:v", "av1_nvenc", "-cq", "63", "-s",
                  "64x36", "-r", "25", "-pix_fmt", "yuv420p", "-an", "/out.mkv"}));
  // AVIF quality is passed on as the CRF without the division by four, but capped: 200 becomes 63,
  // while 28 below stays 28.
  EXPECT_EQ(ffmpeg::detail::avif_args(2, 2, true, 200, "libaom-av1", "/o.avif"),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "2x2", "-i",
                  "-", "-c:v", "libaom-av1", "-frames:v", "1", "-crf", "63", "-b:v", "0", "-pix_fmt", "yuv420p", "-f",
                  "avif", "-still-picture", "1", "/o.avif"}));
  // Without alpha the input is rgb24, three bytes per pixel, instead of rgba.
  EXPECT_EQ(ffmpeg::detail::avif_args(4, 2, false, 28, "libsvtav1", "/o.avif"),
            (Args{"-y", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "4x2", "-i",
                  "-", "-c:v", "libsvtav1", "-frames:v", "1", "-crf", "28", "-b:v", "0", "-pix_fmt", "yuv420p", "-f",
                  "avif", "/o.avif"}));
}

TEST(TranscodeEncode, ChoiceLabels) {
  using ffmpeg::EncoderChoice;
  using ffmpeg::detail::encoder_choice_label;
  // The second argument stands for the encoder found in ffmpeg, so both outcomes can be checked
  // whatever is installed. It affects the Auto and Ffmpeg labels, while the Cpu label ignores it.
  const std::optional<std::string> svt = "libsvtav1", none;
  EXPECT_EQ(encoder_choice_label(EncoderChoice::Auto, svt), "Auto (ffmpeg libsvtav1)");
  EXPECT_EQ(encoder_choice_label(EncoderChoice::Auto, none), "Auto (CPU rav1e)");
  EXPECT_EQ(encoder_choice_label(EncoderChoice::Cpu, svt), "CPU (rav1e)");
  EXPECT_EQ(encoder_choice_label(EncoderChoice::Cpu, none), "CPU (rav1e)");
  EXPECT_EQ(encoder_choice_label(EncoderChoice::Ffmpeg, svt), "ffmpeg libsvtav1");
  EXPECT_EQ(encoder_choice_label(EncoderChoice::Ffmpeg, none), "ffmpeg (not found)");
  EXPECT_EQ(ffmpeg::encoder_choice_label(EncoderChoice::Cpu), "CPU (rav1e)");
}

TEST(TranscodeEncode, CpuEncoderWritesMatroska) {
  t::TempDir dir;
  const fs::path out = dir.path / "cpu.mkv";
  // Auto without an ffmpeg encoder falls back to the CPU encoder.
  auto enc = ffmpeg::detail::open_file_encoder(ffmpeg::EncoderChoice::Auto, tiny(), out, "ffmpeg", std::nullopt);
  ASSERT_TRUE(enc) << enc.error().text();
  EXPECT_EQ((*enc)->label(), "CPU (rav1e)");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE((*enc)->write_frame(t::test_frame(64, 36, i)));
  // A frame of the wrong length is refused without spoiling the file: finishing still works, and
  // the packet count below stays at four.
  auto bad = (*enc)->write_frame(std::vector<std::uint8_t>(10));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "av1 encode failed: frame is 10 bytes, expected 9216");
  ASSERT_TRUE((*enc)->finish());
  const std::string info = probe(out);
  EXPECT_NE(info.find("codec_name=av1"), std::string::npos) << info;
  EXPECT_NE(info.find("nb_read_packets=4"), std::string::npos) << info;

  auto odd = ffmpeg::open_file_encoder(ffmpeg::EncoderChoice::Cpu, [] {
    auto c = tiny();
    c.width = 63;
    return c;
  }(), dir.path / "odd.mkv");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "av1 encode failed: invalid encode dimensions 63x36 (must be even, <= 8192)");
  // The dimensions are checked before the output is created, so a refused configuration leaves no
  // empty file behind.
  EXPECT_FALSE(fs::exists(dir.path / "odd.mkv"));
  // The parent directory does not exist, so opening the output fails at once with an I/O error,
  // not later at the first frame.
  auto unwritable = ffmpeg::open_file_encoder(ffmpeg::EncoderChoice::Cpu, tiny(), dir.path / "no" / "x.mkv");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().text().starts_with("io error on ")) << unwritable.error().text();
}

TEST(TranscodeEncode, FfmpegEncoderPipesFrames) {
  t::TempDir dir;
  const fs::path out = dir.path / "ff.mkv";
  auto enc = ffmpeg::open_file_encoder(ffmpeg::EncoderChoice::Ffmpeg, tiny(), out);
  ASSERT_TRUE(enc) << enc.error().text();
  // The encoder name can be dereferenced here because opening succeeded above; without a usable
  // encoder the Ffmpeg choice fails, as shown further down.
  EXPECT_EQ((*enc)->label(), "ffmpeg " + *ffmpeg::best_av1_encoder());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*enc)->write_frame(t::test_frame(64, 36, i)));
  ASSERT_TRUE((*enc)->finish());
  const std::string info = probe(out);
  EXPECT_NE(info.find("codec_name=av1"), std::string::npos) << info;
  EXPECT_NE(info.find("width=64"), std::string::npos) << info;
  EXPECT_NE(info.find("nb_read_packets=3"), std::string::npos) << info;

  // Unlike Auto, an explicit Ffmpeg choice does not fall back to the CPU encoder when no AV1
  // encoder is known.
  auto missing = ffmpeg::detail::open_file_encoder(ffmpeg::EncoderChoice::Ffmpeg, tiny(), out, "ffmpeg", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "ffmpeg with an AV1 encoder not found in PATH");
  // An encoder name is given but the program cannot be started, so the system's error text comes
  // back from the open call.
  auto no_tool =
      ffmpeg::detail::open_file_encoder(ffmpeg::EncoderChoice::Ffmpeg, tiny(), out, "/no/such/ffmpeg", "libsvtav1");
  ASSERT_FALSE(no_tool);
  EXPECT_EQ(no_tool.error().text(), "failed to start ffmpeg: No such file or directory");

  // ffmpeg's own failure comes back at finish with its error text.
  auto broken = ffmpeg::detail::open_file_encoder(ffmpeg::EncoderChoice::Ffmpeg, tiny(), dir.path / "nodir" / "x.mkv",
                                                  "ffmpeg", "libaom-av1");
  ASSERT_TRUE(broken);
  auto w = (*broken)->write_frame(t::test_frame(64, 36, 0));
  // Two outcomes are valid, depending on timing. The 9,216 bytes may fit in the pipe before ffmpeg
  // gives up on the missing directory, and then finish reports its error; if ffmpeg has already
  // gone, the write itself fails.
  if (w) {
    auto fin = (*broken)->finish();
    ASSERT_FALSE(fin);
    EXPECT_TRUE(fin.error().text().starts_with("ffmpeg (libaom-av1) failed: ")) << fin.error().text();
    EXPECT_NE(fin.error().text().find("No such file or directory"), std::string::npos) << fin.error().text();
  } else {
    EXPECT_TRUE(w.error().text().starts_with("ffmpeg pipe write failed: ")) << w.error().text();
  }
}

TEST(TranscodeEncode, TranscodeFile) {
  t::TempDir dir;
  const fs::path src = dir.path / "src.mp4";
  // The source differs from the target in both size and codec, so the checks below prove that
  // scaling and encoding took place.
  ASSERT_EQ(t::capture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x54:rate=25", "-frames:v", "5",
                        "-c:v", "mpeg4", "-y", src.string()})
                .status,
            0);
  const fs::path out = dir.path / "t.mkv";
  ASSERT_TRUE(ffmpeg::transcode_file(src, out, tiny()));
  const std::string info = probe(out);
  EXPECT_NE(info.find("codec_name=av1"), std::string::npos) << info;
  EXPECT_NE(info.find("width=64\nheight=36"), std::string::npos) << info;
  auto bad = ffmpeg::transcode_file(dir.path / "missing.mp4", out, tiny());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("ffmpeg transcode failed: ")) << bad.error().text();
  // The reported text must name the missing input, so a user can tell which file was at fault.
  EXPECT_NE(bad.error().text().find("missing.mp4"), std::string::npos);
}

TEST(TranscodeEncode, AvifSinkWritesAStillOurReaderDecodes) {
  t::TempDir dir;
  const fs::path out = dir.path / "still.avif";
  const std::uint32_t w = 64, h = 36;
  const auto px = t::test_frame(w, h, 0);
  ASSERT_TRUE(ffmpeg::encode_avif(px, w, h, 20, out));
  const auto bytes = t::read_file(out);
  // Decoding with the library's own reader shows that both halves agree on the format; avifdec
  // below gives a second opinion from another program.
  auto img = video::avif::decode_avif(bytes);
  ASSERT_TRUE(img) << img.error().text();
  EXPECT_EQ(img->width, w);
  EXPECT_EQ(img->height, h);
  // Colour matrices may differ between encoder and reader; stay loose.
  EXPECT_GT(t::psnr(px, img->rgba), 20.0);
  auto avifdec = t::capture({"avifdec", out.string(), (dir.path / "back.png").string()});
  EXPECT_EQ(avifdec.status, 0) << avifdec.out << avifdec.err;

  // One frame exactly; the first stays intact.
  auto sink = ffmpeg::AvifSink::open_rgba(2, 2, 28, dir.path / "two.avif");
  ASSERT_TRUE(sink) << sink.error().text();
  // 12 bytes would be a 2x2 picture without alpha, but this sink takes RGBA and needs 2 * 2 * 4 =
  // 16. The refused frame does not count as the one allowed, so the next push succeeds.
  auto short_px = sink->push_frame(std::vector<std::uint8_t>(12, 0x80));
  ASSERT_FALSE(short_px);
  EXPECT_EQ(short_px.error().text(), "transcode failed: avif input frame has 12 bytes, expected 16");
  ASSERT_TRUE(sink->push_frame(std::vector<std::uint8_t>(16, 0x80)));
  auto second = sink->push_frame(std::vector<std::uint8_t>(16, 0x80));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "transcode failed: avif sink accepts exactly one frame");
  ASSERT_TRUE(std::move(*sink).finish());
  // The refused second frame must not have reached ffmpeg, so the file still decodes.
  EXPECT_TRUE(video::avif::decode_avif(t::read_file(dir.path / "two.avif")));

  auto rgb = ffmpeg::AvifSink::open(2, 2, false, 28, dir.path / "rgb.avif");
  ASSERT_TRUE(rgb);
  // The reverse of the case above: without alpha a frame is 2 * 2 * 3 = 12 bytes, and 16 are
  // refused.
  EXPECT_FALSE(rgb->push_frame(std::vector<std::uint8_t>(16)));
  ASSERT_TRUE(rgb->push_frame(std::vector<std::uint8_t>(12, 0x40)));
  ASSERT_TRUE(std::move(*rgb).finish());

  auto empty = ffmpeg::AvifSink::open_rgba(2, 2, 28, dir.path / "empty.avif");
  ASSERT_TRUE(empty);
  // Finishing without a frame is an error in its own right, since there is no picture to write.
  auto fin = std::move(*empty).finish();
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.error().text(), "transcode failed: avif sink finished before a frame was written");

  auto none = ffmpeg::AvifSink::open_with("ffmpeg", std::nullopt, 2, 2, true, 28, out);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "transcode failed: ffmpeg with libaom-av1 or libsvtav1 not found in PATH");
  auto no_tool = ffmpeg::AvifSink::open_with("/no/such/ffmpeg", "libaom-av1", 2, 2, true, 28, out);
  ASSERT_FALSE(no_tool);
  EXPECT_EQ(no_tool.error().text(), "transcode failed: failed to start ffmpeg: No such file or directory");

  auto failing = ffmpeg::AvifSink::open_with("ffmpeg", "libaom-av1", 2, 2, true, 28, dir.path / "nodir" / "x.avif");
  // Opening succeeds although the directory is missing, because only ffmpeg touches the output
  // path, after it has started.
  ASSERT_TRUE(failing);
  // The push may already fail if ffmpeg has quit by then. Only when the 16 bytes went through is
  // finish expected to bring back ffmpeg's error.
  if (auto p = failing->push_frame(std::vector<std::uint8_t>(16)); p) {
    auto f = std::move(*failing).finish();
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().text().starts_with("transcode failed: ffmpeg (libaom-av1 avif) failed: "))
        << f.error().text();
  }
}

}  // namespace transcode_encode_test
