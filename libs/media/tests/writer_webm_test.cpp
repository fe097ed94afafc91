/*
 * Writes small files through WebmWriter, then reads them back with the EBML walker and compares
 * the element tree, block fields and patched sizes. Most tests follow one path: open, write
 * packets made by pkt, finish, then parse, which flattens the clusters into a list of blocks in
 * file order. finish consumes the writer and fills in the segment size and duration, so the file
 * is parsed only after it. Other tests cover rejected packets, the creation modes and a writer
 * dropped without finish.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "media/transcode/av1_encoder.hpp"
#include "media/transcode/webm.hpp"
#include "support/tools.hpp"
#include "transcode_support.hpp"

namespace writer_webm_test {

using namespace media;
using media::video::Duration;
using Bytes = std::vector<std::uint8_t>;
namespace t = media::testing;

namespace {

constexpr std::uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kTracks = 0x1654AE6B, kCluster = 0x1F43B675;

Duration ms(std::uint64_t v) { return Duration::from_millis(v); }

// The payload is only filler, since the writer tests look at its length and never decode it. Tests
// that need a particular size, such as the block limit, pass len.
EncodedPacket pkt(Duration pts, bool key, std::size_t len = 5, std::uint8_t fill = 0xAB) {
  return EncodedPacket{Bytes(len, fill), pts, key};
}

// A 19-byte head in which only the channel count, at index 9, varies. The tracks test relies on
// that length when it checks the codec private element.
Bytes opus_head(std::uint8_t channels) {
  return {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels, 0x38, 1, 0x44, 0xAC, 0, 0, 0, 0, 0};
}

// Audio packets from a script, as the transcoder would hand them out.
class ScriptedAudio final : public transcode::audio::OpusPacketSource {
public:
  // Packets come out in the order given, with the same three-byte payload, so a test controls
  // nothing but the timestamps. The script must already be in ascending order for the writer to
  // accept it.
  explicit ScriptedAudio(std::vector<Duration> pts, std::uint16_t channels = 2) : channels_(channels) {
    for (auto p : pts) queue_.push_back(EncodedPacket{Bytes{0xF8, 0xFF, 0xFE}, p, true});
  }
  Result<std::optional<EncodedPacket>> next_packet() override {
    ++pulls;
    // An empty optional is the normal end of the stream, not an error.
    if (queue_.empty()) return std::nullopt;
    EncodedPacket p = queue_.front();
    queue_.pop_front();
    return p;
  }
  // The qualified name is needed: inside the class, plain opus_head finds this member, which takes
  // no arguments.
  std::vector<std::uint8_t> opus_head() const override { return writer_webm_test::opus_head(static_cast<std::uint8_t>(channels_)); }
  std::uint16_t output_channels() const override { return channels_; }
  int pulls = 0;

private:
  std::deque<EncodedPacket> queue_;
  std::uint16_t channels_;
};

// An encoder without codec private bytes, for creation through create().
struct NoEncoder final : video::Av1Encoder {
  Result<std::vector<EncodedPacket>> encode_rgba(std::span<const std::uint8_t>) override { return {}; }
  Result<std::vector<EncodedPacket>> flush() override { return {}; }
  std::vector<std::uint8_t> codec_private() const override { return {}; }
};

// One block with its cluster's timecode copied in, so that its absolute time is cluster_ms + rel,
// in milliseconds.
struct Block {
  std::uint64_t cluster_ms;
  std::uint8_t track;
  std::uint16_t rel;
  std::uint8_t flags;
  std::size_t len;
};

struct Parsed {
  Bytes bytes;
  t::Ebml segment;
  std::vector<t::Ebml> top;  // children of the segment
  std::vector<Block> blocks;
  std::vector<std::uint64_t> cluster_times;
};

// Reads a finished file into one flat view. Problems are reported with EXPECT because a function
// that returns a value cannot use ASSERT; a missing segment returns early with the lists empty.
Parsed parse(const std::filesystem::path& p) {
  Parsed r;
  r.bytes = t::read_file(p);
  auto hdr = t::ebml_at(r.bytes, 0);
  EXPECT_TRUE(hdr && hdr->id == 0x1A45DFA3);
  // The EBML header is 40 bytes: a 4-byte id, a 1-byte size and 35 bytes of data. The segment id
  // follows directly.
  auto seg = t::ebml_at(r.bytes, 40);
  EXPECT_TRUE(seg && seg->id == kSegment);
  if (!seg) return r;
  r.segment = *seg;
  // Walks to the end of the file rather than to the segment's stated size, so a wrong size shows
  // up in the size checks and does not hide children here.
  r.top = t::ebml_children(r.bytes, seg->data_offset, r.bytes.size());
  for (const auto& c : r.top) {
    if (c.id != kCluster) continue;
    auto kids = t::ebml_children(r.bytes, c.data_offset, c.data_offset + c.size);
    EXPECT_FALSE(kids.empty());
    // The cluster timecode has to be the first child, since the relative times of the blocks after
    // it are read against it.
    EXPECT_EQ(kids[0].id, 0xE7u);
    const std::uint64_t ct = t::ebml_uint(r.bytes, kids[0]);
    r.cluster_times.push_back(ct);
    for (std::size_t i = 1; i < kids.size(); ++i) {
      EXPECT_EQ(kids[i].id, 0xA3u);
      const std::uint8_t* d = &r.bytes[kids[i].data_offset];
      // A block starts with four bytes: the track number with its marker bit (0x81 is track 1), a
      // big-endian 16-bit relative time, and the flags. They are taken off the element size to
      // leave the payload length.
      r.blocks.push_back({ct, static_cast<std::uint8_t>(d[0] & 0x7F), static_cast<std::uint16_t>(d[1] << 8 | d[2]),
                          d[3], static_cast<std::size_t>(kids[i].size - 4)});
    }
  }
  return r;
}

// The last member is the encoder's codec private bytes; the tests using this track need them
// present but don't check their content.
const webm::VideoTrack kVideo{64, 36, {0x81, 0x00, 0x0C, 0x00}};

}  // namespace

TEST(WriterWebm, EmptyFileHasHeaderInfoTracksAndPatchedSize) {
  t::TempDir dir;
  const auto path = dir.path / "empty.mkv";
  {
    // The writer lives in its own scope, so it is finished and destroyed before the file is read.
    auto w = webm::WebmWriter::open(path, webm::VideoTrack{64, 36, {}}, std::nullopt);
    ASSERT_TRUE(w) << w.error().text();
    ASSERT_TRUE(std::move(*w).finish());
  }
  const Parsed f = parse(path);
  // The final 0x01 is the first byte of the segment's eight-byte size field. The comparison stops
  // there because the other seven bytes depend on the file length.
  const Bytes expected_header = {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42,
                                 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 'm',  'a',  't',  'r',
                                 'o',  's',  'k',  'a',  0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02,
                                 0x18, 0x53, 0x80, 0x67, 0x01};
  ASSERT_GE(f.bytes.size(), expected_header.size());
  EXPECT_TRUE(std::equal(expected_header.begin(), expected_header.end(), f.bytes.begin()));
  ASSERT_EQ(f.top.size(), 2u);
  EXPECT_EQ(f.top[0].id, kInfo);
  EXPECT_EQ(f.top[1].id, kTracks);
  // Segment data starts at 52: 40 header bytes, a 4-byte id and an 8-byte size. The size therefore
  // has to equal everything after that point.
  EXPECT_EQ(f.segment.size, f.bytes.size() - 52);
  auto info = t::ebml_children(f.bytes, f.top[0].data_offset, f.top[0].data_offset + f.top[0].size);
  ASSERT_EQ(info.size(), 4u);
  // A scale of 1,000,000 ns per tick makes timecodes and the duration count in milliseconds.
  EXPECT_EQ(t::ebml_uint(f.bytes, info[0]), 1000000u);
  EXPECT_EQ(info[3].id, 0x4489u);
  // ebml_float reinterprets eight bytes as a double, so the width is checked before the value is
  // read.
  EXPECT_EQ(info[3].size, 8u);
  EXPECT_EQ(t::ebml_float(f.bytes, info[3]), 0.0);
  // No CodecPrivate without encoder bytes; one-byte pixel sizes below 256.
  auto tracks = t::ebml_children(f.bytes, f.top[1].data_offset, f.top[1].data_offset + f.top[1].size);
  ASSERT_EQ(tracks.size(), 1u);
  auto entry = t::ebml_children(f.bytes, tracks[0].data_offset, tracks[0].data_offset + tracks[0].size);
  std::vector<std::uint32_t> ids;
  for (auto& e : entry) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0xD7, 0x73C5, 0x83, 0x9C, 0x86, 0xE0}));
  // The video settings sit at index 5 here; with codec private bytes present they move to 6, as in
  // the next test.
  auto vid = t::ebml_children(f.bytes, entry[5].data_offset, entry[5].data_offset + entry[5].size);
  ASSERT_EQ(vid.size(), 2u);
  EXPECT_EQ(vid[0].size, 1u);
  EXPECT_EQ(t::ebml_uint(f.bytes, vid[0]), 64u);
  EXPECT_EQ(t::ebml_uint(f.bytes, vid[1]), 36u);
}

TEST(WriterWebm, TracksWithAudioAndDurationOffset) {
  t::TempDir dir;
  const auto path = dir.path / "av.mkv";
  auto w = webm::WebmWriter::open(path, webm::VideoTrack{1920, 1080, {0x81, 1, 2, 3}},
                                  webm::AudioTrack{opus_head(1), 1});
  ASSERT_TRUE(w);
  const std::uint64_t dur_off = w->duration_offset();
  ASSERT_TRUE(w->write_video_packet(pkt(ms(0), true)));
  // Audio at 1500 ms is written before video at 1040 ms. Timestamps must not go back within a
  // track, but the two tracks are not ordered against each other.
  ASSERT_TRUE(w->write_audio_packet(pkt(ms(1500), true)));
  ASSERT_TRUE(w->write_video_packet(pkt(ms(1040), false)));
  ASSERT_TRUE(std::move(*w).finish());
  const Parsed f = parse(path);
  // Duration = the later of the last video and last audio pts, in milliseconds.
  auto info = t::ebml_children(f.bytes, f.top[0].data_offset, f.top[0].data_offset + f.top[0].size);
  // duration_offset points at the eight data bytes of the duration element, past its id and size.
  EXPECT_EQ(info[3].data_offset, dur_off);
  EXPECT_EQ(t::ebml_float(f.bytes, info[3]), 1500.0);
  auto tracks = t::ebml_children(f.bytes, f.top[1].data_offset, f.top[1].data_offset + f.top[1].size);
  ASSERT_EQ(tracks.size(), 2u);
  auto v = t::ebml_children(f.bytes, tracks[0].data_offset, tracks[0].data_offset + tracks[0].size);
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[5].id, 0x63A2u);
  auto vid = t::ebml_children(f.bytes, v[6].data_offset, v[6].data_offset + v[6].size);
  // 1920 is 0x0780 and needs two bytes, where 64 fitted in one: integers are stored at their
  // shortest width.
  EXPECT_EQ(vid[0].size, 2u);
  EXPECT_EQ(t::ebml_uint(f.bytes, vid[0]), 1920u);
  auto a = t::ebml_children(f.bytes, tracks[1].data_offset, tracks[1].data_offset + tracks[1].size);
  std::vector<std::uint32_t> ids;
  for (auto& e : a) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0xD7, 0x73C5, 0x83, 0x9C, 0x86, 0x63A2, 0xE1}));
  EXPECT_EQ(t::ebml_uint(f.bytes, a[0]), 2u);
  EXPECT_EQ(a[5].size, 19u);
  auto aud = t::ebml_children(f.bytes, a[6].data_offset, a[6].data_offset + a[6].size);
  ASSERT_EQ(aud.size(), 2u);
  EXPECT_EQ(t::ebml_float(f.bytes, aud[0]), 48000.0);
  EXPECT_EQ(t::ebml_uint(f.bytes, aud[1]), 1u);
  EXPECT_EQ(f.segment.size, f.bytes.size() - 52);
}

// Each case lists the packets to write, the cluster timecodes expected and the relative time of
// each block in write order. A cluster starts with the first block, with a video key frame, or
// once a block lies 5 s or more after the cluster's start.
TEST(WriterWebm, ClustersAndRelativeTimecodes) {
  struct Write {
    std::uint8_t track;
    Duration pts;
    bool key;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::uint64_t> clusters;
    std::vector<std::uint16_t> rels;
  };
  const Duration t4999 = ms(4999), t5000 = ms(5000);
  // In the last case 0.999999 ms becomes cluster time 0 and 2.999999 ms becomes 2; rounding would
  // have put the cluster at 1. In the audio case, 980 ms against a cluster at 1000 ms would be
  // -20, and is held at 0.
  const std::vector<Case> cases = {
      {"first block opens a cluster at its pts", {{1, ms(1234), false}}, {1234}, {0}},
      {"non-key 4.999 s later stays", {{1, ms(0), true}, {1, t4999, false}}, {0}, {0, 4999}},
      {"non-key 5.000 s later starts a cluster", {{1, ms(0), true}, {1, t5000, false}}, {0, 5000}, {0, 0}},
      {"every key frame starts a cluster", {{1, ms(0), true}, {1, ms(40), false}, {1, ms(80), true}},
       {0, 80}, {0, 40, 0}},
      {"audio before the cluster start goes in with 0",
       {{1, ms(1000), true}, {2, ms(980), false}, {2, ms(1000), false}, {2, ms(1020), false}},
       {1000},
       {0, 0, 0, 20}},
      {"audio alone moves on after 5 s", {{2, ms(0), false}, {2, ms(4980), false}, {2, ms(5000), false}},
       {0, 5000}, {0, 4980, 0}},
      {"sub-millisecond differences truncate", {{1, Duration{0, 999'999}, true}, {1, Duration{0, 2'999'999}, false}},
       {0}, {0, 2}},
  };
  for (const auto& c : cases) {
    t::TempDir dir;
    const auto path = dir.path / "c.mkv";
    auto w = webm::WebmWriter::open(path, kVideo, webm::AudioTrack{opus_head(2), 2});
    ASSERT_TRUE(w);
    for (const auto& wr : c.writes) {
      // Audio packets are passed as key frames whatever the case says, so the flag check below
      // proves that the writer leaves the flag off for them.
      auto r = wr.track == 1 ? w->write_video_packet(pkt(wr.pts, wr.key)) : w->write_audio_packet(pkt(wr.pts, true));
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    }
    ASSERT_TRUE(std::move(*w).finish());
    const Parsed f = parse(path);
    EXPECT_EQ(f.cluster_times, c.clusters) << c.name;
    std::vector<std::uint16_t> rels;
    for (auto& b : f.blocks) rels.push_back(b.rel);
    EXPECT_EQ(rels, c.rels) << c.name;
    for (std::size_t i = 0; i < f.blocks.size() && i < c.writes.size(); ++i) {
      EXPECT_EQ(f.blocks[i].track, c.writes[i].track) << c.name;
      // Audio blocks never carry the key flag.
      EXPECT_EQ(f.blocks[i].flags, c.writes[i].track == 1 && c.writes[i].key ? 0x80 : 0x00) << c.name;
    }
    EXPECT_EQ(f.segment.size, f.bytes.size() - 52) << c.name;
  }
}

TEST(WriterWebm, InterleavesAudioUpToEachVideoFrame) {
  t::TempDir dir;
  const auto path = dir.path / "i.mkv";
  ScriptedAudio audio({ms(0), ms(20), ms(40), Duration{0, 40'000'001}, ms(60)});
  NoEncoder encoder;
  auto w = webm::WebmWriter::create(path, kVideo, encoder, &audio);
  ASSERT_TRUE(w) << w.error().text();
  webm::AudioFeed feed{audio, std::nullopt, {}, 0};
  ASSERT_TRUE(w->write_video(&feed, pkt(ms(0), true)));
  EXPECT_EQ(feed.audio_written, 1u);  // equal pts goes first
  ASSERT_TRUE(w->write_video(&feed, pkt(ms(40), false)));
  EXPECT_EQ(feed.audio_written, 3u);  // 20 and 40; 40 ms + 1 ns waits
  ASSERT_TRUE(feed.pending);
  EXPECT_EQ(feed.pending->pts, (Duration{0, 40'000'001}));
  EXPECT_EQ(feed.last_video_pts, ms(40));
  ASSERT_TRUE(w->write_video(&feed, pkt(ms(80), false)));
  EXPECT_EQ(feed.audio_written, 5u);
  EXPECT_FALSE(feed.pending);
  ASSERT_TRUE(std::move(*w).finish());
  const Parsed f = parse(path);
  std::vector<std::pair<int, int>> order;  // track, rel
  for (auto& b : f.blocks) order.emplace_back(b.track, b.rel);
  // The packet at 40 ms + 1 ns also truncates to 40, yet it comes after the video frame at 40:
  // order is decided on full nanosecond times, not on the stored milliseconds.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{2, 0}, {1, 0}, {2, 20}, {2, 40}, {1, 40}, {2, 40}, {2, 60},
                                                     {1, 80}}));
}

// A refused packet returns an error without ending the writer: finish still succeeds, and the file
// holds just the two accepted blocks.
TEST(WriterWebm, OrderingAndTrackErrors) {
  t::TempDir dir;
  auto w = webm::WebmWriter::open(dir.path / "e.mkv", kVideo, std::nullopt);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_video_packet(pkt(ms(1500), true)));
  EXPECT_TRUE(w->write_video_packet(pkt(ms(1500), false)));  // equal is fine
  auto back = w->write_video_packet(pkt(ms(40), false));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().text(), "container demux failed: non-monotonic video pts: 40ms after 1.5s");
  auto a = w->write_audio_packet(pkt(ms(0), true));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "container demux failed: no audio track configured");
  ASSERT_TRUE(std::move(*w).finish());
  const Parsed f = parse(dir.path / "e.mkv");
  EXPECT_EQ(f.blocks.size(), 2u);

  // A second writer with an audio track is needed to reach the audio order check, since the first
  // one refuses audio outright. The 2500 ns time also covers the µs form in the message.
  auto w2 = webm::WebmWriter::open(dir.path / "a.mkv", kVideo, webm::AudioTrack{opus_head(2), 2});
  ASSERT_TRUE(w2->write_audio_packet(pkt(Duration{2, 5}, true)));
  auto ab = w2->write_audio_packet(pkt(Duration{0, 2500}, true));
  ASSERT_FALSE(ab);
  EXPECT_EQ(ab.error().text(), "container demux failed: non-monotonic audio pts: 2.5µs after 2.000000005s");
}

TEST(WriterWebm, BlockSizeLimit) {
  t::TempDir dir;
  const auto path = dir.path / "big.mkv";
  auto w = webm::WebmWriter::open(path, kVideo, std::nullopt);
  ASSERT_TRUE(w);
  // One byte over the limit is refused and exactly the limit is accepted. The second write reuses
  // pts 0 and must be the only block in the file, so the refused packet left nothing behind.
  auto over = w->write_video_packet(pkt(ms(0), true, webm::max_block_bytes + 1, 1));
  ASSERT_FALSE(over);
  ASSERT_TRUE(over.error().is<MediaError::DecodedTooLarge>());
  EXPECT_EQ(over.error().text(), "decoded size 67108865 bytes exceeds the 67108864 byte limit");
  ASSERT_TRUE(w->write_video_packet(pkt(ms(0), true, webm::max_block_bytes, 2)));
  ASSERT_TRUE(std::move(*w).finish());
  const Parsed f = parse(path);
  ASSERT_EQ(f.blocks.size(), 1u);
  EXPECT_EQ(f.blocks[0].len, webm::max_block_bytes);
  EXPECT_EQ(f.segment.size, f.bytes.size() - 52);
}

TEST(WriterWebm, CreationFailuresNameThePath) {
  t::TempDir dir;
  const auto missing = dir.path / "no-such-dir" / "x.mkv";
  auto w = webm::WebmWriter::open(missing, kVideo, std::nullopt);
  ASSERT_FALSE(w);
  ASSERT_TRUE(w.error().is<MediaError::Io>());
  EXPECT_EQ(w.error().get<MediaError::Io>()->path, missing);
  // Only the start of the message is compared, because the reason after the colon comes from the
  // system.
  EXPECT_TRUE(w.error().text().starts_with("io error on " + missing.string() + ": "));
}

TEST(WriterWebm, ExclusiveCreationLeavesPlantedLinksAlone) {
  t::TempDir dir;
  const auto target = dir.path / "victim.txt";
  t::write_file(target, Bytes{'k', 'e', 'e', 'p'});
  const auto link = dir.path / "out.mkv";
  std::filesystem::create_symlink(target, link);
  // The link's own name already exists, so exclusive creation has to fail with file_exists instead
  // of following it and overwriting the target.
  auto w = webm::WebmWriter::open(link, kVideo, std::nullopt, webm::CreateMode::Exclusive);
  ASSERT_FALSE(w);
  ASSERT_TRUE(w.error().is<MediaError::Io>());
  EXPECT_EQ(w.error().get<MediaError::Io>()->source, std::errc::file_exists);
  EXPECT_EQ(t::read_file(target), (Bytes{'k', 'e', 'e', 'p'}));

  const auto fresh = dir.path / "fresh.mkv";
  auto ok = webm::WebmWriter::open(fresh, kVideo, std::nullopt, webm::CreateMode::Exclusive);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(std::move(*ok).finish());
  // The new file must be readable and writable by its owner alone, with no group or other bits.
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Reserved mode expects the file to be there already: a missing path fails and stays missing, a
// link is refused with its target unchanged, and an existing plain file is emptied and written
// with its permissions kept.
TEST(WriterWebm, ReservedFileIsWrittenButNeverCreatedNorReachedThroughALink) {
  t::TempDir dir;
  const auto missing = dir.path / "missing.mkv";
  EXPECT_FALSE(webm::WebmWriter::open(missing, kVideo, std::nullopt, webm::CreateMode::Reserved));
  EXPECT_FALSE(std::filesystem::exists(missing));

  const auto target = dir.path / "victim.txt";
  t::write_file(target, Bytes{'k', 'e', 'e', 'p'});
  const auto link = dir.path / "link.mkv";
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(webm::WebmWriter::open(link, kVideo, std::nullopt, webm::CreateMode::Reserved));
  EXPECT_EQ(t::read_file(target), (Bytes{'k', 'e', 'e', 'p'}));

  const auto reserved = dir.path / "reserved.mkv";
  // The filler is far longer than an empty video file, so if the old content were not cut off the
  // size would stay at 100,000.
  t::write_file(reserved, Bytes(100'000, 7));
  std::filesystem::permissions(reserved, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto w = webm::WebmWriter::open(reserved, kVideo, std::nullopt, webm::CreateMode::Reserved);
  ASSERT_TRUE(w);
  ASSERT_TRUE(std::move(*w).finish());
  const Bytes b = t::read_file(reserved);
  ASSERT_GE(b.size(), 4u);
  EXPECT_LT(b.size(), 100'000u);  // truncated first
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x1A, 0x45, 0xDF, 0xA3}));
  EXPECT_EQ(std::filesystem::status(reserved).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Without finish the sizes are never patched, even though a block was written.
TEST(WriterWebm, DroppedWriterKeepsPlaceholders) {
  t::TempDir dir;
  const auto path = dir.path / "dropped.mkv";
  {
    auto w = webm::WebmWriter::open(path, kVideo, std::nullopt);
    ASSERT_TRUE(w->write_video_packet(pkt(ms(0), true)));
  }
  const Bytes b = t::read_file(path);
  ASSERT_GE(b.size(), 52u);
  // The leading 1 marks an eight-byte size field and the seven zero bytes are its value, so the
  // segment still states a size of 0.
  EXPECT_EQ(Bytes(b.begin() + 44, b.begin() + 52), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace writer_webm_test
