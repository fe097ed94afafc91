// Matroska/WebM and MP4 track opening with packet reads and seeks, and the
// AVIF container reader, over arbitrary bytes. The first byte picks the
// reader (even: video containers, odd: AVIF); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "media/video/avif.hpp"
#include "media/video/demux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::span<const std::uint8_t> file(data + 1, size - 1);
  if (mode & 1) {
    auto img = media::video::avif::decode_avif(file);
    if (img && img->rgba.size() != std::size_t{img->width} * img->height * 4) std::abort();
    return 0;
  }
  auto d = media::video::open_av1_track(
      std::make_unique<media::video::MemorySource>(std::vector<std::uint8_t>(file.begin(), file.end())));
  if (!d) return 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 64; ++i) {
      auto p = d->next_packet();
      if (!p) break;
      if (std::holds_alternative<media::video::EndOfStream>(*p)) break;
      if (std::get<media::video::Av1Packet>(*p).data.size() > media::video::max_packet_bytes) std::abort();
    }
    if (!d->seek(media::video::Duration{static_cast<std::uint64_t>(mode >> 1), 0})) break;
  }
  return 0;
}
