// A local file's encode before its upload: the encode's output (a new private
// file in the temporary folder, and its name), the codec probe's arguments, an
// H.264 clip taken through the upload section (the probe finds it is not AV1,
// the pre-transcode makes AV1 + Opus with progress, and the result uploads to
// the stand-in server, which files it), and encodes that cannot start their
// drain, are cancelled as they end, or are cancelled and started again.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/import_jobs.hpp"
#include "app/uploads/encode_job.hpp"
#include "base/thread.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "app/tests/server_fixture.hpp"

namespace local_import_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace am = app::admin_msg;

// Asks ffprobe for the entries in `what` as bare CSV values, one line per stream, so a file with
// two streams gives text such as "av1\nopus\n". A failed run gives a fixed message instead of an
// empty string, which then shows in the failed comparison; callers that pass the result to
// std::stod get an exception from it.
std::string probe(const std::string& path, const std::string& what) {
  auto r = testkit::run({"ffprobe", "-v", "error", "-show_entries", what, "-of", "csv=p=0", path});
  return r && r->status == 0 ? r->out : std::string("ffprobe failed");
}

// A file that cannot be opened reads as an empty string, so a missing log or a missing victim
// shows up as a failed comparison and not as a crash.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LocalImport, EncodeOutputIsANewPrivateFileAndNeverAPlantedLink) {
  auto dir = testkit::TempHome::create("zuvfe-encode-output");
  ASSERT_TRUE(dir) << dir.error().text();
  const testkit::ScopedEnv tmp("TMPDIR", dir->path());
  const std::string source = "/media/My Holiday.mp4";
  auto path_of = [&](std::uint64_t nanos) {
    return (fs::path(dir->path()) / app::imports::transcode_output_name(source, nanos)).string();
  };

  // Another user's link at the first name and a file at the second.
  const fs::path victim = fs::path(dir->path()) / "victim.txt";
  std::ofstream(victim) << "keep";
  const fs::path planted = path_of(111);
  // An open that followed this link would land in victim.txt; the check that it still reads "keep"
  // catches a truncation or a write through the link.
  fs::create_symlink(victim, planted);
  const fs::path taken = path_of(222);
  std::ofstream(taken) << "theirs";
  // One number is used up per name tried: 111 meets the link, 222 the existing file, and 333 is
  // free. A fourth request makes at() throw instead of reading past the end.
  std::vector<std::uint64_t> nanos = {111, 222, 333};
  std::size_t next = 0;
  auto out = app::imports::create_transcode_output(source, [&] { return nanos.at(next++); });
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, path_of(333));
  // symlink_status looks at the entry itself. Plain status would follow a link and report the
  // regular file behind it, hiding the very case this test is about.
  const auto st = fs::symlink_status(*out);
  EXPECT_EQ(st.type(), fs::file_type::regular);
  // Masked to the nine permission bits, the mode must be exactly 0600: one extra bit for the group
  // or for others fails the check.
  EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(*out), 0u);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(slurp(taken), "theirs");

  // A folder that cannot be written is an error, not a file elsewhere.
  const testkit::ScopedEnv missing("TMPDIR", dir->path() + "/no-such-folder");
  auto refused = app::imports::create_transcode_output(source, [] { return std::uint64_t{1}; });
  ASSERT_FALSE(refused);
  // Only the prefix is compared, because the rest of the message is not fixed by this test.
  EXPECT_TRUE(refused.error().text().starts_with("no temporary folder: ")) << refused.error().text();
}

// A name is the fixed prefix, the source's stem cut to 40 characters, the process id and the
// number, with .mkv in place of the source's extension. An empty source has no stem, and "upload"
// stands in for it.
TEST(LocalImport, EncodeOutputNames) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(app::imports::transcode_output_name("/media/My Holiday.mp4", 111),
            "zuvfe-av1-My Holiday-" + pid + "-111.mkv");
  const struct {
    std::string source, name;
  } cases[] = {
      {"/v/" + std::string(50, 'a') + ".mkv", "zuvfe-av1-" + std::string(40, 'a') + "-" + pid + "-7.mkv"},
      {[] {
         std::string s = "/v/";
         // This letter takes two bytes in UTF-8, so the stem is 50 characters but 100 bytes. The
         // expected name keeps 40 whole characters, which is 80 bytes; a cut at 40 bytes would
         // leave only 20 letters and fail.
         for (int i = 0; i < 50; ++i) s += "\u00e9";
         return s + ".mp4";
       }(),
       [&] {
         std::string s = "zuvfe-av1-";
         for (int i = 0; i < 40; ++i) s += "\u00e9";
         return s + "-" + pid + "-7.mkv";
       }()},
      {"", "zuvfe-av1-upload-" + pid + "-7.mkv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::imports::transcode_output_name(c.source, 7), c.name) << c.source;
}

// The codec probe runs ffprobe, or without it ffmpeg, from the search path
// with exactly these arguments: the path goes as it is, also one that starts
// with "-".
TEST(LocalImport, TheCodecProbeHandsTheToolsThePathAsItIs) {
  auto dir = testkit::TempDir::create("zuvfe-probe-args");
  ASSERT_TRUE(dir) << dir.error().text();
  const fs::path with_probe = fs::path(dir->path()) / "with-ffprobe";
  const fs::path without_probe = fs::path(dir->path()) / "ffmpeg-only";
  fs::create_directories(with_probe);
  fs::create_directories(without_probe);
  const fs::path log = fs::path(dir->path()) / "calls";
  // Writes a script that stands in for a tool: it appends its own name and its arguments to the
  // log, then runs `body`. Each field ends in a NUL and each call in a newline, so spaces and
  // quotes inside an argument stay intact. The script names bash by its full path and uses only
  // shell builtins, so it still runs when PATH holds nothing but its own folder.
  auto fake = [&](const fs::path& folder, const std::string& tool, const std::string& body) {
    const fs::path p = folder / tool;
    std::ofstream(p) << "#!/bin/bash\n{ printf '%s\\0' " << tool << " \"$@\"; printf '\\n'; } >> '" << log.string()
                     << "'\n"
                     << body;
    fs::permissions(p, fs::perms::owner_all);
  };
  fake(with_probe, "ffprobe", "echo H264\n");
  // Real ffmpeg, given an input and no output, prints the streams to its error output and exits
  // with a failure. The fake does the same, so the verdict has to come from that text and not from
  // the exit status.
  fake(without_probe, "ffmpeg", "echo '    Stream #0:0: Video: av1 (libdav1d), yuv420p, 64x48' >&2\nexit 1\n");
  // Reads the log back as one argument list per call and deletes it, so each check sees only the
  // calls made since the one before.
  auto calls = [&] {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(slurp(log));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> call;
      std::istringstream fields(line);
      // Every field ends in a NUL, so the last one leaves no empty field behind it, while an empty
      // argument between two others would still be counted.
      for (std::string f; std::getline(fields, f, '\0');) call.push_back(f);
      out.push_back(std::move(call));
    }
    fs::remove(log);
    return out;
  };
  // Neither path needs to exist, because the fakes log their arguments without opening them.
  for (const std::string path : {"-clip.mkv", "/media/My \"Holiday\" 'x'.mp4"}) {
    SCOPED_TRACE(path);
    {
      // PATH is replaced and not extended, so tools installed on the machine cannot be found in
      // place of the fake.
      const testkit::ScopedEnv only("PATH", with_probe.string());
      auto verdict = app::imports::probe_video_codec(path);
      ASSERT_TRUE(verdict) << verdict.error().text();
      EXPECT_EQ(*verdict, app::CodecVerdict::NotAv1);
      const std::vector<std::vector<std::string>> want = {
          {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
           path}};
      EXPECT_EQ(calls(), want);
    }
    {
      // This folder has no ffprobe, which forces the fallback. The log must hold the ffmpeg call
      // alone.
      const testkit::ScopedEnv only("PATH", without_probe.string());
      auto verdict = app::imports::probe_video_codec(path);
      ASSERT_TRUE(verdict) << verdict.error().text();
      EXPECT_EQ(*verdict, app::CodecVerdict::Av1);
      const std::vector<std::vector<std::string>> want = {{"ffmpeg", "-i", path}};
      EXPECT_EQ(calls(), want);
    }
  }
}

TEST(LocalImport, AnH264ClipIsEncodedToAv1AndOpusThenUploaded) {
  ASSERT_TRUE(testkit::tool("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(testkit::tool("ffprobe")) << "ffprobe is needed";
  api::testkit::DevServerOptions options;
  options.demo = false;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto dir = testkit::TempHome::create("zuvfe-local-import");
  ASSERT_TRUE(dir) << dir.error().text();
  const std::string clip = dir->path() + "/clip.mp4";
  // Both streams start in formats other than the wanted ones, H.264 and AAC, so the codec check at
  // the end proves that video and audio were each converted.
  auto made = testkit::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi",
                            "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", clip},
                           60s);
  ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());
  // The length is measured and not taken as the 2 seconds asked for, since codec frames and the
  // container can shift it slightly. The filed result is compared with this value.
  const double source_duration = std::stod(probe(clip, "format=duration"));

  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token);
  app::App a = app::App::default_();
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{options.admin_user, server->base_url(), *token}));
  base::Instant t{};
  auto tick_until = [&](auto&& done, std::chrono::seconds limit) { return server_test::tick_until(a, t, limit, done); };

  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::upload})));
  a.update(app::Msg(app::AdminMsg(am::UploadPath{clip})));
  // The probe's answer arrives through later ticks, so directly after the update the state can
  // only be Probing. The file name, by contrast, is filled in at once.
  EXPECT_EQ(a.admin_page.upload_probe, app::CodecProbeState::Probing);
  EXPECT_EQ(a.admin_page.ingest_filename, "clip.mp4");
  ASSERT_TRUE(tick_until([&] { return a.admin_page.upload_probe != app::CodecProbeState::Probing; }, 30s));
  EXPECT_EQ(a.admin_page.upload_probe, app::CodecProbeState::NotAv1);  // not AV1
  // The test does not set this flag itself. It has to be on by now, because StartUpload below is
  // expected to begin an encode.
  EXPECT_TRUE(a.admin_page.upload_encode);

  a.update(app::Msg(app::AdminMsg(am::IngestFilename{"Test Pattern (2020).mp4"})));
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_TRUE(a.uploads.encode);
  // The name was entered with .mp4, but the encode writes Matroska, so the target takes .mkv and
  // keeps the rest.
  EXPECT_EQ(a.uploads.encode->target, "Test Pattern (2020).mkv");
  std::uint64_t progress_seen = 0;
  ASSERT_TRUE(tick_until(
      [&] {
        // The encode's state is gone once it ends, so the frame count is sampled while waiting and
        // the highest value kept. Reading it after the wait would find nothing.
        if (a.uploads.encode) progress_seen = std::max(progress_seen, a.uploads.encode->frames);
        return !a.uploads.encode;
      },
      300s));
  EXPECT_GT(progress_seen, 0u) << "no encode progress was shown";
  // Both have to be clear: with the queue empty, a file could still be on its way in `current`.
  ASSERT_TRUE(tick_until([&] { return a.uploads.queue.empty() && !a.uploads.current; }, 120s));
  EXPECT_EQ(a.toasts.toasts.back().text, "Test Pattern (2020).mkv: uploaded, ingesting");

  const fs::path filed = fs::path(server->data_dir()) / "media" / "movies" / "Test Pattern (2020)" /
                         "Test Pattern (2020).mkv";
  ASSERT_TRUE(fs::exists(filed));
  // The video stream is listed first and the audio second, so this checks the order of the streams
  // as well as their codecs.
  EXPECT_EQ(probe(filed.string(), "stream=codec_name"), "av1\nopus\n");
  EXPECT_NEAR(std::stod(probe(filed.string(), "format=duration")), source_duration, 0.1);
  auto movies = api::testkit::http_request("GET", server->base_url() + "/api/movies", *token);
  ASSERT_TRUE(movies);
  // The title is expected without the bracketed year and the extension, so the server must have
  // taken the file name apart.
  EXPECT_NE(movies->body.find("\"title\":\"Test Pattern\""), std::string::npos) << movies->body;
  // The working copy is gone once uploaded.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().find("zuvfe-av1-clip-" + std::to_string(::getpid()) + "-"),
              std::string::npos);
}

// The encodes' outputs in the temporary folder `dir`.
std::vector<std::string> encode_outputs(const std::string& dir);

// A one-second MPEG-4 clip in a throwaway HOME, and TMPDIR inside it, where
// the encodes write their outputs.
class EncodeOfAShortClip : public ::testing::Test {
protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on the clip
  // and both folders being there.
  void SetUp() override {
    ASSERT_TRUE(testkit::tool("ffmpeg")) << "ffmpeg is needed";
    ASSERT_TRUE(testkit::tool("ffprobe")) << "ffprobe is needed";
    auto made_home = testkit::TempHome::create("zuvfe-encode");
    ASSERT_TRUE(made_home) << made_home.error().text();
    home_.emplace(std::move(*made_home));
    tmp = home_->path() + "/tmp";
    fs::create_directories(tmp);
    // The folder is created before TMPDIR names it, because the standard library reports an error
    // for a temporary folder that does not exist.
    tmpdir_.emplace("TMPDIR", tmp);
    clip = home_->path() + "/short.mkv";
    // Ten frames a second for one second makes the 10 frames that the tests look for in the
    // "encoded 10 frames" toast. The clip has no sound.
    auto made = testkit::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t",
                              "1", "-c:v", "mpeg4", clip},
                             60s);
    ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());
  }

  std::string tmp, clip;

private:
  std::optional<testkit::TempHome> home_;
  std::optional<testkit::ScopedEnv> tmpdir_;  // goes before the HOME it points into
};

// The encode's drain of ffmpeg's error output cannot start: the encode ends
// with that failure, says so, and the next encode runs.
TEST_F(EncodeOfAShortClip, AnEncodeWhoseDrainThreadCannotStartFailsAndTheNextOneRuns) {

  // No session is begun here, unlike in the upload test; the checks below expect the finished
  // encode to stay in the queue.
  app::App a = app::App::default_();
  base::Instant t{};
  auto tick_until = [&](auto&& done, std::chrono::seconds limit) { return server_test::tick_until(a, t, limit, done); };
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::upload})));
  a.update(app::Msg(app::AdminMsg(am::UploadPath{clip})));
  ASSERT_TRUE(tick_until([&] { return a.admin_page.upload_probe == app::CodecProbeState::NotAv1; }, 30s));
  {
    // Refuses only the thread with this name and passes the others to the real system call, so the
    // encode job itself still starts. The wait for the end of the encode stays inside this block,
    // since the drain thread is asked for while the job runs.
    const base::ThreadCreateOverride refuse([](std::string_view name, base::ThreadBody run) {
      if (name != "media-ffmpeg-stderr") return base::create_system_thread(name, std::move(run));
      return std::expected<std::thread, std::error_code>(
          std::unexpect, std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
    // Starting succeeds even though the encode is bound to fail; the failure is reported later,
    // through the ticks.
    ASSERT_TRUE(a.uploads.encode);
    ASSERT_TRUE(tick_until([&] { return !a.uploads.encode; }, 60s)) << "the encode never ended";
  }
  // The last part is built from the same error code, because its wording depends on the system's
  // library.
  EXPECT_EQ(a.toasts.toasts.back().text,
            "encode failed: transcode failed: failed to spawn ffmpeg stderr drain thread: " +
                std::make_error_code(std::errc::resource_unavailable_try_again).message());
  // A failed encode must not leave a partial output behind.
  EXPECT_TRUE(encode_outputs(tmp).empty());
  EXPECT_TRUE(a.uploads.queue.empty());

  // The chosen path and the probe's verdict outlive the failure, so StartUpload alone is enough to
  // try again.
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_TRUE(a.uploads.encode);
  ASSERT_TRUE(tick_until([&] { return !a.uploads.encode; }, 120s)) << "the next encode never ended";
  EXPECT_TRUE(a.toasts.toasts.back().text.starts_with("encoded 10 frames")) << a.toasts.toasts.back().text;
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_TRUE(a.uploads.queue[0].encoded);
  fs::remove(a.uploads.queue[0].path);
}


// Lists while encodes on other threads create and delete files, so it uses the calls that report
// through an error code: a folder that is missing or changing gives a shorter list, not an
// exception. The order is whatever the folder gives, so callers compare sizes or lists of one.
std::vector<std::string> encode_outputs(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with("zuvfe-av1-")) names.push_back(it->path().filename().string());
  return names;
}

// An encode cancelled just as it ended: its result, taken only after the next
// encode of the same file began, is not that encode's. Nothing shows, the
// running encode goes on, the cancelled one's output is deleted, and only the
// next encode's output is queued, under its name.
TEST_F(EncodeOfAShortClip, AnEncodeCancelledAsItEndsIsNotTakenForTheNextEncode) {

  app::App a = app::App::default_();
  base::Instant t{};
  auto tick_until = [&](auto&& done, std::chrono::seconds limit) { return server_test::tick_until(a, t, limit, done); };
  auto toasts = [&] {
    std::vector<std::string> out;
    for (const auto& toast : a.toasts.toasts) out.push_back(toast.text);
    return out;
  };
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::upload})));
  a.update(app::Msg(app::AdminMsg(am::UploadPath{clip})));
  ASSERT_TRUE(tick_until([&] { return a.admin_page.upload_probe == app::CodecProbeState::NotAv1; }, 30s));
  a.update(app::Msg(app::AdminMsg(am::IngestFilename{"First Take (2020).mkv"})));
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_TRUE(a.uploads.encode);

  // The encode ends; the App takes none of its reports until they are let through.
  std::vector<app::AppEvent> held;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Takes the events straight from the job queue without ticking the App, which therefore still
  // believes the encode is running. The deadline keeps a stuck encode from hanging the test.
  while (a.jobs->running("encode") > 0 && std::chrono::steady_clock::now() < deadline)
    if (auto e = a.jobs->take_for(50ms)) held.push_back(std::move(*e));
  ASSERT_EQ(a.jobs->running("encode"), 0u) << "the encode never ended";
  // The job can post its last report between the final take and the moment it stops counting as
  // running, so what still waits is collected too.
  for (auto& e : a.jobs->take_waiting()) held.push_back(std::move(e));
  ASSERT_FALSE(held.empty());
  // The final report has to come last, after the progress reports. The pointer refers into `held`,
  // which does not grow any more from here on.
  const auto* done = std::get_if<app::AppEvent::TranscodeDone>(&held.back().value);
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->outcome) << done->outcome.error().text();
  // Copied now, because the events are moved away below while this path is still needed for the
  // checks.
  const std::string first_output = done->outcome->path;
  EXPECT_TRUE(fs::exists(first_output));

  // Cancelled as it ended, and the same file encoded again under another name.
  a.update(app::Msg(app::AdminMsg(am::CancelEncode{})));
  // The job is already over, but the App has not seen its result, so the cancel is handled like
  // that of a running encode.
  EXPECT_EQ(a.toasts.toasts.back().text, "encode cancelled");
  a.update(app::Msg(app::AdminMsg(am::IngestFilename{"Second Take (2020).mkv"})));
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_TRUE(a.uploads.encode);
  // Taken after the second start, so that a difference later can only come from the held reports.
  const std::vector<std::string> shown = toasts();
  // Handed over in their original order, progress reports included, so neither an old frame count
  // nor the old result may touch the second encode.
  for (auto& e : held) a.handle_event(std::move(e));
  EXPECT_EQ(toasts(), shown) << "the late result showed a toast";
  ASSERT_TRUE(a.uploads.encode) << "the late result ended the running encode";
  EXPECT_EQ(a.uploads.encode->target, "Second Take (2020).mkv");
  EXPECT_TRUE(a.uploads.queue.empty());
  // No tick runs after the hand-over, so the file must already be gone when handle_event returns.
  EXPECT_FALSE(fs::exists(first_output)) << "the cancelled encode's output stays";

  ASSERT_TRUE(tick_until([&] { return !a.uploads.encode; }, 120s)) << "the next encode never ended";
  EXPECT_TRUE(a.toasts.toasts.back().text.starts_with("encoded 10 frames")) << a.toasts.toasts.back().text;
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_EQ(a.uploads.queue[0].filename, "Second Take (2020).mkv");
  EXPECT_NE(a.uploads.queue[0].path, first_output);
  // Comparing the whole list shows that the second output is there and also that nothing else was
  // left in the folder.
  EXPECT_EQ(encode_outputs(tmp), std::vector<std::string>{fs::path(a.uploads.queue[0].path).filename().string()});
  fs::remove(a.uploads.queue[0].path);
}

// Cancelling an encode and starting it again, over and over, never runs two
// encoders at once: the cancelled encode stops at its next frame and deletes
// its output, and the new one begins once it has. The last cancel ends the job.
TEST(LocalImport, ACancelledEncodeStopsBeforeTheNextBegins) {
  ASSERT_TRUE(testkit::tool("ffmpeg")) << "ffmpeg is needed";
  ASSERT_TRUE(testkit::tool("ffprobe")) << "ffprobe is needed";
  auto home = testkit::TempHome::create("zuvfe-encode-cancel");
  ASSERT_TRUE(home) << home.error().text();
  const std::string tmp = home->path() + "/tmp";
  fs::create_directories(tmp);
  const testkit::ScopedEnv tmpdir("TMPDIR", tmp);
  // Long enough that an encode left running would still run at the end of the test.
  const std::string clip = home->path() + "/long.mkv";
  // At 25 frames a second this is 7500 frames. The coarse quality setting keeps the file small.
  auto made = testkit::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "300",
                            "-c:v", "mpeg4", "-q:v", "20", clip},
                           120s);
  ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());

  app::App a = app::App::default_();
  base::Instant t{};
  auto tick_until = [&](auto&& done, std::chrono::seconds limit) { return server_test::tick_until(a, t, limit, done); };
  a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::upload})));
  a.update(app::Msg(app::AdminMsg(am::UploadPath{clip})));
  ASSERT_TRUE(tick_until([&] { return a.admin_page.upload_probe == app::CodecProbeState::NotAv1; }, 30s));
  a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  ASSERT_TRUE(a.uploads.encode);
  // The rounds below read the first output's name with at(0), which would throw if the encode had
  // not created its file yet.
  ASSERT_TRUE(tick_until([&] { return encode_outputs(tmp).size() == 1; }, 60s));

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // The output of the encode about to be cancelled; a different name in the folder is the sign
    // that the next one has begun.
    const std::string before = encode_outputs(tmp).at(0);
    a.update(app::Msg(app::AdminMsg(am::CancelEncode{})));
    EXPECT_EQ(a.toasts.toasts.back().text, "encode cancelled");
    a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
    ASSERT_TRUE(a.uploads.encode);
    // The highest number of outputs seen at any check in this round. A folder going from A to
    // empty to B gives 1; one that holds A and B together gives 2 and fails.
    std::size_t most = 0;
    ASSERT_TRUE(tick_until(
        [&] {
          const auto now = encode_outputs(tmp);
          most = std::max(most, now.size());
          return std::any_of(now.begin(), now.end(), [&](const std::string& name) { return name != before; });
        },
        60s))
        << "the new encode never began";
    // This also sets up the next round: exactly one output is left, the new encode's, so at(0)
    // picks the right name.
    ASSERT_EQ(most, 1u) << "two encodes ran at once";
  }
  a.update(app::Msg(app::AdminMsg(am::CancelEncode{})));
  EXPECT_FALSE(a.uploads.encode);
  // The App drops its encode state at once, but the job needs a moment to notice the cancel, so
  // its end is waited for separately.
  EXPECT_TRUE(testkit::wait_until([&] { return a.jobs->running("encode") == 0; }, 5s))
      << a.jobs->running("encode") << " encodes still run";
  // Checked only after the job has ended, because the cancelled job is what deletes the file.
  EXPECT_TRUE(encode_outputs(tmp).empty());
}

}  // namespace
}  // namespace local_import_test
