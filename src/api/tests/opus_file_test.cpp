// The Ogg Opus file of music imports: its pages read back byte by byte, write
// failures, and real transcoded files checked by an outside Ogg reader and by
// our own decoder.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/imports/opus_file.hpp"
#include "media/audio/decoder.hpp"
#include "media/transcode/ogg.hpp"
#include "testkit/process.hpp"

namespace opus_file_test {

namespace {

namespace fs = std::filesystem;
using namespace api::imports;
using Bytes = std::vector<std::uint8_t>;

// One Ogg page taken apart. lacing holds the raw segment lengths and packets the payload joined
// back from them; raw is the whole page as stored, checksum included, so pages can be compared
// byte for byte.
struct Page {
  std::uint8_t flags = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> lacing;
  std::vector<Bytes> packets;
  Bytes raw;
};

// Reads n bytes as a little-endian number, starting from the highest byte: 38 01 gives (1 << 8) |
// 0x38 = 312. n may be at most 8, or the top bytes are shifted out.
std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A file that can't be opened gives an empty result rather than an error, so callers have to check
// sizes or page counts.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Splits a whole file into pages; every page must check out.
std::vector<Page> read_pages(const Bytes& file) {
  std::vector<Page> pages;
  std::size_t at = 0;
  while (at < file.size()) {
    EXPECT_GE(file.size() - at, 27u) << "page header cut at " << at;
    // EXPECT_GE only records the failure and goes on, so the loop has to stop here before the
    // fixed 27-byte header is read past the end of the file.
    if (file.size() - at < 27) break;
    const std::uint8_t* h = &file[at];
    EXPECT_EQ(std::memcmp(h, "OggS", 4), 0) << at;
    EXPECT_EQ(h[4], 0);
    Page page;
    page.flags = h[5];
    page.granule = le(h + 6, 8);
    page.serial = static_cast<std::uint32_t>(le(h + 14, 4));
    page.sequence = static_cast<std::uint32_t>(le(h + 18, 4));
    const std::size_t segments = h[26];
    // The lacing table follows the fixed header, one byte per segment, and the payload starts
    // right after it.
    page.lacing.assign(h + 27, h + 27 + segments);
    std::size_t data = at + 27 + segments;
    Bytes packet;
    for (std::uint8_t l : page.lacing) {
      packet.insert(packet.end(), file.begin() + static_cast<std::ptrdiff_t>(data),
                    file.begin() + static_cast<std::ptrdiff_t>(data + l));
      data += l;
      // A lacing value below 255 ends a packet, so a length that is a multiple of 255 needs a
      // closing 0. The exchange stores the finished packet and leaves an empty one for the next
      // segment.
      if (l < 255) page.packets.push_back(std::exchange(packet, {}));
    }
    // Ogg lets a packet run on into the next page, but this writer ends its packets on the page
    // where they start. The reader relies on that: packet begins empty for each page.
    EXPECT_TRUE(page.lacing.empty() || page.lacing.back() < 255) << "a packet continues past page " << page.sequence;
    page.raw.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(data));
    // The checksum is computed with its own field, bytes 22 to 25, set to zero. That is done on a
    // copy so raw keeps the stored bytes.
    Bytes zeroed = page.raw;
    std::memset(&zeroed[22], 0, 4);
    EXPECT_EQ(media::transcode::ogg::page_crc(zeroed), le(h + 22, 4)) << "checksum of page " << page.sequence;
    pages.push_back(std::move(page));
    at = data;
  }
  return pages;
}

// Builds an identification header: the magic, version 1, two channels, then the pre-skip in
// little-endian order, so 312 is stored as 38 01. The rest is zero. A size below 19 cuts the
// header short and a larger one pads it, which the refusal test uses.
Bytes opus_head(std::uint16_t pre_skip, std::size_t size = 19) {
  Bytes h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
  h.push_back(static_cast<std::uint8_t>(pre_skip));
  h.push_back(static_cast<std::uint8_t>(pre_skip >> 8));
  h.resize(size, 0);
  return h;
}

// Filler bytes are enough, because the writer doesn't look inside a packet: each one counts as 960
// samples whatever it holds.
Bytes packet_of(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

class OpusFile : public ::testing::Test {
protected:
  // Each test gets its own directory, so files with the same name in different tests can't meet.
  // path() depends on dir_ being filled here.
  void SetUp() override {
    auto d = testkit::TempDir::create("zuvfe-opus-file");
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
  }
  fs::path path(const std::string& name) const { return fs::path(dir_->path()) / name; }

  // Returns a file whose two header pages are already written: the sequence stands at 2 and the
  // granule at the pre-skip.
  OggOpusFile create(const std::string& name, std::uint16_t pre_skip) {
    auto out = BufferedFile::create(path(name));
    EXPECT_TRUE(out) << out.error().text();
    auto file = opus_file_create(std::move(*out), opus_head(pre_skip));
    EXPECT_TRUE(file) << file.error().text();
    return std::move(*file);
  }
  // Takes the file by value because finishing ends its use, so callers move it in. The total
  // returned must equal the size on disk, which also shows that the buffer was flushed before the
  // pages are read back.
  std::vector<Page> finish(OggOpusFile file, const std::string& name) {
    auto total = opus_file_finish(std::move(file));
    EXPECT_TRUE(total) << total.error().text();
    const Bytes bytes = read_bytes(path(name));
    EXPECT_EQ(total.value_or(0), bytes.size());
    return read_pages(bytes);
  }

  std::optional<testkit::TempDir> dir_;
};

TEST_F(OpusFile, HeaderPagesAndTheLastPage) {
  const Bytes head = opus_head(312);
  OggOpusFile file = create("a.opus", 312);
  EXPECT_EQ(file.granule, 312u);
  EXPECT_EQ(file.sequence, 2u);
  const std::uint64_t header_bytes = file.bytes_written;
  // Each packet has its own fill byte, so a swapped order would show when the pages are read.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(opus_file_write_packet(file, packet_of(100, static_cast<std::uint8_t>(i))));
  // Three small packets wait for the last page.
  EXPECT_EQ(file.bytes_written, header_bytes);
  EXPECT_EQ(file.sequence, 2u);
  EXPECT_EQ(file.pending_bytes, 300u);
  const auto pages = finish(std::move(file), "a.opus");
  ASSERT_EQ(pages.size(), 3u);

  EXPECT_EQ(pages[0].flags, 0x02);
  EXPECT_EQ(pages[0].granule, 0u);
  EXPECT_EQ(pages[0].packets, std::vector<Bytes>{head});
  EXPECT_EQ(pages[1].flags, 0);
  EXPECT_EQ(pages[1].granule, 0u);
  // The length is given because the text holds NUL bytes: 8 for the magic, 4 for the vendor
  // length, 5 for "media" and 4 for a comment count of zero make 21.
  const std::string tags("OpusTags\x05\0\0\0media\0\0\0\0", 21);
  EXPECT_EQ(pages[1].packets, std::vector<Bytes>{Bytes(tags.begin(), tags.end())});
  EXPECT_EQ(pages[2].flags, 0x04);
  // The granule is the position after the page's last packet and includes the pre-skip: 312 + 3 *
  // 960 = 3192. The header pages stay at 0.
  EXPECT_EQ(pages[2].granule, 312u + 3 * 960);
  EXPECT_EQ(pages[2].lacing, (std::vector<std::uint8_t>{100, 100, 100}));
  EXPECT_EQ(pages[2].packets[2], packet_of(100, 2));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, 0x7A757666u);
    EXPECT_EQ(pages[i].sequence, i);
  }

  // The comment page is the same in every file.
  OggOpusFile other = create("b.opus", 0);
  const auto other_pages = finish(std::move(other), "b.opus");
  ASSERT_EQ(other_pages.size(), 3u);
  // Comparing raw covers the serial, sequence and checksum too, although the two files differ in
  // pre-skip.
  EXPECT_EQ(other_pages[1].raw, pages[1].raw);
  // Finishing at once: an empty last page at the pre-skip.
  EXPECT_EQ(other_pages[2].flags, 0x04);
  EXPECT_TRUE(other_pages[2].lacing.empty());
  EXPECT_EQ(other_pages[2].granule, 0u);
}

// A header is accepted from 19 bytes up if it starts with the right magic; longer ones are
// allowed.
TEST_F(OpusFile, IdentificationHeadersThatAreRefused) {
  struct Case {
    Bytes head;
    bool accepted;
  } cases[] = {
      {opus_head(0, 18), false},
      {opus_head(0, 19), true},
      {opus_head(0, 40), true},
      {Bytes(19, 'x'), false},
      {{}, false},
  };
  for (const Case& c : cases) {
    auto out = BufferedFile::create(path("h.opus"));
    ASSERT_TRUE(out);
    auto file = opus_file_create(std::move(*out), c.head);
    EXPECT_EQ(file.has_value(), c.accepted) << c.head.size();
    if (!file) {
      EXPECT_EQ(file.error().text(), "audio decode failed: malformed OpusHead");
      // The header is checked before anything is written, so a refusal leaves an empty file. The
      // rows share one name, so this also needs create to empty what an earlier row left.
      EXPECT_EQ(fs::file_size(path("h.opus")), 0u);
    }
  }
}

TEST_F(OpusFile, PagesAreCutNearFourKibibytes) {
  OggOpusFile file = create("c.opus", 0);
  // 40 packets make 4000 bytes, still under 4096, so they wait. The size is tested after a packet
  // is added: the next one brings 4100 and the whole page goes out, a little over the mark.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(opus_file_write_packet(file, packet_of(100, 1)));
  EXPECT_EQ(file.sequence, 2u);
  EXPECT_EQ(file.pending.size(), 40u);
  ASSERT_TRUE(opus_file_write_packet(file, packet_of(100, 1)));  // 4100 bytes wait: out they go
  EXPECT_EQ(file.sequence, 3u);
  EXPECT_TRUE(file.pending.empty());
  EXPECT_EQ(file.pending_bytes, 0u);
  // Lacing values: 510 bytes take 255, 255, 0.
  ASSERT_TRUE(opus_file_write_packet(file, packet_of(510, 7)));
  const auto pages = finish(std::move(file), "c.opus");
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2].packets.size(), 41u);
  EXPECT_EQ(pages[2].flags, 0);
  EXPECT_EQ(pages[2].granule, 41u * 960);
  EXPECT_EQ(pages[3].lacing, (std::vector<std::uint8_t>{255, 255, 0}));
  EXPECT_EQ(pages[3].packets, std::vector<Bytes>{packet_of(510, 7)});
  EXPECT_EQ(pages[3].granule, 42u * 960);
}

TEST_F(OpusFile, FlushWritesOnlyWhatWaitsExceptTheLastPage) {
  OggOpusFile file = create("d.opus", 0);
  const std::uint64_t before = file.bytes_written;
  // With no flags and nothing waiting, a flush writes nothing and uses up no sequence number.
  ASSERT_TRUE(opus_file_flush_page(file, 0));
  EXPECT_EQ(file.sequence, 2u);
  EXPECT_EQ(file.bytes_written, before);
  ASSERT_TRUE(opus_file_write_packet(file, packet_of(10, 1)));
  ASSERT_TRUE(opus_file_flush_page(file, 0));
  EXPECT_EQ(file.sequence, 3u);
  EXPECT_EQ(file.pending_bytes, 0u);
  // The page costs 27 bytes of header, one lacing value and the 10 bytes of payload.
  EXPECT_EQ(file.bytes_written, before + 27 + 1 + 10);
  EXPECT_EQ(file.granule, 960u);  // the granule counts the whole stream
  const auto pages = finish(std::move(file), "d.opus");
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2].granule, 960u);
  EXPECT_EQ(pages[3].granule, 960u);
  // Finishing writes a page even when no packet waits, because the stream needs one with the end
  // flag. It repeats the last granule.
  EXPECT_TRUE(pages[3].packets.empty());
}

// Packets of 1530 bytes or more could take a page past 255 lacing values;
// the waiting page goes out first, and a packet no page can hold is refused.
TEST_F(OpusFile, LargePacketsNeverOverfillAPage) {
  OggOpusFile file = create("e.opus", 0);
  // An empty packet still takes one lacing value, so 249 values wait while the payload is 0 bytes
  // and the size limit is not reached.
  for (int i = 0; i < 249; ++i) ASSERT_TRUE(opus_file_write_packet(file, {}));
  EXPECT_EQ(file.sequence, 2u);
  // 1530 bytes need 1530 / 255 + 1 = 7 lacing values, and 249 + 7 = 256 is one too many. The
  // waiting page is written first and this packet starts the next one.
  ASSERT_TRUE(opus_file_write_packet(file, packet_of(1530, 9)));
  EXPECT_EQ(file.sequence, 3u);
  EXPECT_EQ(file.pending.size(), 1u);
  // 65025 bytes need 255 full segments and a closing 0, 256 values in all; 65024 would be the
  // largest that fits.
  auto refused = opus_file_write_packet(file, packet_of(255 * 255, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "audio decode failed: opus packet of 65025 bytes does not fit one ogg page");
  const auto pages = finish(std::move(file), "e.opus");
  // The refused packet left no trace: no extra page was cut, and the granule counts 249 + 1
  // packets.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2].packets.size(), 249u);
  EXPECT_EQ(pages[2].granule, 249u * 960);
  EXPECT_EQ(pages[3].packets, std::vector<Bytes>{packet_of(1530, 9)});
  EXPECT_EQ(pages[3].granule, 250u * 960);
}

TEST_F(OpusFile, WriteFailuresKeepThePacketsAndSayWhy) {
  auto missing = BufferedFile::create(path("no/such/folder.opus"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "io error on " + path("no/such/folder.opus").string() + ": No such file or directory");

  // The device takes no byte: the header pages still fit the buffer.
  auto out = BufferedFile::create("/dev/full");
  ASSERT_TRUE(out) << out.error().text();
  auto file = opus_file_create(std::move(*out), opus_head(0));
  ASSERT_TRUE(file);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(opus_file_write_packet(*file, packet_of(1000, 1)));  // one page, buffered
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(opus_file_write_packet(*file, packet_of(1000, 2)));
  // The fifth packet brings the second page to 5000 bytes, and that page no longer fits in the
  // buffer, so the device's error comes back from this call.
  auto failed = opus_file_write_packet(*file, packet_of(1000, 2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "audio decode failed: ogg write: No space left on device");
  // A failed write changes nothing that was waiting: the five packets are still pending, and the
  // sequence counts just the two header pages and the first data page.
  EXPECT_EQ(file->pending.size(), 5u);
  EXPECT_EQ(file->pending_bytes, 5000u);
  EXPECT_EQ(file->sequence, 3u);

  auto out2 = BufferedFile::create("/dev/full");
  ASSERT_TRUE(out2);
  auto small = opus_file_create(std::move(*out2), opus_head(0));
  ASSERT_TRUE(small);
  // With only the header pages buffered, the first real write happens at the finish, so the
  // message says "ogg flush" instead of "ogg write".
  auto finished = opus_file_finish(std::move(*small));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text(), "audio decode failed: ogg flush: No space left on device");
}

// Real Opus packets from a one-second tone: 50 packets, pre-skip 312, and the
// stream's granule positions as the file keeps them.
TEST_F(OpusFile, TranscodedToneIsAValidStreamOfTheRightLength) {
  auto ffmpeg = testkit::tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << "ffmpeg is needed";
  auto opusinfo = testkit::tool("opusinfo");
  ASSERT_TRUE(opusinfo) << "opusinfo is needed";
  auto ffprobe = testkit::tool("ffprobe");
  ASSERT_TRUE(ffprobe) << "ffprobe is needed";
  const fs::path wav = path("tone.wav");
  auto made = testkit::run({*ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=48000",
                            "-ac", "2", wav.string()});
  ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());

  const fs::path opus = path("tone.opus");
  auto written = write_ogg_opus(wav, opus);
  ASSERT_TRUE(written) << written.error().text();
  const auto pages = read_pages(read_bytes(opus));
  ASSERT_GE(pages.size(), 4u);
  std::size_t packets = 0;
  for (std::size_t i = 2; i < pages.size(); ++i) {
    packets += pages[i].packets.size();
    // Page 2 is the first with audio. packets is a running total that includes the current page,
    // so the empty last page must repeat the position before it.
    EXPECT_EQ(pages[i].granule, 312 + 960 * packets) << "page " << i;
    // At most 4095 bytes wait before the packet that triggers the write. The bound adds 1500 for
    // that packet, 27 for the header and 255 for a full lacing table.
    EXPECT_LE(pages[i].raw.size(), 4096u + 1500 + 27 + 255) << "page " << i;
  }
  // One second at 48 kHz is 48000 samples, or 50 packets of 960; with the pre-skip the stream ends
  // at 48312.
  EXPECT_EQ(packets, 50u);
  EXPECT_EQ(pages.back().granule, 48'312u);
  EXPECT_EQ(pages.back().flags, 0x04);
  EXPECT_EQ(le(&pages[0].packets[0][10], 2), 312u);

  auto info = testkit::run({*opusinfo, opus.string()});
  ASSERT_TRUE(info);
  EXPECT_NE(info->out.find("Pre-skip: 312"), std::string::npos) << info->out;
  EXPECT_NE(info->out.find("Logical stream 1 ended"), std::string::npos) << info->out;
  // Leaving off the first letter matches both "Error" and "error".
  EXPECT_EQ(info->out.find("rror"), std::string::npos) << info->out;
  // Its only remarks (which make it exit with 1) are about what the file's
  // format fixes: the empty last page carries the final granule position,
  // which counts from the pre-skip.
  std::istringstream lines(info->out + info->err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("WARNING") == std::string::npos) continue;
    EXPECT_TRUE(line.find("positive granpos (48312) on a page with no completed packets") != std::string::npos ||
                line.find("more than one packet of end trimming") != std::string::npos)
        << line;
  }
  auto probe = testkit::run({*ffprobe, "-v", "error", "-show_entries", "stream=codec_name,channels:format=duration",
                             "-of", "default=noprint_wrappers=1", opus.string()});
  ASSERT_TRUE(probe && probe->status == 0);
  EXPECT_NE(probe->out.find("codec_name=opus"), std::string::npos) << probe->out;
  EXPECT_NE(probe->out.find("channels=2"), std::string::npos) << probe->out;
  const auto at = probe->out.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe->out;
  // 9 is the length of "duration=". The margin of 0.03 s is wider than the pre-skip, 312 / 48000 =
  // 0.0065 s.
  EXPECT_NEAR(std::stod(probe->out.substr(at + 9)), 1.0, 0.03) << probe->out;

  // Our own reader plays every packet.
  auto decoder = media::audio::open_file(opus);
  ASSERT_TRUE(decoder) << decoder.error().text();
  media::audio::Packet packet;
  std::vector<float> chunk;
  std::size_t read = 0, samples = 0;
  while (true) {
    auto more = decoder->reader->next_packet(packet);
    ASSERT_TRUE(more) << more.error().text();
    // A failed read and the end of the file are different results: the first has no value, the
    // second holds false.
    if (!*more) break;
    if (packet.track_id != decoder->track_id) continue;
    ++read;
    ASSERT_TRUE(decoder->next_chunk(packet, chunk));
    // The chunk holds the samples of all channels, so dividing by the channel count gives the
    // length in time.
    samples += chunk.size() / decoder->channels;
  }
  EXPECT_EQ(read, 50u);
  // 50 packets hold 48000 samples per channel. The range accepts a decoder that drops the 312
  // pre-skip samples, giving 47688, as well as one that keeps them.
  EXPECT_GE(samples, 48'000u - 312);
  EXPECT_LE(samples, 48'000u);
}

}  // namespace
}  // namespace opus_file_test
