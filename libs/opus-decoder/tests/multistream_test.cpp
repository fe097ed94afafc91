/*
 * Checks the decoder that splits one packet among several Opus streams and distributes their
 * channels to the outputs through a mapping. Argument and packet errors are tried with small
 * hand-made inputs. The mapping is checked against a plain Decoder fed the same stream, and whole
 * six-channel streams against the reference decoder, both in samples and in the final range state.
 * Decoders keep state between packets, so decoders being compared receive the same packets in the
 * same order.
 */
#include "opus-decoder/multistream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reference.hpp"

namespace opus_decoder {
namespace multistream_test {

using Bytes = std::vector<std::uint8_t>;

TEST(Multistream, CreateChecks) {
  struct Case {
    std::size_t channels, streams, coupled;
    Bytes mapping;
    const char* error;  // nullptr: success
  };
  // Mapping entries index the decoded channels, numbered 0 to streams + coupled - 1, or are 255
  // for silence. One coupled stream has channels 0 and 1, so entry 3 is refused. Four streams with
  // two coupled make six channels, which uses 0 to 5. 200 streams with 100 coupled would make 300,
  // more than a byte can index.
  const Case cases[] = {
      {0, 1, 0, {}, "invalid argument: nb_channels"},
      {256, 1, 0, Bytes(256, 0), "invalid argument: nb_channels"},
      {2, 0, 0, {0, 1}, "invalid argument: nb_streams"},
      {2, 2, 3, {0, 1}, "invalid argument: nb_coupled_streams"},
      {2, 200, 100, {0, 1}, "invalid argument: nb_streams"},
      {2, 1, 1, {0}, "invalid argument: mapping"},
      {2, 1, 1, {0, 3}, "invalid argument: mapping"},
      {2, 1, 1, {0, 255}, nullptr},
      {6, 4, 2, {0, 4, 1, 2, 3, 5}, nullptr},
  };
  for (const auto& c : cases) {
    // The mapping also needs an entry for every output channel, which is why {0} fails for two
    // channels.
    const auto d = MultistreamDecoder::create(48000, c.channels, c.streams, c.coupled, c.mapping);
    if (c.error == nullptr) {
      EXPECT_TRUE(d.has_value());
    } else {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().text(), c.error);
    }
  }
  const auto bad_rate = MultistreamDecoder::create(44100, 1, 1, 0, Bytes{0});
  ASSERT_FALSE(bad_rate);
  EXPECT_EQ(bad_rate.error().text(), "invalid argument: sample_rate");
}

opus_test::Stream stereo_silk(double seconds) {
  return opus_test::encode(opus_test::speech(seconds, 2),
                           {.channels = 2, .mode = opus_test::Mode::SilkOnly,
                            .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 32000});
}

// A single coupled stream carries an ordinary stereo packet, so a plain Decoder provides the
// expected samples and only the mapping can make a difference.
TEST(Multistream, MappingPlacesTheDecodedChannels) {
  const auto s = stereo_silk(0.4);
  struct Case {
    Bytes mapping;
    int left_from;   // stream channel of output 0 (-1: silent)
    int right_from;  // stream channel of output 1
  };
  const Case cases[] = {{{0, 1}, 0, 1}, {{1, 0}, 1, 0}, {{0, 255}, 0, -1}, {{255, 1}, -1, 1}};
  for (const auto& c : cases) {
    auto single = Decoder::create(48000, 2);
    auto ms = MultistreamDecoder::create(48000, 2, 1, 1, c.mapping);
    ASSERT_TRUE(single && ms);
    std::vector<std::int16_t> a(5760 * 2), b(5760 * 2);
    std::vector<float> f(5760 * 2);
    // The float output gets its own decoder, because each packet may pass through a decoder's
    // state only once.
    auto msf = MultistreamDecoder::create(48000, 2, 1, 1, c.mapping);
    for (const auto& p : s.packets) {
      const auto n = single->decode(p, a, false);
      const auto m = ms->decode(p, b, false);
      const auto k = msf->decode_float(p, f, false);
      ASSERT_TRUE(n && m && k);
      ASSERT_EQ(*n, *m);
      ASSERT_EQ(*n, *k);
      for (std::size_t i = 0; i < *n; ++i) {
        // A silent output must be exactly 0 in every frame, not merely quiet.
        const int l = c.left_from < 0 ? 0 : a[2 * i + static_cast<std::size_t>(c.left_from)];
        const int r = c.right_from < 0 ? 0 : a[2 * i + static_cast<std::size_t>(c.right_from)];
        ASSERT_EQ(b[2 * i], l);
        ASSERT_EQ(b[2 * i + 1], r);
        // Float output is the 16-bit value divided by 32768, without loss, so it can be compared
        // exactly.
        ASSERT_EQ(f[2 * i], static_cast<float>(l) / 32768.0f);
        ASSERT_EQ(f[2 * i + 1], static_cast<float>(r) / 32768.0f);
      }
    }
  }
}

TEST(Multistream, PacketChecksAndConcealment) {
  auto ms = MultistreamDecoder::create(48000, 2, 2, 0, Bytes{0, 1});
  ASSERT_TRUE(ms);
  std::vector<float> out(5760 * 2);
  // Nothing decoded yet: an empty packet gives nothing.
  auto n = ms->decode_float(Bytes{}, out, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  // Stream 0 (self-delimited) carries 20 ms, stream 1 carries 10 ms.
  const Bytes mixed{0x08, 1, 0xAA, 0x00, 0xBB};
  n = ms->decode_float(mixed, out, false);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), Error::invalid_packet());
  // A first stream that runs past the data.
  n = ms->decode_float(Bytes{0x08, 9, 0xAA}, out, false);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), Error::invalid_packet());

  // Real streams: two mono SILK streams of 20 ms, then a loss.
  const auto a = opus_test::encode(opus_test::speech(0.2, 1), {.channels = 1, .mode = opus_test::Mode::SilkOnly,
                                                              .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 20000});
  const auto b = opus_test::encode(opus_test::tone(0.2, 1), {.channels = 1, .mode = opus_test::Mode::SilkOnly,
                                                             .bandwidth = OPUS_BANDWIDTH_WIDEBAND, .bitrate = 20000});
  for (std::size_t i = 0; i < a.packets.size(); ++i) {
    const auto& p = a.packets[i];
    ASSERT_EQ(p[0] & 3, 0);  // code 0: one frame
    // Every stream but the last is self-delimited: its length goes in after the header byte, so
    // the decoder can find where the next stream starts. A 61-byte packet becomes its header, the
    // value 60 and then the 60 payload bytes. The last stream is appended unchanged and takes the
    // remaining bytes.
    Bytes packet{p[0]};
    const std::size_t len = p.size() - 1;
    // Lengths from 252 up need two bytes in this format, and only the one-byte form is written
    // here.
    ASSERT_LT(len, 252u);
    packet.push_back(static_cast<std::uint8_t>(len));
    packet.insert(packet.end(), p.begin() + 1, p.end());
    packet.insert(packet.end(), b.packets[i].begin(), b.packets[i].end());
    n = ms->decode_float(packet, out, false);
    // Also shows that the two rejected packets above left the decoder usable.
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 960u);
  }
  // One empty packet is a loss for every stream, so both conceal 20 ms and both loss counters move
  // to 1.
  n = ms->decode_float(Bytes{}, out, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 960u);
  EXPECT_EQ(ms->stream(0).loss_count(), 1u);
  EXPECT_EQ(ms->stream(1).loss_count(), 1u);

  // 120 ms of mono needs 5760 floats.
  auto mono = MultistreamDecoder::create(48000, 1, 1, 0, Bytes{0});
  ASSERT_TRUE(mono);
  // One float short of the 5760 needed.
  std::vector<float> small(5759);
  // The low two bits of 0x1B say that a frame count follows, here 2; the remaining two bytes are
  // one per frame.
  const Bytes long_packet{0x1B, 2, 0, 0};  // two 60 ms SILK frames
  n = mono->decode_float(long_packet, small, false);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), Error::buffer_too_small());
}

// Different material in every channel, so that no coupled stream falls back to mid-only frames.
opus_test::Pcm six_channels(double seconds) {
  const opus_test::Pcm parts[6] = {opus_test::speech(seconds, 1),          opus_test::chirp(seconds, 1, 150, 2500),
                                   opus_test::chirp(seconds, 1, 300, 5000),  opus_test::noise(seconds, 1, 0.2, 5),
                                   opus_test::chirp(seconds, 1, 4000, 400),  opus_test::noise(seconds, 1, 0.1, 9)};
  // All parts have the same duration and one channel, so the length of the first serves for the
  // rest.
  opus_test::Pcm out(parts[0].size() * 6);
  for (std::size_t i = 0; i < parts[0].size(); ++i) {
    // Interleaves the parts: sample i of channel c goes to i * 6 + c.
    for (std::size_t c = 0; c < 6; ++c) out[i * 6 + c] = parts[c][i];
  }
  return out;
}

TEST(Multistream, SixChannelsMatchReferenceDecoder) {
  // 5.1 layout of four SILK streams, two of them coupled, with a reordering map.
  const auto m = opus_test::encode_multistream(six_channels(1.2), 6, 4, 2, {0, 4, 1, 2, 3, 5}, 160000,
                                               opus_test::Mode::SilkOnly);
  const auto ref = opus_test::reference_decode_multistream(m, 48000);
  auto ms = MultistreamDecoder::create(48000, 6, static_cast<std::size_t>(m.streams),
                                       static_cast<std::size_t>(m.coupled), m.mapping);
  ASSERT_TRUE(ms);
  std::vector<std::int16_t> out(5760 * 6);
  std::size_t at = 0, differing = 0, range_mismatches = 0;
  // Kept per output channel, so that a fault in one channel isn't hidden by the other five.
  double signal[6] = {}, noise[6] = {};
  for (std::size_t i = 0; i < m.packets.size(); ++i) {
    const auto n = ms->decode(m.packets[i], out, false);
    ASSERT_TRUE(n) << "packet " << i << ": " << n.error().text();
    ASSERT_EQ(static_cast<int>(*n), ref.samples[i]);
    // The final range is the state of the entropy decoding after the packet. Equal values show
    // that both decoders consumed the data alike, independent of any rounding in the samples.
    if (ms->final_range() != ref.final_range[i]) ++range_mismatches;
    for (std::size_t k = 0; k < *n * 6; ++k) {
      const double a = out[k], b = ref.pcm[at + k];
      // k % 6 is the output channel in the interleaved data; the reference counts as signal and
      // the difference from it as noise.
      signal[k % 6] += b * b;
      noise[k % 6] += (a - b) * (a - b);
      differing += out[k] != ref.pcm[at + k];
    }
    at += *n * 6;
  }
  EXPECT_EQ(range_mismatches, 0u);
  // Every output channel carries its own stream channel.
  for (int c = 0; c < 6; ++c) {
    // 40 dB allows noise up to a ten-thousandth of the signal energy. As the channels hold
    // different material, two swapped outputs would fall far short of it. The + 1 keeps a silent
    // channel or a perfect match from breaking the division or the logarithm.
    EXPECT_GT(10 * std::log10((signal[c] + 1) / (noise[c] + 1)), 40.0) << "channel " << c;
  }
  // Small deviations are allowed, but at least three quarters of the samples must be identical.
  EXPECT_LT(differing, at / 4);
}

TEST(Multistream, SurroundFiveOneMatchesReferenceDecoder) {
  // libopus's 5.1 layout: four streams (two coupled) plus its channel mapping.
  const auto m = opus_test::encode_surround(opus_test::program(1.2, 6), 6, 256000);
  // Four streams, two of them coupled, decode to 4 + 2 = 6 channels, one for each output.
  ASSERT_EQ(m.streams, 4);
  ASSERT_EQ(m.coupled, 2);
  const auto ref = opus_test::reference_decode_multistream(m, 48000);
  auto ms = MultistreamDecoder::create(48000, 6, static_cast<std::size_t>(m.streams),
                                       static_cast<std::size_t>(m.coupled), m.mapping);
  ASSERT_TRUE(ms);
  std::vector<float> out(5760 * 6);
  std::size_t at = 0, range_mismatches = 0;
  double signal[6] = {}, noise[6] = {};
  for (std::size_t i = 0; i < m.packets.size(); ++i) {
    const auto n = ms->decode_float(m.packets[i], out, false);
    ASSERT_TRUE(n) << "packet " << i << ": " << n.error().text();
    ASSERT_EQ(static_cast<int>(*n), ref.samples[i]);
    if (ms->final_range() != ref.final_range[i]) ++range_mismatches;
    for (std::size_t k = 0; k < *n * 6; ++k) {
      // The float output is scaled back to the 16-bit range of the reference before the two are
      // subtracted.
      const double a = out[k] * 32768.0, b = ref.pcm[at + k];
      signal[k % 6] += b * b;
      noise[k % 6] += (a - b) * (a - b);
    }
    at += *n * 6;
  }
  EXPECT_EQ(range_mismatches, 0u);
  for (int c = 0; c < 6; ++c) {
    // Stricter than the 16-bit test above: the noise may reach only a millionth of the signal
    // energy.
    EXPECT_GT(10 * std::log10((signal[c] + 1) / (noise[c] + 1)), 60.0) << "channel " << c;
  }
}

}  // namespace multistream_test
}  // namespace opus_decoder
