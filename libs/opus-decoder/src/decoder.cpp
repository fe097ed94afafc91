#include "opus-decoder/decoder.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder {

namespace {

enum Mode : std::uint8_t { kSilkOnly = 0, kHybrid = 1, kCeltOnly = 2, kNone = 255 };

Mode mode_of(std::uint8_t toc) {
  if (toc < 0x60) return kSilkOnly;
  if (toc < 0x80) return kHybrid;
  return kCeltOnly;
}

std::span<const float> celt_window() { return tables::window; }

}  // namespace

void smooth_fade(std::span<const std::int16_t> in1, std::span<const std::int16_t> in2, std::span<std::int16_t> out,
                 std::size_t overlap, std::size_t channels, std::span<const float> window, std::uint32_t rate) {
  const std::size_t inc = 48000 / rate;
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < overlap; ++i) {
      const float w = window[i * inc];
      const float g = w * w;
      const std::size_t k = i * channels + c;
      const float v = (1.0f - g) * static_cast<float>(in1[k]) + g * static_cast<float>(in2[k]);
      out[k] = base::round_saturate<std::int16_t>(v);
    }
  }
}

void crossfade_start(std::span<const std::int16_t> src, std::span<std::int16_t> dst, std::size_t overlap,
                     std::size_t channels, std::span<const float> window, std::uint32_t rate) {
  if (overlap == 0 || channels == 0) return;
  const std::size_t head = overlap * channels;
  const std::size_t copy = std::min({head, src.size(), dst.size()});
  std::copy_n(src.begin(), copy, dst.begin());
  if (src.size() < head + channels || dst.size() < head + channels) return;
  const std::size_t remaining = std::min(src.size(), dst.size()) - head;
  const std::size_t k = std::min(overlap, remaining / channels);
  std::vector<std::int16_t> in2(dst.begin() + static_cast<std::ptrdiff_t>(head),
                                dst.begin() + static_cast<std::ptrdiff_t>(head + k * channels));
  smooth_fade(src.subspan(head), in2, dst.subspan(head), k, channels, window, rate);
}

Decoder::Decoder(std::uint32_t sample_rate, std::uint8_t channels)
    : celt_(sample_rate, channels), silk_(sample_rate, channels), sample_rate_(sample_rate), channels_(channels) {}

Result<Decoder> Decoder::create(std::uint32_t sample_rate, std::size_t channels) {
  if (channels >= 256) return std::unexpected(Error::invalid_argument("channels"));
  if (sample_rate != 8000 && sample_rate != 12000 && sample_rate != 16000 && sample_rate != 24000 &&
      sample_rate != 48000) {
    return std::unexpected(Error::invalid_argument("sample_rate"));
  }
  if (channels != 1 && channels != 2) return std::unexpected(Error::invalid_argument("channels"));
  return Decoder(sample_rate, static_cast<std::uint8_t>(channels));
}

void Decoder::reset() {
  celt_.reset();
  silk_.reset();
  prev_mode_ = kNone;
  prev_redundancy_ = false;
  loss_count_ = 0;
  last_packet_duration_ = 0;
  last_celt_frame_ = 0;
  final_range_ = 0;
}

Result<std::size_t> Decoder::decode_float(std::span<const std::uint8_t> packet, std::span<float> out, bool fec) {
  if (packet.empty() || fec) return decode_float_impl(nullptr, out);
  auto parsed = parse_opus_packet(packet);
  if (!parsed) return std::unexpected(Error::from(parsed.error()));
  return decode_float_impl(&*parsed, out);
}

Result<std::size_t> Decoder::decode_float(const ParsedPacket& packet, std::span<float> out, bool fec) {
  return decode_float_impl(fec ? nullptr : &packet, out);
}

Result<std::size_t> Decoder::decode_float_impl(const ParsedPacket* packet, std::span<float> out) {
  const std::size_t n = packet == nullptr
                            ? last_packet_duration_
                            : packet->frame_size * packet->frame_count * sample_rate_ / 48000;
  const std::size_t needed = n * channels_;
  if (out.size() < needed) return std::unexpected(Error::buffer_too_small());
  if (scratch_.size() < needed) scratch_.resize(needed, 0);
  auto m = decode_frame(packet, std::span(scratch_).first(needed));
  if (!m) return std::unexpected(Error::from(m.error()));
  const std::size_t count = std::min(*m * channels_, out.size());
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(scratch_[i]) * (1.0f / 32768.0f);
  return *m;
}

Result<std::size_t> Decoder::decode(std::span<const std::uint8_t> packet, std::span<std::int16_t> out, bool fec) {
  if (packet.empty() || fec) {
    auto m = decode_frame(nullptr, out);
    if (!m) return std::unexpected(Error::from(m.error()));
    return *m;
  }
  auto parsed = parse_opus_packet(packet);
  if (!parsed) return std::unexpected(Error::invalid_packet());
  auto m = decode_frame(&*parsed, out);
  if (!m) return std::unexpected(Error::from(m.error()));
  return *m;
}

Result<std::size_t> Decoder::decode(const ParsedPacket& packet, std::span<std::int16_t> out, bool fec) {
  auto m = decode_frame(fec ? nullptr : &packet, out);
  if (!m) return std::unexpected(Error::from(m.error()));
  return *m;
}

DecodeResult<std::size_t> Decoder::conceal(std::span<std::int16_t> out) {
  const std::size_t n = last_packet_duration_;
  const std::size_t needed = n * channels_;
  if (out.size() < needed) return decode_fail(OutputTooSmall{needed, out.size()});
  if (n == 0) return 0;
  std::fill_n(out.begin(), needed, std::int16_t{0});
  if (prev_mode_ == kSilkOnly || prev_mode_ == kHybrid) {
    auto r = silk::conceal(silk_, n, out.data(), out.size(), loss_count_);
    if (!r) return std::unexpected(r.error());
  } else if (prev_mode_ == kCeltOnly) {
    // Frame by frame in the lost packet's own frame size.
    const std::size_t frame = last_celt_frame_ > 0 ? last_celt_frame_ : n;
    for (std::size_t at = 0; at < n; at += frame) {
      const std::size_t len = std::min(frame, n - at);
      const std::vector<float> pcm = celt_.conceal_frame(frame, channels_);
      const std::size_t count = std::min(pcm.size(), len * channels_);
      for (std::size_t i = 0; i < count; ++i) out[at * channels_ + i] = base::round_saturate<std::int16_t>(pcm[i]);
    }
  }
  if (loss_count_ < UINT32_MAX) ++loss_count_;
  prev_redundancy_ = false;
  return n;
}

DecodeResult<std::size_t> Decoder::decode_frame(const ParsedPacket* packet, std::span<std::int16_t> out) {
  if (packet == nullptr) return conceal(out);

  const ParsedPacket& p = *packet;
  const std::size_t n = p.frame_size * p.frame_count * sample_rate_ / 48000;
  const std::size_t ch = channels_;
  if (out.size() < n * ch) return decode_fail(OutputTooSmall{n * ch, out.size()});
  celt_.clear_loss_count();

  const Mode mode = mode_of(p.toc);
  const std::uint32_t config = p.config();
  const std::uint32_t coded = p.channels;
  const std::size_t f5 = sample_rate_ / 200;
  const std::size_t f2_5 = sample_rate_ / 400;
  const auto window = celt_window();
  const bool transition_to_celt =
      mode == kCeltOnly && (prev_mode_ == kSilkOnly || prev_mode_ == kHybrid) && !prev_redundancy_;
  if (mode == kSilkOnly && prev_mode_ == kCeltOnly) silk_.reset();

  std::size_t offset = 0;
  bool last_redundancy = false;
  std::uint32_t final_range = 0;
  std::vector<std::int16_t> redundant;

  for (std::size_t fi = 0; fi < p.frame_count; ++fi) {
    const auto frame = p.frame(fi);
    std::span<std::int16_t> dst = out.subspan(offset * ch);
    std::size_t m = 0;

    if (mode == kSilkOnly) {
      auto r = silk::decode_frame_bytes(silk_, frame, p.frame_size, config, coded, dst.data(), dst.size());
      if (!r) return std::unexpected(r.error());
      m = r->samples;
      final_range = silk_.final_range;
      last_redundancy = false;
      if (r->redundancy) {
        const std::size_t rb = std::min(r->redundancy_bytes, frame.size());
        if (!r->celt_to_silk) celt_.reset();
        celt_.set_start_band(0);
        celt_.set_end_band_override(std::min<std::size_t>(config <= 3 ? 13 : 17, CeltBridge::kBandCount));
        redundant.assign(f5 * ch, 0);
        auto d = celt_.decode_redundant_frame(frame.last(rb), 240, config, coded, redundant);
        celt_.set_end_band_override(std::nullopt);
        if (!d) return std::unexpected(d.error());
        final_range ^= celt_.final_range();
        const std::span<std::int16_t> here = dst.first(m * ch);
        if (r->celt_to_silk) {
          crossfade_start(redundant, here, std::min(*d / 2, f2_5), ch, window, sample_rate_);
        } else if (m >= f2_5 && redundant.size() >= 2 * f2_5 * ch) {
          const std::size_t at = (m - f2_5) * ch;
          std::vector<std::int16_t> in1(here.begin() + static_cast<std::ptrdiff_t>(at), here.end());
          smooth_fade(in1, std::span<const std::int16_t>(redundant).subspan(f2_5 * ch), here.subspan(at), f2_5, ch,
                      window, sample_rate_);
        }
        last_redundancy = !r->celt_to_silk;
      }
    } else if (mode == kHybrid) {
      RangeDecoder rd(frame);
      auto r = silk::decode_frame(silk_, rd, frame.size(), p.frame_size, config, coded, true, dst.data(), dst.size());
      if (!r) return std::unexpected(r.error());
      m = r->samples;
      bool redundancy = false;
      bool celt_to_silk = false;
      std::size_t rb = 0;
      if (rd.tell() + 37 <= static_cast<std::int32_t>(8 * frame.size())) {
        redundancy = rd.decode_bit_logp(12);
        if (redundancy) {
          celt_to_silk = rd.decode_bit_logp(1);
          rb = rd.decode_uint(256) + 2;
          if (rb > frame.size()) {
            // Only a damaged frame codes more redundancy than it holds: ignore it.
            redundancy = false;
            celt_to_silk = false;
          } else {
            rd.shrink_storage(rb);
          }
        }
      }
      std::uint32_t redundant_range = 0;
      std::size_t d = 0;
      if (redundancy && celt_to_silk) {
        celt_.set_start_band(0);
        redundant.assign(f5 * ch, 0);
        auto dr = celt_.decode_redundant_frame(frame.last(rb), 240, config, coded, redundant);
        if (!dr) return std::unexpected(dr.error());
        d = *dr;
        redundant_range = celt_.final_range();
      }
      if (fi == 0 && (prev_mode_ == kSilkOnly || prev_mode_ == kCeltOnly) && !prev_redundancy_) celt_.reset();
      celt_.set_start_band(17);
      auto c = celt_.decode_frame(rd, p.frame_size, config, coded, dst.first(m * ch), true);
      celt_.set_start_band(0);
      if (!c) return std::unexpected(c.error());
      final_range = rd.rng();
      const std::span<std::int16_t> here = dst.first(m * ch);
      if (redundancy && !celt_to_silk) {
        celt_.reset();
        redundant.assign(f5 * ch, 0);
        auto dr = celt_.decode_redundant_frame(frame.last(rb), 240, config, coded, redundant);
        if (!dr) return std::unexpected(dr.error());
        d = *dr;
        redundant_range = celt_.final_range();
        if (d == f5 && m >= f2_5) {
          const std::size_t at = (m - f2_5) * ch;
          std::vector<std::int16_t> in1(here.begin() + static_cast<std::ptrdiff_t>(at), here.end());
          smooth_fade(in1, std::span<const std::int16_t>(redundant).subspan(f2_5 * ch), here.subspan(at), f2_5, ch,
                      window, sample_rate_);
        }
      }
      if (redundancy && celt_to_silk && (prev_mode_ != kSilkOnly || prev_redundancy_)) {
        crossfade_start(redundant, here, std::min(d / 2, f2_5), ch, window, sample_rate_);
      }
      final_range ^= redundant_range;
      last_redundancy = redundancy && !celt_to_silk;
    } else {
      if (fi == 0 && transition_to_celt) celt_.reset();
      RangeDecoder rd(frame);
      auto c = celt_.decode_frame(rd, p.frame_size, config, coded, dst, false);
      if (!c) return std::unexpected(c.error());
      m = *c;
      final_range = celt_.final_range();
      if (fi == 0 && transition_to_celt) {
        const std::vector<std::int16_t> silence(f5 * ch, 0);
        crossfade_start(silence, dst.first(m * ch), std::min(m / 2, f2_5), ch, window, sample_rate_);
      }
      last_redundancy = false;
      last_celt_frame_ = m;
    }
    offset += m;
  }

  prev_mode_ = mode;
  prev_redundancy_ = last_redundancy;
  loss_count_ = 0;
  last_packet_duration_ = offset;
  final_range_ = final_range;
  return offset;
}

}  // namespace opus_decoder
