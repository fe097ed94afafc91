// Ogg Opus files from the opusenc tool, at many bitrates, frame sizes and
// rate controls, from speech and music at several source rates: every packet
// decodes with the final range that the encoder and libopus's decoder report,
// and the output stays close to libopus's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "ogg_reader.hpp"
#include "opus-decoder/decoder.hpp"
#include "opus-decoder/multistream.hpp"
#include "reference.hpp"
#include "zuvfe_test/prerequisite.hpp"

// Encodes generated speech and music with the opusenc command and checks this library's decoder
// packet by packet against libopus. The first test to ask builds the source WAV files in a
// temporary folder, kept in one static object that the tests share and that the suite's teardown
// deletes. Each case then runs opusenc, reads back the Ogg packets and the encoder's saved final
// ranges, and decodes the same packets with the reference and with two interfaces of this library.
// Decoders carry state from packet to packet, so packets must go through them in file order.
extern char** environ;

namespace opus_decoder {
namespace opusenc_files_test {

namespace fs = std::filesystem;
using opus_test::Mode;

// Walks the colon-separated PATH and ignores empty entries. A missing last colon is clamped to the
// string's end, so "/bin:/usr" (9 characters) yields 0 to 4, then 5 to 9, and the loop stops when
// `at` becomes 10.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  std::size_t at = 0;
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::string slurp_text(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a tool with an argument vector (no shell); its output goes to `log`.
base::Result<void> run(const std::vector<std::string>& args, const fs::path& log) {
  // The pointers borrow the strings in `args`, which has to stay alive until the spawn returns.
  // The list must end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the open of descriptor 1: it makes standard error share that open file, so both
  // streams land in the log without overwriting each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno, hence errno_text(err) below.
  const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return base::fail("{}: {}", args[0], base::errno_text(err));
  int status = 0;
  // A signal can interrupt the wait before the child ends; only that case is retried.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::fail("{}: wait failed", args[0]);
  }
  // Death by a signal counts as failure as well as a nonzero exit code. The number in the message
  // is the raw wait status, and the log's text follows it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::fail("{} failed ({}): {}", args[0], status, slurp_text(log));
  }
  return {};
}

struct Wav {
  int rate = 48000;
  int channels = 1;
  std::vector<std::int16_t> samples;  // interleaved
  [[nodiscard]] std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

base::Result<void> write_wav(const fs::path& p, const Wav& w) {
  const auto data = static_cast<std::uint32_t>(w.samples.size() * 2);
  const auto ch = static_cast<std::uint32_t>(w.channels);
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36, plus the samples.
  put_le(out, 36 + data, 4);
  for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // integer PCM
  put_le(out, ch, 2);
  put_le(out, static_cast<std::uint32_t>(w.rate), 4);
  // Bytes per second, then bytes per frame: 48 kHz stereo gives 192000 and 4.
  put_le(out, static_cast<std::uint32_t>(w.rate) * ch * 2, 4);
  put_le(out, ch * 2, 2);
  put_le(out, 16, 2);
  for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  put_le(out, data, 4);
  for (const std::int16_t s : w.samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!f) return base::fail("cannot write {}", p.string());
  return {};
}

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// 16-bit PCM only, which is what the speech synthesizer writes.
base::Result<Wav> read_wav(const fs::path& p) {
  const std::vector<std::uint8_t> b = slurp(p);
  // Little-endian read without a bounds check; each use below first makes sure that the bytes are
  // there.
  auto le = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint32_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
  };
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return base::fail("{}: not a WAV file", p.string());
  Wav w;
  bool format = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
    // A chunk that claims more than the file holds is cut to what remains. The subtraction cannot
    // wrap, because the loop condition keeps at + 8 within the size.
    const std::size_t len = std::min<std::size_t>(le(at + 4, 4), b.size() - at - 8);
    if (id == "fmt " && len >= 16) {
      if (le(at + 8, 2) != 1 || le(at + 22, 2) != 16) return base::fail("{}: not 16-bit PCM", p.string());
      w.channels = static_cast<int>(le(at + 10, 2));
      w.rate = static_cast<int>(le(at + 12, 4));
      format = true;
    } else if (id == "data" && format) {
      // The format chunk has to come first, or the data chunk is passed over. An odd last byte is
      // dropped.
      for (std::size_t i = 0; i + 1 < len; i += 2) w.samples.push_back(static_cast<std::int16_t>(le(at + 8 + i, 2)));
      return w;
    }
    // Chunks are padded to an even length, and the padding byte is not counted in `len`: a 5-byte
    // chunk advances by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return base::fail("{}: no audio data", p.string());
}

// Clamping comes before the conversion so that loud mixes saturate instead of wrapping. The scale
// is symmetric: -1.0 gives -32767, and -32768 is never produced.
std::int16_t to16(double v) { return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); }

// Chords with decaying partials, a rising chirp and short noise bursts; the
// channels mix them differently.
Wav music(int rate, int channels, double seconds) {
  static constexpr double kChords[4][3] = {
      {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  Wav w{rate, channels, {}};
  const auto n = static_cast<std::size_t>(seconds * rate);
  const double top = std::min(8000.0, 0.45 * rate);
  std::uint32_t seed = 12345;
  double chirp_phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Each chord lasts half a second and the four repeat after two seconds.
    const auto chord = static_cast<std::size_t>(t / 0.5) % 4;
    const double since = std::fmod(t, 0.5);
    // Rises to full level in 5 ms, which avoids a click at the chord change, and decays to about
    // 0.22 by the end of the half second.
    const double env = std::min(1.0, since * 200.0) * std::exp(-3.0 * since);
    double tones = 0;
    for (const double f : kChords[chord]) {
      for (int h = 1; h <= 4; ++h) {
        // Partials near or above half the sample rate would alias, so they are left out.
        if (f * h < 0.45 * rate) tones += std::sin(2 * std::numbers::pi * f * h * t) / h;
      }
    }
    // The phase is summed step by step because the frequency keeps changing, exponentially from
    // 200 Hz towards `top`: 7200 Hz at a 16 kHz rate, 8000 Hz at 48 kHz.
    chirp_phase += 2 * std::numbers::pi * 200.0 * std::pow(top / 200.0, t / seconds) / rate;
    // A fixed seed and unsigned wraparound give the same noise on every run. The upper 24 bits,
    // divided by 2^23 and less 1, fall in [-1, 1).
    seed = seed * 1664525u + 1013904223u;
    const double hiss = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double burst = std::exp(-60.0 * std::fmod(t, 0.25));
    const double a = 0.12 * env * tones, b = 0.15 * std::sin(chirp_phase), c = 0.2 * burst * hiss;
    if (channels == 1) {
      w.samples.push_back(to16(a + b + c));
    } else {
      w.samples.push_back(to16(a + 0.3 * b + c));
      w.samples.push_back(to16(0.6 * a + b + 0.5 * c));
    }
  }
  return w;
}

// Speech on the left, speech over music on the right, at `rate`.
Wav duet(const Wav& speech, int rate, double seconds) {
  const Wav m = music(rate, 1, seconds);
  Wav w{rate, 2, {}};
  const std::size_t n = m.frames();
  for (std::size_t i = 0; i < n; ++i) {
    // Linear interpolation from the speech's rate to the output's. From 22050 to 48000 Hz, output
    // frame 100 falls at 45.9375, so it mixes samples 45 and 46 with weights 0.0625 and 0.9375.
    // Past the end of the speech v stays 0. Indexing samples by frame needs mono speech.
    const double x = static_cast<double>(i) * speech.rate / rate;
    const auto k = static_cast<std::size_t>(x);
    double v = 0;
    if (k + 1 < speech.frames()) v = (speech.samples[k] + (speech.samples[k + 1] - speech.samples[k]) * (x - k)) / 32768.0;
    w.samples.push_back(to16(0.8 * v));
    w.samples.push_back(to16(0.5 * v + 0.6 * m.samples[i] / 32768.0));
  }
  return w;
}

// Speech, then music, at `rate`, mono: the encoder switches modes midway.
Wav speech_then_music(const Wav& speech, int rate, double seconds) {
  const Wav m = music(rate, 1, seconds / 2);
  Wav w{rate, 1, {}};
  // Speech that is shorter than its half is followed by silence up to the music, so the switch
  // comes at a fixed time.
  const auto half = static_cast<std::size_t>(seconds / 2 * rate);
  for (std::size_t i = 0; i < half; ++i) {
    const double x = static_cast<double>(i) * speech.rate / rate;
    const auto k = static_cast<std::size_t>(x);
    double v = 0;
    if (k + 1 < speech.frames()) v = (speech.samples[k] + (speech.samples[k + 1] - speech.samples[k]) * (x - k)) / 32768.0;
    w.samples.push_back(to16(0.8 * v));
  }
  w.samples.insert(w.samples.end(), m.samples.begin(), m.samples.end());
  return w;
}

// The final range per packet that opusenc writes with --save-range: the last
// number of each line.
std::vector<std::uint32_t> saved_ranges(const fs::path& p) {
  std::vector<std::uint32_t> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    // Finds the last digit, then walks back to the start of its number: "7 42" gives 42. Lines
    // without a digit add nothing; the test pairs the results with packets by index.
    const std::size_t end = line.find_last_of("0123456789");
    if (end == std::string::npos) continue;
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
    out.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(begin, end + 1 - begin))));
  }
  return out;
}

enum class Rate { Vbr, Cvbr, HardCbr };

// Bitrate and frame size are strings because they go to opusenc's command line and into the test's
// name unchanged.
struct Case {
  const char* source;
  const char* kbps;
  const char* frame_ms;
  Rate rate = Rate::Vbr;
  // False where every frame is too small to carry anything (2.5 ms at 6 kbit/s).
  bool ranges_checked = true;
};

std::string name_of(const Case& c) {
  std::string s = fmt::format("{}_{}k_{}ms_{}", c.source, c.kbps, c.frame_ms,
                              c.rate == Rate::Vbr ? "vbr" : c.rate == Rate::Cvbr ? "cvbr" : "cbr");
  // GoogleTest accepts only letters, digits and underscores in these names, so "2.5" becomes
  // "2_5". The name also forms the paths of the case's output files, so two cases must not share
  // one.
  std::replace(s.begin(), s.end(), '.', '_');
  return s;
}
void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

// Source files, made once: espeak-ng's own 22.05 kHz speech, and mixes written here.
struct Sources {
  fs::path dir;
  std::optional<std::string> skip;
  std::optional<std::string> error;
};

Sources& sources() {
  // The static's initializer runs once, at the first call, and its outcome, failure included,
  // holds for every later test.
  static Sources s = [] {
    Sources out;
    for (const char* tool : {"opusenc", "espeak-ng"}) {
      if (!on_path(tool)) {
        out.skip = fmt::format("{} is not installed", tool);
        return out;
      }
    }
    std::string templ = (fs::temp_directory_path() / "opusenc-files-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      out.error = "cannot make a temporary folder";
      return out;
    }
    // mkdtemp has replaced the X's in place. Setting `dir` before anything is written lets the
    // teardown delete the folder even when a later step fails.
    out.dir = templ;
    const fs::path speech = out.dir / "speech_22k_mono.wav";
    auto spoken = run({"espeak-ng", "-s", "190", "-w", speech.string(),
                       "The quick brown fox jumps over the lazy dog. How are you?"},
                      out.dir / "espeak.log");
    if (!spoken) {
      out.error = spoken.error().text();
      return out;
    }
    const auto words = read_wav(speech);
    if (!words) {
      out.error = words.error().text();
      return out;
    }
    for (const auto& [name, wav] : {std::pair{"music_48k_stereo", music(48000, 2, 2.0)},
                                    std::pair{"music_16k_mono", music(16000, 1, 2.0)},
                                    std::pair{"duet_16k_stereo", duet(*words, 16000, 2.0)},
                                    std::pair{"duet_48k_stereo", duet(*words, 48000, 1.5)},
                                    std::pair{"switch_48k_mono", speech_then_music(*words, 48000, 2.4)}}) {
      const auto written = write_wav(out.dir / (std::string(name) + ".wav"), wav);
      if (!written) {
        out.error = written.error().text();
        return out;
      }
    }
    return out;
  }();
  return s;
}

class OpusencFiles : public ::testing::TestWithParam<Case> {
public:
  static void TearDownTestSuite() {
    if (!sources().dir.empty()) {
      std::error_code ec;
      // The error_code overload does not throw on a failed deletion, and the result is ignored, so
      // leftovers fail no test.
      fs::remove_all(sources().dir, ec);
    }
  }
};

struct ModeFigures {
  std::size_t packets = 0;
  double signal = 0;
  double noise = 0;
  // Identical output has no noise to divide by and counts as 999 dB. The added 1.0 keeps the
  // logarithm finite when the reference is silent.
  [[nodiscard]] double snr_db() const { return noise == 0 ? 999.0 : 10.0 * std::log10((signal + 1.0) / noise); }
};

// Floors on the output SNR against libopus, by the mode of the packet, with
// about 10 dB of room below the lowest figures measured at the time of
// writing: SILK 55.7 dB (most files match sample for sample), hybrid 64.4 dB
// (104 to 110 dB in speech-only files; the rest where the mode switches),
// CELT 75.7 dB (mostly 82 to 110 dB).
constexpr double kMinSnrDb[3] = {40.0, 55.0, 65.0};

// The index order is shared with kMinSnrDb, the test's `modes` array and kModeNames; change them
// together.
int mode_index(const std::vector<std::uint8_t>& packet) {
  const Mode m = opus_test::packet_mode(packet);
  return m == Mode::SilkOnly ? 0 : m == Mode::Hybrid ? 1 : 2;
}

TEST_P(OpusencFiles, DecodesLikeLibopus) {
  const Case& c = GetParam();
  const Sources& src = sources();
  if (src.skip) ZUVFE_MISSING_PREREQUISITE() << *src.skip;
  ASSERT_FALSE(src.error) << *src.error;

  const std::string name = name_of(c);
  const fs::path opus = src.dir / (name + ".opus");
  std::vector<std::string> args{"opusenc", "--quiet", "--bitrate", c.kbps, "--framesize", c.frame_ms};
  args.emplace_back(c.rate == Rate::Vbr ? "--vbr" : c.rate == Rate::Cvbr ? "--cvbr" : "--hard-cbr");
  const fs::path ranges_file = src.dir / (name + ".ranges");
  args.insert(args.end(), {"--save-range", ranges_file.string()});
  args.push_back((src.dir / (std::string(c.source) + ".wav")).string());
  args.push_back(opus.string());
  const auto encoded = run(args, src.dir / (name + ".log"));
  ASSERT_TRUE(encoded) << encoded.error().text();

  const auto file = opus_test::ogg::read_opus_file(slurp(opus));
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_EQ(file->head.mapping_family, 0);
  const int channels = file->head.channels;
  ASSERT_FALSE(file->packets.empty());

  const std::vector<std::uint32_t> encoder_ranges = saved_ranges(ranges_file);
  // Ranges are matched to packets by position, so a different count would compare the wrong pairs.
  ASSERT_EQ(encoder_ranges.size(), file->packets.size());

  const opus_test::Stream stream{channels, file->packets};
  const opus_test::Decoded ref = opus_test::reference_decode(stream, 48000, channels);
  auto dec = Decoder::create(48000, static_cast<std::size_t>(channels));
  ASSERT_TRUE(dec);
  // The media pipeline's path: a one-stream multistream decoder giving floats.
  const std::vector<std::uint8_t> mapping = channels == 1 ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{0, 1};
  // One stream, coupled when there are two channels: channels - 1 is 0 for mono and 1 for stereo.
  auto pipeline = MultistreamDecoder::create(48000, static_cast<std::size_t>(channels), 1,
                                             static_cast<std::size_t>(channels - 1), mapping);
  ASSERT_TRUE(pipeline);
  // An Opus packet lasts at most 120 ms, which is 5760 samples per channel at 48 kHz; the factor 2
  // leaves room for stereo.
  std::vector<std::int16_t> out(5760 * 2);
  std::vector<float> out_float(5760 * 2);
  std::size_t float_mismatches = 0;
  ModeFigures modes[3];
  std::size_t at = 0, total = 0, ranges_checked = 0, range_mismatches = 0, first_mismatch = 0;
  for (std::size_t i = 0; i < file->packets.size(); ++i) {
    const auto& p = file->packets[i];
    const auto n = dec->decode(p, out, false);
    ASSERT_TRUE(n) << "packet " << i << " (" << p.size() << " bytes): " << n.error().text();
    ASSERT_EQ(static_cast<int>(*n), ref.samples[i]) << "packet " << i;
    // libopus conceals a frame of 0 or 1 byte where this decoder decodes it,
    // so the final range of a packet ending in one is not comparable.
    const auto parsed = parse_opus_packet(p);
    ASSERT_TRUE(parsed) << "packet " << i;
    if (parsed->frame(parsed->frame_count - 1).size() > 1) {
      ++ranges_checked;
      // The range coder's final state depends on everything decoded before it, so agreement with
      // both libopus and the encoder is a strict check of the bitstream parsing.
      const bool same = dec->final_range() == ref.final_range[i] && dec->final_range() == encoder_ranges[i];
      // The increment runs only on a mismatch, and its old value of 0 picks out the first one.
      if (!same && range_mismatches++ == 0) first_mismatch = i;
    }
    const auto nf = pipeline->decode_float(p, out_float, false);
    ASSERT_TRUE(nf) << "packet " << i << ": " << nf.error().text();
    ASSERT_EQ(*nf, *n) << "packet " << i;
    for (std::size_t k = 0; k < *n * static_cast<std::size_t>(channels); ++k) {
      // Scaling by 32768 is exact in float for 16-bit values, so the two interfaces must agree
      // sample for sample: 0.5 against 16384.
      if (out_float[k] * 32768.0f != static_cast<float>(out[k])) ++float_mismatches;
    }
    ModeFigures& m = modes[mode_index(p)];
    ++m.packets;
    for (std::size_t k = 0; k < *n * static_cast<std::size_t>(channels); ++k) {
      const double a = out[k], b = ref.pcm[at + k];
      m.signal += b * b;
      m.noise += (a - b) * (a - b);
    }
    // `at` counts interleaved values, to index ref.pcm, while `total` counts samples per channel,
    // to compare with the granule position.
    at += *n * static_cast<std::size_t>(channels);
    total += *n;
  }
  EXPECT_EQ(range_mismatches, 0u) << "first at packet " << first_mismatch << " of " << file->packets.size();
  EXPECT_EQ(float_mismatches, 0u);
  if (c.ranges_checked) {
    // Guards against a pass with hardly any ranges compared. The exempt case has 6000 bit/s x 2.5
    // ms = 15 bits per frame, less than two bytes.
    EXPECT_GT(ranges_checked * 2, file->packets.size());
  }

  // The last page's granule position (pre-skip plus the playable length) ends
  // within the last packet: no packet was lost or invented.
  EXPECT_GE(static_cast<std::int64_t>(total), file->final_granule);
  // With 20 ms packets, a granule position of 96312 needs 101 of them: 96960 - 96312 = 648, below
  // 960. One packet fewer breaks the check above; one more leaves 1608 and breaks this one.
  EXPECT_LT(static_cast<std::int64_t>(total) - file->final_granule, ref.samples.back());
  EXPECT_GT(file->final_granule, file->head.pre_skip);

  static const char* kModeNames[3] = {"silk", "hybrid", "celt"};
  std::string figures;
  for (int m = 0; m < 3; ++m) {
    // The encoder chooses the mode, so a mode that never occurred has no figure and no floor to
    // meet.
    if (modes[m].packets == 0) continue;
    figures += fmt::format(" {} {} packets {:.1f} dB;", kModeNames[m], modes[m].packets, modes[m].snr_db());
    EXPECT_GE(modes[m].snr_db(), kMinSnrDb[m]) << kModeNames[m] << " packets";
  }
  RecordProperty("figures", figures);
}

// Each source must name a WAV file that sources() creates, without the extension.
const Case kCases[] = {
    {"speech_22k_mono", "6", "20"},
    {"speech_22k_mono", "12", "60", Rate::HardCbr},
    {"speech_22k_mono", "24", "40"},
    {"speech_22k_mono", "48", "10", Rate::Cvbr},
    {"speech_22k_mono", "96", "2.5", Rate::HardCbr},
    {"speech_22k_mono", "6", "2.5", Rate::HardCbr, false},
    {"music_48k_stereo", "12", "20"},
    {"music_48k_stereo", "24", "60"},
    {"music_48k_stereo", "48", "20", Rate::HardCbr},
    {"music_48k_stereo", "96", "10"},
    {"music_48k_stereo", "160", "40", Rate::Cvbr},
    {"music_48k_stereo", "256", "20", Rate::HardCbr},
    {"music_48k_stereo", "256", "2.5"},
    {"music_16k_mono", "6", "60"},
    {"music_16k_mono", "12", "40", Rate::HardCbr},
    {"music_16k_mono", "24", "20"},
    {"music_16k_mono", "48", "5"},
    {"music_16k_mono", "96", "2.5", Rate::Cvbr},
    {"duet_16k_stereo", "6", "20"},
    {"duet_16k_stereo", "16", "40"},
    {"duet_16k_stereo", "32", "60", Rate::HardCbr},
    {"duet_16k_stereo", "64", "10"},
    {"duet_48k_stereo", "24", "20"},
    {"duet_48k_stereo", "48", "40", Rate::Cvbr},
    {"duet_48k_stereo", "128", "20"},
    {"duet_48k_stereo", "160", "5", Rate::HardCbr},
    {"speech_22k_mono", "16", "20"},
    {"speech_22k_mono", "32", "20", Rate::HardCbr},
    {"speech_22k_mono", "10", "10"},
    {"speech_22k_mono", "20", "60"},
    {"duet_48k_stereo", "32", "20"},
    {"duet_48k_stereo", "40", "60", Rate::HardCbr},
    {"duet_48k_stereo", "12", "20"},
    {"duet_48k_stereo", "64", "10", Rate::HardCbr},
    {"duet_16k_stereo", "24", "20"},
    {"duet_16k_stereo", "12", "60"},
    {"duet_16k_stereo", "48", "20", Rate::HardCbr},
    {"music_48k_stereo", "6", "20"},
    {"music_48k_stereo", "64", "5", Rate::HardCbr},
    {"music_16k_mono", "9", "20", Rate::Vbr},
    {"switch_48k_mono", "12", "20", Rate::Vbr},
    {"switch_48k_mono", "16", "20"},
    {"switch_48k_mono", "24", "20"},
    {"switch_48k_mono", "32", "10", Rate::HardCbr},
    {"switch_48k_mono", "20", "40", Rate::Cvbr},
    {"switch_48k_mono", "64", "60"},
};

INSTANTIATE_TEST_SUITE_P(Files, OpusencFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace opusenc_files_test
}  // namespace opus_decoder
