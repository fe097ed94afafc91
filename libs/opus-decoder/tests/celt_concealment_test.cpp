// Concealment of lost CELT frames: noise at the remembered band energies that
// decays over consecutive losses, joins the history smoothly, and lets the
// decoder return to the lossless output within a few packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base/numeric.hpp"
#include "opus-decoder/celt/decoder.hpp"
#include "opus-decoder/range_decoder.hpp"
#include "reference.hpp"

namespace opus_decoder::celt {
namespace celt_concealment_test {

using Pcm16 = std::vector<std::int16_t>;

opus_test::Stream celt_stream(int channels, int frame_size) {
  const opus_test::EncodeOptions o{.channels = channels,
                                   .mode = opus_test::Mode::CeltOnly,
                                   .bandwidth = OPUS_BANDWIDTH_FULLBAND,
                                   .bitrate = 48000 * channels,
                                   .frame_size = frame_size};
  return opus_test::encode(opus_test::tone(0.8, channels, 330.0, 0.3), o);
}

Pcm16 to16(const std::vector<float>& v) {
  Pcm16 out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = base::round_saturate<std::int16_t>(v[i]);
  return out;
}

void decode_packet(CeltDecoder& st, const std::vector<std::uint8_t>& p, Pcm16& out) {
  RangeDecoder dec(std::span<const std::uint8_t>(p).subspan(1));
  const std::size_t frame = std::size_t{120} << ((p[0] >> 3) & 3);
  std::vector<float> pcm(frame * st.channels, 0.0f);
  ASSERT_TRUE(decode_frame(st, dec, frame, p[0] >> 3, (p[0] & 4) ? 2 : 1, pcm, false));
  out = to16(pcm);
}

double energy(std::span<const std::int16_t> v) {
  double e = 0;
  for (auto s : v) e += static_cast<double>(s) * s;
  return e / static_cast<double>(std::max<std::size_t>(v.size(), 1));
}

double snr_db(const Pcm16& ref, const Pcm16& got) {
  double sig = 0;
  double err = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    sig += static_cast<double>(ref[i]) * ref[i];
    const double d = static_cast<double>(ref[i]) - got[i];
    err += d * d;
  }
  return err == 0 ? 200.0 : 10.0 * std::log10(sig / err);
}

struct Layout {
  int channels;
  int frame_size;
};

class CeltConcealment : public ::testing::TestWithParam<Layout> {};

TEST_P(CeltConcealment, DecaysStaysBoundedAndRecovers) {
  const Layout l = GetParam();
  const auto s = celt_stream(l.channels, l.frame_size);
  const std::size_t first_lost = s.packets.size() / 2;
  const std::size_t lost = 4;

  CeltDecoder clean(48000, static_cast<std::uint8_t>(l.channels));
  CeltDecoder lossy(48000, static_cast<std::uint8_t>(l.channels));
  std::vector<Pcm16> clean_out;
  std::vector<Pcm16> lossy_out;
  int peak = 0;
  for (std::size_t k = 0; k < s.packets.size(); ++k) {
    Pcm16 a;
    decode_packet(clean, s.packets[k], a);
    for (auto v : a) peak = std::max(peak, std::abs(static_cast<int>(v)));
    clean_out.push_back(a);
    Pcm16 b;
    if (k >= first_lost && k < first_lost + lost) {
      const auto f = conceal_frame(lossy, static_cast<std::size_t>(l.frame_size), static_cast<std::size_t>(l.channels));
      ASSERT_EQ(f.size(), static_cast<std::size_t>(l.frame_size * l.channels));
      EXPECT_EQ(lossy.loss_count, k - first_lost + 1);
      b = to16(f);
    } else {
      lossy.loss_count = 0;  // a received packet
      decode_packet(lossy, s.packets[k], b);
    }
    lossy_out.push_back(b);
  }

  // Bounded: no concealed sample exceeds the signal's own peak by much.
  for (std::size_t k = first_lost; k < first_lost + lost; ++k) {
    for (auto v : lossy_out[k]) ASSERT_LE(std::abs(static_cast<int>(v)), 2 * peak);
  }
  // The first loss carries on near the signal's level (without the pitch
  // post-filter, which concealment does not run); later ones fade.
  const double level = energy(clean_out[first_lost - 1]);
  const double first = energy(lossy_out[first_lost]);
  EXPECT_GT(first, level / 100.0);
  EXPECT_LT(first, level * 4.0);
  EXPECT_LT(energy(lossy_out[first_lost + lost - 1]), first);
  // The join into the first concealed frame is smooth: its first samples
  // continue the last decoded ones.
  const Pcm16& before = lossy_out[first_lost - 1];
  const Pcm16& after = lossy_out[first_lost];
  for (int c = 0; c < l.channels; ++c) {
    const int last = before[before.size() - static_cast<std::size_t>(l.channels) + static_cast<std::size_t>(c)];
    EXPECT_LE(std::abs(after[static_cast<std::size_t>(c)] - last), peak / 4 + 64);
  }
  // Back to the lossless output within a few packets (100 ms).
  const std::size_t settle = first_lost + lost + std::max<std::size_t>(1, 4800 / static_cast<std::size_t>(l.frame_size));
  ASSERT_LT(settle + 2, s.packets.size());
  for (std::size_t k = settle; k < settle + 2; ++k) {
    EXPECT_GT(snr_db(clean_out[k], lossy_out[k]), 20.0) << "packet " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CeltConcealment,
                         ::testing::Values(Layout{1, 960}, Layout{2, 960}, Layout{1, 240}, Layout{2, 480}));

TEST(CeltConcealmentEdges, FreshDecoderConcealsSilence) {
  CeltDecoder st(48000, 2);
  const auto f = conceal_frame(st, 960, 2);
  EXPECT_EQ(f, std::vector<float>(1920, 0.0f));
  EXPECT_EQ(st.loss_count, 1u);
}

TEST(CeltConcealmentEdges, OddSizesGiveZerosWithoutMovingHistory) {
  CeltDecoder st(48000, 1);
  st.decode_mem[0][2100] = 9.0f;
  // Not a frame size: zeros, nothing changes.
  auto f = conceal_frame(st, 1920, 1);
  EXPECT_EQ(f, std::vector<float>(1920, 0.0f));
  EXPECT_EQ(st.loss_count, 0u);
  EXPECT_EQ(st.decode_mem[0][2100], 9.0f);
  // Channel counts: 0 asks for one, more than the decoder has gives its own.
  CeltDecoder mono(48000, 1);
  EXPECT_EQ(conceal_frame(mono, 240, 0).size(), 240u);
  EXPECT_EQ(conceal_frame(mono, 240, 2).size(), 240u);
  // Lower output rates conceal whole frames at their own sample count.
  CeltDecoder low(16000, 1);
  EXPECT_EQ(conceal_frame(low, 320, 1).size(), 320u);
  EXPECT_EQ(low.loss_count, 1u);
}

}  // namespace celt_concealment_test
}  // namespace opus_decoder::celt
