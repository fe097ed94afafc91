/*
 * Checks how the media code finds ffmpeg and ffprobe, reads what they print, picks an encoder and
 * turns a decoder's output into frames. Some tests pass fixed text to the parsers, some run the
 * installed tools, and some put shell scripts in their place that log the arguments they get.
 * Tools are chosen through PATH, FFMPEG and FFPROBE, so scoped guards change those variables and
 * must end before the next setting applies. Frame sources are read one call at a time until an
 * empty result marks the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/transcode/decode.hpp"
#include "media/transcode/ffmpeg.hpp"
#include "media/transcode/process.hpp"
#include "media/video/avif.hpp"
#include "support/tools.hpp"
#include "transcode_support.hpp"
#include "zuvfe_test/program.hpp"

namespace transcode_ffmpeg_test {

using namespace media;
using media::video::Duration;
namespace t = media::testing;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope of a test.
class EnvGuard {
public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive the change. A null value unsets the variable, while "" sets it to empty; FindTool
  // needs both.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Nested guards on one variable unwind in reverse order, so each puts back what it found, and a
  // variable that was unset becomes unset again.
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set at all, which differs from set to an empty string.
  std::optional<std::string> old_;
};

void touch(const fs::path& p, const std::string& body = "", bool exec = false) {
  // The stream is a temporary that closes at the end of this statement, so the body is on disk and
  // the file no longer open for writing when a test runs it as a script.
  std::ofstream(p) << body;
  if (exec) fs::permissions(p, fs::perms::owner_all);
}

// A test clip made by ffmpeg: 64x36 (or the given size), 10 frames at 25 fps.
fs::path make_clip(const fs::path& dir, const std::string& name, const std::string& size = "64x36") {
  const fs::path p = dir / name;
  // Ten frames at 25 fps last 0.4 s, the values the probe tests expect back. A failure is only
  // recorded, and the path is returned even if no clip was made.
  auto r = t::capture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                       "10", "-c:v", "mpeg4", "-y", p.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return p;
}

// Copies the bytes one to one, NULs included; recorded_calls needs them to tell arguments apart.
std::string lossy_read(const fs::path& p) {
  const auto b = t::read_file(p);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(TranscodeFfmpeg, FindTool) {
  t::TempDir dir;
  const fs::path a = dir.path / "a", b = dir.path / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // Only the .exe file exists, yet the expected result is the folder joined with the bare name.
  // Both files are made without the executable bit, so the lookup must not depend on it.
  touch(b / "zuvfe-test-tool.exe");
  touch(a / "zuvfe-other-tool");
  const std::string path = a.string() + ":" + b.string();
  // Replaces PATH as a whole, so nothing installed on the machine can be found. The guard lasts to
  // the end of the test, with folder a searched before b.
  EnvGuard p("PATH", path.c_str());
  {
    EnvGuard v("ZUVFE_TEST_TOOL", "");  // empty: ignored
    EXPECT_EQ(ffmpeg::find_tool("zuvfe-test-tool", "ZUVFE_TEST_TOOL"), (b / "zuvfe-test-tool").string());
    EXPECT_EQ(ffmpeg::find_tool("zuvfe-other-tool", "ZUVFE_TEST_TOOL"), (a / "zuvfe-other-tool").string());
  }
  {
    EnvGuard v("ZUVFE_TEST_TOOL", "/no/such/tool");  // used without any check
    EXPECT_EQ(ffmpeg::find_tool("zuvfe-test-tool", "ZUVFE_TEST_TOOL"), "/no/such/tool");
  }
  // With the variable unset and no match in either folder, the bare name comes back unchanged
  // instead of an error.
  EnvGuard v("ZUVFE_TEST_TOOL", nullptr);
  EXPECT_EQ(ffmpeg::find_tool("zuvfe-missing-tool", "ZUVFE_TEST_TOOL"), "zuvfe-missing-tool");
  // A folder that holds a directory of that name does not count.
  fs::create_directories(a / "zuvfe-dir-tool");
  EXPECT_EQ(ffmpeg::find_tool("zuvfe-dir-tool", "ZUVFE_TEST_TOOL"), "zuvfe-dir-tool");
}

TEST(TranscodeFfmpeg, KeyValue) {
  // The text mixes a CRLF line end, a key that merely begins with "height", an empty value and a
  // last line without a newline.
  const std::string text = "width=64\r\nheight=36\nheightx=1\nduration=\nnb_frames=N/A";
  EXPECT_EQ(ffmpeg::key_value(text, "width"), "64");
  EXPECT_EQ(ffmpeg::key_value(text, "height"), "36");
  EXPECT_EQ(ffmpeg::key_value(text, "duration"), "");
  EXPECT_EQ(ffmpeg::key_value(text, "nb_frames"), "N/A");
  // "eight" is the tail of "height", so a plain substring search would wrongly match. A missing
  // key gives nullopt, while "duration=" above gives an empty string.
  EXPECT_EQ(ffmpeg::key_value(text, "eight"), std::nullopt);
  EXPECT_EQ(ffmpeg::key_value(text, "rate"), std::nullopt);
}

TEST(TranscodeFfmpeg, ParseProbeOutput) {
  // Zero stands for an unknown rate, width or height; frame count and duration use an empty
  // optional instead.
  struct Case {
    std::string text;
    double rate;
    std::uint32_t w, h;
    std::optional<std::uint64_t> frames;
    std::optional<Duration> duration;
  };
  // An average rate of 0/0 or 1/2 is passed over for r_frame_rate, and a rate without a slash is
  // not accepted. 30000/1001 is kept as a fraction, about 29.97. A width of 4294967296 is one past
  // the 32-bit range and becomes 0, while 4294967295 still fits. Negative, infinite or huge
  // durations give none; 12.5 becomes 12 s and 500,000,000 ns.
  const Case cases[] = {
      {"width=64\nheight=36\navg_frame_rate=25/1\nr_frame_rate=50/1\nnb_frames=10\nduration=0.400000\n", 25, 64, 36,
       10, Duration{0, 400'000'000}},
      {"avg_frame_rate=0/0\nr_frame_rate=25/1\n", 25, 0, 0, std::nullopt, std::nullopt},
      {"avg_frame_rate=1/2\nr_frame_rate=24/1\n", 24, 0, 0, std::nullopt, std::nullopt},
      {"avg_frame_rate=30000/1001\n", 30000.0 / 1001.0, 0, 0, std::nullopt, std::nullopt},
      {"avg_frame_rate=25\nr_frame_rate=0/1\n", 0, 0, 0, std::nullopt, std::nullopt},
      {"width=+640\nheight=-2\nnb_frames=N/A\n", 0, 640, 0, std::nullopt, std::nullopt},
      {"width=4294967296\nheight=4294967295\nnb_frames=+7\n", 0, 0, 4294967295u, 7, std::nullopt},
      {"width=+\nduration=-1.5\n", 0, 0, 0, std::nullopt, std::nullopt},
      {"duration=inf\n", 0, 0, 0, std::nullopt, std::nullopt},
      {"duration=1e300\n", 0, 0, 0, std::nullopt, std::nullopt},
      {"duration=12.5\n", 0, 0, 0, std::nullopt, Duration{12, 500'000'000}},
  };
  for (const auto& c : cases) {
    const auto p = ffmpeg::detail::parse_ffprobe(c.text);
    EXPECT_DOUBLE_EQ(p.frame_rate, c.rate) << c.text;
    EXPECT_EQ(p.width, c.w) << c.text;
    EXPECT_EQ(p.height, c.h) << c.text;
    EXPECT_EQ(p.frame_count, c.frames) << c.text;
    EXPECT_EQ(p.duration, c.duration) << c.text;
  }
}

TEST(TranscodeFfmpeg, ParseVideoLineOfTheFallback) {
  struct Case {
    std::string line;
    bool ok;
    std::uint32_t w, h;
    double rate;
  };
  // The codec tag 0x31637661 looks like a size with width 0 and must be skipped, just as 0x36
  // gives no result. When two sizes appear, the later one wins: 800x600 over 640x360. A rate
  // counts only when joined to its unit, so "29.97fps" is read and "25 fps" leaves 0. A line
  // without a size fails even if it has a rate.
  const Case cases[] = {
      {"  Stream #0:0: Video: h264 (High) (avc1 / 0x31637661), yuv420p, 1280x720 [SAR 1:1 DAR 16:9], 30fps", true,
       1280, 720, 30},
      {"  Stream #0:0: Video: mpeg4, yuv420p, 64x36, 25 fps, 25 tbr", true, 64, 36, 0},
      {"Video: vp9, 640x360,29.97fps,800x600", true, 800, 600, 29.97},
      {"  Stream #0:0: Video: mjpeg, none, 30fps", false, 0, 0, 0},
      {"Video: raw, 0x36", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto p = ffmpeg::detail::parse_video_line(c.line);
    ASSERT_EQ(p.has_value(), c.ok) << c.line;
    if (!p) continue;
    EXPECT_EQ(p->width, c.w) << c.line;
    EXPECT_EQ(p->height, c.h) << c.line;
    EXPECT_DOUBLE_EQ(p->frame_rate, c.rate) << c.line;
    EXPECT_FALSE(p->frame_count);
    EXPECT_FALSE(p->duration);
  }
}

TEST(TranscodeFfmpeg, ProbeRealFilesAndFailures) {
  t::TempDir dir;
  // Blanks and quotes in the path reach ffprobe as one argument.
  const fs::path clip = make_clip(dir.path, "my clip \"quoted\" 'x'.mp4");
  auto p = ffmpeg::probe_video(clip);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->width, 64u);
  EXPECT_EQ(p->height, 36u);
  EXPECT_DOUBLE_EQ(p->frame_rate, 25.0);
  EXPECT_EQ(p->frame_count, 10u);
  ASSERT_TRUE(p->duration);
  // The 10 ms tolerance is a quarter of one 40 ms frame, so a clip one frame short would still be
  // noticed.
  EXPECT_NEAR(p->duration->as_secs_f64(), 0.4, 0.01);

  const fs::path junk = dir.path / "junk.mp4";
  touch(junk, "this is not a video at all");
  auto bad = ffmpeg::probe_video(junk);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("transcode failed: ffprobe failed: ")) << bad.error().text();
  // The message must be longer than its fixed prefix, which shows that some detail about the
  // failure follows it.
  EXPECT_GT(bad.error().text().size(), std::string("transcode failed: ffprobe failed: ").size());

  // Without ffprobe, the stream line of ffmpeg -i; "25 fps" is two tokens, so no rate.
  auto fb = ffmpeg::detail::probe_video("/no/such/ffprobe", "ffmpeg", clip);
  ASSERT_TRUE(fb) << fb.error().text();
  EXPECT_EQ(fb->width, 64u);
  EXPECT_EQ(fb->height, 36u);
  EXPECT_EQ(fb->frame_rate, 0.0);
  EXPECT_FALSE(fb->frame_count);

  // With both tools missing, the error names ffmpeg, the fallback that was tried last.
  auto none = ffmpeg::detail::probe_video("/no/such/ffprobe", "/no/such/ffmpeg", clip);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "transcode failed: failed to start ffmpeg: No such file or directory");

  // Here ffmpeg starts but finds no video in the junk, which is reported as an unsupported format
  // and not as a failed transcode.
  auto not_video = ffmpeg::detail::probe_video("/no/such/ffprobe", "ffmpeg", junk);
  ASSERT_FALSE(not_video);
  EXPECT_TRUE(not_video.error().is<MediaError::UnsupportedFormat>());

  // ffprobe present but not runnable.
  const fs::path noexec = dir.path / "ffprobe";
  // The file exists without an executable bit, so starting it is refused. That error is returned
  // at once, although a working ffmpeg is passed for the fallback: only a missing ffprobe leads
  // there.
  touch(noexec, "x");
  auto denied = ffmpeg::detail::probe_video(noexec.string(), "ffmpeg", clip);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "transcode failed: failed to start ffprobe: Permission denied");
}

// The calls a fake tool recorded, one per line, each the tool's label and its
// arguments exactly as received.
std::vector<std::vector<std::string>> recorded_calls(const fs::path& log) {
  // Newlines separate calls and a NUL ends each argument, so the last argument leaves no empty
  // field behind it. An argument with a newline in it would be torn into two calls; the paths used
  // here have none.
  std::vector<std::vector<std::string>> calls;
  std::istringstream in(lossy_read(log));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> call;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '\0');) call.push_back(f);
    calls.push_back(std::move(call));
  }
  return calls;
}

// The helper runs as a child process, so the FFMPEG and FFPROBE values set by the guards have to
// reach it through the environment.
std::string runner_path() { return zuvfe_test::program("media_ffmpeg_run"); }

// The programs FFPROBE and FFMPEG name get exactly these arguments, the path
// among them as it is: no shell, no prefix, also when it starts with "-".
TEST(TranscodeFfmpeg, ProbeAndFrameSourceArgumentsAsListed) {
  t::TempDir dir;
  const fs::path log = dir.path / "calls";
  // Writes a bash script that logs its label and arguments before running the body. printf repeats
  // its format for each argument, which puts a NUL after every one. The file name contains a
  // blank, so tool paths with blanks are covered too.
  auto fake = [&](const std::string& label, const std::string& body) {
    const fs::path p = dir.path / ("fake " + label);
    touch(p, "#!/bin/bash\n{ printf '%s\\0' " + label + " \"$@\"; printf '\\n'; } >> '" + log.string() + "'\n" + body,
          true);
    return p.string();
  };
  const std::string ffprobe = fake("ffprobe",
                                   "printf 'width=64\\nheight=36\\navg_frame_rate=25/1\\nr_frame_rate=25/1\\n"
                                   "nb_frames=2\\nduration=0.080000\\n'\n");
  // Two frames of 64x36 RGBA for the decode; the stream line of `ffmpeg -i` otherwise.
  const std::string ffmpeg = fake("ffmpeg",
                                  "case \"$*\" in *pipe:1) head -c 18432 /dev/zero; exit 0;; esac\n"
                                  "echo '  Stream #0:0: Video: mpeg4, yuv420p, 64x36 [SAR 1:1 DAR 16:9], 25 fps' >&2\n"
                                  "exit 1\n");
  // The first entry is the label the script logs, not its path. The crop rounds each side down to
  // an even number, as in trunc(65/2)*2 = 64.
  auto decode_args = [](const std::string& path) {
    return std::vector<std::string>{"ffmpeg", "-hide_banner", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                                    "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"};
  };
  const std::string spaced = (dir.path / "my clip \"quoted\" 'x'.mp4").string();
  for (const std::string& path : {spaced, std::string("-clip.mkv")}) {
    SCOPED_TRACE(path);
    EnvGuard ff("FFMPEG", ffmpeg.c_str());
    {
      // The log is only ever appended to, so it has to go before each run or the calls of the
      // previous one would be compared as well.
      fs::remove(log);
      EnvGuard fp("FFPROBE", ffprobe.c_str());
      const auto run = t::capture({runner_path(), path});
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(run.out, "64x36 at 25 fps\n2 frames\n");
      // Comparing the whole list also proves that nothing else was started: one probe, then one
      // decode.
      const std::vector<std::vector<std::string>> want = {
          {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
           "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames:format=duration", "-of",
           "default=noprint_wrappers=1", path},
          decode_args(path)};
      EXPECT_EQ(recorded_calls(log), want);
    }
    {
      // No ffprobe where FFPROBE points: the stream line of ffmpeg, whose
      // "25 fps" is two tokens, so the source runs at 30.
      fs::remove(log);
      EnvGuard fp("FFPROBE", (dir.path / "no such ffprobe").c_str());
      const auto run = t::capture({runner_path(), path});
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(run.out, "64x36 at 30 fps\n2 frames\n");
      // The missing ffprobe leaves no entry. ffmpeg runs twice, first without an output just to
      // print its stream line, then for the decode.
      const std::vector<std::vector<std::string>> want = {{"ffmpeg", "-hide_banner", "-i", path}, decode_args(path)};
      EXPECT_EQ(recorded_calls(log), want);
    }
  }
}

TEST(TranscodeFfmpeg, EncoderProbesTakeTheFirstWorkingCandidate) {
  t::TempDir dir;
  const fs::path log = dir.path / "log";
  // The script lists the given encoders, fails any call whose arguments contain the failing text,
  // and succeeds otherwise. The pattern is quoted because it holds a blank.
  auto fake = [&](const std::string& name, const std::string& listing, const std::string& failing) {
    const fs::path p = dir.path / name;
    touch(p,
          "#!/bin/sh\n"
          "echo \"$*\" >> '" + log.string() + "'\n"
          "case \"$*\" in\n"
          "  *-encoders*) printf '%s\\n' " + listing + "; exit 0;;\n"
          "  *'" + failing + "'*) exit 1;;\n"
          "esac\nexit 0\n",
          true);
    return p.string();
  };
  // av1_nvenc is listed but its trial fails, so the choice moves on to av1_qsv, ahead of the also
  // listed libsvtav1.
  const auto a = fake("ff-a", "' V..... av1_nvenc' ' V..... av1_qsv' ' V..... libsvtav1'", "-c:v av1_nvenc");
  EXPECT_EQ(ffmpeg::detail::probe_av1_encoders(a), "av1_qsv");
  // Read before the second script runs, since both append to the same log.
  const std::string calls = lossy_read(log);
  EXPECT_NE(calls.find("-hide_banner -loglevel error -f lavfi -i color=black:size=64x36:rate=30 -frames:v 1 -c:v "
                       "av1_nvenc -f null -"),
            std::string::npos)
      << calls;
  // The script would let any other encoder pass its trial, so the empty result shows that encoders
  // missing from the listing are not chosen.
  const auto b = fake("ff-b", "' V..... av1_nvenc'", "-c:v av1_nvenc");
  EXPECT_EQ(ffmpeg::detail::probe_av1_encoders(b), std::nullopt);
  EXPECT_EQ(ffmpeg::detail::probe_av1_encoders("/no/such/ffmpeg"), std::nullopt);
  // An AVIF trial must also decode; the fake writes no file.
  EXPECT_EQ(ffmpeg::detail::probe_avif_encoders(a), std::nullopt);
}

TEST(TranscodeFfmpeg, InstalledFfmpegHasWorkingEncoders) {
  const auto av1 = ffmpeg::best_av1_encoder();
  ASSERT_TRUE(av1);
  // Either software encoder will do, depending on the installed build. A machine where another AV1
  // encoder is picked first fails here.
  EXPECT_TRUE(*av1 == "libsvtav1" || *av1 == "libaom-av1") << *av1;
  const auto avif = ffmpeg::best_avif_encoder();
  ASSERT_TRUE(avif);
  EXPECT_EQ(*avif, "libaom-av1");
  EXPECT_TRUE(ffmpeg::avif_encoding_available());
  EXPECT_FALSE(ffmpeg::test_av1_encoder("no_such_encoder"));
  EXPECT_FALSE(ffmpeg::test_avif_encoder("no_such_encoder"));
  // The AVIF trial works in a private folder that is gone afterwards.
  t::TempDir tmp;
  {
    // Points the trial's temporary files into an empty folder, where anything left behind would
    // show.
    EnvGuard g("TMPDIR", tmp.path.c_str());
    EXPECT_TRUE(ffmpeg::detail::test_avif_encoder("ffmpeg", "libaom-av1"));
    EXPECT_TRUE(fs::is_empty(tmp.path));
    // Without write permission no folder can be created inside, so the trial has to report false.
    fs::permissions(tmp.path, fs::perms::owner_read | fs::perms::owner_exec);
    // Root may write anyway; otherwise no folder, no trial.
    if (access(tmp.path.c_str(), W_OK) != 0) {
      EXPECT_FALSE(ffmpeg::detail::test_avif_encoder("ffmpeg", "libaom-av1"));
    }
    fs::permissions(tmp.path, fs::perms::owner_all);
  }
}

TEST(TranscodeFfmpeg, StderrDrainKeepsTheFirst64KiB) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto drain = transcode::spawn_stderr_drain(fds[0]);
  ASSERT_TRUE(drain);
  // 200,000 bytes are more than the drain keeps and more than a pipe normally buffers, so the
  // writes below finish only if the drain goes on reading after its limit and discards the rest.
  std::vector<std::uint8_t> data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::size_t off = 0;
  while (off < data.size()) {
    // write may accept only part of the data, so the loop continues from the offset reached.
    const ssize_t n = write(fds[1], data.data() + off, data.size() - off);
    ASSERT_GT(n, 0);
    off += static_cast<std::size_t>(n);
  }
  // Closing the write end gives the drain its end of input; without it, join would wait forever.
  close(fds[1]);
  const auto got = drain->join();
  ASSERT_EQ(got.size(), 65536u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST(TranscodeFfmpeg, FrameSourceReadsEveryFrame) {
  t::TempDir dir;
  // Odd sizes are cropped to even.
  const fs::path clip = make_clip(dir.path, "odd clip.mp4", "65x37");
  auto src = transcode::FfmpegFrameSource::spawn(clip);
  ASSERT_TRUE(src) << src.error().text();
  EXPECT_EQ(src->width(), 64u);
  EXPECT_EQ(src->height(), 36u);
  EXPECT_EQ(src->fps(), 25.0);
  std::vector<video::VideoFrame> frames;
  for (;;) {
    // The result has two layers: the outer one fails on an error, the inner one is empty at the
    // end of the stream.
    auto f = src->next_frame();
    ASSERT_TRUE(f) << f.error().text();
    if (!*f) break;
    frames.push_back(std::move(**f));
  }
  ASSERT_EQ(frames.size(), 10u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // At 25 fps the frames are 40 ms apart, so the tenth starts at 360 ms.
    EXPECT_EQ(frames[i].pts, Duration::from_millis(i * 40));
    EXPECT_FALSE(frames[i].is_nv12());
    ASSERT_EQ(frames[i].data->size(), 64u * 36 * 4);
    EXPECT_EQ((*frames[i].data)[3], 255);
  }
  // The test picture changes from frame to frame, so equal data would suggest that frames share
  // one overwritten buffer.
  EXPECT_NE(*frames[0].data, *frames[1].data);
  auto after = src->next_frame();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  auto missing = transcode::FfmpegFrameSource::spawn(dir.path / "missing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("transcode failed: ffprobe failed: ")) << missing.error().text();

  const fs::path audio = dir.path / "tone.wav";
  ASSERT_EQ(t::capture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.1", "-y", audio.string()}).status, 0);
  auto no_video = transcode::FfmpegFrameSource::spawn(audio);
  ASSERT_FALSE(no_video);
  EXPECT_EQ(no_video.error().text(), "transcode failed: no video stream in " + audio.string());
}

TEST(TranscodeFfmpeg, FrameSourceTimestampsTruncationAndChildFailure) {
  using transcode::Child;
  using transcode::Stdio;
  // Builds the source directly around any command that writes bytes, skipping the probe; size and
  // rate are therefore given by hand. Stderr has to be taken from the child before the child is
  // moved into the source.
  auto source = [](std::vector<std::string> argv, double fps) {
    const std::string prog = argv.front();
    argv.erase(argv.begin());
    auto child = Child::spawn(prog, argv, Stdio::Null, Stdio::Pipe, Stdio::Pipe);
    EXPECT_TRUE(child);
    auto drain = transcode::spawn_stderr_drain(child->take_stderr());
    EXPECT_TRUE(drain);
    return transcode::FfmpegFrameSource(std::move(*child), std::move(*drain), {}, fps, 64, 36);
  };
  // Two whole frames at 29.97 fps.
  auto two = source({"head", "-c", "18432", "/dev/zero"}, 30000.0 / 1001.0);
  auto f0 = two.next_frame();
  auto f1 = two.next_frame();
  ASSERT_TRUE(f0 && *f0 && f1 && *f1);
  // One frame lasts 1001/30000 s, or 33,366,666.67 ns, which is rounded to the nearest nanosecond.
  EXPECT_EQ((*f1)->pts, (Duration{0, 33'366'667}));
  EXPECT_FALSE(*two.next_frame());

  // A stream that ends inside a frame: one error, then the end.
  auto cut = source({"head", "-c", "10000", "/dev/zero"}, 25);
  ASSERT_TRUE(*cut.next_frame());
  auto trunc = cut.next_frame();
  ASSERT_FALSE(trunc);
  EXPECT_EQ(trunc.error().text(), "transcode failed: truncated frame: 784 of 9216 bytes");
  // After the error the source reports its end instead of repeating the failure, so a caller that
  // keeps reading will stop.
  auto end = cut.next_frame();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // ffmpeg failing on its input: its exit code and its own error text.
  auto failing = source({"ffmpeg", "-hide_banner", "-v", "error", "-i", "/no/such/input.mkv", "-f", "rawvideo",
                         "pipe:1"},
                        25);
  auto err = failing.next_frame();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(),
            "transcode failed: ffmpeg decode exited with exit code: 1: /no/such/input.mkv: No such file or directory");
  auto later = failing.next_frame();
  ASSERT_TRUE(later);
  EXPECT_FALSE(*later);
}

TEST(TranscodeFfmpeg, ExitStatusText) {
  EXPECT_EQ((transcode::ExitStatus{true, 1}).text(), "exit code: 1");
  EXPECT_EQ((transcode::ExitStatus{true, 0}).text(), "exit code: 0");
  // As an unsigned 32-bit number -1073741819 is 0xc0000005; negative codes are shown in hex, small
  // ones in decimal.
  EXPECT_EQ((transcode::ExitStatus{true, -1073741819}).text(), "exit code: 0xc0000005");
  EXPECT_EQ((transcode::ExitStatus{false, 9}).text(), "signal: 9");
}

}  // namespace transcode_ffmpeg_test
