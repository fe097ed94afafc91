/*
 * Wraps the dav1d-based AV1 decoder in the VideoDecoder interface, so that its users depend on
 * neither the library nor its types. Calls are forwarded unchanged.
 */
#include "media/video/decoder.hpp"

#include "media/video/av1.hpp"

namespace media::video {
namespace {

class Av1VideoDecoder final : public VideoDecoder {
public:
  explicit Av1VideoDecoder(av1::Av1Decoder d) : d_(std::move(d)) {}
  bool accepts_codec_config() const override { return true; }
  Result<std::vector<VideoFrame>> send_packet(std::span<const std::uint8_t> bytes, Duration pts) override {
    return d_.send_packet(bytes, pts);
  }
  Result<std::vector<VideoFrame>> drain() override { return d_.drain(); }
  void flush() override { d_.flush(); }

private:
  av1::Av1Decoder d_;
};

}  // namespace

Result<OpenedDecoder> open_decoder(const VideoTrackInfo&, std::optional<std::span<const std::uint8_t>>) {
  auto d = av1::Av1Decoder::open_default();
  if (!d) return fail(std::move(d.error()));
  // The decoder moves into the wrapper, and the returned unique_ptr owns both from here on.
  return OpenedDecoder{std::make_unique<Av1VideoDecoder>(std::move(*d)), "dav1d"};
}

}  // namespace media::video
