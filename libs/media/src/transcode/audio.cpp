/*
 * Holds the stages that turn decoded float audio into Opus packets: channel mapping, linear
 * resampling to opus_rate, buffering, and encoding in fixed-size frames. The resampler and the
 * sample buffer keep state between calls, so chunks of uneven length join without seams. At the
 * end of the stream the resampler needs finish and the encoder needs flush, or the last samples
 * stay behind. Packet times come from a running index, not from the input's timestamps.
 */
#include "media/transcode/audio.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace media::transcode::audio {
namespace {

constexpr float minus3db = 0.70710678f;

// Per source channel: the gains into the left and right output.
struct Gains {
  float l, r;
};

// Layouts by channel count as decoders report them without a layout:
// 3 = FL FR FC, 4 = FL FR FC BC, 5 = FL FR FC BL BR, 6 = 5.1 (FL FR FC LFE BL BR),
// 7 = 6.1 (FL FR FC LFE BC SL SR), 8 = 7.1 (FL FR FC LFE BL BR SL SR).
std::vector<Gains> downmix_gains(std::uint16_t channels) {
  const Gains fl{1, 0}, fr{0, 1}, c{minus3db, minus3db}, lfe{0, 0}, sl{minus3db, 0}, sr{0, minus3db};
  switch (channels) {
    case 3: return {fl, fr, c};
    case 4: return {fl, fr, c, c};
    case 5: return {fl, fr, c, sl, sr};
    case 6: return {fl, fr, c, lfe, sl, sr};
    case 7: return {fl, fr, c, lfe, c, sl, sr};
    case 8: return {fl, fr, c, lfe, sl, sr, sl, sr};
    default: break;
  }
  // Larger layouts: the first six as 5.1, the rest split left and right.
  std::vector<Gains> g = {fl, fr, c, lfe, sl, sr};
  for (std::uint16_t i = 6; i < channels; ++i) g.push_back(i % 2 == 0 ? sl : sr);
  return g;
}

}  // namespace

// Works on whole frames only: an incomplete frame at the end of the chunk is dropped, and a chunk
// shorter than one frame gives an empty result.
std::vector<float> to_output_layout(std::span<const float> chunk, std::uint16_t s, std::uint16_t o) {
  std::vector<float> out;
  if (s == 0 || chunk.size() < s) return out;
  const std::size_t frames = chunk.size() / s;
  if (s == o) {
    out.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(frames * s));
    return out;
  }
  if (s == 2 && o == 1) {
    // Not reached by the transcoder (stereo stays stereo); kept total.
    out.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) out[f] = 0.5f * (chunk[2 * f] + chunk[2 * f + 1]);
    return out;
  }
  if (s == 1 && o == 2) {
    out.resize(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = chunk[f];
    return out;
  }
  const auto gains = downmix_gains(s);
  float lsum = 0, rsum = 0;
  for (const auto& g : gains) {
    lsum += g.l;
    rsum += g.r;
  }
  // Divides by the larger channel sum so that full-scale input cannot exceed 1. For 5.1 each side
  // sums to 1 + 0.707 + 0.707 = 2.414, a scale of about 0.414. The 1.0 in the maximum prevents
  // amplification.
  const float scale = 1.0f / std::max({lsum, rsum, 1.0f});
  out.resize(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    float l = 0, r = 0;
    for (std::size_t c = 0; c < s; ++c) {
      const float v = chunk[f * s + c];
      l += gains[c].l * v;
      r += gains[c].r * v;
    }
    out[2 * f] = l * scale;
    out[2 * f + 1] = r * scale;
  }
  return out;
}

Resampler::Resampler(std::uint32_t source_rate, std::uint16_t channels)
    : ratio_(static_cast<double>(source_rate) / static_cast<double>(opus_rate)), channels_(channels) {}

void Resampler::push(std::span<const float> frames, std::vector<float>& out) {
  window_.insert(window_.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(
                                                                      frames.size() / channels_ * channels_));
  emit(out, false);
}

void Resampler::finish(std::vector<float>& out) { emit(out, true); }

// Output frame k sits at source position k * ratio_. From 24000 to 48000 the ratio is 0.5, so
// output 3 lies at 1.5, halfway between source frames 1 and 2. base_ is the source index of the
// window's first frame and turns that global position into a local one.
void Resampler::emit(std::vector<float>& out, bool at_end) {
  const std::size_t n = window_.size() / channels_;
  for (;;) {
    // Positions come from the global output index, as for the whole stream.
    const double p = static_cast<double>(produced_) * ratio_;
    const double local = p - static_cast<double>(base_);
    const auto i = static_cast<std::size_t>(std::floor(local));
    // Interpolation needs the frame after i, so mid-stream the loop waits for it. At the end the
    // last frame is still used, and it stands in for its missing neighbour.
    if (at_end ? i >= n : i + 1 >= n) break;
    const float f = static_cast<float>(local - std::floor(local));
    for (std::size_t c = 0; c < channels_; ++c) {
      const float a = window_[i * channels_ + c];
      const float b = i + 1 < n ? window_[(i + 1) * channels_ + c] : a;
      out.push_back((b - a) * f + a);
    }
    ++produced_;
  }
  // Keep the frames the next output still needs (from the current one on).
  const double next = static_cast<double>(produced_) * ratio_ - static_cast<double>(base_);
  // When the rate is reduced, the next position can lie beyond the window. The cap at n then drops
  // only what is held, and base_ grows by the same amount, so the local position stays correct
  // after the next push.
  const std::size_t keep_from = std::min(n, static_cast<std::size_t>(std::floor(next)));
  if (keep_from > 0) {
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep_from * channels_));
    base_ += keep_from;
  }
}

void SampleBuffer::append(std::span<const float> s) {
  // Taken samples are removed only once they fill at least half of the storage, which keeps the
  // cost of moving the rest low over many appends.
  if (start_ > 0 && start_ >= data_.size() / 2) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  data_.insert(data_.end(), s.begin(), s.end());
}

// Returns exactly n values, with zeros after the last real sample when fewer are held.
std::vector<float> SampleBuffer::take(std::size_t n) {
  const std::size_t have = std::min(n, size());
  std::vector<float> out(data_.begin() + static_cast<std::ptrdiff_t>(start_),
                         data_.begin() + static_cast<std::ptrdiff_t>(start_ + have));
  out.resize(n, 0.0f);
  start_ += have;
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  return out;
}

Result<OpusFrameEncoder> OpusFrameEncoder::create(std::uint16_t channels) {
  int err = OPUS_OK;
  ::OpusEncoder* enc = opus_encoder_create(opus_rate, channels, OPUS_APPLICATION_AUDIO, &err);
  if (!enc || err != OPUS_OK) {
    if (enc) opus_encoder_destroy(enc);
    return fail(MediaError::AudioDecode{std::string("opus encoder: ") + opus_strerror(err)});
  }
  // From here e owns the encoder, so the error return below destroys it through the destructor.
  OpusFrameEncoder e;
  e.enc_ = enc;
  e.channels_ = channels;
  if (const int r = opus_encoder_ctl(enc, OPUS_SET_BITRATE(opus_bitrate)); r != OPUS_OK) {
    return fail(MediaError::AudioDecode{std::string("opus bitrate: ") + opus_strerror(r)});
  }
  return e;
}

// The source is left with a null pointer, so only one object destroys the encoder.
OpusFrameEncoder::OpusFrameEncoder(OpusFrameEncoder&& o) noexcept
    : enc_(std::exchange(o.enc_, nullptr)), channels_(o.channels_) {}

OpusFrameEncoder& OpusFrameEncoder::operator=(OpusFrameEncoder&& o) noexcept {
  if (this != &o) {
    if (enc_) opus_encoder_destroy(enc_);
    enc_ = std::exchange(o.enc_, nullptr);
    channels_ = o.channels_;
  }
  return *this;
}

OpusFrameEncoder::~OpusFrameEncoder() {
  if (enc_) opus_encoder_destroy(enc_);
}

std::optional<std::int32_t> OpusFrameEncoder::lookahead() const {
  opus_int32 v = 0;
  if (opus_encoder_ctl(enc_, OPUS_GET_LOOKAHEAD(&v)) != OPUS_OK) return std::nullopt;
  return v;
}

// Returns no packet while less than a full frame is buffered. With flush, a partial frame is
// padded with silence by take, and an empty buffer still gives nothing. A caller draining the
// stream therefore repeats until no packet comes back. index advances only after a successful
// encode.
Result<std::optional<EncodedPacket>> OpusFrameEncoder::encode_frame(SampleBuffer& buffer, std::uint64_t& index,
                                                                    bool flush) {
  const std::size_t n = std::size_t{channels_} * frame_samples_per_channel;
  if (buffer.size() < n && (!flush || buffer.size() == 0)) return std::nullopt;
  const std::vector<float> frame = buffer.take(n);
  std::vector<opus_int16> pcm(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Clamped before scaling, because converting an out-of-range float to a 16-bit integer is
    // undefined. 1.0 becomes 32767 and -1.0 becomes -32767.
    const float v = std::clamp(frame[i], -1.0f, 1.0f) * 32767.0f;
    pcm[i] = static_cast<opus_int16>(std::clamp(v, -32768.0f, 32767.0f));
  }
  std::vector<std::uint8_t> out(1500);
  const opus_int32 len = opus_encode(enc_, pcm.data(), static_cast<int>(frame_samples_per_channel), out.data(),
                                     static_cast<opus_int32>(out.size()));
  if (len < 0) return fail(MediaError::AudioDecode{std::string("opus encode: ") + opus_strerror(len)});
  out.resize(static_cast<std::size_t>(len));
  EncodedPacket p{std::move(out), opus_packet_pts(index), true};
  ++index;
  return p;
}

video::Duration opus_packet_pts(std::uint64_t index) noexcept {
  // Each packet lasts 20 ms, so 50 make a second. Index 51 gives 1 s and 255 % 250 = 5, times
  // 4,000,000 = 20,000,000 ns. Integer arithmetic keeps long streams free of drift.
  return {index / 50, static_cast<std::uint32_t>((index * 5 % 250) * 4'000'000)};
}

// Builds the 19-byte OpusHead identification header with multi-byte fields in little-endian order:
// a pre-skip of 312 is stored as 0x38 0x01. An absent lookahead gives a pre-skip of 0.
std::vector<std::uint8_t> make_opus_head(std::uint16_t channels, std::optional<std::int32_t> lookahead,
                                         std::uint32_t input_rate) {
  const std::uint16_t pre_skip =
      lookahead ? static_cast<std::uint16_t>(std::clamp<std::int32_t>(*lookahead, 0, 65535)) : 0;
  std::vector<std::uint8_t> h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<std::uint8_t>(channels)};
  h.push_back(static_cast<std::uint8_t>(pre_skip));
  h.push_back(static_cast<std::uint8_t>(pre_skip >> 8));
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(input_rate >> (8 * i)));
  // Two bytes of output gain and channel mapping family 0, which covers mono and stereo only.
  h.insert(h.end(), {0, 0, 0});
  return h;
}

}  // namespace media::transcode::audio
