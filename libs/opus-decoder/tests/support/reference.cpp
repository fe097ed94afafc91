/*
 * Generates 48 kHz PCM, encodes it with libopus into packets, and decodes packets with libopus to
 * give the samples and final ranges that a decoder under test is compared with. The signal
 * builders return interleaved samples; the encoders cut them into frame-sized chunks and turn each
 * chunk into one packet. Packets must be decoded in the order they were encoded, because codec
 * state carries over from one to the next. Each encode or decode call creates its own codec, so
 * streams do not affect one another. Creation and encoding errors become exceptions through check.
 */
#include "reference.hpp"

#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include <fmt/format.h>

namespace opus_test {

namespace {

// Encoder control that pins the coding mode; it is not in the public header.
constexpr int kForceModeRequest = 11002;
constexpr int kModeSilkOnly = 1000;
constexpr int kModeHybrid = 1001;
constexpr int kModeCeltOnly = 1002;

// Scales by 32767, so 1.0 gives 32767 and -1.0 gives -32767. Louder input is clamped, since a bare
// cast would wrap it to the opposite sign.
std::int16_t to16(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
}

// Samples per channel, with any fraction dropped: 0.0001 s is 4.8 samples and gives 4.
std::size_t frames_of(double seconds) { return static_cast<std::size_t>(seconds * 48000.0); }

// Linear congruential generator; the unsigned state wraps modulo 2^32, so a given seed repeats the
// same sequence.
struct Lcg {
  std::uint32_t s;
  double next() {  // uniform in [-1, 1)
    s = s * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones in such a generator, and maps the remaining 24
    // bits: 0 gives -1, 8388608 gives 0.
    return static_cast<double>(s >> 8) / 8388608.0 - 1.0;
  }
};

Pcm synthetic_voice(double seconds, int channels) {
  const std::size_t n = frames_of(seconds);
  Pcm out(n * channels);
  // Glottal pulse train at a wandering pitch through two resonators, in syllables.
  double phase = 0, y1[2] = {0, 0}, y2[2] = {0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const double f0 = 120.0 + 30.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += f0 / 48000.0;
    double src = 0;
    // phase counts pitch periods. Passing 1 emits a single impulse, and keeping the remainder
    // stops the pitch from drifting; at 120 Hz that is one impulse every 400 samples.
    if (phase >= 1.0) {
      phase -= 1.0;
      src = 1.0;
    }
    // The negative half-waves are cut to zero, so 0.2 s of sound alternates with 0.2 s of silence.
    const double env = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
    double v = 0;
    const double formants[2] = {700.0 + 200.0 * std::sin(t * 3), 1200.0 + 400.0 * std::cos(t * 2)};
    for (int k = 0; k < 2; ++k) {
      // The pole radius r must stay below 1 or the resonator would grow without bound. The angle w
      // sets its frequency: 700 Hz is about 0.0916 radians per sample.
      const double r = 0.995, w = 2 * std::numbers::pi * formants[k] / 48000.0;
      const double y = src + 2 * r * std::cos(w) * y1[k] - r * r * y2[k];
      // The older output has to be saved before y1 is overwritten, as the recursion needs the last
      // two outputs.
      y2[k] = y1[k];
      y1[k] = y;
      v += y;
    }
    for (int c = 0; c < channels; ++c) out[i * channels + c] = to16(0.02 * v * env * (c == 0 ? 1.0 : 0.7));
  }
  return out;
}

// Runs the synthesizer, reads its WAV output from the pipe and resamples it to 48 kHz. An empty
// result means that no usable speech came out, and speech then falls back to synthetic_voice.
Pcm espeak(double seconds, int channels) {
  std::FILE* p = ::popen(
      "espeak-ng --stdout -s 150 'The quick brown fox jumps over the lazy dog. "
      "Seven silver swans swam silently seaward. How are you today?' 2>/dev/null",
      "r");
  if (p == nullptr) return {};
  std::vector<std::uint8_t> wav;
  std::uint8_t buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) wav.insert(wav.end(), buf, buf + got);
  // When the program is not installed, popen still succeeds because the shell starts; the failure
  // only shows in the exit status read here.
  if (::pclose(p) != 0 || wav.size() < 44) return {};
  // Find the format and data chunks.
  std::uint32_t rate = 0;
  // The chunks follow the 12-byte RIFF/WAVE header. data stays 0 until a data chunk is found,
  // which works as a marker because no chunk can start there.
  std::size_t pos = 12, data = 0, data_len = 0;
  while (pos + 8 <= wav.size()) {
    std::uint32_t len;
    std::memcpy(&len, &wav[pos + 4], 4);
    // The sample rate lies 4 bytes into the chunk body, after the 8-byte chunk header, hence
    // offset 12 and the need for 16 bytes.
    if (std::memcmp(&wav[pos], "fmt ", 4) == 0 && pos + 16 <= wav.size()) std::memcpy(&rate, &wav[pos + 12], 4);
    if (std::memcmp(&wav[pos], "data", 4) == 0) {
      data = pos + 8;
      // A program writing to a pipe cannot go back to fill in the final size, so the declared
      // length may exceed what arrived and is cut to it.
      data_len = std::min<std::size_t>(len, wav.size() - data);
      break;
    }
    pos += 8 + len;
  }
  if (rate == 0 || data == 0) return {};
  const std::size_t in_n = data_len / 2;
  std::vector<double> in(in_n);
  // The data is read as 16-bit mono samples.
  for (std::size_t i = 0; i < in_n; ++i) {
    std::int16_t s;
    std::memcpy(&s, &wav[data + 2 * i], 2);
    in[i] = s / 32768.0;
  }
  const std::size_t n = frames_of(seconds);
  Pcm out(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    // x is the position in the source for output sample i. At a source rate of 22050, output
    // sample 160 falls on 73.5 and becomes the mean of in[73] and in[74].
    const double x = static_cast<double>(i) * rate / 48000.0;
    const std::size_t k = static_cast<std::size_t>(x);
    double v = 0;
    // Past the end of the recording v stays 0, so the rest of the requested length is silence.
    if (k + 1 < in_n) v = in[k] + (in[k + 1] - in[k]) * (x - static_cast<double>(k));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = to16(v * (c == 0 ? 0.9 : 0.6));
  }
  return out;
}

// libopus reports errors as negative numbers, both in error parameters and in place of lengths.
// Zero and positive values pass, so one helper serves both uses.
void check(int err, const char* what) {
  if (err < 0) throw std::runtime_error(fmt::format("{}: {}", what, opus_strerror(err)));
}

}  // namespace

Pcm tone(double seconds, int channels, double freq_hz, double amplitude) {
  const std::size_t n = frames_of(seconds);
  Pcm out(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    for (int c = 0; c < channels; ++c) {
      // Each further channel is raised by a quarter of the base frequency: 440 Hz in the first
      // gives 550 Hz in the second.
      const double f = freq_hz * (1.0 + 0.25 * c);
      const double v = std::sin(2 * std::numbers::pi * f * t) + 0.3 * std::sin(2 * std::numbers::pi * 3 * f * t);
      // The sine and its third harmonic add up to at most 1.3, so the division keeps the peak
      // within amplitude.
      out[i * channels + c] = to16(amplitude * v / 1.3);
    }
  }
  return out;
}

Pcm chirp(double seconds, int channels, double f0, double f1) {
  const std::size_t n = frames_of(seconds);
  Pcm out(n * channels);
  const double k = (f1 - f0) / seconds;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    // The phase is the integral of the frequency f0 + k*t, which is where the factor 0.5 comes
    // from. Without it a sweep from 100 to 16000 Hz would end at 31900 Hz.
    const double ph = 2 * std::numbers::pi * (f0 * t + 0.5 * k * t * t);
    for (int c = 0; c < channels; ++c) out[i * channels + c] = to16(0.35 * std::sin(ph + c * 1.3));
  }
  return out;
}

Pcm noise(double seconds, int channels, double amplitude, std::uint32_t seed) {
  const std::size_t n = frames_of(seconds);
  Pcm out(n * channels);
  Lcg g{seed};
  // A single generator runs through the interleaved samples, so the channels receive different
  // values.
  for (auto& s : out) s = to16(amplitude * g.next());
  return out;
}

Pcm speech(double seconds, int channels) {
  // Made once per process, on the first call: 8 s of mono, 384000 samples. An empty result is kept
  // as well, so a failed attempt is not repeated.
  static const Pcm spoken = espeak(8.0, 1);
  if (spoken.empty()) return synthetic_voice(seconds, channels);
  const std::size_t n = frames_of(seconds);
  Pcm out(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    // Requests longer than the recording start it again from the beginning.
    const std::int16_t v = spoken[i % spoken.size()];
    for (int c = 0; c < channels; ++c) out[i * channels + c] = c == 0 ? v : static_cast<std::int16_t>(v * 3 / 4);
  }
  return out;
}

// The three parts are truncated to whole samples separately, so the result can be slightly shorter
// than a single signal of the same duration.
Pcm program(double seconds, int channels) {
  const double part = seconds / 3.0;
  Pcm out = speech(part, channels);
  const Pcm t = tone(part, channels, 330.0);
  const Pcm c = chirp(part, channels, 200.0, 12000.0);
  const Pcm z = noise(seconds - 2 * part, channels, 0.1, 7);
  // The sum is formed in int and halved before the cast, so it cannot overflow. Both signals have
  // the same length because they share part and channels.
  for (std::size_t i = 0; i < t.size(); ++i) out.push_back(static_cast<std::int16_t>((t[i] + c[i]) / 2));
  out.insert(out.end(), z.begin(), z.end());
  return out;
}

// Uses one encoder for the whole signal and returns one packet per frame; empty PCM gives a stream
// without packets.
Stream encode(const Pcm& pcm, const EncodeOptions& o) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, o.channels, OPUS_APPLICATION_AUDIO, &err);
  check(err, "opus_encoder_create");
  if (o.bitrate > 0) opus_encoder_ctl(enc, OPUS_SET_BITRATE(o.bitrate));
  if (o.bandwidth > 0) opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(o.bandwidth));
  opus_encoder_ctl(enc, OPUS_SET_VBR(o.vbr ? 1 : 0));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(o.complexity));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(o.inband_fec ? 1 : 0));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(o.loss_percent));
  opus_encoder_ctl(enc, OPUS_SET_DTX(o.dtx ? 1 : 0));
  switch (o.mode) {
    case Mode::SilkOnly: opus_encoder_ctl(enc, kForceModeRequest, kModeSilkOnly); break;
    case Mode::Hybrid: opus_encoder_ctl(enc, kForceModeRequest, kModeHybrid); break;
    case Mode::CeltOnly: opus_encoder_ctl(enc, kForceModeRequest, kModeCeltOnly); break;
    case Mode::Auto: break;
  }
  Stream s;
  s.channels = o.channels;
  // Counts interleaved values, not samples per channel: a stereo frame of 960 takes 1920.
  const std::size_t step = static_cast<std::size_t>(o.frame_size) * o.channels;
  std::vector<std::uint8_t> buf(4000);
  for (std::size_t at = 0; at < pcm.size(); at += step) {
    // Opus encodes whole frames only, so the chunk starts as silence and the copy covers what is
    // left. 2000 mono samples in frames of 960 give three packets, the last with 80 real samples.
    Pcm chunk(step, 0);
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at), std::min(step, pcm.size() - at), chunk.begin());
    const int len = opus_encode(enc, chunk.data(), o.frame_size, buf.data(), static_cast<opus_int32>(buf.size()));
    // Must come before len is used as an iterator offset, since an error is negative.
    check(len, "opus_encode");
    s.packets.emplace_back(buf.begin(), buf.begin() + len);
  }
  opus_encoder_destroy(enc);
  return s;
}

// Keeps a single encoder across all steps, so the stream contains real transitions between modes,
// bandwidths and frame sizes. steps must not be empty when there is PCM, because the index is
// taken modulo its size.
Stream encode_steps(const Pcm& pcm, int channels, const std::vector<Step>& steps, bool dtx, bool inband_fec) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &err);
  check(err, "opus_encoder_create");
  opus_encoder_ctl(enc, OPUS_SET_DTX(dtx ? 1 : 0));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(inband_fec ? 1 : 0));
  // libopus writes the redundant data only when it expects packet loss, so switching FEC on alone
  // would have no effect.
  if (inband_fec) opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
  Stream s;
  s.channels = channels;
  std::vector<std::uint8_t> buf(8000);
  std::size_t at = 0;
  const auto total = pcm.size() / static_cast<std::size_t>(channels);
  for (std::size_t k = 0; at < total; ++k) {
    const Step& st = steps[k % steps.size()];
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(st.bitrate));
    opus_encoder_ctl(enc, OPUS_SET_VBR(st.vbr ? 1 : 0));
    // Encoder settings persist from packet to packet. A step that leaves a value open therefore
    // has to set OPUS_AUTO, or the previous step's value would stay in force.
    opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(st.bandwidth > 0 ? st.bandwidth : OPUS_AUTO));
    opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(st.channels > 0 ? st.channels : OPUS_AUTO));
    const int forced = st.mode == Mode::SilkOnly ? kModeSilkOnly
                       : st.mode == Mode::Hybrid ? kModeHybrid
                       : st.mode == Mode::CeltOnly ? kModeCeltOnly
                                                   : OPUS_AUTO;
    opus_encoder_ctl(enc, kForceModeRequest, forced);
    const auto fs = static_cast<std::size_t>(st.frame_size);
    Pcm chunk(fs * static_cast<std::size_t>(channels), 0);
    // at and total count samples per channel; the loop condition keeps total - at above zero, so
    // the subtraction cannot wrap.
    const std::size_t have = std::min(fs, total - at) * static_cast<std::size_t>(channels);
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at * static_cast<std::size_t>(channels)), have, chunk.begin());
    const int len = opus_encode(enc, chunk.data(), st.frame_size, buf.data(), static_cast<opus_int32>(buf.size()));
    check(len, "opus_encode");
    s.packets.emplace_back(buf.begin(), buf.begin() + len);
    at += fs;
  }
  opus_encoder_destroy(enc);
  return s;
}

// The repacketizer keeps pointers to the packets instead of copying them, so they must stay alive
// and unchanged until the joined packet has been written.
std::vector<std::uint8_t> repacketize(const std::vector<std::vector<std::uint8_t>>& packets, int padded_size) {
  OpusRepacketizer* rp = opus_repacketizer_create();
  // libopus refuses a packet whose configuration differs from the first one's or that takes the
  // total past 120 ms; check turns that into an exception.
  for (const auto& p : packets) check(opus_repacketizer_cat(rp, p.data(), static_cast<opus_int32>(p.size())), "opus_repacketizer_cat");
  // Padding is done in place, so the buffer must already hold padded_size bytes.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(padded_size, 70000)));
  const int len = opus_repacketizer_out(rp, out.data(), static_cast<opus_int32>(out.size()));
  check(len, "opus_repacketizer_out");
  opus_repacketizer_destroy(rp);
  // A padded_size at or below the joined length, 0 included, leaves the packet at its own length.
  if (padded_size > len) {
    check(opus_packet_pad(out.data(), len, padded_size), "opus_packet_pad");
    out.resize(static_cast<std::size_t>(padded_size));
  } else {
    out.resize(static_cast<std::size_t>(len));
  }
  return out;
}

// libopus chooses the stream count, the coupled count and the mapping for the channel count and
// writes them into m, where a decoder finds them.
MultiStream encode_surround(const Pcm& pcm, int channels, int bitrate, int frame_size, Mode mode) {
  MultiStream m;
  m.channels = channels;
  // The encoder writes one byte per channel through a bare pointer, so the space must exist before
  // the call.
  m.mapping.resize(static_cast<std::size_t>(channels));
  int err = 0;
  OpusMSEncoder* enc = opus_multistream_surround_encoder_create(48000, channels, 1, &m.streams, &m.coupled,
                                                                m.mapping.data(), OPUS_APPLICATION_AUDIO, &err);
  check(err, "opus_multistream_surround_encoder_create");
  opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
  if (mode != Mode::Auto) {
    const int forced = mode == Mode::SilkOnly ? kModeSilkOnly : mode == Mode::Hybrid ? kModeHybrid : kModeCeltOnly;
    // The mode is pinned on each inner encoder in turn. The pointer obtained belongs to the
    // multistream encoder and is not destroyed separately.
    for (int i = 0; i < m.streams; ++i) {
      OpusEncoder* e = nullptr;
      opus_multistream_encoder_ctl(enc, OPUS_MULTISTREAM_GET_ENCODER_STATE(i, &e));
      opus_encoder_ctl(e, kForceModeRequest, forced);
      // SILK codes wideband at most, so the bandwidth is set to match the forced mode.
      if (mode == Mode::SilkOnly) opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    }
  }
  const std::size_t step = static_cast<std::size_t>(frame_size) * channels;
  std::vector<std::uint8_t> buf(8000);
  for (std::size_t at = 0; at < pcm.size(); at += step) {
    Pcm chunk(step, 0);
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at), std::min(step, pcm.size() - at), chunk.begin());
    const int len =
        opus_multistream_encode(enc, chunk.data(), frame_size, buf.data(), static_cast<opus_int32>(buf.size()));
    check(len, "opus_multistream_encode");
    m.packets.emplace_back(buf.begin(), buf.begin() + len);
  }
  opus_multistream_encoder_destroy(enc);
  return m;
}

// Here the caller supplies the layout. mapping needs one entry per channel, because libopus
// receives only a pointer and takes its length from channels.
MultiStream encode_multistream(const Pcm& pcm, int channels, int streams, int coupled,
                               const std::vector<std::uint8_t>& mapping, int bitrate, Mode mode, int frame_size) {
  MultiStream m;
  m.channels = channels;
  m.streams = streams;
  m.coupled = coupled;
  m.mapping = mapping;
  int err = 0;
  OpusMSEncoder* enc = opus_multistream_encoder_create(48000, channels, streams, coupled, mapping.data(),
                                                       OPUS_APPLICATION_AUDIO, &err);
  check(err, "opus_multistream_encoder_create");
  opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
  if (mode != Mode::Auto) {
    const int forced = mode == Mode::SilkOnly ? kModeSilkOnly : mode == Mode::Hybrid ? kModeHybrid : kModeCeltOnly;
    for (int i = 0; i < streams; ++i) {
      OpusEncoder* e = nullptr;
      opus_multistream_encoder_ctl(enc, OPUS_MULTISTREAM_GET_ENCODER_STATE(i, &e));
      opus_encoder_ctl(e, kForceModeRequest, forced);
      if (mode == Mode::SilkOnly) opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    }
  }
  const std::size_t step = static_cast<std::size_t>(frame_size) * channels;
  std::vector<std::uint8_t> buf(8000);
  for (std::size_t at = 0; at < pcm.size(); at += step) {
    Pcm chunk(step, 0);
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at), std::min(step, pcm.size() - at), chunk.begin());
    const int len =
        opus_multistream_encode(enc, chunk.data(), frame_size, buf.data(), static_cast<opus_int32>(buf.size()));
    check(len, "opus_multistream_encode");
    m.packets.emplace_back(buf.begin(), buf.begin() + len);
  }
  opus_multistream_encoder_destroy(enc);
  return m;
}

// Scales by 32768, unlike to16, so 1.0 would become 32768 and is clamped to 32767.
std::int16_t round_clip(float v) {
  return static_cast<std::int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L));
}

// Adds one entry per packet to samples and final_range, even for lost or refused packets, so their
// indices match those of the packets.
Decoded reference_decode(const Stream& stream, int sample_rate, int channels, const std::vector<bool>& lost) {
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(sample_rate, channels, &err);
  check(err, "opus_decoder_create");
  Decoded d;
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last, so lower output rates
  // fit as well.
  std::vector<float> buf(static_cast<std::size_t>(5760) * channels);
  int last = 0;
  for (std::size_t i = 0; i < stream.packets.size(); ++i) {
    const auto& p = stream.packets[i];
    // A lost list shorter than the stream, or an empty one, leaves the remaining packets as
    // received.
    const bool gone = i < lost.size() && lost[i];
    int n;
    if (gone) {
      // Without data the decoder cannot know how much is missing, so it is asked to conceal as
      // many samples as the last decoded packet had.
      n = opus_decode_float(dec, nullptr, 0, buf.data(), last, 0);
    } else {
      n = opus_decode_float(dec, p.data(), static_cast<opus_int32>(p.size()), buf.data(), 5760, 0);
      if (n >= 0) last = n;
    }
    if (n < 0) {
      // libopus refuses the packet: no output, as a skipped packet.
      d.final_range.push_back(0);
      // The negative error code takes the place of the sample count, so code that sums samples has
      // to leave such entries out.
      d.samples.push_back(n);
      continue;
    }
    opus_uint32 rng = 0;
    if (!gone) opus_decoder_ctl(dec, OPUS_GET_FINAL_RANGE(&rng));
    d.final_range.push_back(rng);
    d.samples.push_back(n);
    for (int k = 0; k < n * channels; ++k) d.pcm.push_back(round_clip(buf[static_cast<std::size_t>(k)]));
  }
  opus_decoder_destroy(dec);
  return d;
}

// Unlike reference_decode, a packet that libopus refuses ends the decoding with an exception. The
// final range is a single value combined from all streams.
Decoded reference_decode_multistream(const MultiStream& m, int sample_rate) {
  int err = 0;
  OpusMSDecoder* dec =
      opus_multistream_decoder_create(sample_rate, m.channels, m.streams, m.coupled, m.mapping.data(), &err);
  check(err, "opus_multistream_decoder_create");
  Decoded d;
  std::vector<float> buf(static_cast<std::size_t>(5760) * m.channels);
  for (const auto& p : m.packets) {
    const int n =
        opus_multistream_decode_float(dec, p.data(), static_cast<opus_int32>(p.size()), buf.data(), 5760, 0);
    check(n, "opus_multistream_decode_float");
    opus_uint32 rng = 0;
    opus_multistream_decoder_ctl(dec, OPUS_GET_FINAL_RANGE(&rng));
    d.final_range.push_back(rng);
    d.samples.push_back(n);
    for (int k = 0; k < n * m.channels; ++k) d.pcm.push_back(round_clip(buf[static_cast<std::size_t>(k)]));
  }
  opus_multistream_decoder_destroy(dec);
  return d;
}

// The configuration is the top five bits of the first byte, so 0x60 is configuration 12 and 0x80
// is 16: 0 to 11 are SILK, 12 to 15 hybrid and the rest CELT. An empty packet has no such byte and
// gives Auto.
Mode packet_mode(const std::vector<std::uint8_t>& packet) {
  if (packet.empty()) return Mode::Auto;
  if (packet[0] < 0x60) return Mode::SilkOnly;
  if (packet[0] < 0x80) return Mode::Hybrid;
  return Mode::CeltOnly;
}

std::string describe(const EncodeOptions& o) {
  const char* mode = o.mode == Mode::SilkOnly ? "silk" : o.mode == Mode::Hybrid ? "hybrid"
                                                     : o.mode == Mode::CeltOnly ? "celt"
                                                                                : "auto";
  return fmt::format("{} ch={} bw={} rate={} frame={} fec={}", mode, o.channels, o.bandwidth, o.bitrate,
                     o.frame_size, o.inband_fec);
}

}  // namespace opus_test
