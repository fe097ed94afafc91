/*
 * Turns RGBA frames of one fixed size into AV1 packets through rav1e's C interface.
 * Av1Encoder::create checks the dimensions, fills a rav1e configuration and hands the resulting
 * context to a Rav1eEncoder, which owns it from then on. Each frame is converted to 4:2:0 planes
 * and sent, and the context is then polled for finished packets; flush marks the end of input and
 * polls the same way. Packet times are computed from the input frame number, either from whole
 * frames per second or from a fractional rate.
 */
#include "media/transcode/av1_encoder.hpp"

#include <rav1e/rav1e.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "base/numeric.hpp"
#include "media/video/yuv.hpp"

namespace media::video {
namespace {

// rav1e may have no text for a status, so a null name falls back to the number, as in "status 7".
std::string status_name(RaEncoderStatus s) {
  const char* n = rav1e_status_to_str(s);
  return n ? n : fmt::format("status {}", static_cast<int>(s));
}

MediaError encode_error(std::string_view stage, std::string_view detail) {
  return MediaError::Av1Encode{fmt::format("{} {}: {}", av1_encoder_library, stage, detail)};
}

// sysconf reports failure with -1, in which case two threads are assumed.
unsigned logical_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 2;
}

// Holds the one reference to the rav1e context and releases it on destruction. Copying is deleted
// because two owners would release the same context twice.
class Rav1eEncoder final : public Av1Encoder {
public:
  Rav1eEncoder(RaContext* ctx, const Av1EncoderConfig& c) : ctx_(ctx), cfg_(c) {}
  ~Rav1eEncoder() override { rav1e_context_unref(ctx_); }
  Rav1eEncoder(const Rav1eEncoder&) = delete;
  Rav1eEncoder& operator=(const Rav1eEncoder&) = delete;

  Result<std::vector<EncodedPacket>> encode_rgba(std::span<const std::uint8_t> rgba) override {
    // Four bytes per pixel, widened to size_t before multiplying. A 64x36 frame must be exactly
    // 9216 bytes; any other size is refused before the conversion reads it.
    const std::size_t expected = std::size_t{cfg_.width} * cfg_.height * 4;
    if (rgba.size() != expected) {
      return fail(MediaError::Av1Encode{fmt::format("frame is {} bytes, expected {}", rgba.size(), expected)});
    }
    const yuv::I420 pic = yuv::rgba_to_i420(rgba, cfg_.width, cfg_.height);
    RaFrame* frame = rav1e_frame_new(ctx_);
    // The chroma planes have half the luma width, which is exact because create refuses odd
    // dimensions. It serves as their stride; the final 1 in each call is the bytes per sample.
    const std::uint32_t cw = cfg_.width / 2;
    rav1e_frame_fill_plane(frame, 0, pic.y.data(), pic.y.size(), cfg_.width, 1);
    rav1e_frame_fill_plane(frame, 1, pic.u.data(), pic.u.size(), cw, 1);
    rav1e_frame_fill_plane(frame, 2, pic.v.data(), pic.v.size(), cw, 1);
    const RaEncoderStatus s = rav1e_send_frame(ctx_, frame);
    // Sending does not take over the caller's reference, so it is dropped here whether or not the
    // frame was accepted.
    rav1e_frame_unref(frame);
    if (s != RA_ENCODER_STATUS_SUCCESS) return fail(encode_error("send", status_name(s)));
    ++frames_sent_;
    return collect();
  }

  Result<std::vector<EncodedPacket>> flush() override {
    // The null frame that marks the end of input is sent once; later calls only collect what is
    // left. A refusal ends the process instead of returning an error.
    if (!flushed_) {
      const RaEncoderStatus s = rav1e_send_frame(ctx_, nullptr);
      if (s != RA_ENCODER_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: end of input refused: %s\n", av1_encoder_library.data(), status_name(s).c_str());
        std::abort();
      }
      flushed_ = true;
    }
    return collect();
  }

  std::vector<std::uint8_t> codec_private() const override {
    RaData* d = rav1e_container_sequence_header(ctx_);
    if (!d) {
      std::fprintf(stderr, "%s: no container sequence header\n", av1_encoder_library.data());
      std::abort();
    }
    // The bytes belong to rav1e, so they are copied out before the data is released.
    std::vector<std::uint8_t> out(d->data, d->data + d->len);
    rav1e_data_unref(d);
    return out;
  }

private:
  Duration pts_of(std::uint64_t frameno) const {
    // Keeping the low 32 bits gives av1_frame_pts the range its multiplication relies on.
    const std::uint64_t n = frameno & 0xFFFFFFFFu;
    if (cfg_.pts_rate) return frame_pts_at_rate(n, *cfg_.pts_rate);
    return av1_frame_pts(n, cfg_.fps);
  }

  // Polls until rav1e wants more input or has reached the end. One call can return no packets or
  // several, since the encoder may hold frames back.
  Result<std::vector<EncodedPacket>> collect() {
    std::vector<EncodedPacket> out;
    for (;;) {
      RaPacket* p = nullptr;
      const RaEncoderStatus s = rav1e_receive_packet(ctx_, &p);
      if (s == RA_ENCODER_STATUS_SUCCESS) {
        EncodedPacket e;
        // The packet's data, number and type must all be read before the unref below, which may
        // free it.
        e.data.assign(p->data, p->data + p->len);
        e.pts = pts_of(p->input_frameno);
        e.keyframe = p->frame_type == RA_FRAME_TYPE_KEY;
        rav1e_packet_unref(p);
        out.push_back(std::move(e));
        continue;
      }
      // A frame was encoded but produced no packet yet, so polling goes on.
      if (s == RA_ENCODER_STATUS_ENCODED) continue;
      if (s == RA_ENCODER_STATUS_NEED_MORE_DATA || s == RA_ENCODER_STATUS_LIMIT_REACHED) return out;
      return fail(encode_error("receive", status_name(s)));
    }
  }

  RaContext* ctx_;
  Av1EncoderConfig cfg_;
  std::uint64_t frames_sent_ = 0;
  bool flushed_ = false;
};

}  // namespace

// The frame length is cut to whole nanoseconds before multiplying. At 30 fps it is 33,333,333 ns,
// so frame 30 falls at 999,999,990 ns. Rates 0 and 1 both give one second per frame, which also
// avoids dividing by zero.
Duration av1_frame_pts(std::uint64_t n, std::uint32_t fps) noexcept {
  const std::uint64_t frame_ns = fps <= 1 ? 1'000'000'000 : 1'000'000'000 / fps;
  // n is below 2^32 and frame_ns at most 10^9, so the product fits.
  return Duration::from_nanos(n * frame_ns);
}

Duration frame_pts_at_rate(std::uint64_t n, double rate) noexcept {
  // Written as a negated comparison so that NaN also falls back to 30, along with rates below 1
  // and infinity.
  if (!(rate >= 1.0) || !std::isfinite(rate)) rate = 30.0;
  // Rounds once, after multiplying by the frame number, so rounding errors do not add up. Frame 30
  // at 29.97 gives 1,001,001,001 ns.
  const double ns = std::round(static_cast<double>(n) * 1e9 / rate);
  return Duration::from_nanos(base::saturate_cast<std::uint64_t>(ns));
}

Result<std::unique_ptr<Av1Encoder>> Av1Encoder::create(const Av1EncoderConfig& c) {
  auto bad_dim = [](std::uint32_t v) { return v < 1 || v > max_encode_dimension || v % 2 != 0; };
  if (bad_dim(c.width) || bad_dim(c.height)) {
    return fail(MediaError::Av1Encode{fmt::format("invalid encode dimensions {}x{} (must be even, <= {})", c.width,
                                                  c.height, max_encode_dimension)});
  }
  RaConfig* cfg = rav1e_config_default();
  if (!cfg) return fail(encode_error("context", "no configuration"));
  std::string problem;
  // Remembers the first key that rav1e rejects and skips the later ones, so the error names the
  // original problem.
  auto set = [&](const char* key, int value) {
    if (problem.empty() && rav1e_config_parse_int(cfg, key, value) < 0) problem = fmt::format("invalid {}", key);
  };
  set("width", static_cast<int>(c.width));
  set("height", static_cast<int>(c.height));
  set("speed", std::min<int>(c.speed, 10));
  set("quantizer", c.quantizer);
  set("threads", static_cast<int>(logical_processors()));
  set("min_key_frame_interval", 12);
  set("key_frame_interval", 240);
  set("tiles", 0);
  if (problem.empty() && rav1e_config_parse(cfg, "low_latency", "true") < 0) problem = "invalid low_latency";
  if (problem.empty() && rav1e_config_parse(cfg, "still_picture", "false") < 0) problem = "invalid still_picture";
  rav1e_config_set_time_base(cfg, RaRational{1, c.fps == 0 ? 1u : c.fps});
  // The configuration is still owned here, so it must be released before returning the error.
  if (!problem.empty()) {
    rav1e_config_unref(cfg);
    return fail(encode_error("context", problem));
  }
  RaContext* ctx = rav1e_context_new(cfg);
  // The context keeps its own copy of the settings, so the configuration is released whether or
  // not the context was created.
  rav1e_config_unref(cfg);
  if (!ctx) return fail(encode_error("context", "invalid encoder configuration"));
  return std::unique_ptr<Av1Encoder>(new Rav1eEncoder(ctx, c));
}

}  // namespace media::video
