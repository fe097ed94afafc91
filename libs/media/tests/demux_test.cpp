// Container probing, track choice, packet reading and seeking, over files
// built byte by byte and over real clips cut short.
#include <gtest/gtest.h>

#include "media/video/demux.hpp"
#include "support/ebml.hpp"
#include "support/sources.hpp"
#include "support/tools.hpp"
#include "support/video.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace media::video {
namespace demux_test {

using namespace media::testing;

// The source takes over the moved bytes. A caller that passes a named buffer hands in a copy and
// can use its own again for another open.
Result<Av1Demuxer> open_bytes(Bytes b) { return open_av1_track(std::make_unique<MemorySource>(std::move(b))); }

// Success yields the word "opened" instead of reading an error that is not there, so a comparison
// with an expected error text fails with a readable value.
std::string error_text(const Result<Av1Demuxer>& r) { return r ? std::string("opened") : r.error().text(); }

// Reads the next packet where the test expects one. An error or the end of the stream records a
// failure and returns an empty packet rather than stopping, because GoogleTest's fatal ASSERT
// macros need a function that returns void.
Av1Packet packet(Av1Demuxer& d) {
  auto p = d.next_packet();
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
  if (!p || !std::holds_alternative<Av1Packet>(*p)) {
    ADD_FAILURE() << "no packet";
    return {};
  }
  return std::get<Av1Packet>(std::move(*p));
}

// Reading is the test: if a packet is still there, it is consumed and lost to later calls. An
// error also gives false, so true means the end was reached without one.
bool at_end(Av1Demuxer& d) {
  auto p = d.next_packet();
  return p && std::holds_alternative<EndOfStream>(*p);
}

TEST(ProbeTest, UnrecognisedResources) {
  // The empty, two-byte and three-byte inputs are too short for a signature; the three bytes are
  // the start of the EBML magic 1A 45 DF A3. The 11-byte row has ftyp in place but stops one byte
  // before the major brand is complete. The RIFF row is a full 12 bytes, so its content and not
  // its length gets it refused.
  const std::vector<Bytes> cases = {
      {},
      {'a', 'b'},
      {0x1A, 0x45, 0xDF},
      {0, 0, 0, 0, 'f', 't', 'y', 'p', 'i', 's', 'o'},  // 11 bytes
      Bytes(32, 0x42),
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(open_bytes(c)), "unknown or unsupported media format");
}

TEST(ProbeTest, ReaderFailuresNameTheirStep) {
  const Bytes mp4 = mp4_file({{1, "vide", "av01"}}, {});
  // The expected text nests from the outside in: the demux error, the step that failed, then the
  // source's own message.
  EXPECT_EQ(error_text(open_av1_track(std::make_unique<FailingSource>(mp4, 0, "range read failed: reset"))),
            "container demux failed: magic read failed: range read failed: reset");
  // The magic has already been read when the length query fails, so the text names the size probe:
  // recognising the container comes before asking for the file's size.
  EXPECT_EQ(error_text(open_av1_track(std::make_unique<FailingSource>(mp4, 1 << 20, "no length", true))),
            "container demux failed: size probe failed: no length");
  // A file that cannot be opened gives an io error with its path and the system's message, not a
  // demux error, since no container has been looked at yet.
  EXPECT_EQ(error_text(open_av1_file("/nonexistent/clip.mkv")),
            "io error on /nonexistent/clip.mkv: No such file or directory");
}

TEST(MatroskaOpenTest, HeaderRefusals) {
  struct Case {
    Bytes file;
    std::string text;
  };
  const std::vector<MkvTrack> av1 = {{1, 1, "V_AV1"}};
  // The last three rows put an empty segment behind the header, so the refusal has to come from
  // the header and not from the lack of a track. The lengths 5 and 9 are one more than EBML's
  // defaults of 4 bytes for an id and 8 for a size.
  const std::vector<Case> cases = {
      {mkv_file(av1, {}, "mkv"), "container demux failed: unsupported DocType: mkv"},
      {cat({ebml_header("matroska", 4), el(0x18538067, {})}), "container demux failed: unsupported DocTypeReadVersion: 4"},
      {cat({el(0x1A45DFA3, cat({el_str(0x4282, "webm"), el_uint(0x42F2, 5)})), el(0x18538067, {})}),
       "container demux failed: unsupported MaxIdLength: 5"},
      {cat({el(0x1A45DFA3, cat({el_str(0x4282, "webm"), el_uint(0x42F3, 9)})), el(0x18538067, {})}),
       "container demux failed: unsupported MaxSizeLength: 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(open_bytes(c.file)), c.text);
}

TEST(MatroskaOpenTest, ChoosesTheFirstAv1VideoTrack) {
  struct Case {
    std::vector<MkvTrack> tracks;
    std::optional<std::uint64_t> chosen;  // none: no AV1 track
  };
  const std::vector<Case> cases = {
      {{{1, 1, "V_VP9"}, {2, 1, "V_AV1"}}, 2},
      {{{3, 1, "V_AV1"}, {4, 1, "V_AV1"}}, 3},
      {{{1, 2, "A_OPUS", false}, {2, 1, "V_AV1"}}, 2},
      {{{1, 2, "V_AV1", false}}, std::nullopt},          // not a video track
      {{{1, 1, "v_av1"}}, std::nullopt},                 // case-sensitive
      {{{1, 1, "V_AV1", false}, {2, 1, "V_AV1"}}, std::nullopt},  // first match lacks Video
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Bytes blocks;
    // Every track gets one block whose single payload byte is its own track number. In the first
    // case track 2 is chosen from 1 and 2, so the packet read below must hold the byte 2.
    for (const auto& t : c.tracks) blocks = cat({blocks, simple_block(t.number, 0, true, {std::uint8_t(t.number)})});
    auto d = open_bytes(mkv_file(c.tracks, {el(0x1F43B675, cat({el_uint(0xE7, 0), blocks}))}));
    if (!c.chosen) {
      EXPECT_EQ(error_text(d), "no AV1 video track found (only AV1 video is supported)");
      // The result holds an error here, so the dereferences below must be skipped.
      continue;
    }
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_FALSE(d->info().duration.has_value());  // even though the segment declares one
    EXPECT_EQ(packet(*d).data, Bytes{std::uint8_t(*c.chosen)});
  }
}

TEST(MatroskaPacketTest, TimesKeyframesSkippingAndRewind) {
  // Track 1 is audio and its blocks are interleaved with those of track 2, so the reader has to
  // skip them. Block times are signed offsets from the time of their cluster, here 1000 and 2000
  // ms.
  const Bytes file = mkv_file({{1, 2, "A_OPUS", false}, {2, 1, "V_AV1", true, 320, 180, {0x81, 0, 0, 0}}},
                              {cluster(1000, {simple_block(1, 0, true, {9}), simple_block(2, 5, true, {1, 2}),
                                              simple_block(1, 20, true, {9}), simple_block(2, 42, false, {3})}),
                               cluster(2000, {simple_block(2, -3, false, {4})})});
  auto d = open_bytes(file);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->info().width, 320u);
  EXPECT_EQ(d->info().height, 180u);
  ASSERT_TRUE(d->codec_config().has_value());
  EXPECT_EQ(*d->codec_config(), (Bytes{0x81, 0, 0, 0}));
  EXPECT_EQ(d->config_obus(), nullptr);  // an MP4 notion
  auto p = packet(*d);
  EXPECT_EQ(p.data, (Bytes{1, 2}));
  // Cluster time 1000 plus 5 gives 1005 ms, which is 1 s and 5,000,000 ns.
  EXPECT_EQ(p.pts, (Duration{1, 5'000'000}));
  EXPECT_TRUE(p.keyframe);
  p = packet(*d);
  EXPECT_EQ(p.pts, (Duration{1, 42'000'000}));
  EXPECT_FALSE(p.keyframe);
  // The offset is negative: 2000 - 3 = 1997 ms. Read as an unsigned 16-bit number, -3 would be
  // 65533 and the frame would land more than a minute late.
  EXPECT_EQ(packet(*d).pts, (Duration{1, 997'000'000}));
  EXPECT_TRUE(at_end(*d));
  // The end is a lasting state: asking again must report it again.
  EXPECT_TRUE(at_end(*d));
  // A seek anywhere rewinds to the first frame of the segment.
  ASSERT_TRUE(d->seek(Duration{90, 0}).has_value());
  // The target of 90 s lies past the last frame and the stream had already ended, so the seek must
  // also clear that end.
  EXPECT_EQ(packet(*d).data, (Bytes{1, 2}));
}

TEST(MatroskaPacketTest, TrackWithoutFramesAndSaturatingTimes) {
  auto d = open_bytes(mkv_file({{1, 2, "A_OPUS", false}, {2, 1, "V_AV1"}},
                               {cluster(0, {simple_block(1, 0, true, {1}), simple_block(1, 1, true, {2})})}));
  ASSERT_TRUE(d.has_value());
  // The two blocks belong to track 1, so the first read on the chosen track passes over both and
  // meets the end. Opening such a file is not an error.
  EXPECT_TRUE(at_end(*d));
  auto s = open_bytes(mkv_file({{1, 1, "V_AV1"}}, {cluster(1ull << 40, {simple_block(1, 0, true, {1})})}, "matroska",
                               1ull << 30));
  ASSERT_TRUE(s.has_value());
  // A cluster time of 2^40 at 2^30 ns per tick is 2^70 ns, beyond 64 bits. The time stops at the
  // largest value; a wrapping product would give 0 and look like a valid start time.
  EXPECT_EQ(packet(*s).pts, Duration::from_nanos(~std::uint64_t{0}));
  // The arguments are a tick count and the nanoseconds per tick: 3 times 1,000,000 ns is 3 ms.
  EXPECT_EQ(matroska_pts(3, 1'000'000), Duration::from_millis(3));
}

TEST(MatroskaPacketTest, BlockGroupsAndLacedFrames) {
  // A BlockGroup with a ReferenceBlock is not a keyframe; one without is.
  const Bytes block = {0x81, 0, 10, 0x00, 7};
  const Bytes group_key = el(0xA0, el(0xA1, block));
  const Bytes group_ref = el(0xA0, cat({el(0xA1, block), el_uint(0xFB, 1)}));
  // Xiph lacing of three frames of 2, 1 and 3 bytes.
  const Bytes laced = el(0xA3, {0x81, 0, 20, 0x82, 2, 2, 1, 5, 5, 6, 7, 7, 7});
  auto d = open_bytes(mkv_file({{1, 1, "V_AV1"}}, {el(0x1F43B675, cat({el_uint(0xE7, 0), group_key, group_ref, laced}))}));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  auto a = packet(*d);
  EXPECT_TRUE(a.keyframe);
  EXPECT_EQ(a.data, Bytes{7});
  EXPECT_FALSE(packet(*d).keyframe);
  // One block now yields three packets, so the frames not yet handed out must survive between
  // calls.
  EXPECT_EQ(packet(*d).data, (Bytes{5, 5}));
  EXPECT_EQ(packet(*d).data, (Bytes{6}));
  EXPECT_EQ(packet(*d).data, (Bytes{7, 7, 7}));
  EXPECT_TRUE(at_end(*d));
}

TEST(Mp4OpenTest, TrackChoiceConfigAndIndex) {
  const Bytes payload(64, 0xAB);
  // Sample offsets count from the start of the file, so those that point into the payload are
  // built on the place where the payload begins.
  const std::uint32_t o = mp4_data_offset;
  Mp4Track avc{1, "vide", "avc1"};
  avc.samples = {{8, o, 100, 0, true}};
  Mp4Track av1{2, "vide", "av01", 640, 360, 0, {0x81, 0x04, 0x0C, 0x00}};  // timescale 0 counts as 1
  // The fields are size, offset, duration, composition offset and keyframe flag. The rows are a
  // normal sample, an empty one with a negative composition time, one placed at 1 GiB, far past
  // the file's end, and a normal one after it.
  av1.samples = {{4, o, 1, 0, true}, {0, o + 4, 1, -5, false}, {8, 1u << 30, 1, 2, false}, {4, o + 8, 1, 0, true}};
  Mp4Track aud{3, "soun", "mp4a"};
  // Taking the first track would give the audio and taking the lowest id would give avc1, so the
  // choice has to look at both handler and codec.
  auto d = open_bytes(mp4_file({aud, av1, avc}, payload));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->info().width, 640u);
  EXPECT_EQ(d->info().height, 360u);
  ASSERT_TRUE(d->codec_config().has_value());
  EXPECT_EQ(d->codec_config()->size(), 4u);
  ASSERT_NE(d->config_obus(), nullptr);
  // For MP4 the pointer is set, unlike in the Matroska test, but the value behind it is empty: the
  // configuration is just four bytes with no OBUs after them.
  EXPECT_FALSE(d->config_obus()->has_value());
  // Samples end at 1, 2, 5 (its data runs past the file: left out of the index
  // but not of the duration) and 4 ticks.
  ASSERT_TRUE(d->info().duration.has_value());
  // The 5 comes from the third sample: decode time 2, composition offset 2 and duration 1.
  EXPECT_EQ(*d->info().duration, (Duration{5, 0}));
  const auto& idx = std::get<Mp4Demuxer>(d->variant()).samples;
  ASSERT_EQ(idx.size(), 3u);
  // Decode time 1 plus the offset of -5 would be -4, which is held at zero.
  EXPECT_EQ(idx[1].pts, Duration{});  // negative composition time
  // The fourth sample keeps decode time 3, because the one left out before it still took up its
  // tick.
  EXPECT_EQ(idx[2].pts, (Duration{3, 0}));
  EXPECT_EQ(packet(*d).data, (Bytes{0xAB, 0xAB, 0xAB, 0xAB}));
  // A sample of zero bytes is a packet without data and must not be taken for the end of the
  // stream.
  auto empty = packet(*d);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_FALSE(empty.keyframe);
  EXPECT_TRUE(packet(*d).keyframe);
  EXPECT_TRUE(at_end(*d));
  EXPECT_TRUE(at_end(*d));
  ASSERT_TRUE(d->seek(Duration{}).has_value());
  EXPECT_EQ(packet(*d).pts, (Duration{0, 0}));
}

TEST(Mp4OpenTest, NoAv1TrackAndEmptyTrack) {
  // Both conditions have to hold in the same track: the first is video but avc1, the second av01
  // but sound.
  EXPECT_EQ(error_text(open_bytes(mp4_file({{1, "vide", "avc1"}, {2, "soun", "av01"}}, {}))),
            "no AV1 video track found (only AV1 video is supported)");
  auto d = open_bytes(mp4_file({{1, "vide", "av01"}}, {}));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  // A track without samples opens, and its duration is absent rather than zero.
  EXPECT_FALSE(d->info().duration.has_value());
  EXPECT_TRUE(at_end(*d));
}

// Compact sample sizes of 4, 8 and 16 bits give the samples their lengths.
TEST(Mp4OpenTest, CompactSampleSizes) {
  // The tens digit names the sample and the units digit the byte within it, so a wrong length or
  // start shows up in the compared data.
  const Bytes payload = {10, 20, 21, 30, 31, 32};
  struct Case {
    std::uint8_t bits;
    Bytes sizes;
  };
  // Lengths 1, 2 and 3 in each width. At 4 bits two lengths share a byte, high half first: 0x12
  // gives 1 and 2, 0x30 gives 3 and a padding half that the count of 3 leaves unread. At 16 bits
  // the values are big-endian.
  for (const Case& c : {Case{4, {0x12, 0x30}}, Case{8, {1, 2, 3}}, Case{16, {0, 1, 0, 2, 0, 3}}}) {
    Mp4Track t{1, "vide", "av01"};
    // One run of three samples lasting a tick each, and one chunk that holds all three and starts
    // at the payload.
    t.tables = cat({box("stts", full(0, cat({be32(1), be32(3), be32(1)}))),
                    box("stsc", full(0, cat({be32(1), be32(1), be32(3), be32(1)}))),
                    box("stz2", full(0, cat({Bytes{0, 0, 0, c.bits}, be32(3), c.sizes}))),
                    box("stco", full(0, cat({be32(1), be32(mp4_data_offset)})))});
    auto d = open_bytes(mp4_file({t}, payload));
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(packet(*d).data, (Bytes{10})) << int(c.bits);
    EXPECT_EQ(packet(*d).data, (Bytes{20, 21})) << int(c.bits);
    EXPECT_EQ(packet(*d).data, (Bytes{30, 31, 32})) << int(c.bits);
    EXPECT_TRUE(at_end(*d));
  }
  Mp4Track odd{1, "vide", "av01"};
  // 12 bits is none of the three widths above. The other tables are absent, yet the error names
  // the size table, so its field size is checked before they are missed.
  odd.tables = box("stz2", full(0, cat({Bytes{0, 0, 0, 12}, be32(1), Bytes{0, 1}})));
  EXPECT_EQ(error_text(open_bytes(mp4_file({odd}, payload))), "container demux failed: bad stz2 field size 12");
  Mp4Track short_table{1, "vide", "av01"};
  // Three lengths of 16 bits need 6 bytes, but 4 follow.
  short_table.tables = box("stz2", full(0, cat({Bytes{0, 0, 0, 16}, be32(3), Bytes{0, 1, 0, 2}})));
  EXPECT_EQ(error_text(open_bytes(mp4_file({short_table}, payload))), "container demux failed: short stz2");
}

// Serves the bytes, then zeros up to a larger length.
class PaddedSource final : public ByteSource {
public:
  // The length may be far larger than the bytes, so a small header can pose as a file of megabytes
  // without that memory being allocated.
  PaddedSource(Bytes bytes, std::uint64_t length) : bytes_(std::move(bytes)), length_(length) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // With length 8, position 6 and a buffer of 4, this gives 2. Taking the smaller of position
    // and length first keeps the unsigned subtraction from wrapping after a seek past the end; the
    // result is then 0, which means end of file.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length_ - std::min(pos_, length_)));
    for (std::size_t i = 0; i < n; ++i) buf[i] = pos_ + i < bytes_.size() ? bytes_[pos_ + i] : 0;
    pos_ += n;
    return n;
  }
  base::Result<void> seek(std::uint64_t pos) override {
    pos_ = pos;
    return {};
  }
  base::Result<std::uint64_t> length() override { return length_; }

private:
  Bytes bytes_;
  std::uint64_t length_;
  std::uint64_t pos_ = 0;
};

// Tables declaring millions of samples in a few bytes are refused before
// anything is reserved for them.
TEST(Mp4OpenTest, SampleCountsBeyondTheFileAreRefused) {
  // The tables are run-length or uniform: one time run, one chunk, and one size of 1 byte for all
  // samples. The boxes therefore stay equally short whether they declare a hundred samples or four
  // million.
  auto one_chunk = [](std::uint32_t samples) {
    Mp4Track t{1, "vide", "av01"};
    t.tables = cat({box("stts", full(0, cat({be32(1), be32(samples), be32(1)}))),
                    box("stsc", full(0, cat({be32(1), be32(1), be32(samples), be32(1)}))),
                    box("stsz", full(0, cat({be32(1), be32(samples)}))), box("stco", full(0, cat({be32(1), be32(0)})))});
    return t;
  };
  // About 400 bytes, and 23 such tracks in 9 KB.
  const Bytes small = mp4_file({one_chunk(4'000'000)}, {});
  std::vector<Mp4Track> tracks;
  for (std::uint32_t id = 1; id <= 23; ++id) {
    tracks.push_back(one_chunk(4'000'000));
    tracks.back().id = id;
  }
  const Bytes nine_kb = mp4_file(tracks, {});
  EXPECT_LT(small.size(), 450u);
  EXPECT_LT(nine_kb.size(), 9'300u);
  for (const Bytes* b : {&small, &nine_kb})
    EXPECT_EQ(error_text(open_bytes(*b)), "container demux failed: track 1 declares more samples than the file has bytes");

  // In a file long enough for each track, the tables of all tracks together
  // are bounded.
  Mp4Track second = one_chunk(3'000'000);
  second.id = 2;
  // 8 MiB is more than the 3,000,000 one-byte samples of either track, so the check per track
  // passes. Together they make 6,000,000 entries, above the shared limit of 4,194,304.
  auto d = open_av1_track(std::make_unique<PaddedSource>(mp4_file({one_chunk(3'000'000), second}, {}), 8u << 20));
  EXPECT_EQ(error_text(d), "container demux failed: sample tables hold more than 4194304 entries");

  // A chunk map that places fewer samples than the size table lists.
  Mp4Track uncovered = one_chunk(100);
  // The chunk map gives one chunk of 2 samples while the size table lists 100. The 200 payload
  // bytes below make the file longer than 100 samples of one byte, so the check against the file
  // size does not fire first.
  uncovered.tables = cat({box("stsc", full(0, cat({be32(1), be32(1), be32(2), be32(1)}))),
                          box("stsz", full(0, cat({be32(1), be32(100)}))), box("stco", full(0, cat({be32(1), be32(0)})))});
  EXPECT_EQ(error_text(open_bytes(mp4_file({uncovered}, Bytes(200, 0)))),
            "container demux failed: sample-to-chunk table covers 2 of 100 samples");
}

// Builds a demuxer straight from a sample index without parsing a file. Index and data need not
// agree, which lets a test describe samples that lie outside the data.
Av1Demuxer index_demuxer(std::vector<Mp4SampleRef> samples, Bytes data = {}) {
  Mp4Demuxer m;
  m.reader = std::make_unique<MemorySource>(std::move(data));
  m.samples = std::move(samples);
  return Av1Demuxer(std::move(m));
}

TEST(Mp4SeekTest, LandsOnTheKeyframeAtOrBeforeTheTarget) {
  auto s = [](std::uint64_t secs, bool key) { return Mp4SampleRef{Duration{secs, 0}, 0, 0, key}; };
  // The keyframes are index 0 at 1 s and index 3 at 4 s.
  const std::vector<Mp4SampleRef> idx = {s(1, true), s(2, false), s(3, false), s(4, true), s(5, false), s(6, false)};
  struct Case {
    Duration target;
    std::size_t next;
  };
  // A target before the first sample falls back to index 0. The time 3 s and 500 ns is still
  // before the keyframe at 4 s, so it also goes back to 0, while 5 s and 99 s go back to 3.
  for (const Case c : {Case{{0, 0}, 0}, Case{{1, 0}, 0}, Case{{3, 500}, 0}, Case{{4, 0}, 3}, Case{{5, 0}, 3},
                       Case{{99, 0}, 3}}) {
    auto d = index_demuxer(idx);
    // Reads once before seeking, so the rows that expect index 0 are not met merely by a fresh
    // demuxer's starting position.
    d.next_packet();
    ASSERT_TRUE(d.seek(c.target).has_value());
    EXPECT_EQ(std::get<Mp4Demuxer>(d.variant()).next_sample, c.next) << c.target.secs;
  }
  // Without a keyframe there is no entry point to find, and the seek settles on the first sample.
  auto none = index_demuxer({s(1, false), s(2, false)});
  ASSERT_TRUE(none.seek(Duration{2, 0}).has_value());
  EXPECT_EQ(std::get<Mp4Demuxer>(none.variant()).next_sample, 0u);
  auto empty = index_demuxer({});
  EXPECT_TRUE(empty.seek(Duration{2, 0}).has_value());
}

TEST(Mp4PacketTest, OversizedAndUnreadableSamples) {
  // The first size is one byte over the limit. The data holds just 4 bytes, so getting the limit
  // error rather than a short read shows that the size is checked before the read.
  auto d = index_demuxer({{{0, 0}, 0, 67'108'865, true}, {{1, 0}, 2, 2, false}, {{2, 0}, 100, 4, false}},
                         {1, 2, 3, 4});
  auto big = d.next_packet();
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(), "decoded size 67108865 bytes exceeds the 67108864 byte limit");
  // The refused sample is passed over: this call goes on with the second one, 2 bytes at offset 2.
  EXPECT_EQ(packet(d).data, (Bytes{3, 4}));
  auto bad = d.next_packet();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "container demux failed: sample read failed: failed to fill whole buffer");
  // The unreadable sample at offset 100 is passed over too, so a caller that keeps reading after
  // errors reaches the end instead of looping on one sample.
  EXPECT_TRUE(at_end(d));
}

// The real clips, cut short or damaged: errors with their texts, never a crash.
TEST(DamagedContainerTest, CutShortAndCorrupted) {
  const auto mkv = read_file(demo_media() / "movies/Harbor Lights (2019)/Harbor Lights (2019).mkv");
  const auto mp4 = read_file(demo_media() / "movies/Up & Away (2020)/Up & Away (2020).mp4");
  if (mkv.empty() || mp4.empty()) ZUVFE_MISSING_PREREQUISITE() << "demo media missing";

  // Matroska cut in the middle: opens, yields packets, then a demux error or the end.
  Bytes half(mkv.begin(), mkv.begin() + static_cast<long>(mkv.size() / 2));
  auto d = open_bytes(half);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  std::size_t packets = 0;
  for (;;) {
    auto p = d->next_packet();
    if (!p) {
      // A backward search from position 0 can match at the start alone, so a result of 0 means
      // that the text begins with this prefix.
      EXPECT_EQ(p.error().text().rfind("container demux failed: ", 0), 0u) << p.error().text();
      break;
    }
    if (std::holds_alternative<EndOfStream>(*p)) break;
    ++packets;
  }
  EXPECT_GT(packets, 5u);

  // This MP4 keeps its movie box at the end; cut off, nothing is left to read.
  Bytes cut(mp4.begin(), mp4.begin() + static_cast<long>(mp4.size() / 2));
  const std::string t = error_text(open_bytes(cut));
  // The media box still declares its full length, which now exceeds the file. The numbers in the
  // message depend on the clip, so just its fixed parts are compared.
  EXPECT_EQ(t.rfind("container demux failed: box 'mdat' at offset ", 0), 0u) << t;
  EXPECT_NE(t.find("runs past the end of the file"), std::string::npos) << t;

  // Damage at every 97th byte of the headers: any outcome but a crash.
  for (const Bytes* src : {&mkv, &mp4}) {
    for (std::size_t at = 0; at < 4096 && at < src->size(); at += 97) {
      // Starts from a fresh copy, so a run has one damaged byte and not the sum of the earlier
      // ones. The positions go from 0 to 4074, at most 43 for a clip.
      Bytes b = *src;
      b[at] ^= 0x5A;
      auto r = open_bytes(b);
      if (!r) continue;
      // The cap bounds the time spent on a damaged file that still yields packets.
      for (int i = 0; i < 200; ++i) {
        auto p = r->next_packet();
        if (!p || std::holds_alternative<EndOfStream>(*p)) break;
      }
    }
  }
}

// A header-first MP4 cut inside its media data still opens from the movie
// box; the samples past the cut are left out.
TEST(DamagedContainerTest, HeaderFirstMp4CutInsideTheMediaData) {
  TempDir dir;
  const auto clip = make_clip(dir.path, "fs.mp4", 64, 48, 10, "yuv420p", 5, {"-movflags", "+faststart"});
  ASSERT_FALSE(clip.empty());
  const auto whole = read_file(clip);
  auto full = open_bytes(whole);
  ASSERT_TRUE(full.has_value()) << full.error().text();
  // Refers into the demuxer held by full, so it stays valid just as long as that demuxer is alive
  // and its index unchanged.
  const auto& all = std::get<Mp4Demuxer>(full->variant()).samples;
  ASSERT_EQ(all.size(), 10u);
  // Cuts one byte into the seventh sample: samples 0 to 5 are whole, while sample 6 is there in
  // part, which is not enough to keep it.
  const std::uint64_t cut_at = all[6].offset + 1;
  auto d = open_bytes(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut_at)));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(std::get<Mp4Demuxer>(d->variant()).samples.size(), 6u);
  // The duration still counts the four samples that were left out, as their times stand in the
  // intact movie box.
  EXPECT_EQ(d->info().duration, full->info().duration);
}

// Reads served like the server's range stream (never across a 4 KiB chunk)
// give the same packets as the file.
TEST(ChunkedReadTest, SamePacketsAsTheFile) {
  for (const char* rel : {"movies/Harbor Lights (2019)/Harbor Lights (2019).mkv", "movies/Up & Away (2020)/Up & Away (2020).mp4"}) {
    const auto path = demo_media() / rel;
    const auto bytes = read_file(path);
    if (bytes.empty()) ZUVFE_MISSING_PREREQUISITE() << "demo media missing";
    auto a = open_av1_file(path);
    auto b = open_av1_track(std::make_unique<ChunkedSource>(bytes, 4096));
    ASSERT_TRUE(a.has_value() && b.has_value());
    for (;;) {
      auto pa = a->next_packet();
      auto pb = b->next_packet();
      ASSERT_TRUE(pa.has_value() && pb.has_value());
      // Both sides must give the same kind of result, packet or end. After this, testing pa alone
      // is enough and the std::get calls on both are valid.
      ASSERT_EQ(pa->index(), pb->index());
      if (std::holds_alternative<EndOfStream>(*pa)) break;
      EXPECT_EQ(std::get<Av1Packet>(*pa).data, std::get<Av1Packet>(*pb).data);
      EXPECT_EQ(std::get<Av1Packet>(*pa).pts, std::get<Av1Packet>(*pb).pts);
    }
  }
}

TEST(TrackRatioTest, LargestEndTime) {
  std::vector<mp4::Sample> s = {{1, 0, 1000, 0, 0, 500, true}, {1, 0, 1000, 500, -800, 400, false},
                                {1, 0, 0, 0, 3, 2, false}};
  // The third sample decides: decode time 0, offset 3 and duration 2 give 5 ticks of one second.
  EXPECT_DOUBLE_EQ(max_track_ratio(s, 0.0), 5.0);  // timescale 0 counts as 1
  // The first sample ends at 500/1000 = 0.5. If the offset of -800 were ignored, the second would
  // end at 900/1000 = 0.9 and win.
  EXPECT_DOUBLE_EQ(max_track_ratio(std::span(s).first(2), 0.0), 0.5);
  // Without samples the second argument comes back unchanged.
  EXPECT_DOUBLE_EQ(max_track_ratio({}, 7.0), 7.0);
}

}  // namespace demux_test
}  // namespace media::video
