/*
 * Checks the path from an OpusHead header and raw packets to float samples. The head helper builds
 * header bytes, must_parse turns them into an OpusStream, and decode_packet then fills a caller's
 * vector for one packet at a time. The stream carries the pre-skip still owed and the decoder's
 * state from packet to packet, so packets go in stream order. The other tests cover rejected
 * headers, trims, reset, and the sample conversion helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/audio/opus.hpp"
#include "reference.hpp"

namespace audio_opus_test {

using media::audio::opus::OpusStream;
using media::audio::opus::parse_opus_head;

// OpusHead bytes; version 0 writes pre-skip and gain big-endian.
std::vector<std::uint8_t> head(std::uint8_t version, std::uint8_t channels, std::uint16_t pre_skip, std::int16_t gain,
                               std::uint8_t family, std::vector<std::uint8_t> table = {}) {
  // Magic, version and channel count take ten bytes, which puts the pre-skip at offsets 10 and 11.
  // Without a mapping table the header comes to 19 bytes.
  std::vector<std::uint8_t> h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', version, channels};
  const auto put16 = [&](std::uint16_t v) {
    if (version == 0) {
      h.push_back(v >> 8);
      h.push_back(v & 0xFF);
    } else {
      h.push_back(v & 0xFF);
      h.push_back(v >> 8);
    }
  };
  put16(pre_skip);
  h.insert(h.end(), {0x80, 0xBB, 0, 0});  // 48000, unused
  // The cast keeps the two's complement bits, so that the shifts in put16 work on an unsigned
  // value: -1280 becomes 0xFB00.
  put16(static_cast<std::uint16_t>(gain));
  h.push_back(family);
  h.insert(h.end(), table.begin(), table.end());
  return h;
}

// The default time base of 1/48000 makes one unit of trim equal to one frame at 48 kHz.
OpusStream must_parse(const std::vector<std::uint8_t>& h, std::uint32_t num = 1, std::uint32_t den = 48000) {
  auto s = parse_opus_head(h, num, den);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return std::move(*s);
}

// Encoded once, on the first call, and then shared by the tests as read-only data.
const opus_test::Stream& stereo_packets() {
  static const opus_test::Stream s = [] {
    opus_test::EncodeOptions o;
    o.channels = 2;
    o.bitrate = 64000;
    return opus_test::encode(opus_test::tone(0.4, 2, 440.0, 0.4), o);
  }();
  return s;
}

TEST(AudioOpusHead, LayoutsThatBuildAStream) {
  auto stereo = must_parse(head(1, 2, 0, 0, 0));
  EXPECT_EQ(head(1, 2, 0, 0, 0).size(), 19u);
  EXPECT_EQ(stereo.channels(), 2);
  EXPECT_EQ(stereo.decoder().nb_streams(), 1u);
  EXPECT_EQ(stereo.decoder().nb_coupled_streams(), 1u);
  auto mono = must_parse(head(1, 1, 0, 0, 0));
  EXPECT_EQ(mono.decoder().nb_coupled_streams(), 0u);
  // Both families read the same table: 4 streams, 2 of them coupled, then one index for each of
  // the 6 channels. The coupled streams supply indices 0 to 3 and the mono ones 4 and 5.
  for (std::uint8_t family : {1, 255}) {
    auto six = head(1, 6, 0, 0, family, {4, 2, 0, 4, 1, 2, 3, 5});
    ASSERT_EQ(six.size(), 27u);
    auto s = must_parse(six);
    EXPECT_EQ(s.channels(), 6);
    EXPECT_EQ(s.decoder().nb_streams(), 4u);
    EXPECT_EQ(s.decoder().nb_coupled_streams(), 2u);
  }
  // Bytes after the header are ignored.
  auto padded = head(1, 2, 0, 0, 0);
  padded.insert(padded.end(), 10, 0xEE);
  EXPECT_TRUE(parse_opus_head(padded, 1, 48000).has_value());
}

TEST(AudioOpusHead, Failures) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  auto bad_magic = head(1, 2, 0, 0, 0);
  bad_magic[4] = 'h';
  auto truncated = head(1, 6, 0, 0, 1, {4, 2, 0, 4, 1, 2, 3, 5});
  truncated.pop_back();
  auto short18 = head(1, 2, 0, 0, 0);
  // One byte below the 19-byte minimum is reported as a missing header, not as a truncated one.
  short18.pop_back();
  // The last three tables are long enough, so they get past the header checks and fail when the
  // decoder is set up: no streams at all, 2 coupled streams out of 1, and an index of 1 where a
  // single mono stream offers only 0.
  const Case cases[] = {
      {{}, "audio decode failed: opus header: missing OpusHead"},
      {short18, "audio decode failed: opus header: missing OpusHead"},
      {bad_magic, "audio decode failed: opus header: missing OpusHead"},
      {head(16, 2, 0, 0, 0), "audio decode failed: opus header: unsupported version"},
      {head(1, 0, 0, 0, 0), "audio decode failed: opus header: zero channels"},
      {head(1, 3, 0, 0, 0), "audio decode failed: opus header: family 0 with more than 2 channels"},
      {truncated, "audio decode failed: opus header: truncated channel mapping table"},
      {head(1, 2, 0, 0, 1, {0, 0, 0, 1}), "audio decode failed: opus init failed: invalid argument: nb_streams"},
      {head(1, 2, 0, 0, 1, {1, 2, 0, 1}), "audio decode failed: opus init failed: invalid argument: nb_coupled_streams"},
      {head(1, 2, 0, 0, 1, {1, 0, 0, 1}), "audio decode failed: opus init failed: invalid argument: mapping"},
  };
  for (const Case& c : cases) {
    auto r = parse_opus_head(c.bytes, 1, 48000);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().is<media::MediaError::AudioDecode>());
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(AudioOpusHead, ByteOrderFollowsVersion) {
  auto v0 = head(0, 2, 0, 0, 0);
  v0[10] = 0x01;
  v0[11] = 0x38;
  auto v1 = v0;
  // Only the version differs between the two headers. The bytes 01 38 read as 0x0138, or 312, in
  // version 0 and as 0x3801, or 14337, in version 1.
  v1[8] = 1;
  EXPECT_EQ(must_parse(v0).pre_skip(), 312u);
  EXPECT_EQ(must_parse(v1).pre_skip(), 14337u);
  // Gain 256 (1 dB) in either order.
  EXPECT_NEAR(must_parse(head(0, 2, 0, 256, 0)).gain(), 1.122f, 1e-3);
  EXPECT_NEAR(must_parse(head(1, 2, 0, 256, 0)).gain(), 1.122f, 1e-3);
  // The gain field counts 1/256 dB, so -1280 is -5 dB, and 10^(-5/20) is 0.5623.
  EXPECT_NEAR(must_parse(head(1, 2, 0, -1280, 0)).gain(), 0.5623f, 1e-3);
  EXPECT_EQ(must_parse(head(1, 2, 0, 0, 0)).gain(), 1.0f);
}

TEST(AudioOpusDecode, OutputGainScalesEverySample) {
  const auto& packets = stereo_packets().packets;
  auto plain = must_parse(head(1, 2, 0, 0, 0));
  auto louder = must_parse(head(1, 2, 0, 256, 0));
  std::vector<float> a, b;
  // Both streams must see the same packets in the same order, since a decoder's output depends on
  // the packets before it.
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(plain.decode_packet(packets[i], 0, 0, a).has_value());
    ASSERT_TRUE(louder.decode_packet(packets[i], 0, 0, b).has_value());
    ASSERT_EQ(a.size(), 1920u);
    ASSERT_EQ(b.size(), a.size());
    // Exact equality holds because the gain is one float multiplication applied to the decoded
    // samples.
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(b[k], a[k] * louder.gain());
  }
}

TEST(AudioOpusDecode, MatchesTheReferenceDecoderAfterPreSkip) {
  const auto& s = stereo_packets();
  const auto ref = opus_test::reference_decode(s, 48000, 2);
  auto stream = must_parse(head(1, 2, 312, 0, 0));
  std::vector<float> chunk, all;
  for (const auto& p : s.packets) {
    ASSERT_TRUE(stream.decode_packet(p, 0, 0, chunk).has_value());
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  // The pre-skip counts frames, so 312 of them remove 624 interleaved values from the front. The
  // comparison below starts at that offset.
  ASSERT_EQ(all.size(), ref.pcm.size() - 312 * 2);
  double worst = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    worst = std::max(worst, std::fabs(all[i] * 32768.0 - ref.pcm[i + 624]));
  // The samples are scaled by 32768 first, so the tolerance is two steps of a 16-bit sample.
  EXPECT_LE(worst, 2.0);
}

TEST(AudioOpusDecode, PreSkipAndTrims) {
  // 960-frame packets and a 120-frame packet, at 48 kHz.
  opus_test::EncodeOptions o;
  o.channels = 2;
  o.frame_size = 120;
  const auto short_packets = opus_test::encode(opus_test::tone(0.01, 2), o).packets;
  const auto& long_packets = stereo_packets().packets;
  struct Case {
    const char* name;
    std::uint16_t pre_skip;
    bool short_packet;
    std::uint64_t trim_start, trim_end;
    std::uint32_t tb_num, tb_den;
    std::size_t frames_out;
    std::uint64_t pre_skip_left;
  };
  // The start drop is the larger of pre-skip and start trim, not their sum: 960 - 500 leaves 460,
  // and 960 - 312 leaves 648. A packet of 120 frames pays off only part of 312, leaving 192 for
  // the next one. Ten units of 1/1000 s are 480 frames, and a 0/0 time base takes both trims as
  // frames: 960 - 100 - 60 is 800.
  const Case cases[] = {
      {"pre-skip only", 312, false, 0, 0, 1, 48000, 648, 0},
      {"pre-skip beyond a short packet", 312, true, 0, 0, 1, 48000, 0, 192},
      {"start trim larger than pre-skip", 312, false, 500, 0, 1, 48000, 460, 0},
      {"pre-skip larger than start trim", 312, false, 100, 0, 1, 48000, 648, 0},
      {"millisecond time base", 0, false, 10, 0, 1, 1000, 480, 0},
      {"end trim", 0, false, 0, 200, 1, 48000, 760, 0},
      {"end trim over the whole rest", 312, false, 0, 5000, 1, 48000, 0, 0},
      {"no time base: sample counts", 0, false, 100, 60, 0, 0, 800, 0},
  };
  for (const Case& c : cases) {
    auto s = must_parse(head(1, 2, c.pre_skip, 0, 0), c.tb_num, c.tb_den);
    // Starts with stale values so that the size check also shows that a decode replaces the old
    // contents.
    std::vector<float> chunk(7, 1.0f);
    const auto& p = c.short_packet ? short_packets[0] : long_packets[0];
    ASSERT_TRUE(s.decode_packet(p, c.trim_start, c.trim_end, chunk).has_value()) << c.name;
    EXPECT_EQ(chunk.size(), c.frames_out * 2) << c.name;
    EXPECT_EQ(s.pre_skip(), c.pre_skip_left) << c.name;
  }
}

TEST(AudioOpusDecode, ResetDropsEightyMilliseconds) {
  const auto& packets = stereo_packets().packets;
  auto s = must_parse(head(1, 2, 0, 0, 0));
  std::vector<float> chunk;
  ASSERT_TRUE(s.decode_packet(packets[0], 0, 0, chunk).has_value());
  EXPECT_EQ(chunk.size(), 1920u);
  s.reset();
  // 80 ms at 48 kHz is 3840 frames, owed even though this header asked for no pre-skip.
  EXPECT_EQ(s.pre_skip(), 3840u);
  std::size_t frames = 0;
  for (std::size_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(s.decode_packet(packets[i], 0, 0, chunk).has_value());
    // Four packets of 960 frames use up the 3840 exactly, so the fifth comes out whole.
    if (i <= 4) {
      EXPECT_TRUE(chunk.empty()) << i;
    }
    frames += chunk.size() / 2;
  }
  EXPECT_EQ(frames, 960u);
}

TEST(AudioOpusDecode, InvalidPacketGivesEmptyChunk) {
  auto s = must_parse(head(1, 2, 312, 0, 0));
  std::vector<float> chunk(10, 1.0f);
  // Code 3 with a frame count of 0 cannot be parsed.
  const std::vector<std::uint8_t> bad = {0xFF, 0x00};
  auto r = s.decode_packet(bad, 0, 0, chunk);
  // A packet that cannot be parsed counts as success with no samples, so a caller can go on to the
  // next one.
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(chunk.empty());
  // The bad packet pays off none of the pre-skip. The good one after it does, and gives 960 - 312
  // frames.
  EXPECT_EQ(s.pre_skip(), 312u);
  ASSERT_TRUE(s.decode_packet(stereo_packets().packets[0], 0, 0, chunk).has_value());
  EXPECT_EQ(chunk.size(), 648u * 2);
}

TEST(AudioSamples, ToI16AndExtendScaled) {
  const std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 3.0f, -3.0f, 0.99999f, NAN};
  // Values are limited to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5 and so
  // 16383. Full negative scale is therefore -32767, and NaN becomes 0.
  const std::vector<std::int16_t> want = {0, 16383, -16383, 32767, -32767, 32767, -32767, 32766, 0};
  EXPECT_EQ(media::audio::to_i16_samples(in), want);
  std::vector<float> out = {9.0f};
  // Appends after what is already there, and the factor applies only to the new samples, so the
  // 9.0 stays.
  media::audio::extend_scaled(out, std::vector<float>{1.0f, -2.0f}, 0.5f);
  EXPECT_EQ(out, (std::vector<float>{9.0f, 0.5f, -1.0f}));
}

}  // namespace audio_opus_test
