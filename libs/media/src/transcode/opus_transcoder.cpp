/*
 * Pulls Opus packets out of an audio file on demand. Decoded chunks are brought to the output
 * channel layout, resampled if needed and collected in a buffer, from which the encoder takes its
 * frames. Reading goes on only while the buffer can't supply a packet.
 */
#include "media/transcode/opus_transcoder.hpp"

#include <algorithm>

namespace media::transcode::audio {

OpusTranscoder::OpusTranscoder(media::audio::AudioDecoder decoder, OpusFrameEncoder encoder,
                               std::uint16_t out_channels)
    : decoder_(std::move(decoder)), encoder_(std::move(encoder)), output_channels_(out_channels) {
  // Reads decoder_ because the parameter has been moved from. The resampler gets the output
  // channel count, as append_converted() changes the layout first.
  if (decoder_.sample_rate != opus_rate) resampler_.emplace(decoder_.sample_rate, output_channels_);
}

Result<OpusTranscoder> OpusTranscoder::open(const std::filesystem::path& path) {
  auto dec = media::audio::open_file(path);
  if (!dec) return std::unexpected(std::move(dec.error()));
  const std::uint16_t out = output_channels_for(dec->channels);
  auto enc = OpusFrameEncoder::create(out);
  if (!enc) return std::unexpected(std::move(enc.error()));
  return OpusTranscoder(std::move(*dec), std::move(*enc), out);
}

std::vector<std::uint8_t> OpusTranscoder::opus_head() const {
  return make_opus_head(output_channels_, encoder_.lookahead(), decoder_.sample_rate);
}

std::vector<std::uint8_t> opus_head(const OpusTranscoder& transcoder) { return transcoder.opus_head(); }

Result<std::optional<EncodedPacket>> OpusTranscoder::encode_frame(bool flush) {
  return encoder_.encode_frame(buffer_, packet_index_, flush);
}

void OpusTranscoder::append_converted(std::span<const float> chunk) {
  // Treats a reported channel count of 0 as mono.
  const std::uint16_t s = std::max<std::uint16_t>(decoder_.channels, 1);
  const std::vector<float> converted = to_output_layout(chunk, s, output_channels_);
  if (!resampler_) {
    buffer_.append(converted);
    return;
  }
  resampled_.clear();
  resampler_->push(converted, resampled_);
  buffer_.append(resampled_);
}

// Tries the buffer before reading more, as one chunk can fill several frames.
Result<std::optional<EncodedPacket>> OpusTranscoder::next_packet() {
  for (;;) {
    auto p = encode_frame(false);
    // Returns on an error or a packet; an empty result means that more input is needed.
    if (!p || *p) return p;
    if (end_of_input_) return encode_frame(true);
    auto more = decoder_.reader->next_packet(packet_);
    if (!more) return fail(MediaError::AudioDecode{more.error().text()});
    if (!*more) {
      end_of_input_ = true;
      if (resampler_) {
        resampled_.clear();
        resampler_->finish(resampled_);
        buffer_.append(resampled_);
      }
      // The resampler's tail may complete whole frames, so these are tried before the flush pads
      // the remainder.
      continue;
    }
    // The file may hold other tracks, whose packets are skipped.
    if (packet_.track_id != decoder_.track_id) continue;
    if (auto r = decoder_.next_chunk(packet_, chunk_); !r) return std::unexpected(std::move(r.error()));
    append_converted(chunk_);
  }
}

}  // namespace media::transcode::audio
