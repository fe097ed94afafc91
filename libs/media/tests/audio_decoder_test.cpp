/*
 * Tests the audio decoder end to end on files that ffmpeg makes at run time. Most tests follow one
 * path: build arguments, let the fixtures create the file, open it, then compare the samples, tags
 * or error text with what is expected. Samples are checked against ffmpeg's own decoding of the
 * same file, so ffmpeg must be installed with the encoders named here. Fixture files are cached by
 * name within the process, so tests that reuse a name must pass the same arguments, or they get
 * whichever file was made first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio_fixtures.hpp"
#include "support/audio.hpp"
#include "support/sources.hpp"
#include "media/audio/decoder.hpp"
#include "media/audio/libav.hpp"

namespace audio_decoder_test {

namespace fx = audio_fixtures;
using media::audio::AudioDecoder;
using media::audio::Packet;

using media::testing::decode_track;

// One row of the codec table. rate is what the source signal is generated at and want_rate is what
// the opened track must report; they differ for Opus made from 44.1 kHz, which decodes at 48 kHz.
// An empty reference_decoder leaves the choice to ffmpeg, and tolerance is the largest absolute
// difference allowed for a single sample.
struct Format {
  const char* name;
  std::vector<std::string> encode;  // ffmpeg output options
  int rate;
  std::uint32_t want_rate;
  const char* reference_decoder;
  double tolerance;
};

// Lossless formats must match exactly, with a tolerance of 0. Lossy ones get a small margin for
// floating-point differences, and Opus a wider one against libopus.
TEST(AudioDecoder, EveryCodecAndContainerMatchesTheReferenceDecoding) {
  const Format formats[] = {
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 44100, "", 1e-6},
      {"tone.mp2", {"-c:a", "mp2", "-b:a", "192k"}, 48000, 48000, "", 1e-6},
      {"tone.m4a", {"-c:a", "aac", "-b:a", "128k"}, 44100, 44100, "", 1e-6},
      {"tone.aac", {"-c:a", "aac", "-b:a", "128k"}, 48000, 48000, "", 1e-6},
      {"tone.flac", {"-c:a", "flac"}, 44100, 44100, "", 0.0},
      {"tone-flac.mka", {"-c:a", "flac"}, 48000, 48000, "", 0.0},
      {"tone-vorbis.ogg", {"-c:a", "libvorbis", "-q:a", "4"}, 44100, 44100, "", 1e-6},
      {"tone-vorbis.webm", {"-c:a", "libvorbis", "-q:a", "4"}, 48000, 48000, "", 1e-6},
      {"tone-s16.wav", {"-c:a", "pcm_s16le"}, 22050, 22050, "", 0.0},
      {"tone-s24.wav", {"-c:a", "pcm_s24le"}, 48000, 48000, "", 0.0},
      {"tone-f32.wav", {"-c:a", "pcm_f32le"}, 8000, 8000, "", 0.0},
      {"tone-opus.ogg", {"-c:a", "libopus", "-b:a", "96k"}, 48000, 48000, "libopus", 2e-3},
      {"tone-opus.mka", {"-c:a", "libopus", "-b:a", "96k"}, 48000, 48000, "libopus", 2e-3},
      {"tone-opus.mp4", {"-c:a", "libopus", "-b:a", "96k"}, 48000, 48000, "libopus", 2e-3},
      {"tone-opus-from-44k.webm", {"-c:a", "libopus", "-b:a", "96k"}, 44100, 48000, "libopus", 2e-3},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    auto args = fx::stereo_source(f.rate, 1.5);
    args.insert(args.end(), f.encode.begin(), f.encode.end());
    const auto file = fx::make(f.name, args);
    // The fixture returns an empty path when ffmpeg fails, for instance because an encoder is
    // absent, and the test stops here.
    ASSERT_FALSE(file.empty());
    const auto want = fx::reference_decode(file, f.reference_decoder);
    ASSERT_FALSE(want.empty());

    auto d = media::audio::open_file(file);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(d->sample_rate, f.want_rate);
    EXPECT_EQ(d->channels, 2);
    const auto got = decode_track(*d);
    EXPECT_TRUE(got.whole_frames);
    // Fatal on a mismatch, because the loop below indexes got by the length of want.
    ASSERT_EQ(got.samples.size(), want.size());
    double worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, double(std::fabs(got.samples[i] - want[i])));
    EXPECT_LE(worst, f.tolerance);
    // The tone is there: the left channel's level over the middle second is that of a 0.4 sine.
    double sum = 0;
    // Division binds tighter than &, so this is a sixth of the samples rounded down to an even
    // index, which keeps the loop on the left channel. At 48 kHz there are 144,000 interleaved
    // samples, and the range 24,000 to 120,000 covers 0.25 s to 1.25 s.
    const std::size_t from = want.size() / 6 & ~std::size_t{1}, to = want.size() * 5 / 6;
    for (std::size_t i = from; i < to; i += 2) sum += double(got.samples[i]) * got.samples[i];
    // (to - from) / 2 is the number of left samples summed. A sine with peak 0.4 has an RMS level
    // of about 0.283.
    EXPECT_NEAR(std::sqrt(sum / double((to - from) / 2)), 0.4 / std::sqrt(2.0), 0.02);
    ASSERT_TRUE(d->duration.has_value());
    // The margin is a little over two MP3 frames, each 1152 samples or about 26 ms at 44.1 kHz.
    EXPECT_NEAR(d->duration->as_secs_f64(), 1.5, 0.06);
  }
}

TEST(AudioDecoder, TagsTitleArtistAlbum) {
  auto args = fx::stereo_source(44100, 0.3);
  args.insert(args.end(), {"-c:a", "flac", "-metadata", "title=Low Hum", "-metadata", "artist=Signal Choir",
                           "-metadata", "album=Tones"});
  for (const char* name : {"tags.flac", "tags.ogg", "tags.mka"}) {
    SCOPED_TRACE(name);
    auto a = args;
    // ffmpeg uses the last codec option given for a stream, so this replaces the FLAC choice
    // already in args.
    if (std::string(name) == "tags.ogg") a.insert(a.end(), {"-c:a", "libopus"});
    const auto file = fx::make(name, a);
    auto d = media::audio::open_file(file);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(d->title, "Low Hum");
    EXPECT_EQ(d->artist, "Signal Choir");
    EXPECT_EQ(d->album, "Tones");
  }
  // Same name and arguments as the row in the codec table, so it does not matter which test makes
  // the file first.
  auto plain = media::audio::open_file(fx::make("tone-s16.wav", [] {
    auto a = fx::stereo_source(22050, 1.5);
    a.insert(a.end(), {"-c:a", "pcm_s16le"});
    return a;
  }()));
  ASSERT_TRUE(plain.has_value());
  // A track without tags must leave the field unset, not set to an empty string.
  EXPECT_FALSE(plain->title.has_value());
}

// In a movie the reader hands out only the audio track's packets.
TEST(AudioDecoder, MovieReaderSkipsTheVideoTrack) {
  auto args = fx::stereo_source(48000, 1.0);
  // Put in front so that the video is input 0 and the tone input 1. The -map options then write
  // the video first, which is why the audio track is expected to have id 1.
  args.insert(args.begin(), {"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1"});
  args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c:v", "ffv1", "-c:a", "libopus"});
  const auto movie = fx::make("movie.mkv", args);
  ASSERT_FALSE(movie.empty());
  auto d = media::audio::open_file(movie);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->track_id, 1u);
  media::audio::Packet packet;
  int audio = 0, other = 0;
  for (;;) {
    auto got = d->reader->next_packet(packet);
    ASSERT_TRUE(got.has_value());
    // A value of false marks the end of the stream, while a read failure has no value and fails
    // the check above.
    if (!*got) break;
    (packet.track_id == d->track_id ? audio : other) += 1;
  }
  EXPECT_EQ(other, 0);
  EXPECT_GE(audio, 50);  // 1 s of 20 ms frames
}

// Each way of failing to open must give its own exact message, since these texts are compared
// whole.
TEST(AudioDecoder, OpenFailures) {
  const auto dir = fx::temp_dir();
  // Video only.
  const auto video = fx::make("video-only.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=5:d=0.4", "-c:v", "ffv1"});
  ASSERT_FALSE(video.empty());
  // Not a media file at all.
  const auto junk = dir / "junk.bin";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // file is opened.
  std::ofstream(junk) << std::string(4000, 'z');
  // An Opus track whose OpusHead element was renamed into an unknown one.
  auto args = fx::stereo_source(48000, 0.3);
  args.insert(args.end(), {"-c:a", "libopus"});
  const auto opus = fx::make("headless-src.mka", args);
  std::ifstream in(opus, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = bytes.find("OpusHead");
  ASSERT_NE(at, std::string::npos);
  // Confirms the layout before patching: the two id bytes and a one-byte size must stand directly
  // before the text. A longer size field would shift the id, and the patch would hit the wrong
  // byte.
  ASSERT_EQ(static_cast<unsigned char>(bytes[at - 3]), 0x63);  // CodecPrivate id 63 A2, one-byte size
  // Changing just the id keeps all lengths the same, so the rest of the file still parses and the
  // missing header is the sole fault.
  bytes[at - 2] = static_cast<char>(0xA3);
  const auto headless = dir / "headless.mka";
  std::ofstream(headless, std::ios::binary) << bytes;

  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  const Case cases[] = {
      {video, "no decodable audio track found"},
      {junk, "audio decode failed: unsupported feature: no suitable container reader found"},
      {headless, "audio decode failed: opus track missing OpusHead"},
      {dir / "missing.flac", "io error on " + (dir / "missing.flac").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto d = media::audio::open_file(c.path);
    ASSERT_FALSE(d.has_value()) << c.path;
    EXPECT_EQ(d.error().text(), c.text);
  }
}

// The FFmpeg libraries are opened on first use: one that is missing, or that
// lacks a function, is an error naming it and leaves nothing half loaded.
TEST(AudioDecoder, LibrariesOpenedOnUseNameWhatIsMissing) {
  namespace libav = media::audio::libav;
  const auto own = libav::sonames();
  ASSERT_EQ(own.size(), 4u);
  struct Case {
    std::vector<const char*> libraries;
    std::string error;
  };
  // The first row fails on its second library, after one has already loaded. The second row loads
  // a real library that has none of the wanted functions.
  const Case cases[] = {
      {{own[0], "libzuvfe-absent.so.1", own[2]}, "cannot load libzuvfe-absent.so.1: "},
      {{"libm.so.6"}, "audio library function missing: av_channel_layout_default"},
      {{own[0], own[1], own[2]}, "audio library function missing: av_find_best_stream"},  // no libavformat
  };
  for (const Case& c : cases) {
    auto api = libav::open(c.libraries);
    ASSERT_FALSE(api.has_value()) << c.error;
    // Just the start is compared, because the text after the library name is not fixed here.
    EXPECT_TRUE(api.error().starts_with(c.error)) << api.error();
  }
  std::string why;
  // Loading the real set after the failed attempts shows that they left nothing behind that gets
  // in the way.
  const libav::Api* loaded = libav::load(&why);
  ASSERT_NE(loaded, nullptr) << why;
  EXPECT_NE(loaded->avformat_open_input, nullptr);
  // A second call must return the same table, and it also shows that the error argument may be
  // left out.
  EXPECT_EQ(libav::load(), loaded);
}

TEST(AudioDecoder, ExtensionIsOnlyAHint) {
  auto args = fx::stereo_source(22050, 0.3);
  args.insert(args.end(), {"-c:a", "pcm_s16le", "-f", "wav"});
  const auto wav = fx::make("hint-src.wav", args);
  // A wrong extension, one that is not valid UTF-8, and none at all: each must still open as WAV
  // from its content.
  for (const char* name : {"renamed.mp3", "renamed.\xff\xfe", "renamed"}) {
    const auto copy = fx::temp_dir() / name;
    std::filesystem::copy_file(wav, copy, std::filesystem::copy_options::overwrite_existing);
    auto d = media::audio::open_file(copy);
    ASSERT_TRUE(d.has_value()) << name << ": " << d.error().text();
    EXPECT_EQ(d->sample_rate, 22050u);
  }
}

// A damaged packet is not an error for the caller: next_chunk succeeds with no samples, and the
// following packet decodes normally.
TEST(AudioDecoder, MalformedPacketGivesEmptyChunkAndDecodingGoesOn) {
  for (const char* name : {"tone.flac", "tone.mp3"}) {
    SCOPED_TRACE(name);
    auto args = fx::stereo_source(44100, 1.5);
    if (std::string(name) == "tone.flac") {
      args.insert(args.end(), {"-c:a", "flac"});
    } else {
      args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
    }
    auto d = media::audio::open_file(fx::make(name, args));
    ASSERT_TRUE(d.has_value()) << d.error().text();
    Packet p;
    std::vector<float> chunk;
    // Packets are read but not decoded, and each overwrites the last, so p ends up holding the
    // fourth.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(d->reader->next_packet(p).value());
    // Both FLAC and MP3 frames start with a sync pattern, so zeroing the first bytes makes the
    // packet unrecognisable. The min keeps the fill inside a packet shorter than 8 bytes.
    std::fill(p.data.begin(), p.data.begin() + std::min<std::size_t>(p.data.size(), 8), 0);
    // Filled beforehand so that an empty chunk afterwards proves next_chunk cleared it.
    chunk.assign(5, 1.0f);
    auto bad = d->next_chunk(p, chunk);
    ASSERT_TRUE(bad.has_value()) << bad.error().text();
    EXPECT_TRUE(chunk.empty());
    ASSERT_TRUE(d->reader->next_packet(p).value());
    ASSERT_TRUE(d->next_chunk(p, chunk).has_value());
    EXPECT_FALSE(chunk.empty());
  }
}

TEST(AudioDecoder, ReadsFromAnySeekableSource) {
  auto args = fx::stereo_source(44100, 0.5);
  args.insert(args.end(), {"-c:a", "flac"});
  const auto file = fx::make("mem.flac", args);
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // No extension hint is passed, so the format has to be found from the bytes alone.
  auto d = media::audio::open_reader(std::make_unique<media::audio::MemorySource>(bytes), std::nullopt);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  // Compared for exact equality, which holds because FLAC is lossless.
  EXPECT_EQ(decode_track(*d).samples, fx::reference_decode(file));
}

}  // namespace audio_decoder_test

namespace audio_decoder_test {


// A source that breaks while being read must surface as an error from next_packet with its own
// text kept, and must not look like a normal end of stream.
TEST(AudioDecoder, SourceFailureMidwayIsAReaderErrorWithItsText) {
  auto args = fx::stereo_source(44100, 3.0);
  args.insert(args.end(), {"-c:a", "pcm_s16le"});
  const auto file = fx::make("long-s16.wav", args);
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Three seconds of 16-bit stereo at 44.1 kHz is 529,200 bytes of samples, so failing at the
  // halfway point leaves room for opening to succeed and for packets to be read first.
  auto d = media::audio::open_reader(std::make_unique<media::testing::FailingSource>(bytes, bytes.size() / 2, "connection reset by peer"), std::string("wav"));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  media::audio::Packet p;
  std::size_t packets = 0;
  for (;;) {
    auto got = d->reader->next_packet(p);
    if (!got) {
      EXPECT_EQ(media::audio::audio_decode_error(got.error()).text(), "audio decode failed: connection reset by peer");
      break;
    }
    ASSERT_TRUE(*got) << "the stream ended without the failure";
    ++packets;
  }
  // Packets from before the failure must have been handed out, so the error did not come on the
  // first read.
  EXPECT_GT(packets, 0u);
}

}  // namespace audio_decoder_test
