/*
 * Converts decoded frames to interleaved f32 at the rate and channel count fixed at construction,
 * using one resampler that is built when first needed. convert() drains the old resampler if the
 * input format changed, configure() keeps or builds one, and run() appends its output to the
 * caller's vector. The resampler holds samples between calls, so drain() writes them out where
 * they are still wanted and reset() throws them away. The in_* fields have meaning only while swr_
 * is set.
 */
#include "media/audio/convert.hpp"

#include "media/audio/libav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace media::audio {

namespace {

const libav::Api& av() { return libav::api(); }

// The mask counts only if it has one bit per channel: 0x3 is used for 2 channels, but with 6
// channels it is ignored for the default layout.
AVChannelLayout layout_of(int channels, std::uint64_t mask) {
  AVChannelLayout l{};
  if (mask != 0 && std::popcount(mask) == channels) {
    av().av_channel_layout_from_mask(&l, mask);
  } else {
    av().av_channel_layout_default(&l, channels);
  }
  return l;
}

// Other channel orders do not keep a mask in the union, so they are reported as 0, meaning
// unknown.
std::uint64_t mask_of(const AVChannelLayout& l) { return l.order == AV_CHANNEL_ORDER_NATIVE ? l.u.mask : 0; }

int rate_of(const AVFrame* f, std::uint32_t fallback) {
  return f->sample_rate > 0 ? f->sample_rate : static_cast<int>(fallback);
}

LibraryError unsupported(const char* what) { return LibraryError{LibraryError::Kind::Unsupported, what}; }

}  // namespace

FormatConverter::FormatConverter(std::uint32_t rate, std::uint16_t channels, std::uint64_t layout_mask)
    : rate_(rate), channels_(channels), layout_mask_(layout_mask) {}

FormatConverter::~FormatConverter() {
  // With no resampler built, the library table is not touched at all.
  if (swr_ != nullptr) av().swr_free(&swr_);
}

FormatConverter::FormatConverter(FormatConverter&& o) noexcept
    : rate_(o.rate_),
      channels_(o.channels_),
      layout_mask_(o.layout_mask_),
      swr_(std::exchange(o.swr_, nullptr)),
      in_rate_(o.in_rate_),
      in_channels_(o.in_channels_),
      in_format_(o.in_format_),
      in_mask_(o.in_mask_) {}

FormatConverter& FormatConverter::operator=(FormatConverter&& o) noexcept {
  if (this != &o) {
    av().swr_free(&swr_);
    rate_ = o.rate_;
    channels_ = o.channels_;
    layout_mask_ = o.layout_mask_;
    swr_ = std::exchange(o.swr_, nullptr);
    in_rate_ = o.in_rate_;
    in_channels_ = o.in_channels_;
    in_format_ = o.in_format_;
    in_mask_ = o.in_mask_;
  }
  return *this;
}

// Only count and rate are compared. A frame with another sample format or speaker layout still
// matches, so the caller must handle every sample format itself.
bool FormatConverter::matches(const AVFrame* frame) const {
  return frame->ch_layout.nb_channels == channels_ && rate_of(frame, rate_) == static_cast<int>(rate_);
}

LibResult<void> FormatConverter::configure(const AVFrame* frame) {
  const int in_rate = rate_of(frame, rate_);
  const int in_channels = frame->ch_layout.nb_channels;
  const std::uint64_t in_mask = mask_of(frame->ch_layout);
  // Frames in an unchanged format must reuse the resampler, because it carries filter history from
  // one frame to the next.
  if (swr_ != nullptr && in_rate == in_rate_ && in_channels == in_channels_ && frame->format == in_format_ &&
      in_mask == in_mask_) {
    return {};
  }
  if (in_channels <= 0 || channels_ == 0 || rate_ == 0) return std::unexpected(unsupported("channel layout"));

  // convert() drains a resampler set up for another format before this.
  av().swr_free(&swr_);

  AVChannelLayout out = layout_of(channels_, layout_mask_);
  // Same count, other rate: resample only, no remix between layouts.
  AVChannelLayout in = in_channels == channels_ ? layout_of(channels_, layout_mask_) : layout_of(in_channels, in_mask);
  // Kept local until swr_init() succeeds, so swr_ never points to a half-configured resampler.
  SwrContext* s = nullptr;
  int rc = av().swr_alloc_set_opts2(&s, &out, AV_SAMPLE_FMT_FLT, static_cast<int>(rate_), &in,
                               static_cast<AVSampleFormat>(frame->format), in_rate, 0, nullptr);
  if (rc >= 0 && in_channels != channels_) {
    // Downmixes are scaled so no output channel can exceed full scale; a
    // mono source keeps its level in the loudest output channel, as the
    // mixer plays mono on every channel at full level.
    std::vector<double> matrix(static_cast<std::size_t>(channels_) * static_cast<std::size_t>(in_channels));
    // The matrix has one row per output channel and in_channels columns. The 0.0 leaves the LFE
    // channel out of the mix.
    rc = av().swr_build_matrix2(&in, &out, M_SQRT1_2, M_SQRT1_2, 0.0, 1.0, 1.0, matrix.data(), in_channels,
                           AV_MATRIX_ENCODING_NONE, nullptr);
    if (rc >= 0 && in_channels == 1) {
      // Mono to stereo, for example, gives 0.7071 for both outputs; dividing by that peak makes
      // both 1.0.
      const double peak = *std::max_element(matrix.begin(), matrix.end());
      if (peak > 0.0) {
        for (double& m : matrix) m /= peak;
      }
    }
    // A custom matrix has to be set before swr_init().
    if (rc >= 0) rc = av().swr_set_matrix(s, matrix.data(), in_channels);
  }
  if (rc >= 0) rc = av().swr_init(s);
  av().av_channel_layout_uninit(&in);
  av().av_channel_layout_uninit(&out);
  if (rc < 0) {
    av().swr_free(&s);
    return std::unexpected(LibraryError::from_code(rc));
  }
  swr_ = s;
  in_rate_ = in_rate;
  in_channels_ = in_channels;
  in_format_ = frame->format;
  in_mask_ = in_mask;
  return {};
}

LibResult<void> FormatConverter::run(const std::uint8_t* const* in, int in_samples, std::vector<float>& out) {
  // An upper bound per channel that includes held samples. With stereo, a bound of 600 grows the
  // vector by 1200 floats; if 512 arrive, it is cut back to 1024.
  const int bound = av().swr_get_out_samples(swr_, in_samples);
  if (bound < 0) return std::unexpected(LibraryError::from_code(bound));
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bound) * channels_);
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
  const int got = av().swr_convert(swr_, &dst, bound, const_cast<const std::uint8_t**>(in), in_samples);
  if (got < 0) {
    // A failed conversion leaves the caller's earlier samples as they were.
    out.resize(at);
    return std::unexpected(LibraryError::from_code(got));
  }
  out.resize(at + static_cast<std::size_t>(got) * channels_);
  return {};
}

LibResult<void> FormatConverter::convert(const AVFrame* frame, std::vector<float>& out) {
  if (swr_ != nullptr && (rate_of(frame, rate_) != in_rate_ || frame->ch_layout.nb_channels != in_channels_ ||
                          frame->format != in_format_ || mask_of(frame->ch_layout) != in_mask_)) {
    if (auto r = drain(out); !r) return r;
  }
  if (auto r = configure(frame); !r) return r;
  return run(frame->extended_data, frame->nb_samples, out);
}

LibResult<void> FormatConverter::drain(std::vector<float>& out) {
  if (swr_ == nullptr) return {};
  // Null input with zero samples tells the resampler to flush its tail.
  auto r = run(nullptr, 0, out);
  // Done even if the flush failed, so the next frame starts with a new resampler.
  reset();
  return r;
}

void FormatConverter::reset() {
  av().swr_free(&swr_);
  in_rate_ = 0;
  in_channels_ = 0;
  // -1 is AV_SAMPLE_FMT_NONE, which no valid frame format equals.
  in_format_ = -1;
  in_mask_ = 0;
}

}  // namespace media::audio
