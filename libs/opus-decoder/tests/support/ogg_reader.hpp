#pragma once
// A small Ogg reader for the tests: pages with their checksums checked,
// packets joined across segments and pages, and the two Opus header packets
// (identification and comments) of a single logical Opus stream.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace opus_test::ogg {

// Checksum of a page with its checksum field zeroed (polynomial 0x04C11DB7,
// most significant bit first, no initial or final inversion).
std::uint32_t crc(std::span<const std::uint8_t> bytes);

inline constexpr std::uint8_t kContinued = 0x01;
inline constexpr std::uint8_t kFirstPage = 0x02;
inline constexpr std::uint8_t kLastPage = 0x04;

struct Page {
  std::uint8_t flags = 0;
  std::int64_t granule = -1;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> lacing;
  std::vector<std::uint8_t> body;
};

struct Packet {
  std::vector<std::uint8_t> data;
  std::size_t page = 0;        // index of the page on which the packet ends
  std::int64_t granule = -1;   // granule position of that page
};

// Every page of one logical stream, in order; fails on a damaged or
// truncated page, a checksum mismatch, a gap in the page sequence or a
// second logical stream.
base::Result<std::vector<Page>> read_pages(std::span<const std::uint8_t> file);

// The packets of the pages; fails when a continued page has nothing to
// continue, a packet is cut off by a page that does not continue it, or the
// stream ends inside a packet.
base::Result<std::vector<Packet>> read_packets(const std::vector<Page>& pages);

struct OpusHead {
  int version = 0;
  int channels = 0;
  std::uint16_t pre_skip = 0;
  std::uint32_t input_rate = 0;
  std::int16_t output_gain = 0;  // Q7.8 dB
  int mapping_family = 0;
};

struct OpusFile {
  OpusHead head;
  std::string vendor;
  std::vector<std::string> comments;
  std::vector<std::vector<std::uint8_t>> packets;  // audio packets only
  std::int64_t final_granule = 0;  // of the last page: pre-skip plus playable samples at 48 kHz
  std::size_t pages = 0;
  std::size_t continued_pages = 0;  // pages that begin inside a packet
};

// A whole Ogg Opus file: the identification header alone on the first page,
// the comment header ending its own page, then the audio packets.
base::Result<OpusFile> read_opus_file(std::span<const std::uint8_t> file);

// Builds one page with its checksum (for tests of the reader).
std::vector<std::uint8_t> write_page(const Page& page);

}  // namespace opus_test::ogg
