/*
 * Finds the ffmpeg and ffprobe programs, picks a working AV1 or AVIF encoder, and reads a video's
 * size, rate and length. The public functions look up the tool paths and pass them to counterparts
 * in detail, which take the paths as arguments. Encoder choice goes from ffmpeg's listing to a
 * real trial encode, and its result is kept for the life of the process. Probing prefers ffprobe's
 * key=value output and reads ffmpeg's own stream description only when ffprobe is not installed.
 */
#include "media/transcode/ffmpeg.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/numeric.hpp"
#include "media/transcode/process.hpp"
#include "media/video/avif.hpp"

namespace media::ffmpeg {
namespace fs = std::filesystem;
using transcode::lossy_utf8;
using transcode::trim;

namespace {

// The error_code overload keeps an unreadable or missing path from throwing; it simply counts as
// no file.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The whole text must be a number, so "N/A" or "30x" gives nullopt. from_chars does not accept a
// leading plus, hence its removal. It does accept "inf" and "nan", so callers must check the range
// themselves.
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns the two sides undivided, so "0/0" parses and the caller has to reject the zero
// denominator.
std::optional<std::pair<double, double>> parse_ratio(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto a = parse_f64(s.substr(0, slash));
  auto b = parse_f64(s.substr(slash + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// Order is preference: the probes return the first candidate that works, so the hardware encoders
// are tried before the software ones.
const std::vector<std::string> av1_candidates = {"av1_nvenc", "av1_qsv", "av1_vaapi", "libsvtav1", "libaom-av1"};
const std::vector<std::string> avif_candidates = {"libaom-av1", "libsvtav1"};

std::optional<std::string> encoder_listing(const std::string& ffmpeg) {
  auto out = transcode::run_captured(ffmpeg, {"-hide_banner", "-encoders"});
  if (!out) return std::nullopt;
  return lossy_utf8(out->out);
}

}  // namespace

// A non-empty environment variable wins and is returned without checking that the file exists.
// Next come the PATH folders in order, then the fixed ones. If nothing is found the bare name is
// returned, leaving the lookup to whoever starts the program.
std::string find_tool(std::string_view name, const char* var) {
  if (const char* v = std::getenv(var); v && *v) return v;
  std::vector<fs::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      const auto colon = rest.find(':');
      const auto part = rest.substr(0, colon);
      // Empty entries are skipped, so "/a::/b" searches only /a and /b.
      if (!part.empty()) dirs.emplace_back(part);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* d : {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"}) dirs.emplace_back(d);
  for (const auto& d : dirs) {
    const fs::path candidate = d / name;
    if (is_regular(candidate) || is_regular(fs::path(candidate).concat(".exe"))) return candidate.string();
  }
  return std::string(name);
}

// The search runs on the first call only; later changes to FFMPEG or PATH have no effect in this
// process.
std::string ffmpeg_program() {
  static const std::string p = find_tool("ffmpeg", "FFMPEG");
  return p;
}

std::string ffprobe_program() {
  static const std::string p = find_tool("ffprobe", "FFPROBE");
  return p;
}

// The first call starts ffmpeg, possibly several times, and can be slow. A result of nullopt is
// cached too, so an encoder installed later is not noticed until a restart.
std::optional<std::string> best_av1_encoder() {
  static const std::optional<std::string> e = detail::probe_av1_encoders(ffmpeg_program());
  return e;
}

std::optional<std::string> best_avif_encoder() {
  static const std::optional<std::string> e = detail::probe_avif_encoders(ffmpeg_program());
  return e;
}

bool avif_encoding_available() { return best_avif_encoder().has_value(); }

// Unlike the best_ functions, these two run the trial encode on every call.
bool test_av1_encoder(const std::string& encoder) { return detail::test_av1_encoder(ffmpeg_program(), encoder); }
bool test_avif_encoder(const std::string& encoder) { return detail::test_avif_encoder(ffmpeg_program(), encoder); }

Result<VideoProbe> probe_video(const fs::path& input) {
  return detail::probe_video(ffprobe_program(), ffmpeg_program(), input);
}

// Returns the value from the first matching line. "key=" gives an empty string, which differs from
// nullopt for an absent key.
std::optional<std::string> key_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The size test comes first so that indexing at key.size() stays in bounds. Requiring '='
    // there keeps "width" from matching a longer key that starts with the same letters.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

namespace detail {

std::optional<std::string> probe_av1_encoders(const std::string& ffmpeg) {
  auto text = encoder_listing(ffmpeg);
  if (!text) return std::nullopt;
  // Finding the name in the listing is only a cheap filter. ffmpeg lists encoders it was built
  // with even when the hardware they need is absent, so the trial encode decides.
  for (const auto& c : av1_candidates)
    if (text->find(c) != std::string::npos && test_av1_encoder(ffmpeg, c)) return c;
  return std::nullopt;
}

std::optional<std::string> probe_avif_encoders(const std::string& ffmpeg) {
  auto text = encoder_listing(ffmpeg);
  if (!text) return std::nullopt;
  for (const auto& c : avif_candidates)
    if (text->find(c) != std::string::npos && test_avif_encoder(ffmpeg, c)) return c;
  return std::nullopt;
}

// Encodes one generated black frame and discards the output; only the exit status matters.
bool test_av1_encoder(const std::string& ffmpeg, const std::string& encoder) {
  auto st = transcode::run_silent(ffmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "color=black:size=64x36:rate=30", "-frames:v", "1", "-c:v", encoder, "-f",
                                           "null", "-"});
  return st && st->success();
}

// Goes further than the exit status: the file written must also decode with this library's own
// AVIF decoder. Any failure along the way gives false.
bool test_avif_encoder(const std::string& ffmpeg, const std::string& encoder) {
  // A private folder: the shared temporary folder is open to other users.
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return false;
  std::string tmpl = (tmp / "media-ffmpeg-probe-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the folder's real name is in tmpl only after this
  // call.
  if (!::mkdtemp(tmpl.data())) return false;
  const fs::path dir = tmpl;
  const fs::path out = dir / ("avif-probe-" + std::to_string(::getpid()) + "-" + encoder + ".avif");
  std::vector<std::string> args = {"-y",    "-hide_banner", "-loglevel", "error", "-f",      "lavfi",   "-i",
                                   "color=black:size=64x64:rate=1", "-frames:v", "1", "-c:v", encoder, "-crf", "28",
                                   "-b:v",  "0",           "-pix_fmt",  "yuv420p", "-f",     "avif"};
  if (encoder == "libaom-av1") {
    args.emplace_back("-still-picture");
    args.emplace_back("1");
  }
  args.push_back(out.string());
  bool ok = false;
  auto st = transcode::run_silent(ffmpeg, args);
  if (st && st->success()) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
      std::uint8_t buf[8192];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
      // The read loop ends the same way on end of file and on error, so the two are told apart
      // here, while the stream is still open.
      const bool read_ok = !std::ferror(f);
      std::fclose(f);
      ok = read_ok && video::avif::decode_avif(bytes).has_value();
    }
  }
  // Reached on success and failure alike once the folder exists. The error_code form keeps a
  // failed cleanup from throwing or changing the result.
  fs::remove_all(dir, ec);
  return ok;
}

VideoProbe parse_ffprobe(std::string_view text) {
  VideoProbe p;
  bool have_rate = false;
  if (auto v = key_value(text, "avg_frame_rate")) {
    // The average rate counts only from 1 upwards: "30000/1001" gives about 29.97, while "0/0" is
    // rejected before dividing and falls through to r_frame_rate, for which any positive ratio
    // will do.
    if (auto r = parse_ratio(*v); r && r->first > 0 && r->second > 0 && r->first / r->second >= 1) {
      p.frame_rate = r->first / r->second;
      have_rate = true;
    }
  }
  if (!have_rate) {
    if (auto v = key_value(text, "r_frame_rate")) {
      if (auto r = parse_ratio(*v); r && r->first > 0 && r->second > 0) p.frame_rate = r->first / r->second;
    }
  }
  constexpr std::uint64_t u32_max = 0xFFFFFFFFu;
  // A size that does not parse becomes 0, which FfmpegFrameSource::spawn reports as a missing
  // video stream.
  if (auto v = key_value(text, "width")) p.width = static_cast<std::uint32_t>(base::parse_unsigned(*v, u32_max).value_or(0));
  if (auto v = key_value(text, "height")) p.height = static_cast<std::uint32_t>(base::parse_unsigned(*v, u32_max).value_or(0));
  if (auto v = key_value(text, "nb_frames")) p.frame_count = base::parse_unsigned(*v, ~std::uint64_t{0});
  if (auto v = key_value(text, "duration")) {
    // Negative, infinite or out-of-range values are not a duration.
    if (auto d = parse_f64(*v); d && std::isfinite(*d) && *d >= 0 && *d < 1.8e19) {
      p.duration = video::Duration::from_secs_f64(*d);
    }
  }
  return p;
}

// Splits the line at commas and white space and looks for a token of the form width x height. When
// several tokens parse that way the last one wins, and the result counts only if both numbers are
// above zero.
std::optional<VideoProbe> parse_video_line(std::string_view line) {
  VideoProbe p;
  std::size_t i = 0;
  while (i <= line.size()) {
    std::size_t j = i;
    while (j < line.size() && line[j] != ',' && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    const std::string token = trim(line.substr(i, j - i));
    // Steps past the separator. When the token reached the end of the line, i becomes size + 1 and
    // the loop stops.
    i = j + 1;
    if (token.empty()) continue;
    if (const auto x = token.find('x'); x != std::string::npos) {
      auto w = base::parse_unsigned(std::string_view(token).substr(0, x), 0xFFFFFFFFu);
      auto h = base::parse_unsigned(std::string_view(token).substr(x + 1), 0xFFFFFFFFu);
      if (w && h) {
        p.width = static_cast<std::uint32_t>(*w);
        p.height = static_cast<std::uint32_t>(*h);
        continue;
      }
    }
    if (token.size() >= 3 && token.ends_with("fps")) {
      if (auto r = parse_f64(trim(std::string_view(token).substr(0, token.size() - 3)))) p.frame_rate = *r;
    }
  }
  if (p.width > 0 && p.height > 0) return p;
  return std::nullopt;
}

Result<VideoProbe> probe_video(const std::string& ffprobe, const std::string& ffmpeg, const fs::path& input) {
  auto out = transcode::run_captured(
      ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames:format=duration", "-of",
                "default=noprint_wrappers=1", input.string()});
  if (out) {
    // Once ffprobe has run, its verdict stands: a failing exit is returned as an error and ffmpeg
    // is not tried.
    if (!out->status.success()) {
      return fail(MediaError::Transcode{"ffprobe failed: " + trim(lossy_utf8(out->err))});
    }
    return parse_ffprobe(lossy_utf8(out->out));
  }
  // Only a missing program leads to the fallback; other start failures, such as denied permission,
  // are reported.
  if (out.error() != std::errc::no_such_file_or_directory) {
    return fail(MediaError::Transcode{"failed to start ffprobe: " + out.error().message()});
  }
  // No ffprobe: read the stream line that `ffmpeg -i` prints.
  auto ff = transcode::run_captured(ffmpeg, {"-hide_banner", "-i", input.string()});
  // The exit status is deliberately not checked: ffmpeg given no output file exits with an error
  // even after describing the input on its error stream.
  if (!ff) return fail(MediaError::Transcode{"failed to start ffmpeg: " + ff.error().message()});
  const std::string text = lossy_utf8(ff->err);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line with "Video:" decides. If its size cannot be read the probe fails without
    // looking at later streams.
    if (line.find("Video:") != std::string_view::npos) {
      if (auto p = parse_video_line(line)) return *p;
      return fail(MediaError::Transcode{"could not parse video dimensions for " + input.string()});
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return fail(MediaError::UnsupportedFormat{});
}

}  // namespace detail
}  // namespace media::ffmpeg
