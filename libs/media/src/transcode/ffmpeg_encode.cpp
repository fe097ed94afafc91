/*
 * Produces AV1 output by two routes: an in-process encoder whose packets go to a WebM writer, or
 * an ffmpeg child that takes raw pixels on its stdin. Video callers open an encoder, write RGBA
 * frames, then finish once; the choice between routes is made at opening and hidden behind one
 * interface. Whole-file transcoding skips that interface and lets ffmpeg read the input itself.
 * Stills use a sink that takes exactly one frame before it is finished. Argument lists are built
 * by separate functions, and a failing ffmpeg is reported with the text it left on stderr.
 */
#include "media/transcode/ffmpeg_encode.hpp"

#include <fmt/format.h>

#include "media/transcode/ffmpeg.hpp"
#include "media/transcode/webm.hpp"

namespace media::ffmpeg {
namespace {

using transcode::Child;
using transcode::lossy_utf8;
using transcode::Stdio;
using transcode::trim;

constexpr const char* no_av1_encoder = "ffmpeg with an AV1 encoder not found in PATH";

std::string cpu_label() { return fmt::format("CPU ({})", video::av1_encoder_library); }

// Pairs the in-process encoder with the container writer. An engaged writer_ marks the encoder as
// unfinished, and finish() empties both members.
class CpuEncoder final : public VideoFileEncoder {
public:
  CpuEncoder(std::unique_ptr<video::Av1Encoder> enc, webm::WebmWriter writer)
      : enc_(std::move(enc)), writer_(std::move(writer)) {}

  // One frame may yield no packets, one or several, so success here doesn't mean that anything has
  // reached the file yet.
  base::Result<void> write_frame(std::span<const std::uint8_t> rgba) override {
    auto packets = enc_->encode_rgba(rgba);
    if (!packets) return base::fail(packets.error().to_error());
    return write_packets(*packets);
  }

  // The order matters: flush() hands over the packets the encoder still holds, and these must be
  // written before the container is closed. An error in the first two steps returns early and
  // leaves writer_ engaged.
  base::Result<void> finish() override {
    if (!writer_) return base::fail("encoder already finished");
    auto rest = enc_->flush();
    if (!rest) return base::fail(rest.error().to_error());
    if (auto r = write_packets(*rest); !r) return r;
    enc_.reset();
    webm::WebmWriter w = std::move(*writer_);
    // A moved-from optional still counts as engaged, so it is reset by hand; without this the
    // "already finished" checks would never fire.
    writer_.reset();
    if (auto r = std::move(w).finish(); !r) return base::fail(r.error().to_error());
    return {};
  }

  std::string label() const override { return cpu_label(); }

private:
  // Stops at the first packet that fails, with the earlier ones already handed to the writer. An
  // empty list succeeds and writes nothing.
  base::Result<void> write_packets(const std::vector<EncodedPacket>& packets) {
    if (!writer_) return base::fail("encoder already finished");
    for (const auto& p : packets) {
      if (auto r = writer_->write_video_packet(p); !r) return base::fail(r.error().to_error());
    }
    return {};
  }

  std::unique_ptr<video::Av1Encoder> enc_;
  std::optional<webm::WebmWriter> writer_;
};

// Feeds raw frames to a running ffmpeg. The pixels carry no header, so each frame must have the
// width, height and RGBA layout that were given on the command line; the size isn't checked here.
class FfmpegEncoder final : public VideoFileEncoder {
public:
  FfmpegEncoder(Child child, std::string encoder) : child_(std::move(child)), encoder_(std::move(encoder)) {}

  // A write error tells only that the pipe broke. The reason ffmpeg gives is on its stderr, which
  // is read in finish().
  base::Result<void> write_frame(std::span<const std::uint8_t> rgba) override {
    if (child_.stdin_fd() < 0) return base::fail("ffmpeg stdin closed");
    if (auto r = child_.write_stdin(rgba); !r) return base::fail("ffmpeg pipe write failed: {}", r.error().message());
    return {};
  }

  // Success depends on the exit status, not just on the wait working: ffmpeg can take every frame
  // and still fail while encoding or writing the output.
  base::Result<void> finish() override {
    auto out = child_.wait_with_output();
    if (!out) return base::fail("ffmpeg wait failed: {}", out.error().message());
    if (!out->status.success()) {
      return base::fail("ffmpeg ({}) failed: {}", encoder_, trim(lossy_utf8(out->err)));
    }
    return {};
  }

  std::string label() const override { return "ffmpeg " + encoder_; }

private:
  Child child_;
  std::string encoder_;
};

base::Result<std::unique_ptr<VideoFileEncoder>> open_cpu(const video::Av1EncoderConfig& config,
                                                         const std::filesystem::path& output) {
  auto enc = video::Av1Encoder::create(config);
  if (!enc) return base::fail(enc.error().to_error());
  return detail::open_cpu_encoder(std::move(*enc), config, output);
}

// A successful spawn shows only that the process started. Arguments that ffmpeg rejects come to
// light later, in write_frame() or finish(). Its stdout is discarded, while stderr is piped so
// that finish() can quote it.
base::Result<std::unique_ptr<VideoFileEncoder>> open_ffmpeg(const video::Av1EncoderConfig& config,
                                                            const std::filesystem::path& output,
                                                            const std::string& ffmpeg,
                                                            const std::optional<std::string>& encoder) {
  if (!encoder) return base::fail(no_av1_encoder);
  auto child = Child::spawn(ffmpeg, detail::ffmpeg_encoder_args(config, *encoder, output), Stdio::Pipe, Stdio::Null,
                            Stdio::Pipe);
  if (!child) return base::fail("failed to start ffmpeg: {}", child.error().message());
  return std::unique_ptr<VideoFileEncoder>(new FfmpegEncoder(std::move(*child), *encoder));
}

}  // namespace

// Scales the 0-255 quantizer down to 0-63 by integer division, so 100 gives "25" and 255 gives
// "63". The option that carries the number differs by encoder, and names not listed get plain
// -crf.
std::vector<std::string> quality_args(const std::string& encoder, std::uint8_t quantizer) {
  const std::string q = std::to_string(quantizer / 4);
  if (encoder == "av1_nvenc") return {"-cq", q};
  if (encoder == "av1_vaapi") return {"-qp", q};
  if (encoder == "av1_qsv") return {"-global_quality", q};
  // libaom treats -crf as a constant quality target only when the bitrate is set to 0; otherwise
  // the bitrate acts as a cap.
  if (encoder == "libaom-av1") return {"-crf", q, "-b:v", "0"};
  return {"-crf", q};
}

base::Result<std::unique_ptr<VideoFileEncoder>> open_file_encoder(EncoderChoice choice,
                                                                  const video::Av1EncoderConfig& config,
                                                                  const std::filesystem::path& output) {
  // The encoder probe runs only when an ffmpeg encoder may be wanted.
  if (choice == EncoderChoice::Cpu) return open_cpu(config, output);
  return detail::open_file_encoder(choice, config, output, ffmpeg_program(), best_av1_encoder());
}

std::string encoder_choice_label(EncoderChoice choice) {
  if (choice == EncoderChoice::Cpu) return cpu_label();
  return detail::encoder_choice_label(choice, best_av1_encoder());
}

// Needs an ffmpeg encoder and has no CPU fallback, because the in-process encoder takes RGBA
// frames and not a media file. Blocks until ffmpeg exits.
base::Result<void> transcode_file(const std::filesystem::path& input, const std::filesystem::path& output,
                                  const video::Av1EncoderConfig& config) {
  auto encoder = best_av1_encoder();
  if (!encoder) return base::fail(no_av1_encoder);
  auto out = transcode::run_captured(ffmpeg_program(), detail::transcode_args(input, output, config, *encoder));
  if (!out) return base::fail("failed to start ffmpeg: {}", out.error().message());
  if (!out->status.success()) return base::fail("ffmpeg transcode failed: {}", trim(lossy_utf8(out->err)));
  return {};
}

namespace detail {

// Auto leaves the switch and takes ffmpeg whenever an encoder name is present. The CPU is used
// only when there is no name: if ffmpeg then fails to start, that error is returned and the CPU
// isn't tried.
base::Result<std::unique_ptr<VideoFileEncoder>> open_file_encoder(EncoderChoice choice,
                                                                  const video::Av1EncoderConfig& config,
                                                                  const std::filesystem::path& output,
                                                                  const std::string& ffmpeg,
                                                                  const std::optional<std::string>& encoder) {
  switch (choice) {
    case EncoderChoice::Cpu: return open_cpu(config, output);
    case EncoderChoice::Ffmpeg: return open_ffmpeg(config, output, ffmpeg, encoder);
    case EncoderChoice::Auto: break;
  }
  return encoder ? open_ffmpeg(config, output, ffmpeg, encoder) : open_cpu(config, output);
}

base::Result<std::unique_ptr<VideoFileEncoder>> open_cpu_encoder(std::unique_ptr<video::Av1Encoder> encoder,
                                                                 const video::Av1EncoderConfig& config,
                                                                 const std::filesystem::path& output) {
  // The writer is created from *encoder before the encoder is moved into the CpuEncoder below, so
  // these two steps can't be swapped. If creation fails, the encoder is destroyed with the
  // parameter.
  auto writer = webm::WebmWriter::create(output, webm::VideoTrack{config.width, config.height, {}}, *encoder, nullptr);
  if (!writer) return base::fail(writer.error().to_error());
  return std::unique_ptr<VideoFileEncoder>(new CpuEncoder(std::move(encoder), std::move(*writer)));
}

// Auto shows what it would resolve to, by the same test as open_file_encoder(): an encoder name
// means ffmpeg, none means CPU. Keep the two in step.
std::string encoder_choice_label(EncoderChoice choice, const std::optional<std::string>& encoder) {
  switch (choice) {
    case EncoderChoice::Auto:
      return encoder ? "Auto (ffmpeg " + *encoder + ")" : fmt::format("Auto (CPU {})", video::av1_encoder_library);
    case EncoderChoice::Cpu: return cpu_label();
    case EncoderChoice::Ffmpeg: return encoder ? "ffmpeg " + *encoder : "ffmpeg (not found)";
  }
  // Reached only for a value outside the enumerators, which gives an empty label.
  return {};
}

// ffmpeg applies options to the next file named, so order carries meaning. Format, pixel layout,
// size and rate stand before "-i -" because they describe the headerless stdin stream; encoder,
// quality and yuv420p come after it and describe the output. The "-y" overwrites an existing file
// without asking, which a child with no terminal needs.
std::vector<std::string> ffmpeg_encoder_args(const video::Av1EncoderConfig& config, const std::string& encoder,
                                             const std::filesystem::path& output) {
  std::vector<std::string> a = {"-y",   "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba",
                                "-s",   fmt::format("{}x{}", config.width, config.height),
                                "-r",   std::to_string(config.fps),
                                "-i",   "-",
                                "-c:v", encoder};
  for (auto& q : quality_args(encoder, config.quantizer)) a.push_back(std::move(q));
  a.insert(a.end(), {"-pix_fmt", "yuv420p", output.string()});
  return a;
}

// Here -s and -r follow the input and so rescale and retime the output, where in
// ffmpeg_encoder_args() they describe the input. The "-an" drops the sound.
std::vector<std::string> transcode_args(const std::filesystem::path& input, const std::filesystem::path& output,
                                        const video::Av1EncoderConfig& config, const std::string& encoder) {
  std::vector<std::string> a = {"-y", "-hide_banner", "-loglevel", "error", "-i", input.string(), "-c:v", encoder};
  for (auto& q : quality_args(encoder, config.quantizer)) a.push_back(std::move(q));
  a.insert(a.end(), {"-s", fmt::format("{}x{}", config.width, config.height), "-r", std::to_string(config.fps),
                     "-pix_fmt", "yuv420p", "-an", output.string()});
  return a;
}

// The quality is a -crf value, so lower means better, and it is capped at 63: 80 becomes 63, 30
// stays 30. The alpha flag selects 4 or 3 input bytes per pixel and must agree with the size check
// in push_frame().
std::vector<std::string> avif_args(std::uint32_t width, std::uint32_t height, bool alpha, std::uint8_t quality,
                                   const std::string& encoder, const std::filesystem::path& output) {
  std::vector<std::string> a = {"-y", "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                                alpha ? "rgba" : "rgb24", "-s", fmt::format("{}x{}", width, height), "-i", "-",
                                "-c:v", encoder, "-frames:v", "1", "-crf",
                                std::to_string(std::min<unsigned>(quality, 63)), "-b:v", "0", "-pix_fmt", "yuv420p",
                                "-f", "avif"};
  // Passed only to libaom-av1, since it is a private option of that encoder.
  if (encoder == "libaom-av1") a.insert(a.end(), {"-still-picture", "1"});
  a.push_back(output.string());
  return a;
}

}  // namespace detail

// The size and alpha flag are kept in the sink as well as in the arguments, so that push_frame()
// can check the one frame against what ffmpeg was told to expect.
Result<AvifSink> AvifSink::open_with(const std::string& ffmpeg, const std::optional<std::string>& encoder,
                                     std::uint32_t width, std::uint32_t height, bool alpha, std::uint8_t quality,
                                     const std::filesystem::path& output) {
  if (!encoder) return fail(MediaError::Transcode{"ffmpeg with libaom-av1 or libsvtav1 not found in PATH"});
  auto child =
      Child::spawn(ffmpeg, detail::avif_args(width, height, alpha, quality, *encoder, output), Stdio::Pipe,
                   Stdio::Null, Stdio::Pipe);
  if (!child) return fail(MediaError::Transcode{"failed to start ffmpeg: " + child.error().message()});
  AvifSink s;
  s.child_ = std::move(*child);
  s.encoder_ = *encoder;
  s.width_ = width;
  s.height_ = height;
  s.alpha_ = alpha;
  return s;
}

Result<AvifSink> AvifSink::open(std::uint32_t width, std::uint32_t height, bool alpha, std::uint8_t quality,
                                const std::filesystem::path& output) {
  return open_with(ffmpeg_program(), best_avif_encoder(), width, height, alpha, quality, output);
}

Result<AvifSink> AvifSink::open_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t quality,
                                     const std::filesystem::path& output) {
  return open(width, height, true, quality, output);
}

Result<void> AvifSink::push_frame(std::span<const std::uint8_t> pixels) {
  // Widening the first factor makes the whole product std::size_t arithmetic. A 2x2 frame needs 16
  // bytes with alpha and 12 without.
  const std::size_t expected = std::size_t{width_} * height_ * (alpha_ ? 4 : 3);
  if (pixels.size() != expected) {
    return fail(MediaError::Transcode{
        fmt::format("avif input frame has {} bytes, expected {}", pixels.size(), expected)});
  }
  if (written_) return fail(MediaError::Transcode{"avif sink accepts exactly one frame"});
  if (child_.stdin_fd() < 0) return fail(MediaError::Transcode{"ffmpeg stdin closed"});
  if (auto r = child_.write_stdin(pixels); !r) {
    return fail(MediaError::Transcode{"ffmpeg pipe write failed: " + r.error().message()});
  }
  // Set only after the whole write succeeded, so finish() treats a failed write like no frame at
  // all.
  written_ = true;
  return {};
}

// With no frame written there is nothing to wait for: the handles are closed and the call fails.
// Otherwise the exit status decides, as it does for video.
Result<void> AvifSink::finish() && {
  if (!written_) {
    child_.close_all();
    return fail(MediaError::Transcode{"avif sink finished before a frame was written"});
  }
  auto out = child_.wait_with_output();
  if (!out) return fail(MediaError::Transcode{"ffmpeg wait failed: " + out.error().message()});
  if (!out->status.success()) {
    return fail(MediaError::Transcode{"ffmpeg (" + encoder_ + " avif) failed: " + trim(lossy_utf8(out->err))});
  }
  return {};
}

Result<void> encode_avif(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                         std::uint8_t quality, const std::filesystem::path& output) {
  auto sink = AvifSink::open_rgba(width, height, quality, output);
  if (!sink) return std::unexpected(std::move(sink.error()));
  if (auto r = sink->push_frame(rgba); !r) {
    // Closes the pipes and returns the push error itself; finish() would replace it with the less
    // useful "before a frame was written".
    sink->close();
    return r;
  }
  return std::move(*sink).finish();
}

}  // namespace media::ffmpeg
