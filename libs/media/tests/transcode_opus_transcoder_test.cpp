/*
 * Checks the conversion of audio files to Opus by decoding the packets again and comparing signal,
 * length and timing with the source. Sources are generated tones or speech, written as WAV and in
 * some cases turned into FLAC or MP3 by ffmpeg. A transcoder is opened on a file and then drained
 * packet by packet until it returns an empty result. The last two tests put the packets into
 * Matroska and Ogg files and let external tools read them back. Packets hold 20 ms, which is 960
 * frames at 48 kHz.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "media/transcode/av1_encoder.hpp"
#include "media/transcode/ogg.hpp"
#include "media/transcode/opus_transcoder.hpp"
#include "media/transcode/webm.hpp"
#include "support/tools.hpp"
#include "transcode_opus_support.hpp"
#include "transcode_support.hpp"

namespace transcode_opus_transcoder_test {

using namespace media;
using namespace media::transcode::audio;
using media::video::Duration;
namespace t = media::testing;
namespace fs = std::filesystem;

namespace {

// Interleaved samples, each channel its own tone (0 Hz = silence).
std::vector<float> tones(std::vector<double> freqs, std::uint32_t rate, std::size_t frames, double amp = 0.4) {
  // The number of frequencies sets the channel count. Phase follows from time, so the same tones
  // made at 44.1 and 48 kHz describe one signal and can be compared after resampling.
  const std::size_t ch = freqs.size();
  std::vector<float> s(frames * ch);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < ch; ++c)
      s[f * ch + c] = freqs[c] == 0 ? 0.0f
                                    : static_cast<float>(amp * std::sin(2 * std::numbers::pi * freqs[c] * double(f) /
                                                                        double(rate)));
  return s;
}

// 16-bit PCM WAV; returns the samples as the file holds them.
std::vector<float> write_wav(const fs::path& p, const std::vector<float>& samples, std::uint16_t channels,
                             std::uint32_t rate) {
  std::vector<std::uint8_t> b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // The size counts samples of all channels, two bytes each. With no samples it is 0 and the file
  // is just a header, which the empty-source test uses.
  const std::uint32_t data_len = static_cast<std::uint32_t>(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36.
  u32(36 + data_len);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2u);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(data_len);
  std::vector<float> held;
  for (float v : samples) {
    // Clamping first and scaling by 32767 keeps 1.0 inside the 16-bit range. Dividing by 32768 on
    // the way back gives about 0.99997 for it, so the returned samples differ slightly from the
    // input.
    const auto q = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
    u16(static_cast<std::uint16_t>(q));
    held.push_back(static_cast<float>(q) / 32768.0f);
  }
  t::write_file(p, b);
  return held;
}

std::vector<EncodedPacket> drain(OpusTranscoder& tx) {
  std::vector<EncodedPacket> out;
  for (;;) {
    // An error is recorded as a test failure and ends the loop too, so the returned list may then
    // be short.
    auto p = tx.next_packet();
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    if (!p || !*p) break;
    out.push_back(std::move(**p));
  }
  return out;
}

// The lag (in frames, 0..max_lag) at which `got` best matches `want`, and the SNR there.
std::pair<std::size_t, double> best_snr(const std::vector<float>& want, const std::vector<float>& got,
                                        std::size_t channels, std::size_t from, std::size_t count,
                                        std::size_t max_lag) {
  // The start value lies below any real result. If `got` is too short even for lag 0, it is
  // returned as it stands.
  std::pair<std::size_t, double> best{0, -1e9};
  for (std::size_t lag = 0; lag <= max_lag; ++lag) {
    // A larger lag needs still more samples, so the search can stop here.
    if ((lag + from + count) * channels > got.size()) break;
    const std::vector<float> shifted(got.begin() + static_cast<std::ptrdiff_t>(lag * channels), got.end());
    // Positions are counted in frames here but in single samples by snr_db, hence the factor.
    const double s = t::snr_db(want, shifted, from * channels, count * channels);
    // The strict comparison keeps the smallest lag when two match equally well.
    if (s > best.second) best = {lag, s};
  }
  return best;
}

}  // namespace

TEST(TranscodeOpusTranscoder, LosslessSourcesDecodeCloseToTheSource) {
  t::TempDir dir;
  struct Case {
    const char* name;
    std::vector<double> freqs;
    std::uint32_t rate;
    bool flac;
  };
  const Case cases[] = {
      {"mono 48 kHz WAV", {440}, 48000, false},
      {"stereo 44.1 kHz WAV", {440, 660}, 44100, false},
      {"stereo 44.1 kHz FLAC", {330, 550}, 44100, true},
  };
  for (const auto& c : cases) {
    const std::uint16_t ch = static_cast<std::uint16_t>(c.freqs.size());
    const std::size_t frames = c.rate / 2;  // 0.5 s
    const fs::path wav = dir.path / "src.wav";
    // Each case overwrites the same file, so a source has to be used up before the next case
    // begins.
    write_wav(wav, tones(c.freqs, c.rate, frames), ch, c.rate);
    fs::path src = wav;
    if (c.flac) {
      src = dir.path / "src.flac";
      ASSERT_EQ(t::capture({"ffmpeg", "-v", "error", "-i", wav.string(), "-y", src.string()}).status, 0);
    }
    auto tx = OpusTranscoder::open(src);
    ASSERT_TRUE(tx) << c.name << ": " << tx.error().text();
    EXPECT_EQ(tx->output_channels(), ch) << c.name;
    // In the OpusHead, byte 9 is the channel count, bytes 10 and 11 the pre-skip, and bytes 12 to
    // 15 the rate of the source, all little-endian. That rate stays 44100 even though the packets
    // run at 48 kHz.
    const auto head = tx->opus_head();
    ASSERT_EQ(head.size(), 19u);
    EXPECT_EQ(head[9], ch);
    const std::uint32_t in_rate = head[12] | head[13] << 8 | head[14] << 16 | std::uint32_t{head[15]} << 24;
    EXPECT_EQ(in_rate, c.rate) << c.name;
    const std::size_t pre_skip = head[10] | head[11] << 8;
    EXPECT_GT(pre_skip, 0u);

    const auto packets = drain(*tx);
    // 0.5 s at 48 kHz is 24,000 frames: exactly 25 packets, none padded.
    ASSERT_EQ(packets.size(), 25u) << c.name;
    EXPECT_EQ(packets[0].pts, (Duration{0, 0}));
    // Packet 24 follows 24 packets of 20 ms, so it starts at 480 ms.
    EXPECT_EQ(packets[24].pts, (Duration{0, 480'000'000}));
    auto after = tx->next_packet();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);

    const auto decoded = t::decode_opus(packets, ch);
    const auto ideal = tones(c.freqs, 48000, 24000);
    // The decoder's output begins with the pre-skip frames; dropping them lines it up with the
    // source, and a wrong pre-skip would ruin the comparison below.
    const std::vector<float> aligned(decoded.begin() + static_cast<std::ptrdiff_t>(pre_skip * ch), decoded.end());
    // Compares frames 2,000 to 22,000, leaving out both edges. The required 25 dB means that the
    // error has less than about 1/316 of the signal's energy.
    const double snr = t::snr_db(ideal, aligned, 2000 * ch, 20000 * ch);
    std::printf("%s: SNR %.1f dB\n", c.name, snr);
    EXPECT_GT(snr, 25.0) << c.name;
  }
}

TEST(TranscodeOpusTranscoder, SpeechMp3) {
  t::TempDir dir;
  const fs::path wav = dir.path / "speech.wav", mp3 = dir.path / "speech.mp3";
  auto say = t::capture({"espeak-ng", "-w", wav.string(), "media pipeline check"});
  ASSERT_EQ(say.status, 0) << say.err;
  // The speech is resampled to 44.1 kHz mono, so the transcoder has to decode MP3 and convert the
  // rate as well.
  ASSERT_EQ(t::capture({"ffmpeg", "-v", "error", "-i", wav.string(), "-ar", "44100", "-ac", "1", "-c:a", "libmp3lame",
                        "-b:a", "128k", "-y", mp3.string()})
                .status,
            0);
  // Reference: ffmpeg's own decode of the MP3, at 48 kHz.
  auto ref = t::capture({"ffmpeg", "-v", "error", "-i", mp3.string(), "-ar", "48000", "-ac", "1", "-f", "f32le", "-"});
  ASSERT_EQ(ref.status, 0);
  // ffmpeg writes raw 32-bit floats, four bytes per sample, and they are copied out of the byte
  // string instead of being read in place.
  std::vector<float> want(ref.out.size() / 4);
  std::memcpy(want.data(), ref.out.data(), want.size() * 4);

  auto tx = OpusTranscoder::open(mp3);
  ASSERT_TRUE(tx) << tx.error().text();
  EXPECT_EQ(tx->output_channels(), 1);
  const auto packets = drain(*tx);
  // Rounds up to whole packets: 961 samples need 2. The tolerance of 3 packets leaves room for
  // decoders that treat the padding at the ends of an MP3 differently.
  const std::size_t expected_packets = (want.size() + 959) / 960;
  EXPECT_NEAR(static_cast<double>(packets.size()), static_cast<double>(expected_packets), 3.0);
  const auto got = t::decode_opus(packets, 1);
  // The offset between the two decodes is not known, so it is searched up to 3,000 frames. The
  // comparison starts 0.1 s in and covers 14,400 samples less than the reference, which leaves
  // room for the shift; the condition keeps the unsigned subtraction from wrapping.
  const auto [lag, snr] = best_snr(want, got, 1, 4800, want.size() > 14400 ? want.size() - 14400 : 0, 3000);
  std::printf("speech MP3: SNR %.1f dB at lag %zu\n", snr, lag);
  EXPECT_GT(snr, 15.0);
}

TEST(TranscodeOpusTranscoder, SurroundCentreReachesBothSides) {
  t::TempDir dir;
  const fs::path wav = dir.path / "51.wav";
  // FL FR FC LFE BL BR with a tone in the centre only.
  write_wav(wav, tones({0, 0, 500, 0, 0, 0}, 48000, 9600), 6, 48000);
  auto tx = OpusTranscoder::open(wav);
  ASSERT_TRUE(tx) << tx.error().text();
  // Six input channels must come out as two, both in the transcoder and in its header.
  EXPECT_EQ(tx->output_channels(), 2);
  EXPECT_EQ(tx->opus_head()[9], 2);
  const auto got = t::decode_opus(drain(*tx), 2);
  ASSERT_GE(got.size(), 9600u * 2);
  double l = 0, r = 0, diff = 0;
  // Sums the energy of each side, and of their difference, over 8,000 frames in the middle.
  for (std::size_t f = 1000; f < 9000; ++f) {
    l += got[2 * f] * got[2 * f];
    r += got[2 * f + 1] * got[2 * f + 1];
    diff += (got[2 * f] - got[2 * f + 1]) * (got[2 * f] - got[2 * f + 1]);
  }
  const double rms_l = std::sqrt(l / 8000), rms_r = std::sqrt(r / 8000);
  EXPECT_GT(rms_l, 0.05);
  EXPECT_GT(rms_r, 0.05);
  // The difference must stay below 1% of the left side's energy: the centre has to arrive equally
  // in both, not merely be audible in each.
  EXPECT_LT(diff / l, 0.01);
}

TEST(TranscodeOpusTranscoder, LengthsEmptySourcesAndLargeBlocks) {
  t::TempDir dir;
  // Not a multiple of 20 ms: one extra, padded packet.
  write_wav(dir.path / "odd.wav", tones({440}, 48000, 960 * 3 + 1), 1, 48000);
  // 2,881 samples fill three packets of 960 and leave one over, which needs a fourth.
  auto odd = OpusTranscoder::open(dir.path / "odd.wav");
  ASSERT_TRUE(odd);
  EXPECT_EQ(drain(*odd).size(), 4u);

  write_wav(dir.path / "empty.wav", {}, 2, 44100);
  auto empty = OpusTranscoder::open(dir.path / "empty.wav");
  ASSERT_TRUE(empty) << empty.error().text();
  // A source without samples opens normally and ends at once, with neither an error nor a packet
  // of silence.
  auto first = empty->next_packet();
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);

  // 96 kHz stereo FLAC in 16,384-frame blocks: decoded chunks far larger than one frame.
  const fs::path wav = dir.path / "hi.wav", flac = dir.path / "hi.flac";
  write_wav(wav, tones({440, 880}, 96000, 96000), 2, 96000);
  ASSERT_EQ(t::capture({"ffmpeg", "-v", "error", "-i", wav.string(), "-frame_size", "16384", "-y", flac.string()})
                .status,
            0);
  auto hi = OpusTranscoder::open(flac);
  ASSERT_TRUE(hi) << hi.error().text();
  const auto packets = drain(*hi);
  // One second gives 50 packets. A block of 16,384 frames at 96 kHz becomes 8,192 at 48 kHz, more
  // than eight packets, so what is left of a block must carry over to the next.
  EXPECT_EQ(packets.size(), 50u);

  // A missing file already fails on opening, as an I/O error.
  auto missing = OpusTranscoder::open(dir.path / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("io error on ")) << missing.error().text();
}

TEST(TranscodeOpusTranscoder, MatroskaWithVideoAndAudio) {
  t::TempDir dir;
  write_wav(dir.path / "a.wav", tones({440, 660}, 44100, 44100 / 2), 2, 44100);
  auto tx = OpusTranscoder::open(dir.path / "a.wav");
  ASSERT_TRUE(tx);
  video::Av1EncoderConfig cfg;
  cfg.width = 64;
  cfg.height = 36;
  // Five frames at 10 fps last 0.5 s, the same as the audio.
  cfg.fps = 10;
  cfg.quantizer = 120;
  cfg.speed = 10;
  auto enc = video::Av1Encoder::create(cfg);
  ASSERT_TRUE(enc);
  const fs::path out = dir.path / "av.mkv";
  // Stays empty until the first video packet arrives; open_lazily is called for every packet but
  // has to give back the same writer once there is one.
  std::optional<webm::WebmWriter> slot;
  webm::AudioFeed feed{*tx, std::nullopt, {}, 0};
  auto write = [&](const std::vector<EncodedPacket>& ps) {
    for (const auto& p : ps) {
      auto w = webm::WebmWriter::open_lazily(slot, out, webm::VideoTrack{64, 36, {}}, &*tx, **enc);
      ASSERT_TRUE(w) << w.error().text();
      auto r = (*w)->write_video(&feed, p);
      ASSERT_TRUE(r) << r.error().text();
    }
  };
  for (int i = 0; i < 5; ++i) {
    auto r = (*enc)->encode_rgba(t::test_frame(64, 36, i));
    ASSERT_TRUE(r);
    write(*r);
  }
  // The encoder may hold frames back, so the flushed packets must be written before the remaining
  // audio and the end of the file.
  auto rest = (*enc)->flush();
  ASSERT_TRUE(rest);
  write(*rest);
  ASSERT_TRUE(slot);
  // Audio after the last frame goes in at the end.
  for (;;) {
    // A packet already pulled from the transcoder but not yet written waits in feed.pending and
    // has to go first, or it would be lost. The reset is needed because an optional still counts
    // as full after its value was moved out.
    auto p = feed.pending ? std::optional(std::move(*feed.pending)) : *tx->next_packet();
    feed.pending.reset();
    if (!p) break;
    ASSERT_TRUE(slot->write_audio_packet(*p));
    ++feed.audio_written;
  }
  // The count includes the audio written alongside the video: 0.5 s makes 25 packets, with none
  // lost or doubled.
  EXPECT_EQ(feed.audio_written, 25u);
  // Finishing uses up the writer and has to happen before other programs read the file.
  ASSERT_TRUE(std::move(*slot).finish());

  auto j = t::capture({"mkvmerge", "-J", out.string()});
  ASSERT_EQ(j.status, 0) << j.out;
  EXPECT_NE(j.out.find("\"codec_id\": \"V_AV1\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"codec_id\": \"A_OPUS\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"audio_channels\": 2"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"audio_sampling_frequency\": 48000"), std::string::npos) << j.out;
  // Stereo floats take 8 bytes per frame, so 0.5 s at 48 kHz should give 24,000 frames; the
  // tolerance is one packet.
  auto pcm = t::capture({"ffmpeg", "-v", "error", "-i", out.string(), "-map", "0:a", "-f", "f32le", "-ac", "2", "-"});
  ASSERT_EQ(pcm.status, 0) << pcm.err;
  // ffmpeg drops the pre-skip it finds in the OpusHead: about 0.5 s of audio.
  EXPECT_NEAR(static_cast<double>(pcm.out.size()) / 8.0, 24000.0, 960.0);
}

TEST(TranscodeOpusTranscoder, OggOpusFilePassesTheCheckers) {
  t::TempDir dir;
  write_wav(dir.path / "a.wav", tones({440}, 48000, 48000), 1, 48000);
  auto tx = OpusTranscoder::open(dir.path / "a.wav");
  ASSERT_TRUE(tx);
  const auto head = tx->opus_head();
  const std::uint64_t pre_skip = head[10] | head[11] << 8;
  const auto packets = drain(*tx);
  ASSERT_EQ(packets.size(), 50u);
  // Pages as the import writes them: head, tags, then audio pages whose
  // granule position starts at the pre-skip and grows by 960 per packet.
  std::vector<std::uint8_t> file;
  auto put = [&](const std::vector<std::uint8_t>& page) { file.insert(file.end(), page.begin(), page.end()); };
  const std::uint32_t serial = 0x5eed;
  std::uint32_t seq = 0;
  // The head and the tags each get a page of their own with granule position 0, since they carry
  // no audio. All pages share one serial, and the sequence number grows by one per page.
  put(transcode::ogg::write_page(serial, seq++, transcode::ogg::first_page, 0, std::vector<std::vector<std::uint8_t>>{head}));
  put(transcode::ogg::write_page(serial, seq++, 0, 0, std::vector<std::vector<std::uint8_t>>{transcode::ogg::opus_tags()}));
  std::uint64_t granule = pre_skip;
  std::vector<std::vector<std::uint8_t>> pending;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    pending.push_back(packets[i].data);
    granule += 960;
    const bool last = i + 1 == packets.size();
    // Ten packets go on a page, so 50 packets make five. The last packet also closes its page,
    // even a partly filled one, and that page carries the end flag.
    if (pending.size() == 10 || last) {
      put(transcode::ogg::write_page(serial, seq++, last ? transcode::ogg::last_page : 0, granule, pending));
      pending.clear();
    }
  }
  // The granule position counts the pre-skip too, so 50 packets end at 48,000 plus the pre-skip.
  EXPECT_EQ(granule, 48000 + pre_skip);
  const fs::path ogg = dir.path / "a.opus";
  t::write_file(ogg, file);

  auto info = t::capture({"ogginfo", ogg.string()});
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  // The output is searched as well as the status, so a mere warning also fails the test.
  EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("ERROR"), std::string::npos) << info.out;
  const fs::path wav_out = dir.path / "back.wav";
  auto dec = t::capture({"opusdec", "--quiet", "--rate", "48000", ogg.string(), wav_out.string()});
  ASSERT_EQ(dec.status, 0) << dec.err;
  // 44-byte header, 16-bit mono: 50 packets of 960 samples less the pre-skip.
  EXPECT_EQ(fs::file_size(wav_out) - 44, (48000u - pre_skip) * 2);
  auto ff = t::capture({"ffmpeg", "-v", "error", "-i", ogg.string(), "-f", "s16le", "-"});
  ASSERT_EQ(ff.status, 0) << ff.err;
  // A second decoder has to arrive at the same length, here as raw 16-bit mono without a header.
  EXPECT_EQ(ff.out.size(), (48000u - pre_skip) * 2);
}

}  // namespace transcode_opus_transcoder_test
