// The file dialog and the codec probe.
#include "app/import_jobs.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "media/transcode/process.hpp"

namespace app::imports {
namespace {

namespace tc = media::transcode;

// Changes the bytes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// At most 120 characters: the first 119 and "…" when longer.
std::string cut_120(const std::string& text) {
  // `i` counts bytes and `chars` counts characters, the lead byte giving each character's length,
  // so a cut never splits one. With 121 characters, `cut` is the offset of the 120th: 119 are kept
  // and "…" makes 120. Exactly 120 also sets `cut`, but the text is returned whole.
  std::size_t chars = 0, i = 0, cut = std::string::npos;
  while (i < text.size()) {
    if (chars == 119) cut = i;
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  if (chars <= 120) return text;
  return text.substr(0, cut) + "…";
}

// Tells a tool that isn't installed from one that failed to start for another reason; the probe
// falls back to ffmpeg only for the first.
bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace

base::Result<void> spawn_file_pick(app::Jobs& jobs, app::Answer answer) {
  auto started = jobs.try_start("file-dialog", jobs.root(), [answer = std::move(answer)](const base::CancelToken& token) {
    // The dialog's one filter: media files.
    std::vector<std::string> args = {
        "--file-selection",
        "--file-filter=media | *.mp3 *.m4a *.flac *.aac *.opus *.ogg *.wav *.wma *.mkv *.mp4 *.webm *.m4v *.mov *.avi"};
    // Stays empty when the dialog can't run, ends without success or prints nothing; the event is
    // posted all the same, so the asker gets a reply either way.
    std::optional<std::string> path;
    if (auto out = tc::run_captured("zenity", args, token); out && out->status.success()) {
      std::string chosen = tc::trim(tc::lossy_utf8(out->out));
      if (!chosen.empty()) path = std::move(chosen);
    }
    answer.post(app::AppEvent::FilePicked{std::move(path)});
  });
  if (!started) return base::fail("spawn failed: {}", started.error().text());
  // Dropping a held handle would cancel the job, so it is let go and the dialog outlives this
  // call.
  started->release();
  return {};
}

base::Result<app::CodecVerdict> probe_video_codec(const std::string& path, const base::CancelToken& token) {
  std::string codec;
  auto probe = tc::run_captured("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=codec_name", "-of", "csv=p=0", path},
                               token);
  if (!probe && !not_found(probe.error())) return base::fail("failed to start ffprobe: {}", probe.error().message());
  if (probe) {
    if (!probe->status.success()) {
      std::string err = tc::trim(tc::lossy_utf8(probe->err));
      // Joins a message of several lines into one before it is shortened.
      for (char& c : err)
        if (c == '\n') c = ' ';
      return base::fail("ffprobe: {}", cut_120(err));
    }
    codec = tc::trim(tc::lossy_utf8(probe->out));
    // ffprobe succeeds with empty output when the file has no video stream.
    if (codec.empty()) return base::fail("no video stream in {}", path);
    codec = ascii_lower(codec);
  } else {
    // The exit status is not checked: ffmpeg given an input and no output describes the streams on
    // standard error and then exits with a failure.
    auto ff = tc::run_captured("ffmpeg", {"-i", path}, token);
    if (!ff) return base::fail("neither ffprobe nor ffmpeg is available: {}", ff.error().message());
    const std::string err = tc::lossy_utf8(ff->err);
    std::size_t start = 0;
    while (start <= err.size() && codec.empty()) {
      auto end = err.find('\n', start);
      // Views into `err`, which stays unchanged for as long as they are used.
      std::string_view line(err.data() + start, (end == std::string::npos ? err.size() : end) - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto at = line.find("Video: "); at != std::string_view::npos) {
        std::string_view rest = line.substr(at + 7);
        // Ends the name at the first comma or space: "Video: h264 (High), yuv420p" gives "h264".
        // With neither, the rest of the line is taken.
        rest = rest.substr(0, rest.find_first_of(", "));
        codec = ascii_lower(tc::trim(rest));
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (codec.empty()) return base::fail("no video stream in {}", path);
  }
  return codec == "av1" ? app::CodecVerdict::Av1 : app::CodecVerdict::NotAv1;
}

void spawn_codec_probe(app::Jobs& jobs, std::string path, app::Request asked) {
  // The job and the refusal each need the path, and the job's lambda moves it away, so the copy is
  // taken first.
  std::string probed = path;
  const app::Answer answer(jobs, std::move(asked), 0);
  jobs.start_or_fail(
          "codec-probe",
          [answer, path = std::move(path)](const base::CancelToken& token) {
            auto verdict = probe_video_codec(path, token);
            answer.post(app::AppEvent::CodecProbed{path, std::move(verdict)});
          },
          answer.refused([path = std::move(probed)](std::string error) {
            return app::AppEvent::CodecProbed{path, base::fail(base::Error(std::move(error)))};
          }))
      .release();
}

}  // namespace app::imports
