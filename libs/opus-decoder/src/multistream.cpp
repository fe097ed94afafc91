/*
 * Decodes a packet that bundles several Opus streams into one interleaved output. decode_impl
 * first splits the packet and checks that the streams agree on duration, then runs each stream's
 * decoder into its own buffer, and finally copies channels to their output slots through the
 * mapping. Coupled (stereo) streams come first, and both the decoder setup and the mapping
 * arithmetic depend on that order. The decoders keep state between calls, so packets must be
 * passed in stream order.
 */
#include "opus-decoder/multistream.hpp"

#include <optional>

#include "opus-decoder/packet.hpp"

namespace opus_decoder {

Result<MultistreamDecoder> MultistreamDecoder::create(std::uint32_t sample_rate, std::size_t nb_channels,
                                                      std::size_t nb_streams, std::size_t nb_coupled_streams,
                                                      std::span<const std::uint8_t> mapping) {
  if (nb_channels == 0 || nb_channels > 255) return std::unexpected(Error::invalid_argument("nb_channels"));
  if (nb_streams == 0) return std::unexpected(Error::invalid_argument("nb_streams"));
  if (nb_coupled_streams > nb_streams) return std::unexpected(Error::invalid_argument("nb_coupled_streams"));
  // Decoded channels number nb_streams + nb_coupled_streams, one per stream plus one more per
  // coupled stream. With a limit of 255 the valid indices end at 254, which leaves 255 free to
  // mean a silent output.
  if (nb_streams + nb_coupled_streams > 255) return std::unexpected(Error::invalid_argument("nb_streams"));
  if (mapping.size() != nb_channels) return std::unexpected(Error::invalid_argument("mapping"));
  for (const std::uint8_t m : mapping) {
    // Rejecting out-of-range entries here lets decode_impl index its stream buffers without
    // checking again. Duplicates are allowed, so one decoded channel may feed several outputs.
    if (m != 255 && m >= nb_streams + nb_coupled_streams) return std::unexpected(Error::invalid_argument("mapping"));
  }
  MultistreamDecoder ms;
  ms.decoders_.reserve(nb_streams);
  for (std::size_t s = 0; s < nb_streams; ++s) {
    auto d = Decoder::create(sample_rate, s < nb_coupled_streams ? 2 : 1);
    if (!d) return std::unexpected(d.error());
    ms.decoders_.push_back(std::move(*d));
  }
  ms.mapping_.assign(mapping.begin(), mapping.end());
  ms.nb_channels_ = nb_channels;
  ms.nb_streams_ = nb_streams;
  ms.nb_coupled_streams_ = nb_coupled_streams;
  ms.sample_rate_ = sample_rate;
  return ms;
}

void MultistreamDecoder::reset() {
  for (auto& d : decoders_) d.reset();
}

std::uint32_t MultistreamDecoder::final_range() const noexcept {
  std::uint32_t r = 0;
  for (const auto& d : decoders_) r ^= d.final_range();
  return r;
}

template <class Sample>
Result<std::size_t> MultistreamDecoder::decode_impl(std::span<const std::uint8_t> packet, std::span<Sample> out,
                                                     bool fec) {
  const bool conceal = packet.empty() || fec;
  // Split into stream packets: self-delimited ones first, the last takes the rest.
  std::vector<std::optional<ParsedPacket>> parsed(nb_streams_);
  std::size_t n = 0;
  if (!conceal) {
    std::span<const std::uint8_t> rest = packet;
    bool have_n = false;
    for (std::size_t s = 0; s < nb_streams_; ++s) {
      if (s + 1 < nb_streams_) {
        // Each stream before the last needs bytes of its own; only the last may be missing, and
        // then its decoder gets an empty packet below.
        if (rest.empty()) return std::unexpected(Error::invalid_packet());
        auto sd = parse_opus_packet_self_delimited(rest);
        if (!sd) return std::unexpected(Error::from(sd.error()));
        parsed[s] = sd->packet;
        rest = rest.subspan(sd->bytes_used);
      } else if (!rest.empty()) {
        auto p = parse_opus_packet(rest);
        if (!p) return std::unexpected(Error::from(p.error()));
        parsed[s] = *p;
      }
      if (parsed[s]) {
        // Frame sizes are counted at 48 kHz, so this rescales to the output rate: 3 frames of 960
        // at 16000 Hz give 16000 * 2880 / 48000 = 960 samples per channel.
        const std::size_t len = sample_rate_ * parsed[s]->frame_count * parsed[s]->frame_size / 48000;
        // The output is interleaved, so all streams must cover the same time; one differing length
        // rejects the whole packet before a decoder runs.
        if (have_n && len != n) return std::unexpected(Error::invalid_packet());
        n = len;
        have_n = true;
      }
    }
  } else {
    // Nothing is parsed on this path, so the length comes from the first stream's previous packet.
    n = decoders_[0].last_packet_duration();
  }
  // out.size() counts samples over all channels, while n and the return value count samples per
  // channel.
  if (out.size() < n * nb_channels_) return std::unexpected(Error::buffer_too_small());
  if (n == 0) return 0;

  std::vector<std::vector<Sample>> buffers(nb_streams_);
  for (std::size_t s = 0; s < nb_streams_; ++s) {
    const std::size_t ch = s < nb_coupled_streams_ ? 2 : 1;
    buffers[s].assign(n * ch, Sample{});
    Result<std::size_t> got = [&]() -> Result<std::size_t> {
      if constexpr (std::is_same_v<Sample, float>) {
        if (parsed[s]) return decoders_[s].decode_float(*parsed[s], buffers[s], fec);
        return decoders_[s].decode_float(std::span<const std::uint8_t>{}, buffers[s], fec);
      } else {
        if (parsed[s]) return decoders_[s].decode(*parsed[s], buffers[s], fec);
        return decoders_[s].decode(std::span<const std::uint8_t>{}, buffers[s], fec);
      }
    }();
    if (!got) return std::unexpected(got.error());
    // The copy loop below reads n samples per channel from each buffer. Because out is written
    // only after every stream has succeeded, a failure leaves it untouched.
    if (*got != n) return std::unexpected(Error::invalid_packet());
  }

  for (std::size_t j = 0; j < nb_channels_; ++j) {
    const std::uint8_t m = mapping_[j];
    if (m == 255) {
      for (std::size_t k = 0; k < n; ++k) out[k * nb_channels_ + j] = Sample{};
      continue;
    }
    std::size_t stream, within, width;
    // With 2 coupled streams out of 4, indices 0 to 3 are the left and right channels of streams 0
    // and 1. Index 3 gives stream 1, within 1; index 4 gives 4 - 2 = stream 2, a mono stream.
    if (m < 2 * nb_coupled_streams_) {
      stream = m / 2;
      within = m % 2;
      width = 2;
    } else {
      stream = m - nb_coupled_streams_;
      within = 0;
      width = 1;
    }
    const auto& b = buffers[stream];
    for (std::size_t k = 0; k < n; ++k) out[k * nb_channels_ + j] = b[k * width + within];
  }
  return n;
}

Result<std::size_t> MultistreamDecoder::decode_float(std::span<const std::uint8_t> packet, std::span<float> out,
                                                     bool fec) {
  return decode_impl<float>(packet, out, fec);
}

Result<std::size_t> MultistreamDecoder::decode(std::span<const std::uint8_t> packet, std::span<std::int16_t> out,
                                               bool fec) {
  return decode_impl<std::int16_t>(packet, out, fec);
}

}  // namespace opus_decoder
