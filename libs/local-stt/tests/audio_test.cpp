/*
 * Checks WAV parsing by building files byte by byte in memory and comparing the resulting samples
 * or error texts. put16 and put32 write little-endian numbers, chunk and fmt_body arrange them,
 * and wav joins the parts into a whole file, while tests of odd layouts call the parts themselves.
 * Expected samples are 16-bit values divided by 32767, mixed to one channel at 16 kHz, with
 * silence added to short recordings.
 */
#include "local-stt/audio.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xff);
  b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
// declared replaces the real size in the header, so a chunk can promise more than it holds. The
// pad byte keeps the next chunk on an even offset, as RIFF requires, and is not counted in the
// size.
void chunk(Bytes& b, const char* id, const Bytes& body, std::optional<std::uint32_t> declared = {}) {
  b.insert(b.end(), id, id + 4);
  put32(b, declared.value_or(static_cast<std::uint32_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
}
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes f;
  put16(f, tag);
  put16(f, channels);
  put32(f, rate);
  // Bytes per second, then bytes per frame: 16000 Hz, one channel and 16 bits give 32000 and 2.
  put32(f, rate * channels * bits / 8);
  put16(f, static_cast<std::uint16_t>(channels * bits / 8));
  put16(f, bits);
  return f;
}
Bytes pcm(const std::vector<std::int16_t>& s) {
  Bytes b;
  for (auto v : s) put16(b, static_cast<std::uint16_t>(v));
  return b;
}
// The RIFF size field stays 0. Files built on it still parse, so the parser must not rely on that
// field.
Bytes riff() {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  return b;
}
Bytes wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& s, std::uint16_t tag = 1,
          std::uint16_t bits = 16) {
  Bytes b = riff();
  chunk(b, "fmt ", fmt_body(tag, channels, rate, bits));
  chunk(b, "data", pcm(s));
  return b;
}

// Success becomes "ok", so one string comparison covers both outcomes.
std::string error_of(const Bytes& b) {
  auto r = stt::parse_wav(b);
  return r ? std::string("ok") : r.error().text();
}

TEST(Audio, Rejections) {
  Bytes sixteen = riff();
  // Four bytes after the RIFF header are too few for the eight-byte header of a chunk, so no fmt
  // chunk is found.
  sixteen.resize(16, 0);
  Bytes no_data = riff();
  chunk(no_data, "fmt ", fmt_body(1, 1, 16000, 16));
  Bytes short_fmt = riff();
  // Fourteen bytes are two short of the body that fmt_body writes, and such a chunk is reported as
  // missing.
  chunk(short_fmt, "fmt ", Bytes(14, 1));
  chunk(short_fmt, "data", pcm({1, 2}));
  struct Case {
    const char* name;
    Bytes in;
    std::string want;
  };
  const Case cases[] = {
      {"short", Bytes{'R', 'I', 'F', 'F'}, "invalid input: bad wav: not a RIFF/WAVE file"},
      {"not wave", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "invalid input: bad wav: not a RIFF/WAVE file"},
      {"16 bytes", sixteen, "invalid input: bad wav: missing fmt chunk"},
      {"fmt too short", short_fmt, "invalid input: bad wav: missing fmt chunk"},
      {"no data", no_data, "invalid input: bad wav: missing data chunk"},
      {"float", wav(1, 16000, {1}, 3, 16), "invalid input: bad wav: only 16-bit PCM is supported"},
      {"24-bit", wav(1, 16000, {1}, 1, 24), "invalid input: bad wav: only 16-bit PCM is supported"},
      {"no channels", wav(0, 16000, {1}), "invalid input: bad wav: zero channels or sample rate"},
      {"no rate", wav(1, 0, {1}), "invalid input: bad wav: zero channels or sample rate"},
      // 200 kB declaring 1 Hz would be 1.6 billion samples at 16 kHz.
      {"1 Hz", wav(1, 1, std::vector<std::int16_t>(100'000, 1)),
       "invalid input: bad wav: 1 Hz stretches the recording to 1600000000 samples at 16 kHz, over the 134217728 "
       "sample cap"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in), c.want) << c.name;
}

TEST(Audio, SizeCap) {
  Bytes big = wav(1, 16000, {100, 200});
  // The declared size leaves out the bytes already written and this chunk's own 8-byte header, so
  // resize fills the file exactly to the cap. That size passes and one byte more fails.
  chunk(big, "JUNK", {}, static_cast<std::uint32_t>(stt::kMaxRecordingBytes - big.size() - 8));
  big.resize(stt::kMaxRecordingBytes, 0);
  EXPECT_EQ(error_of(big), "ok");
  big.push_back(0);
  EXPECT_EQ(error_of(big), "invalid input: recording is 268435457 bytes, over the 268435456 byte cap");
}

TEST(Audio, ChunkWalk) {
  // An odd-sized chunk before "fmt " is followed by its pad byte.
  Bytes b = riff();
  chunk(b, "LIST", Bytes{1, 2, 3});
  chunk(b, "fmt ", fmt_body(1, 1, 16000, 16));
  chunk(b, "data", pcm({16384, -32767, 5}), 1000);  // declares more than remains
  auto r = stt::parse_wav(b);
  ASSERT_TRUE(r) << r.error().text();
  // The data chunk is clipped to the 6 bytes present, which are three samples; the rest up to the
  // minimum is silence.
  ASSERT_EQ(r->size(), stt::kMinSamples);
  EXPECT_EQ((*r)[0], 16384.0f / 32767.0f);
  EXPECT_EQ((*r)[1], -1.0f);
  EXPECT_EQ((*r)[2], 5.0f / 32767.0f);
  EXPECT_EQ((*r)[3], 0.0f);
}

TEST(Audio, PadsShortRecordingsWithSilence) {
  std::vector<std::int16_t> s(8000, 1000);
  auto r = stt::parse_wav(wav(1, 16000, s));
  ASSERT_TRUE(r);
  // 8000 samples are half a second, and 9600 zeros bring them to 17600, or 1.1 s.
  ASSERT_EQ(r->size(), 17600u);
  EXPECT_EQ((*r)[7999], 1000.0f / 32767.0f);
  for (std::size_t i = 8000; i < r->size(); ++i) ASSERT_EQ((*r)[i], 0.0f) << i;
}

TEST(Audio, StereoMixAndResample) {
  // Two neighbouring values form a frame and are averaged: 32767 and -32767 cancel to 0, 100 and
  // 300 meet in the middle.
  auto stereo = stt::parse_wav(wav(2, 16000, {32767, -32767, 100, 300}));
  ASSERT_TRUE(stereo);
  EXPECT_EQ((*stereo)[0], 0.0f);
  EXPECT_EQ((*stereo)[1], (100.0f / 32767.0f + 300.0f / 32767.0f) / 2.0f);

  std::vector<std::int16_t> ramp(48000);
  // Going from 48000 to 16000 Hz is a step of exactly 3, so output i falls on input 3i and can be
  // compared for equality. The modulo keeps the ramp inside the int16 range.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i % 30000);
  auto r = stt::parse_wav(wav(1, 48000, ramp));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 17600u);  // 16000 resampled, then padded
  for (std::size_t i = 0; i < 16000; ++i)
    ASSERT_EQ((*r)[i], static_cast<float>(ramp[3 * i]) / 32767.0f) << "output " << i << " taken at 3i";
  EXPECT_EQ((*r)[16000], 0.0f);

  // A low rate within the cap is stretched as declared.
  auto slow = stt::parse_wav(wav(1, 100, std::vector<std::int16_t>(1000, 50)));
  ASSERT_TRUE(slow) << slow.error().text();
  // 1000 samples at 100 Hz last 10 s, which is 160000 samples at 16 kHz.
  EXPECT_EQ(slow->size(), 160'000u);
  EXPECT_EQ(slow->back(), 50.0f / 32767.0f);

  // Upsampling interpolates between neighbours and holds the last sample.
  const std::vector<float> s = {0.0f, 1.0f};
  // A step of 0.5 reads at positions 0, 0.5, 1 and 1.5. The last lies beyond the input and repeats
  // 1.0.
  const auto up = stt::resample_linear(s, 0.5, 0, 4);
  EXPECT_EQ(up, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
}

TEST(Audio, DecodePcm16IgnoresTrailingByte) {
  const Bytes b = {0x01, 0x80, 0xff, 0x7f, 0x42};
  // The low byte comes first: 01 80 is 0x8001, or -32767, and ff 7f is 32767. The 0x42 has no
  // partner and is dropped.
  EXPECT_EQ(stt::decode_pcm16(b), (std::vector<std::int16_t>{-32767, 32767}));
  // Three values in two channels hold one whole frame; the odd value is left out.
  EXPECT_TRUE(stt::mix_to_mono(std::vector<std::int16_t>{1, 2, 3}, 2).size() == 1);
}

}  // namespace
