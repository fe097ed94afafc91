// The tests' Ogg reader: checksums, packets across segments and pages, the
// Opus header packets, and the damage it must refuse rather than read past.
#include "ogg_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace opus_test::ogg {
namespace ogg_reader_test {

using Bytes = std::vector<std::uint8_t>;

// Builds a small Ogg Opus stream in memory, serialises it and checks what the reader returns. The
// two header bodies and some counting byte patterns go into sample_pages, and join writes those
// pages into one byte vector. One test checks the checksum alone, one reads the intact stream as a
// file and as raw packets, and one damages a fresh copy per case. Damage to pages goes in before
// writing, so their checksums still match; damage to bytes goes in afterwards.
TEST(OggReader, ChecksumCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(crc(Bytes(check.begin(), check.end())), 0x89A1897Fu);
  EXPECT_EQ(crc(Bytes{}), 0u);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Appends the low `bytes` bytes of v, least significant first, as Ogg and Opus headers store
// integers: 312 (0x138) in two bytes becomes 38 01.
void put(Bytes& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The result is 19 bytes long. The damage cases patch it by position, version at byte 8 and
// channel count at byte 9, so moving a field means changing them too.
Bytes opus_head() {
  Bytes b = text("OpusHead");
  b.push_back(1);        // version
  b.push_back(2);        // channels
  put(b, 312, 2);        // pre-skip
  put(b, 44100, 4);      // input rate
  put(b, 0xFF00, 2);     // gain -1 dB in Q8
  b.push_back(0);        // mapping family
  return b;
}

// Length-prefixed strings after an 8-byte magic, 45 bytes in all. The vendor length starts at byte
// 8 and the comment count at byte 18 (8 + 4 + 6); the damage cases overwrite both by position.
Bytes opus_tags() {
  Bytes b = text("OpusTags");
  put(b, 6, 4);
  const Bytes vendor = text("vendor");
  b.insert(b.end(), vendor.begin(), vendor.end());
  put(b, 2, 4);
  for (const char* c : {"TITLE=a", "ARTIST=b"}) {
    put(b, static_cast<std::uint32_t>(std::string(c).size()), 4);
    const Bytes t = text(c);
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}

// Counts up from `first` and wraps at 256, so filled(600, 1) runs 1 to 255, then 0, 1 and on. A
// byte lost or repeated at a page join therefore shows up.
Bytes filled(std::size_t n, std::uint8_t first) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Headers on pages 0 and 1; a 600-byte packet laced 255, 255 on page 2 and
// finished (90) on page 3, followed there by a 10-byte packet and an empty one.
std::vector<Page> sample_pages() {
  std::vector<Page> pages(4);
  for (std::uint32_t i = 0; i < 4; ++i) {
    pages[i].serial = 0x5EED;
    pages[i].sequence = i;
    pages[i].granule = 0;
  }
  pages[0].flags = kFirstPage;
  pages[0].body = opus_head();
  pages[0].lacing = {static_cast<std::uint8_t>(pages[0].body.size())};
  pages[1].body = opus_tags();
  pages[1].lacing = {static_cast<std::uint8_t>(pages[1].body.size())};
  const Bytes big = filled(600, 1);
  pages[2].granule = -1;  // no packet ends here
  // A packet ends only at a lacing value below 255, so this one stays open past the page's 510
  // bytes.
  pages[2].lacing = {255, 255};
  pages[2].body.assign(big.begin(), big.begin() + 510);
  pages[3].flags = kContinued | kLastPage;
  // The pre-skip of 312 plus 960 samples.
  pages[3].granule = 1272;
  pages[3].lacing = {90, 10, 0};
  pages[3].body.assign(big.begin() + 510, big.end());
  const Bytes small = filled(10, 200);
  pages[3].body.insert(pages[3].body.end(), small.begin(), small.end());
  return pages;
}

Bytes join(const std::vector<Page>& pages) {
  Bytes out;
  for (const Page& p : pages) {
    const Bytes b = write_page(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(OggReader, ReadsHeadersAndJoinsPacketsAcrossPages) {
  const auto f = read_opus_file(join(sample_pages()));
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->head.version, 1);
  EXPECT_EQ(f->head.channels, 2);
  EXPECT_EQ(f->head.pre_skip, 312);
  EXPECT_EQ(f->head.input_rate, 44100u);
  EXPECT_EQ(f->head.output_gain, -256);
  EXPECT_EQ(f->head.mapping_family, 0);
  EXPECT_EQ(f->vendor, "vendor");
  EXPECT_EQ(f->comments, (std::vector<std::string>{"TITLE=a", "ARTIST=b"}));
  // The two header packets are not in this list, which leaves the three audio packets;
  // read_packets below returns all five.
  ASSERT_EQ(f->packets.size(), 3u);
  EXPECT_EQ(f->packets[0], filled(600, 1));
  EXPECT_EQ(f->packets[1], filled(10, 200));
  EXPECT_TRUE(f->packets[2].empty());
  EXPECT_EQ(f->final_granule, 1272);
  EXPECT_EQ(f->pages, 4u);
  EXPECT_EQ(f->continued_pages, 1u);

  const auto pages = read_pages(join(sample_pages()));
  ASSERT_TRUE(pages);
  const auto packets = read_packets(*pages);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 5u);
  EXPECT_EQ((*packets)[2].page, 3u);  // the packet ends on the page after it starts
  EXPECT_EQ((*packets)[2].granule, 1272);
}

TEST(OggReader, RefusesDamagedStreams) {
  struct Case {
    const char* what;
    std::function<void(std::vector<Page>&)> edit_pages;  // applied before writing
    std::function<void(Bytes&)> edit_bytes;              // applied after writing
    const char* error;
  };
  // Byte offsets of pages 1 and 2 in the joined stream. A page is a 27-byte header, its lacing
  // values and its body, so page1 is 27 + 1 + 19 = 47 and page2 is 47 + 27 + 1 + 45 = 120.
  const std::size_t page1 = write_page(sample_pages()[0]).size();
  const std::size_t page2 = page1 + write_page(sample_pages()[1]).size();
  // Within page 2, byte 6 lies in the granule field, byte 20 inside the 27-byte header, and byte
  // 40 in the body, which starts at 27 + 2 = 29. Errors number pages by their place in the stream:
  // with page 2 erased, the gap is reported at page 2, where sequence 3 now stands.
  const Case cases[] = {
      {"flipped body byte", nullptr, [&](Bytes& b) { b[page2 + 40] ^= 0x10; }, "page 2: checksum mismatch"},
      {"flipped granule bit", nullptr, [&](Bytes& b) { b[page2 + 6] ^= 0x01; }, "page 2: checksum mismatch"},
      {"cut in the last body", nullptr, [](Bytes& b) { b.pop_back(); }, "page 3: truncated body"},
      {"cut in a header", nullptr, [&](Bytes& b) { b.resize(page2 + 20); }, "page 2: truncated header"},
      {"garbage after the pages", nullptr, [](Bytes& b) { b.insert(b.end(), 30, 0x41); },
       "page 4: no capture pattern"},
      {"version 1", nullptr,
       [&](Bytes& b) {
         // With its checksum redone, so that the version itself is refused.
         b[4] = 1;
         // The checksum field, bytes 22 to 25, must be zero while the sum is taken over the whole
         // page.
         for (std::size_t i = 22; i < 26; ++i) b[i] = 0;
         const std::uint32_t sum = crc(std::span<const std::uint8_t>(b.data(), page1));
         for (std::size_t i = 0; i < 4; ++i) b[22 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
       },
       "page 0: version 1"},
      {"missing page", [](auto& p) { p.erase(p.begin() + 2); }, nullptr, "page 2: sequence gap"},
      {"second stream", [](auto& p) { p[3].serial = 7; }, nullptr, "page 3: a second logical stream"},
      {"first page unmarked", [](auto& p) { p[0].flags = 0; }, nullptr, "page 0: not marked first"},
      {"page after the last", [](auto& p) { p[2].flags |= kLastPage; }, nullptr, "page 3: after the last page"},
      {"continuation unmarked", [](auto& p) { p[3].flags = kLastPage; }, nullptr, "page 3: a packet was cut off"},
      {"continuation of nothing", [](auto& p) { p[1].flags = kContinued; }, nullptr, "page 1: continues no packet"},
      {"ends inside a packet",
       [](auto& p) {
         // A lone 255 leaves the packet open with no page left to finish it. The body grows from
         // 100 to 255 bytes to agree with the lacing.
         p[3].lacing = {255};
         p[3].body.resize(255);
       },
       nullptr, "the stream ends inside a packet"},
      {"no last page flag", [](auto& p) { p[3].flags = kContinued; }, nullptr, "the last page is not marked last"},
      {"no identification header", [](auto& p) { p[0].body[4] = 'X'; }, nullptr, "no identification header"},
      {"identification header too short",
       [](auto& p) {
         p[0].body.resize(18);
         p[0].lacing = {18};
       },
       nullptr, "identification header too short"},
      {"identification version 16", [](auto& p) { p[0].body[8] = 16; }, nullptr,
       "identification header version 16"},
      {"no channels", [](auto& p) { p[0].body[9] = 0; }, nullptr, "no channels"},
      {"three channels without a mapping", [](auto& p) { p[0].body[9] = 3; }, nullptr,
       "3 channels without a mapping"},
      {"headers share a page",
       [](auto& p) {
         p[0].body.insert(p[0].body.end(), p[1].body.begin(), p[1].body.end());
         p[0].lacing.push_back(p[1].lacing[0]);
         p[1].body.clear();
         p[1].lacing.clear();
       },
       nullptr, "identification header not alone on its page"},
      {"no comment header", [](auto& p) { p[1].body[0] = 'X'; }, nullptr, "no comment header"},
      {"vendor length past the end", [](auto& p) { p[1].body[8] = 200; }, nullptr, "comment header too short"},
      {"comment count past the end", [](auto& p) { p[1].body[18] = 3; }, nullptr, "comment header too short"},
      {"audio on the comment page",
       [](auto& p) {
         p[1].lacing.push_back(1);
         p[1].body.push_back(0xF8);
       },
       nullptr, "audio shares the comment header's page"},
  };
  // Fresh pages per case keep one case's damage out of the next. A null function means no edit at
  // that stage.
  for (const Case& c : cases) {
    std::vector<Page> pages = sample_pages();
    if (c.edit_pages) c.edit_pages(pages);
    Bytes bytes = join(pages);
    if (c.edit_bytes) c.edit_bytes(bytes);
    const auto f = read_opus_file(bytes);
    ASSERT_FALSE(f) << c.what;
    EXPECT_EQ(f.error().text(), c.error) << c.what;
  }
  EXPECT_EQ(read_pages(Bytes{}).error().text(), "no pages");
}

}  // namespace ogg_reader_test
}  // namespace opus_test::ogg
