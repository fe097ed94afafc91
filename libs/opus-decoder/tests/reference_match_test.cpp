// Packet-by-packet agreement with libopus on streams that switch mode,
// bandwidth, channels and frame size, and on recorded streams that once
// differed (tests/data/opus-repro).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compare.hpp"
#include "opus-decoder/multistream.hpp"
#include "reference.hpp"

namespace opus_test {
namespace reference_match_test {

// A file of packets, each a 4-byte little-endian length and the bytes.
Stream read_packets(const std::string& name) {
  // Without the variable the path is relative, so the test then has to run from the source root.
  const char* root = std::getenv("ZUVFE_SOURCE_DIR");
  const std::string path =
      std::string(root != nullptr ? root : ".") + "/libs/opus-decoder/tests/data/opus-repro/" + name;
  std::ifstream in(path, std::ios::binary);
  Stream s;
  // A file that can't be opened gives a stream with no packets, which the callers assert against;
  // otherwise their loops would pass without comparing anything.
  if (!in) return s;
  for (;;) {
    unsigned char len[4];
    if (!in.read(reinterpret_cast<char*>(len), 4)) break;
    // The top byte is widened before its shift, since shifting an int by 24 could reach the sign
    // bit. Bytes 2C 01 00 00 give 44 + 256 = 300.
    const std::size_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::size_t>(len[3]) << 24);
    std::vector<std::uint8_t> p(n);
    // A record cut short by the end of the file is dropped, and the packets before it are kept.
    if (!in.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(n))) break;
    s.packets.push_back(std::move(p));
  }
  // Bit 2 of the TOC byte is the stereo flag. Only the first packet is consulted, so a stream that
  // changes channels later needs an explicit count from the caller.
  if (!s.packets.empty() && !s.packets[0].empty()) s.channels = (s.packets[0][0] & 4) != 0 ? 2 : 1;
  return s;
}

struct Repro {
  const char* file;
  int channels;  // 0: the first packet's
  // Indices of the packets to treat as lost; each has to be below the stream's packet count.
  std::vector<int> lost;
  // Output rate of the decoders, not a property of the recording.
  std::uint32_t rate = 48000;
};

TEST(ReferenceMatch, RecordedStreamsMatchLibopus) {
  const Repro cases[] = {
      {"r1_silk_celt_hybrid.pkts", 0, {}},
      {"r2_hybrid_silk.pkts", 0, {}},
      {"r3_one_byte_frames.pkts", 0, {}},
      {"r4_over_1500_bytes.pkts", 0, {}},
      {"r5_silk_wb_stereo.pkts", 1, {}},
      {"r6_silk_channel_switch.pkts", 2, {}},
      {"r7_silk_plc.pkts", 0, {25, 26, 27}},
      {"r8_dtx.pkts", 0, {}},
      {"r9_hybrid_full_scale.pkts", 0, {}},
      {"r11_celt_transient_zero_blocks.pkts", 0, {}},
      {"r12_silk_to_celt_5ms.pkts", 0, {}},
      {"r13_mode_switch_every_packet.pkts", 0, {}},
      {"r14_signal_switch_24k.pkts", 0, {}},
      {"r15_mode_switch_mono_10ms.pkts", 0, {}},
      {"r16_mixed_everything.pkts", 2, {}},
      {"r17_silk_wb_at_16k.pkts", 0, {}, 16000},
  };
  // Each recording is decoded with its losses marked, then judged on three counts: final range,
  // output size and sample difference.
  for (const auto& c : cases) {
    const Stream s = read_packets(c.file);
    ASSERT_FALSE(s.packets.empty()) << c.file;
    std::vector<bool> lost(s.packets.size(), false);
    for (int i : c.lost) lost[static_cast<std::size_t>(i)] = true;
    const int channels = c.channels != 0 ? c.channels : s.channels;
    const StreamMatch m = match_reference(s, c.rate, channels, lost);
    EXPECT_EQ(m.range_mismatches, 0u) << c.file << ": " << m.summary();
    EXPECT_EQ(m.shape_mismatches, 0u) << c.file << ": " << m.summary();
    std::size_t off = 0;
    // Samples may differ by 1 from libopus. Lost packets are left out of this count, so for them
    // the sample values are not held to the reference here; the concealment tests further down do
    // that.
    for (const auto& p : m.packets) off += !p.lost && p.max_diff > 1 ? 1 : 0;
    EXPECT_EQ(off, 0u) << c.file << ": " << m.summary();
  }
}

// Packet 24 is the last one received before the gap, 25 to 27 are concealed, and 28 is the first
// one decoded after it, hence the need for more than 28 packets.
TEST(ReferenceMatch, LostSilkPacketsStayBelowTheLastGoodLevel) {
  const Stream s = read_packets("r7_silk_plc.pkts");
  ASSERT_GT(s.packets.size(), 28u);
  std::vector<bool> lost(s.packets.size(), false);
  lost[25] = lost[26] = lost[27] = true;
  const StreamMatch m = match_reference(s, 48000, s.channels, lost);
  const double last_good = m.packets[24].rms;
  // A silent packet 24 would give the level limits below nothing meaningful to scale from.
  ASSERT_GT(last_good, 0.0);
  for (std::size_t i = 25; i <= 27; ++i) {
    EXPECT_LE(m.packets[i].rms, last_good) << "packet " << i;
  }
  // The packet after the losses does not clip either.
  EXPECT_LE(m.packets[28].rms, 2 * last_good);
}

TEST(ReferenceMatch, CorruptRedundancyLengthIsSurvived) {
  const Stream s = read_packets("r10_corrupt_redundancy_length.pkts");
  ASSERT_FALSE(s.packets.empty());
  const StreamMatch m = match_reference(s, 48000, 2);
  // The CELT part is dropped and concealed, with no final range, as libopus does.
  EXPECT_TRUE(m.within(1)) << m.summary();
}

}  // namespace reference_match_test
}  // namespace opus_test

namespace opus_test {
namespace reference_match_test {

// One encoded stream with the channel count to decode it to, which may differ from the coded one.
// The name appears only in failure messages.
struct Generated {
  std::string name;
  Stream stream;
  int channels;  // decoded to
  // Switches from SILK or hybrid into 2.5 or 5 ms CELT frames continue with
  // SILK concealment, which is not yet libopus's: final ranges and sizes only.
  bool silk_concealed = false;
};

// Builds the whole set of test streams in memory. The source signals are made once and shared;
// each add() call then encodes or takes one stream and appends it with its name. The set covers
// steady settings first, then switching, channel conversion, FEC, DTX and joined packets.
std::vector<Generated> generated_streams() {
  constexpr double kSeconds = 0.4;
  const Pcm music2 = program(kSeconds, 2);
  const Pcm music1 = program(kSeconds, 1);
  const Pcm voice1 = speech(kSeconds, 1);
  const Pcm voice2 = speech(kSeconds, 2);
  std::vector<Generated> out;
  auto add = [&](std::string name, Stream s, int channels, bool concealed = false) {
    out.push_back({std::move(name), std::move(s), channels, concealed});
  };
  // Encodes a stream that keeps one setting throughout and decodes it to its own channel count.
  // CELT gets the music-like signal, SILK and hybrid get speech. The source has to be interleaved
  // for the same number of channels as the step, which is why ch picks it.
  auto fixed = [&](Mode mode, int bw, int frame, int ch, bool vbr, int rate) {
    const Pcm& pcm = mode == Mode::CeltOnly ? (ch == 2 ? music2 : music1) : (ch == 2 ? voice2 : voice1);
    const std::string name = "fixed " + describe(EncodeOptions{.channels = ch, .mode = mode, .bandwidth = bw,
                                                               .bitrate = rate, .frame_size = frame}) +
                             (vbr ? " vbr" : " cbr");
    add(name, encode_steps(pcm, ch, {Step{mode, bw, ch, frame, rate, vbr}}), ch);
  };
  // Every mode, bandwidth and frame size.
  const int silk_bw[] = {OPUS_BANDWIDTH_NARROWBAND, OPUS_BANDWIDTH_MEDIUMBAND, OPUS_BANDWIDTH_WIDEBAND};
  const int silk_frames[] = {480, 960, 1920, 2880};
  for (int b = 0; b < 3; ++b) {
    // The parity of b + f alternates mono and stereo, so every bandwidth and every frame size
    // meets both without doubling the number of streams. For b = 2, f = 1 this is wideband, 960
    // samples, stereo, CBR at 24000 bit/s.
    for (int f = 0; f < 4; ++f) fixed(Mode::SilkOnly, silk_bw[b], silk_frames[f], 1 + (b + f) % 2, f % 2 == 0, 12000 + 6000 * b);
  }
  for (int bw : {OPUS_BANDWIDTH_SUPERWIDEBAND, OPUS_BANDWIDTH_FULLBAND}) {
    // Opus has hybrid frames of 10 and 20 ms only, so the 1920 and 2880 sizes give packets that
    // hold several frames.
    for (int f : {480, 960, 1920, 2880}) fixed(Mode::Hybrid, bw, f, f == 960 ? 1 : 2, f != 1920, 32000);
  }
  const int celt_bw[] = {OPUS_BANDWIDTH_NARROWBAND, OPUS_BANDWIDTH_WIDEBAND, OPUS_BANDWIDTH_SUPERWIDEBAND,
                         OPUS_BANDWIDTH_FULLBAND};
  const int celt_frames[] = {120, 240, 480, 960};
  for (int b = 0; b < 4; ++b) {
    // VBR follows b + f modulo 3 while the channels follow it modulo 2, so the two settings don't
    // move in step: sums 0 and 6 are mono CBR, sum 3 is stereo CBR.
    for (int f = 0; f < 4; ++f) fixed(Mode::CeltOnly, celt_bw[b], celt_frames[f], 1 + (b + f) % 2, (b + f) % 3 != 0, 24000 + 24000 * b);
  }
  // A CELT frame lasts at most 20 ms, so these packets carry several: 5760 samples need six frames
  // of 960.
  for (int f : {1920, 2880, 3840, 4800, 5760}) fixed(Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, f, 2, true, 128000);
  // SILK frames end at 60 ms, so 80 and 120 ms also have to be split into several frames.
  for (int f : {3840, 5760}) fixed(Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, f, 1, true, 20000);

  // Switching every packet and every few packets.
  const Step s_nb{Mode::SilkOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 960, 12000};
  const Step s_wb{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 2, 960, 24000};
  const Step h_fb{Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 2, 960, 32000};
  const Step h_swb{Mode::Hybrid, OPUS_BANDWIDTH_SUPERWIDEBAND, 1, 480, 24000};
  const Step c_fb{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, 960, 64000};
  const Step c_wb5{Mode::CeltOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 240, 32000};
  const Step c_fb25{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, 120, 96000};
  // Repeats each step in place, not the list as a whole: {a, b} with 2 becomes a, a, b, b. Each
  // setting thus holds for a few packets before the next switch.
  auto repeat = [](std::vector<Step> v, int times) {
    std::vector<Step> r;
    for (const auto& s : v) r.insert(r.end(), static_cast<std::size_t>(times), s);
    return r;
  };
  // Row order matters: the index becomes part of the stream's name, and row 2 is used again below
  // for decoding to mono. Put new rows at the end.
  const std::vector<std::vector<Step>> switching = {
      {s_wb, h_fb, c_fb},
      {c_fb, h_fb, s_wb},
      {s_nb, c_fb, s_wb, h_fb},
      {h_swb, c_wb5, h_fb, c_fb25, s_nb},
      repeat({s_wb, h_fb, c_fb}, 3),
      repeat({c_fb, s_nb, h_swb}, 2),
      repeat({s_nb, c_wb5, h_fb, c_fb25}, 4),
      {s_nb, s_wb},                                        // bandwidth and channels in SILK
      {c_fb, c_wb5, c_fb25, Step{Mode::CeltOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 480, 16000}},
      {h_fb, h_swb},
      {Step{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 2880, 20000}, Step{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 2, 480, 30000},
       Step{Mode::SilkOnly, OPUS_BANDWIDTH_MEDIUMBAND, 2, 1920, 16000}},
      {Step{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, 960, 96000, false}, Step{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, 960, 96000, true}},
      {Step{Mode::Auto, 0, 0, 960, 16000}, Step{Mode::Auto, 0, 0, 960, 64000}},
      repeat({Step{Mode::Auto, 0, 0, 960, 12000}, Step{Mode::Auto, 0, 0, 480, 96000}, Step{Mode::Auto, 0, 0, 2880, 20000}}, 3),
      {Step{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 2, 960, 24000}, Step{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 960, 24000}},
      {Step{Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 2, 480, 40000}, Step{Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 1, 480, 40000}},
      {Step{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, 480, 64000}, Step{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 1, 480, 64000}},
  };
  for (std::size_t i = 0; i < switching.size(); ++i) {
    // Output is stereo for every row, so steps coded in mono also test the change between mono and
    // stereo packets within one decoder.
    add("switching " + std::to_string(i), encode_steps(music2, 2, switching[i]), 2);
  }
  // Stereo decoded to mono and mono to stereo across switches.
  add("switching to mono", encode_steps(music2, 2, switching[2]), 1);
  add("mono to stereo", encode_steps(music1, 1, {s_nb, h_swb, c_wb5}), 2);
  // Same switches as the stream above, but CELT is entered with a 20 ms frame instead of a 5 ms
  // one.
  add("mono to stereo 20 ms", encode_steps(music1, 1, {s_nb, h_swb, Step{Mode::CeltOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 960, 32000}}), 2);
  // In-band FEC data (never used) in SILK and hybrid frames.
  add("fec silk", encode_steps(voice1, 1, {Step{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 960, 24000}}, false, true), 1);
  add("fec hybrid", encode_steps(voice2, 2, {Step{Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 2, 480, 32000}}, false, true), 2);

  // Discontinuous transmission over speech with pauses: 1-byte packets.
  {
    Pcm paused = speech(1.4, 2);
    for (std::size_t i = 0; i < paused.size() / 2; ++i) {
      // Here i counts stereo sample pairs, and 24000 of them are half a second at 48 kHz. The 1.4
      // s signal therefore has speech up to 0.5 s, digital silence up to 1.0 s and speech again,
      // so DTX has to start and also end.
      if ((i / 24000) % 2 == 1) paused[2 * i] = paused[2 * i + 1] = 0;
    }
    Pcm paused1(paused.size() / 2);
    // Taking the left channel keeps the pauses at the same places in the mono version.
    for (std::size_t i = 0; i < paused1.size(); ++i) paused1[i] = paused[2 * i];
    add("dtx silk nb mono", encode_steps(paused1, 1, {Step{Mode::SilkOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 960, 12000}}, true), 1);
    add("dtx silk wb stereo 40 ms", encode_steps(paused, 2, {Step{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 2, 1920, 24000}}, true), 2);
    add("dtx hybrid", encode_steps(paused1, 1, {Step{Mode::Hybrid, OPUS_BANDWIDTH_SUPERWIDEBAND, 1, 960, 24000}}, true), 1);
    add("dtx auto switching", encode_steps(paused, 2, {Step{Mode::Auto, 0, 0, 960, 16000}, Step{Mode::Auto, 0, 0, 960, 48000}}, true), 2);
  }

  // Multi-frame packets from repacketized frames, padded.
  {
    // 120 samples is the shortest Opus frame, and 48 of them reach the 120 ms limit of a packet.
    // The settings stay fixed because joined frames share one TOC byte, and with it mode,
    // bandwidth, frame size and channels.
    const Stream c = encode_steps(music2, 2, {Step{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, 120, 256000}});
    Stream joined;
    joined.channels = 2;
    // An incomplete last group is left out. 0.4 s holds 160 frames of 2.5 ms, enough for three
    // groups of 48.
    for (std::size_t i = 0; i + 48 <= c.packets.size(); i += 48) {
      const std::vector<std::vector<std::uint8_t>> part(c.packets.begin() + static_cast<std::ptrdiff_t>(i),
                                                        c.packets.begin() + static_cast<std::ptrdiff_t>(i + 48));
      // At 256 kbit/s a 2.5 ms frame takes about 80 bytes, so 48 need some 3840 and the rest of
      // the packet is padding. The first packet uses 65535, the largest size the parser accepts.
      joined.packets.push_back(repacketize(part, i == 0 ? 65535 : 20000));
    }
    add("48 x 2.5 ms padded", joined, 2);
    const Stream h = encode_steps(voice1, 1, {Step{Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 1, 480, 40000}});
    Stream hj;
    hj.channels = 1;
    // Four frames of 480 samples make a 40 ms packet, a length hybrid can only reach with several
    // frames. At 40 kbit/s they fill about 200 of the 3000 bytes.
    for (std::size_t i = 0; i + 4 <= h.packets.size(); i += 4) {
      const std::vector<std::vector<std::uint8_t>> part(h.packets.begin() + static_cast<std::ptrdiff_t>(i),
                                                        h.packets.begin() + static_cast<std::ptrdiff_t>(i + 4));
      hj.packets.push_back(repacketize(part, 3000));
    }
    add("4 x 10 ms hybrid padded", hj, 1);
  }
  return out;
}

TEST(ReferenceMatch, GeneratedStreamsMatchLibopus) {
  const auto streams = generated_streams();
  std::size_t packets = 0;
  std::size_t matched = 0;
  std::size_t dtx_packets = 0;
  for (const auto& g : streams) {
    const StreamMatch m = match_reference(g.stream, 48000, g.channels);
    packets += m.packets.size();
    if (g.silk_concealed) {
      EXPECT_EQ(m.range_mismatches + m.shape_mismatches, 0u) << g.name << ": " << m.summary();
    } else {
      EXPECT_TRUE(m.within(1)) << g.name << ": " << m.summary();
    }
    if (m.within(1)) ++matched;
    // A one-byte packet is a TOC with no frame data, which is what DTX sends during the pauses.
    for (const auto& p : g.stream.packets) dtx_packets += p.size() == 1 ? 1 : 0;
  }
  // Makes sure the encoder really went into DTX; without such packets the DTX streams would be
  // ordinary ones and prove little.
  EXPECT_GT(dtx_packets, 20u);
  // Guards against a generator that quietly yields too few streams.
  EXPECT_GE(streams.size(), 50u);
  std::printf("generated streams: %zu, packets: %zu (%zu of one byte), within 1 of libopus: %zu\n", streams.size(),
              packets, dtx_packets, matched);
}

// The reference decodes the whole stream up front, and this decoder then goes packet by packet,
// compared against a moving position in the reference's output. The stream count, coupling and
// channel mapping come from the encoder, so both decoders work with the same layout.
TEST(ReferenceMatch, SurroundMatchesLibopus) {
  const MultiStream m = encode_surround(program(0.4, 6), 6, 256000);
  const Decoded ref = reference_decode_multistream(m, 48000);
  auto dec = opus_decoder::MultistreamDecoder::create(48000, 6, static_cast<std::size_t>(m.streams),
                                                      static_cast<std::size_t>(m.coupled), m.mapping);
  ASSERT_TRUE(dec);
  // Room for the longest packet, 120 ms or 5760 samples per channel, in six channels.
  std::vector<std::int16_t> out(5760 * 6);
  std::size_t at = 0;
  for (std::size_t i = 0; i < m.packets.size(); ++i) {
    const auto n = dec->decode(m.packets[i], out, false);
    ASSERT_TRUE(n);
    // This has to stop the test: with a different size, the position in the reference would be off
    // for the packets that follow.
    ASSERT_EQ(static_cast<int>(*n), ref.samples[i]);
    int worst = 0;
    // The count returned is per channel, hence the factor 6. Both samples are promoted to int, so
    // even a difference of 65535 doesn't overflow.
    for (std::size_t k = 0; k < *n * 6; ++k) worst = std::max(worst, std::abs(out[k] - ref.pcm[at + k]));
    EXPECT_LE(worst, 1) << "packet " << i;
    at += *n * 6;
  }
}

}  // namespace reference_match_test
}  // namespace opus_test

namespace opus_test {
namespace reference_match_test {

// Marks packets 5, 12, 19, 26 and so on, plus 20 to 27. As 19 is already lost, the run is nine
// packets long, 19 to 27, and the next loss is 33. A short stream gets only what fits: one second
// of 60 ms packets ends before 20 and loses just 5 and 12.
std::vector<bool> loss_pattern(std::size_t n) {
  // Single losses, and one run long enough to reach the deepest fade.
  std::vector<bool> lost(n, false);
  for (std::size_t i = 5; i < n; i += 7) lost[i] = true;
  for (std::size_t i = 20; i < 28 && i < n; ++i) lost[i] = true;
  return lost;
}

// Unlike the recorded streams, concealed packets are also held to within 1 of libopus here. Two
// rows decode to a channel count other than the coded one, so concealment is checked through the
// downmix and the copy to stereo as well.
TEST(ReferenceMatch, SilkAndHybridConcealmentMatchesLibopus) {
  struct Case {
    const char* name;
    Mode mode;
    int bandwidth;
    int channels;
    int frame;
    int decoded_channels;
  };
  const Case cases[] = {
      {"silk nb mono 20 ms", Mode::SilkOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 960, 1},
      {"silk nb stereo 20 ms", Mode::SilkOnly, OPUS_BANDWIDTH_NARROWBAND, 2, 960, 2},
      {"silk wb mono 60 ms", Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 2880, 1},
      {"silk mb stereo 10 ms to mono", Mode::SilkOnly, OPUS_BANDWIDTH_MEDIUMBAND, 2, 480, 1},
      {"silk nb mono 20 ms to stereo", Mode::SilkOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 960, 2},
      {"hybrid swb mono 10 ms", Mode::Hybrid, OPUS_BANDWIDTH_SUPERWIDEBAND, 1, 480, 1},
      {"hybrid fb stereo 20 ms", Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 2, 960, 2},
      {"hybrid fb stereo 10 ms", Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 2, 480, 2},
  };
  for (const auto& c : cases) {
    const Stream s = encode_steps(speech(1.0, c.channels), c.channels,
                                  {Step{c.mode, c.bandwidth, c.channels, c.frame, 24000}});
    const auto lost = loss_pattern(s.packets.size());
    const StreamMatch m = match_reference(s, 48000, c.decoded_channels, lost);
    EXPECT_TRUE(m.within(1)) << c.name << ": " << m.summary();
    for (std::size_t i = 0; i < m.packets.size(); ++i) {
      // The index of a packet in the result is its index in the loss pattern, so a failure can
      // name the concealed packet.
      if (lost[i]) {
        EXPECT_LE(m.packets[i].max_diff, 1) << c.name << ": concealed packet " << i;
      }
    }
  }
}

TEST(ReferenceMatch, CeltConcealmentMatchesLibopus) {
  // Frames of 20, 10 and 5 ms. The nine-packet run counts packets, not time, so it lasts 180, 90
  // and 45 ms.
  for (const int frame : {960, 480, 240}) {
    const Stream s = encode_steps(program(1.0, 2), 2, {Step{Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, frame, 64000}});
    const auto lost = loss_pattern(s.packets.size());
    const StreamMatch m = match_reference(s, 48000, 2, lost);
    EXPECT_TRUE(m.within(1)) << "frame " << frame << ": " << m.summary();
    std::size_t loud = 0;
    for (std::size_t i = 0; i < m.packets.size(); ++i) {
      if (!lost[i]) continue;
      EXPECT_LE(m.packets[i].max_diff, 1) << "frame " << frame << ", concealed packet " << i;
      // Counts concealed packets in which the reference is clearly audible. Two silent outputs
      // would agree as well, so at least four loud ones are needed for the match to mean
      // something.
      loud += m.packets[i].rms_ref > 100 ? 1 : 0;
    }
    EXPECT_GT(loud, 3u) << "frame " << frame;
  }
}

}  // namespace reference_match_test
}  // namespace opus_test

namespace opus_test {
namespace reference_match_test {

TEST(ReferenceMatch, LowerOutputRatesMatchLibopusBelowTheBandEdge) {
  // Below 48 kHz this decoder keeps the CELT bins above the output's Nyquist
  // frequency, which libopus clears, so these streams code nothing above it:
  // SILK at every bandwidth, CELT up to wideband at 16 kHz, and CELT and
  // hybrid up to super-wideband at 24 kHz. Switches, losses and DTX included.
  const Step s_nb{Mode::SilkOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 960, 12000};
  const Step s_mb{Mode::SilkOnly, OPUS_BANDWIDTH_MEDIUMBAND, 2, 1920, 16000};
  const Step s_wb{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 2, 480, 24000};
  const Step s_wb60{Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 2880, 20000};
  const Step c_wb{Mode::CeltOnly, OPUS_BANDWIDTH_WIDEBAND, 2, 960, 32000};
  const Step c_nb5{Mode::CeltOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 240, 24000};
  const Step c_swb{Mode::CeltOnly, OPUS_BANDWIDTH_SUPERWIDEBAND, 2, 480, 48000};
  const Step h_swb{Mode::Hybrid, OPUS_BANDWIDTH_SUPERWIDEBAND, 2, 960, 32000};
  const Step h_swb10{Mode::Hybrid, OPUS_BANDWIDTH_SUPERWIDEBAND, 1, 480, 24000};
  struct Case {
    std::uint32_t rate;
    std::vector<Step> steps;
  };
  // Each rate has one row of switches and one that holds a single setting, so a failure can be
  // told apart as one of switching or of plain rate conversion.
  const Case cases[] = {
      {16000, {s_nb, s_wb, c_wb, s_mb, c_nb5, s_wb60}},
      {16000, {s_wb}},
      {24000, {s_wb, h_swb, c_swb, s_nb, h_swb10, c_wb}},
      {24000, {h_swb}},
  };
  for (const auto& c : cases) {
    const Stream s = encode_steps(program(0.6, 2), 2, c.steps, true);
    std::vector<bool> lost(s.packets.size(), false);
    // Loses packets 3, 7, 11 and so on: the first three packets arrive, and three good ones follow
    // each loss.
    for (std::size_t i = 3; i < lost.size(); i += 4) lost[i] = true;
    // The same encoded stream and losses are decoded to mono and to stereo, so a difference
    // between the two comes from the output channels.
    for (const int channels : {1, 2}) {
      const StreamMatch m = match_reference(s, c.rate, channels, lost);
      EXPECT_TRUE(m.within(1)) << c.rate << " Hz, " << channels << " ch: " << m.summary();
      for (std::size_t i = 0; i < m.packets.size(); ++i) {
        if (lost[i]) {
          EXPECT_LE(m.packets[i].max_diff, 1) << c.rate << " Hz, " << channels << " ch, concealed packet " << i;
        }
      }
    }
  }
}

TEST(ReferenceMatch, LowerOutputRatesDecodeFullBandSwitchesAndLosses) {
  // Full-band CELT and hybrid frames fold their top band down below 48 kHz,
  // so only the sizes and the absence of errors are compared.
  const Step steps[] = {{Mode::SilkOnly, OPUS_BANDWIDTH_NARROWBAND, 1, 960, 12000},
                        {Mode::Hybrid, OPUS_BANDWIDTH_FULLBAND, 2, 480, 32000},
                        {Mode::CeltOnly, OPUS_BANDWIDTH_FULLBAND, 2, 120, 64000},
                        {Mode::SilkOnly, OPUS_BANDWIDTH_WIDEBAND, 2, 2880, 24000},
                        {Mode::CeltOnly, OPUS_BANDWIDTH_WIDEBAND, 1, 240, 32000}};
  // DTX is switched on by the last argument, so short packets can appear among the switches and
  // losses.
  const Stream s = encode_steps(program(0.6, 2), 2, std::vector<Step>(std::begin(steps), std::end(steps)), true);
  std::vector<bool> lost(s.packets.size(), false);
  for (std::size_t i = 3; i < lost.size(); i += 4) lost[i] = true;
  for (const std::uint32_t rate : {16000u, 24000u}) {
    for (const int channels : {1, 2}) {
      const StreamMatch m = match_reference(s, rate, channels, lost);
      // Compares output sizes only. They scale with the rate: a 120-sample frame at 48 kHz gives
      // 40 samples at 16 kHz and 60 at 24 kHz.
      EXPECT_EQ(m.shape_mismatches, 0u) << rate << " Hz, " << channels << " ch: " << m.summary();
    }
  }
}

}  // namespace reference_match_test
}  // namespace opus_test
