#pragma once
// Test streams made at test time: generated signals encoded with libopus in a
// chosen mode, and libopus's own decoding of them (PCM and final range per
// packet) as the reference to compare against.
#include <opus/opus_defines.h>

#include <cstdint>
#include <string>
#include <vector>

namespace opus_test {

using Pcm = std::vector<std::int16_t>;  // interleaved 16-bit samples

// Signals at 48 kHz, interleaved over `channels` (the channels differ).
Pcm tone(double seconds, int channels, double freq_hz = 440.0, double amplitude = 0.4);
Pcm chirp(double seconds, int channels, double f0 = 100.0, double f1 = 16000.0);
Pcm noise(double seconds, int channels, double amplitude = 0.2, std::uint32_t seed = 1);
// Spoken words from espeak-ng when it is installed, else a synthetic vowel-like signal.
Pcm speech(double seconds, int channels);
// A mix of the above over time (speech, then music-like tones, then noise).
Pcm program(double seconds, int channels);

enum class Mode { Auto, SilkOnly, Hybrid, CeltOnly };

struct EncodeOptions {
  int channels = 1;
  Mode mode = Mode::Auto;
  int bandwidth = 0;        // OPUS_BANDWIDTH_*; 0 leaves it to the encoder
  int bitrate = 0;          // bits per second; 0 = encoder default
  int frame_size = 960;     // samples per channel at 48 kHz per packet (120..5760)
  bool vbr = true;
  bool inband_fec = false;  // LBRR data in SILK frames
  int loss_percent = 0;
  int complexity = 10;
  bool dtx = false;
};

struct Stream {
  int channels = 1;
  std::vector<std::vector<std::uint8_t>> packets;
};

// Encodes 48 kHz interleaved PCM; the last partial packet is padded with silence.
Stream encode(const Pcm& pcm, const EncodeOptions& options);

// One packet's settings in a stream whose settings change from packet to packet.
struct Step {
  Mode mode = Mode::Auto;
  int bandwidth = 0;   // 0 leaves it to the encoder
  int channels = 0;    // forced coded channels (1 or 2); 0 leaves it to the encoder
  int frame_size = 960;
  int bitrate = 32000;
  bool vbr = true;
};

// Encodes 48 kHz PCM of `channels` channels packet by packet with the step
// settings of each packet (steps repeat when fewer than the packets).
Stream encode_steps(const Pcm& pcm, int channels, const std::vector<Step>& steps, bool dtx = false,
                    bool inband_fec = false);

// Joins packets (of the same configuration) into one multi-frame packet and pads it to `padded_size` bytes
// (0: no padding).
std::vector<std::uint8_t> repacketize(const std::vector<std::vector<std::uint8_t>>& packets, int padded_size);

// Multistream (mapping family 1 surround) encoding of `channels` channels.
struct MultiStream {
  int channels = 0;
  int streams = 0;
  int coupled = 0;
  std::vector<std::uint8_t> mapping;
  std::vector<std::vector<std::uint8_t>> packets;
};
MultiStream encode_surround(const Pcm& pcm, int channels, int bitrate, int frame_size = 960,
                            Mode mode = Mode::Auto);

// Multistream encoding with an explicit layout (no LFE stream).
MultiStream encode_multistream(const Pcm& pcm, int channels, int streams, int coupled,
                               const std::vector<std::uint8_t>& mapping, int bitrate, Mode mode,
                               int frame_size = 960);

struct Decoded {
  Pcm pcm;                               // all packets' output, interleaved
  std::vector<int> samples;              // samples per channel per packet
  std::vector<std::uint32_t> final_range;  // per packet (0 for a lost one)
};

// libopus decoding; packets flagged in `lost` are concealed (no data given).
Decoded reference_decode(const Stream& stream, int sample_rate, int channels,
                         const std::vector<bool>& lost = {});
Decoded reference_decode_multistream(const MultiStream& stream, int sample_rate);

// libopus's own range decoder (ec_dec_uint) over `bytes`: the values of
// successive decode_uint calls with the given totals.
std::vector<std::uint32_t> reference_decode_uints(const std::vector<std::uint8_t>& bytes,
                                                  const std::vector<std::uint32_t>& totals);

// Mode of a packet from its TOC byte.
Mode packet_mode(const std::vector<std::uint8_t>& packet);
std::string describe(const EncodeOptions& options);

}  // namespace opus_test
