// The video-site import job against the stand-in site on loopback: what it
// leaves in the staging folder, the events it posts, and its error texts.
#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/video_site_import.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "standin.hpp"
#include "testkit/env.hpp"

namespace video_site_import_test {

namespace {

namespace fs = std::filesystem;
using app::imports::VideoSiteImportOptions;
using app::imports::VideoSiteImportOutput;
using app::SiteImportEvent;
using innertube::Json;
using innertube::member;

using standin::text;

class VideoSiteImportTest : public standin::SiteSuite {
protected:
  void SetUp() override {
    SiteSuite::SetUp();
    auto home = testkit::TempHome::create("zuvfe-site-import");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
  }

  [[nodiscard]] fs::path staging() const { return fs::path(home_->path()) / ".zuv" / "torrent-staging"; }
  // The names left in the staging folder.
  [[nodiscard]] std::vector<std::string> staged() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(staging(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The events posted so far, in order.
  std::vector<SiteImportEvent> drain() {
    std::vector<SiteImportEvent> out;
    while (auto e = jobs_.take()) {
      if (auto* s = std::get_if<app::AppEvent::VideoSiteImport>(&e->value)) out.push_back(s->event);
    }
    return out;
  }
  static std::vector<unsigned> percents(const std::vector<SiteImportEvent>& events) {
    std::vector<unsigned> out;
    for (const auto& e : events) {
      if (auto* p = std::get_if<SiteImportEvent::Progress>(&e.value)) out.push_back(p->percent);
    }
    return out;
  }
  // A player reply offering only these progressive formats.
  [[nodiscard]] std::string progressive_only(std::string_view file, bool with_length) const {
    std::string length = with_length ? fmt::format(R"(, "contentLength": "{}")", media_size(file)) : "";
    return fmt::format(
        R"({{"player_reply": {{"playabilityStatus": {{"status": "OK"}}, "videoDetails": {{"title": "t"}},
            "streamingData": {{"formats": [{{"url": "{{base}}/videoplayback?file={}", "bitrate": 1{}}}]}}}}}})",
        file, length);
  }

  base::Result<VideoSiteImportOutput> run(bool music, VideoSiteImportOptions options = {}) {
    return app::imports::run_video_site_import(&jobs_, "clip0000001", music, {}, options);
  }

  std::optional<testkit::TempHome> home_;
  app::Jobs jobs_{100000};
};

TEST_F(VideoSiteImportTest, VideoWithBothStreamsLandsAsTwoFilesWithOneRunningPercentage) {
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  auto* video = std::get_if<VideoSiteImportOutput::Video>(&out->value);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(video->audio);
  EXPECT_TRUE(video->video.ends_with("-video.mp4")) << video->video;
  EXPECT_TRUE(video->audio->ends_with("-audio.mp4")) << *video->audio;
  EXPECT_EQ(fs::path(video->video).parent_path(), staging());
  EXPECT_EQ(standin::read_file(video->video), media_bytes("video-avc1.mp4"));
  EXPECT_EQ(standin::read_file(*video->audio), media_bytes("progressive.mp4"));
  EXPECT_EQ(staged().size(), 2u);

  // Each small file arrives in one range: the first ends at its share of the
  // whole, the second (which starts its own count) at 100.
  std::uint64_t v = media_size("video-avc1.mp4");
  std::uint64_t a = media_size("progressive.mp4");
  EXPECT_EQ(percents(drain()), (std::vector<unsigned>{static_cast<unsigned>(v * 100 / (v + a)), 100}));
}

TEST_F(VideoSiteImportTest, FirstProfileRefusedTheSecondOneFetchesEverything) {
  site_->control(R"({"refuse_versions": ["20.10.38"]})");
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  const Json log_json = site_->log();
  std::vector<std::string> agents;
  for (const Json& e : *innertube::as_array(log_json)) agents.push_back(text(member(e, "user_agent")));
  const std::string ua_1 = "com.google.android.youtube/20.10.38 (Linux; U; Android 11) gzip";
  const std::string ua_2 = "com.google.android.youtube/20.50.40 (Linux; U; Android 11) gzip";
  // Player as the first profile, player as the second, then the probe and both
  // streams with the agent of the profile that resolved them.
  EXPECT_EQ(agents, (std::vector<std::string>{ua_1, ua_2, ua_2, ua_2, ua_2}));
}

TEST_F(VideoSiteImportTest, ProgressiveStreamAloneIsTheVideoFileWithoutAudio) {
  site_->control(progressive_only("progressive.mp4", true));
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  auto* video = std::get_if<VideoSiteImportOutput::Video>(&out->value);
  ASSERT_NE(video, nullptr);
  EXPECT_FALSE(video->audio);
  EXPECT_TRUE(video->video.ends_with("-video.mp4"));
  EXPECT_EQ(standin::read_file(video->video), media_bytes("progressive.mp4"));
  EXPECT_EQ(percents(drain()), (std::vector<unsigned>{100}));
}

// The codec and the duration ffprobe reads from a file.
std::pair<std::string, double> probe_audio(const fs::path& file) {
  auto ffprobe = testkit::tool("ffprobe");
  EXPECT_TRUE(ffprobe) << "ffprobe is needed";
  if (!ffprobe) return {};
  auto probe = testkit::run({*ffprobe, "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                             "default=noprint_wrappers=1", file.string()});
  EXPECT_TRUE(probe && probe->status == 0) << (probe ? probe->err : probe.error().text());
  if (!probe) return {};
  std::pair<std::string, double> out{"", -1};
  std::istringstream lines(probe->out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("codec_name=")) out.first = line.substr(11);
    if (line.starts_with("duration=")) out.second = std::stod(line.substr(9));
  }
  return out;
}

TEST_F(VideoSiteImportTest, MusicBecomesAnOggOpusFileOfTheTracksLength) {
  site_->control(progressive_only("progressive.mp4", true));
  auto out = run(true);
  ASSERT_TRUE(out) << out.error().text();
  auto* music = std::get_if<VideoSiteImportOutput::Music>(&out->value);
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(fs::path(music->path).parent_path(), staging());
  EXPECT_TRUE(fs::path(music->path).filename().string().starts_with("yt-"));
  // The downloaded stream goes; only the .opus file stays.
  EXPECT_EQ(staged(), std::vector<std::string>{fs::path(music->path).filename().string()});
  const auto [codec, seconds] = probe_audio(music->path);
  EXPECT_EQ(codec, "opus");
  EXPECT_NEAR(seconds, 2.0, 0.05);
  auto opusinfo = testkit::tool("opusinfo");
  ASSERT_TRUE(opusinfo) << "opusinfo is needed";
  auto info = testkit::run({*opusinfo, music->path});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 0) << info->out << info->err;
  EXPECT_NE(info->out.find("type opus"), std::string::npos) << info->out;
  EXPECT_EQ(info->out.find("rror"), std::string::npos) << info->out;
}

TEST_F(VideoSiteImportTest, MusicWithoutDecodableAudioLeavesNothing) {
  site_->control(progressive_only("video-vp9.webm", true));
  auto out = run(true);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "no decodable audio track found");
  EXPECT_TRUE(staged().empty()) << staged().front();
}

TEST_F(VideoSiteImportTest, StreamsWithoutALengthReportOneZero) {
  site_->control(progressive_only("progressive.mp4", false));
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(percents(drain()), (std::vector<unsigned>{0}));
}

// Every fault switch of the stand-in: the text the import fails with, and an
// empty staging folder afterwards.
TEST_F(VideoSiteImportTest, FaultSwitchesFailWithTheirTextsAndLeaveNothing) {
  struct Case {
    const char* name;
    std::string switches;
    bool music;
    std::string expected;  // whole text, or a prefix when it ends with ": "
  };
  const Case cases[] = {
      {"not playable", R"({"not_playable": "This video is private"})", false,
       "video is not playable: This video is private"},
      {"every profile refused", R"({"refuse_versions": ["20.10.38", "20.50.40"]})", false,
       "unexpected InnerTube response: player returned HTTP 403"},
      {"player answers 500", R"({"player_status": 500})", false,
       "unexpected InnerTube response: player returned HTTP 500"},
      {"403 on the stream", R"({"stream_status": 403})", false, "stream download failed with HTTP 403"},
      {"larger than the music limit", R"({"length_override": "536870913"})", true,
       "stream exceeds the 536870912 byte limit"},
      {"larger than the video limit", R"({"length_override": "8589934593"})", false,
       "stream exceeds the 8589934592 byte limit"},
      {"truncated body", R"({"truncate": true})", false, "io error: "},
      {"redirect to another protocol", R"({"redirect_to": "ftp://127.0.0.1:9/clip.mp4"})", false, "network error: "},
      {"no progressive stream", R"({"player_reply": {"playabilityStatus": {"status": "OK"}, "streamingData":
          {"adaptiveFormats": [{"url": "{base}/videoplayback?file=video-vp9.webm", "mimeType": "video/webm; codecs=\"vp9\"",
           "qualityLabel": "720p", "contentLength": "10"}]}}})",
       false, "no downloadable stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_->reset();
    site_->control(c.switches);
    auto out = run(c.music);
    ASSERT_FALSE(out);
    const std::string& got = out.error().text();
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
      EXPECT_GT(got.size(), c.expected.size()) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_TRUE(staged().empty()) << staged().front();
    drain();
  }
}

TEST_F(VideoSiteImportTest, RedirectToAnotherHostIsFollowed) {
  site_->control(fmt::format(
      R"({{"redirect_to": "http://localhost:{}/videoplayback?file=progressive.mp4&redirected=1"}})", site_->port()));
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  auto& video = std::get<VideoSiteImportOutput::Video>(out->value);
  EXPECT_EQ(standin::read_file(video.video), media_bytes("progressive.mp4"));
}

TEST_F(VideoSiteImportTest, ThrottledStreamArrivesWhole) {
  site_->control(R"({"throttle": 400000})");
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  auto& video = std::get<VideoSiteImportOutput::Video>(out->value);
  EXPECT_EQ(standin::read_file(video.video), media_bytes("video-avc1.mp4"));
  EXPECT_EQ(standin::read_file(*video.audio), media_bytes("progressive.mp4"));
}

TEST_F(VideoSiteImportTest, GrowingOverTheByteLimitStopsThereWithNothingOnDisk) {
  site_->control(progressive_only("big.bin", false));
  VideoSiteImportOptions options;
  options.video_limit = 1'500'000;
  auto out = run(false, options);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "stream exceeds the 1500000 byte limit");
  // Two ranges: the second crossed the limit.
  EXPECT_EQ(stream_ranges("big.bin").size(), 3u);  // the probe and two ranges
  EXPECT_TRUE(staged().empty());
}

TEST_F(VideoSiteImportTest, RefusedRangesReResolveAndResumeWhenTheLengthHolds) {
  // The ranges from 1 MiB on are refused twice: two re-resolutions, and the
  // third attempt continues after the first mebibyte.
  site_->control(progressive_only("big.bin", true));
  site_->control(R"({"fail_from": {"offset": 1048576, "times": 2, "status": 403}})");
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  auto& video = std::get<VideoSiteImportOutput::Video>(out->value);
  EXPECT_EQ(standin::read_file(video.video), media_bytes("big.bin"));
  std::uint64_t size = media_size("big.bin");
  EXPECT_EQ(stream_ranges("big.bin"),
            (std::vector<std::string>{"bytes=0-1023", "bytes=0-1048575", "bytes=1048576-2097151", "bytes=0-1023",
                                      "bytes=1048576-2097151", "bytes=0-1023", "bytes=1048576-2097151",
                                      "bytes=2097152-3145727", fmt::format("bytes=3145728-{}", size - 1)}));
}

TEST_F(VideoSiteImportTest, ReResolutionWithoutALengthStartsTheFileAgain) {
  // The first resolution knew the length; the fresh one does not, so the
  // partial file cannot be trusted to continue it.
  site_->control(progressive_only("big.bin", false));
  site_->control(R"({"fail_from": {"offset": 1048576, "times": 1, "status": 403}})");
  innertube::streams::ResolvedStreams streams;
  streams.audio = innertube::streams::StreamSource{media_size("big.bin"), site_->stream_url("big.bin"), "agent"};
  fs::create_directories(staging());
  fs::path dest = staging() / "partial.mp4";
  auto r = app::imports::download_stream(&jobs_, "clip0000001", streams, true, dest, 0, 0, 1ull << 30, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(standin::read_file(dest), media_bytes("big.bin"));
  auto ranges = stream_ranges("big.bin");
  ASSERT_GE(ranges.size(), 4u);
  EXPECT_EQ(ranges[0], "bytes=0-1048575");
  EXPECT_EQ(ranges[1], "bytes=1048576-2097151");
  EXPECT_EQ(ranges[2], "bytes=0-1023");  // the probe of the re-resolution
  EXPECT_EQ(ranges[3], "bytes=0-1048575");
}

TEST_F(VideoSiteImportTest, RetriesEndWithTheLastStatus) {
  site_->control(progressive_only("big.bin", true));
  site_->control(R"({"fail_from": {"offset": 1048576, "times": 5, "status": 404}})");
  auto out = run(false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "stream download failed with HTTP 404");
  // A probe before each attempt, the first mebibyte once, the refused range three times.
  EXPECT_EQ(stream_ranges("big.bin").size(), 7u);
  EXPECT_TRUE(staged().empty());
}

// The program's end is the one thing that stops an import part way.
TEST_F(VideoSiteImportTest, TheProgramsEndStopsTheDownloadAndLeavesNoPartialFile) {
  site_->control(progressive_only("big.bin", true));
  site_->control(R"({"throttle": 500000})");
  VideoSiteImportOptions options;
  std::thread job(app::imports::video_site_import_thread, &jobs_, std::string("clip0000001"), false,
                  std::vector<std::string>{}, options);
  // Stop once the first mebibyte is on disk and the next range is under way.
  bool started = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!started && std::chrono::steady_clock::now() < deadline) {
    if (auto e = jobs_.take_for(std::chrono::milliseconds(100))) {
      auto* s = std::get_if<app::AppEvent::VideoSiteImport>(&e->value);
      started = s != nullptr && std::holds_alternative<SiteImportEvent::Progress>(s->event.value);
    }
  }
  ASSERT_TRUE(started) << "no progress before the deadline";
  options.cancel.cancel();
  job.join();
  EXPECT_TRUE(staged().empty()) << staged().front();
  // Nobody is left to take an outcome: only progress came.
  for (const auto& e : drain()) EXPECT_TRUE(std::holds_alternative<SiteImportEvent::Progress>(e.value));
  EXPECT_LT(stream_ranges("big.bin").size(), 5u);
}

TEST_F(VideoSiteImportTest, ThreadPostsTheOutcomeOnceAsTheLastEvent) {
  std::thread(app::imports::video_site_import_thread, &jobs_, std::string("clip0000001"), false,
              std::vector<std::string>{}, VideoSiteImportOptions{})
      .join();
  auto events = drain();
  ASSERT_FALSE(events.empty());
  auto* video = std::get_if<SiteImportEvent::Video>(&events.back().value);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(fs::exists(video->video));
  ASSERT_TRUE(video->audio);
  EXPECT_TRUE(fs::exists(*video->audio));
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<SiteImportEvent::Progress>(events[i].value));
  }

  site_->control(R"({"not_playable": "gone"})");
  std::thread(app::imports::video_site_import_thread, &jobs_, std::string("clip0000001"), false,
              std::vector<std::string>{}, VideoSiteImportOptions{})
      .join();
  events = drain();
  ASSERT_EQ(events.size(), 1u);
  auto* failed = std::get_if<SiteImportEvent::Failed>(&events[0].value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "video is not playable: gone");
}

TEST_F(VideoSiteImportTest, WithoutHomeTheImportFails) {
  ::unsetenv("HOME");
  auto out = run(false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "HOME is not set");
}

// The import as the application runs it: submitted from a resolved preview,
// its outcome handed over on the UI thread's ticks.
class VideoSiteImportAppTest : public VideoSiteImportTest {
protected:
  static api::ImportPreview trailer() {
    api::ImportPreview p;
    p.source = "youtube";
    p.video_id = "zuvDemo0001";
    p.title = "Harbor Lights - Official Trailer";
    return p;
  }
  static app::App with_preview() {
    app::App a = app::App::default_();
    a.import_form.preview.v = trailer();
    a.import_form.title = "Harbor Lights";
    a.import_form.year = "2019";
    a.import_form.rights_confirmed = true;
    return a;
  }
  static void submit(app::App& a) { a.update(app::Msg(app::AdminMsg(app::admin_msg::SubmitImport{}))); }
  static std::vector<std::string> toasts(const app::App& a) {
    std::vector<std::string> out;
    for (const auto& t : a.toasts.toasts) out.push_back(t.text);
    return out;
  }
  static const std::string* toast_starting(const app::App& a, std::string_view prefix) {
    for (const auto& t : a.toasts.toasts)
      if (t.text.starts_with(prefix)) return &t.text;
    return nullptr;
  }
  // Ticks until `done` holds or the deadline passes.
  bool tick_until(app::App& a, const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      a.tick(t_ += 0.02f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Takes the App's events off its queue until the import's job has ended, so
  // that the App sees none of them, its last report included, until they are
  // let through.
  static std::vector<app::AppEvent> held_to_the_end(app::App& a) {
    std::vector<app::AppEvent> held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.jobs->running("video-site-import") > 0 && std::chrono::steady_clock::now() < deadline)
      if (auto e = a.jobs->take_for(std::chrono::milliseconds(50))) held.push_back(std::move(*e));
    EXPECT_EQ(a.jobs->running("video-site-import"), 0u) << "the import never ended";
    for (auto& e : a.jobs->take_waiting()) held.push_back(std::move(e));
    return held;
  }
  // What the import's card shows of its job.
  static std::string job_text(const app::App& a) {
    if (!a.import_job) return "no import";
    std::string out = a.import_job->meta.display + fmt::format(" stage {}", a.import_job->stage.index());
    if (const auto* d = std::get_if<app::ImportSiteDownload>(&a.import_job->stage))
      out += fmt::format(" {}%", d->percent);
    return out;
  }
  base::Instant t_{};
};

// Each fault switch of the stand-in, as the error toast a person reads.
TEST_F(VideoSiteImportAppTest, FaultsReachThePersonAsErrorToasts) {
  struct Case {
    const char* switches;
    std::string expected;  // whole text, or a prefix when it ends with ": "
  } cases[] = {
      {R"({"not_playable": "This video is private"})", "video is not playable: This video is private"},
      {R"({"refuse_versions": ["20.10.38", "20.50.40"]})", "unexpected InnerTube response: player returned HTTP 403"},
      {R"({"stream_status": 403})", "stream download failed with HTTP 403"},
      {R"({"length_override": "8589934593"})", "stream exceeds the 8589934592 byte limit"},
      {R"({"truncate": true})", "io error: "},
      {R"({"redirect_to": "ftp://127.0.0.1:9/clip.mp4"})", "network error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    site_->reset();
    site_->control(c.switches);
    app::App a = with_preview();
    submit(a);
    ASSERT_TRUE(a.import_job);
    EXPECT_NE(toast_starting(a, "downloading on this device — the upload starts when it finishes"), nullptr);
    ASSERT_TRUE(tick_until(a, [&] { return toast_starting(a, "local download failed: ") != nullptr; }))
        << ::testing::PrintToString(toasts(a));
    const std::string got = toast_starting(a, "local download failed: ")->substr(23);
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_FALSE(a.import_job);
    EXPECT_TRUE(staged().empty()) << staged().front();
  }
}

// An import the person cancels is not stopped: it downloads to its end, and
// what it brought is deleted without a word. The import started after it
// takes only its own download.
TEST_F(VideoSiteImportAppTest, AnAbandonedImportRunsToItsEndAndItsFilesAreDeleted) {
  site_->control(progressive_only("big.bin", true));
  site_->control(R"({"throttle": 500000})");
  app::App a = with_preview();
  submit(a);
  ASSERT_TRUE(tick_until(a, [&] { return !staged().empty(); }));
  const std::vector<std::string> first = staged();
  a.update(app::Msg(app::AdminMsg(app::admin_msg::CancelImport{})));
  EXPECT_FALSE(a.import_job);
  EXPECT_NE(toast_starting(a, "import cancelled"), nullptr);
  EXPECT_EQ(a.jobs->running("video-site-import"), 1u) << "the download goes on";

  // A new import of the same link while the first one still downloads.
  a.import_form.preview.v = trailer();
  submit(a);
  ASSERT_TRUE(a.import_job);
  site_->control(R"({"throttle": 0})");
  ASSERT_TRUE(tick_until(a, [&] { return a.jobs->running("video-site-import") == 0; }));
  // The second import's file goes to the upload queue (through its codec probe).
  ASSERT_TRUE(tick_until(a, [&] { return !a.uploads.queue.empty(); })) << ::testing::PrintToString(toasts(a));
  (void)tick_until(a, [] { return false; }, std::chrono::seconds(1));  // anything else posted is handled

  // Both ran to the stream's end.
  const std::string last = fmt::format("bytes=3145728-{}", media_size("big.bin") - 1);
  const auto ranges = stream_ranges("big.bin");
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), last), 2) << ::testing::PrintToString(ranges);
  // The first import's files are gone; only the second one's file is queued.
  for (const std::string& name : first) EXPECT_FALSE(fs::exists(staging() / name)) << name;
  EXPECT_EQ(toast_starting(a, "local download failed: "), nullptr) << ::testing::PrintToString(toasts(a));
  ASSERT_EQ(a.uploads.queue.size(), 1u);
  const fs::path queued = a.uploads.queue.front().path;
  EXPECT_TRUE(fs::exists(queued));
  EXPECT_EQ(std::find(first.begin(), first.end(), queued.filename().string()), first.end()) << queued;
  EXPECT_EQ(a.uploads.queue.front().filename, "Harbor Lights (2019).mp4");
}

// A cancelled import's last report, taken only after the next import has
// started, is not the next import's: a failure shows nothing and leaves the
// next import running, a finished download is deleted, and the next import's
// card stays as it was. Only the next import's file is queued, under its title.
TEST_F(VideoSiteImportAppTest, ACancelledImportsLastReportLeavesTheNextImportAlone) {
  const struct Case {
    const char* name;
    std::string first_switches;  // the first import's stand-in
    bool finishes;
  } cases[] = {
      {"finished", progressive_only("progressive-low.mp4", true), true},
      {"failed", R"({"stream_status": 403})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_->reset();
    site_->control(c.first_switches);
    app::App a = with_preview();
    submit(a);
    ASSERT_TRUE(a.import_job);
    std::vector<app::AppEvent> held = held_to_the_end(a);
    ASSERT_FALSE(held.empty());
    const auto* last = std::get_if<app::AppEvent::VideoSiteImport>(&held.back().value);
    ASSERT_NE(last, nullptr);
    std::optional<std::string> first_file;
    if (const auto* v = std::get_if<SiteImportEvent::Video>(&last->event.value)) first_file = v->video;
    ASSERT_EQ(first_file.has_value(), c.finishes);
    if (first_file) {
      EXPECT_TRUE(fs::exists(*first_file));
    }

    // The person cancels, and starts another import before the App took the report.
    a.update(app::Msg(app::AdminMsg(app::admin_msg::CancelImport{})));
    site_->reset();
    site_->control(progressive_only("progressive-low.mp4", true));
    a.import_form.preview.v = trailer();
    a.import_form.title = "Second Light";
    a.import_form.rights_confirmed = true;
    submit(a);
    ASSERT_TRUE(a.import_job);
    const std::vector<std::string> shown = toasts(a);
    const std::string card = job_text(a);
    for (auto& e : held) a.handle_event(std::move(e));
    EXPECT_EQ(toasts(a), shown) << "a late report showed a toast";
    EXPECT_EQ(job_text(a), card) << "a late report changed the running import";
    if (first_file) {
      EXPECT_FALSE(fs::exists(*first_file)) << "the cancelled import's download stays";
    }

    ASSERT_TRUE(tick_until(a, [&] { return !a.uploads.queue.empty(); })) << ::testing::PrintToString(toasts(a));
    (void)tick_until(a, [] { return false; }, std::chrono::seconds(1));  // anything else posted is handled
    ASSERT_EQ(a.uploads.queue.size(), 1u);
    EXPECT_EQ(a.uploads.queue.front().filename, "Second Light (2019).mp4");
    EXPECT_NE(a.uploads.queue.front().path, first_file.value_or(""));
    EXPECT_EQ(toast_starting(a, "local download failed: "), nullptr) << ::testing::PrintToString(toasts(a));
    fs::remove(a.uploads.queue.front().path);
    ASSERT_TRUE(api::uploads::write_upload_queue({}));
  }
}

// An import waits for the codec of its own file. A file the person picks
// meanwhile (its probe answered too) is neither queued under the import's
// title nor deleted; the import's own file is queued.
TEST_F(VideoSiteImportAppTest, AFilePickedWhileAnImportWaitsForItsProbeStaysThePersons) {
  site_->control(progressive_only("progressive-low.mp4", true));
  const fs::path mine = fs::path(home_->path()) / "My Holiday.mkv";
  standin::write_random(mine, 30'000, 7);
  app::App a = with_preview();
  submit(a);
  ASSERT_TRUE(tick_until(a, [&] {
    return a.import_job && std::holds_alternative<app::ImportWaitingForProbe>(a.import_job->stage);
  })) << ::testing::PrintToString(toasts(a));
  const std::string downloaded = a.import_job->file;
  EXPECT_EQ(a.admin_page.upload_path, downloaded);
  // Before its verdict is taken, the person names another video in the form.
  a.update(app::Msg(app::AdminMsg(app::admin_msg::UploadPath{mine.string()})));
  EXPECT_EQ(a.admin_page.upload_probe, app::CodecProbeState::Probing);
  ASSERT_TRUE(tick_until(a, [&] {
    return !a.import_job && a.admin_page.upload_probe != app::CodecProbeState::Probing;
  })) << ::testing::PrintToString(toasts(a));
  (void)tick_until(a, [] { return false; }, std::chrono::seconds(1));  // anything else posted is handled

  ASSERT_EQ(a.uploads.queue.size(), 1u);
  EXPECT_EQ(a.uploads.queue.front().path, downloaded);
  EXPECT_EQ(a.uploads.queue.front().filename, "Harbor Lights (2019).mp4");
  EXPECT_FALSE(a.uploads.encode);
  EXPECT_TRUE(a.uploads.waiting.empty());
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_EQ(a.admin_page.upload_path, mine.string());
  EXPECT_NE(toast_starting(a, "Harbor Lights (2019): downloaded — uploading"), nullptr)
      << ::testing::PrintToString(toasts(a));
}

TEST_F(VideoSiteImportAppTest, BothStreamsGoToThePreTranscodeUnderTheImportName) {
  app::App a = with_preview();
  submit(a);
  ASSERT_TRUE(tick_until(a, [&] { return a.uploads.encode.has_value(); })) << ::testing::PrintToString(toasts(a));
  EXPECT_TRUE(a.uploads.encode->source.ends_with("-video.mp4")) << a.uploads.encode->source;
  ASSERT_TRUE(a.uploads.encode->second);
  EXPECT_TRUE(a.uploads.encode->second->ends_with("-audio.mp4"));
  EXPECT_EQ(a.uploads.encode->target, "Harbor Lights (2019).mkv");
  EXPECT_NE(toast_starting(a, "Harbor Lights (2019): downloaded — encoding, then uploading"), nullptr)
      << ::testing::PrintToString(toasts(a));
  // The encode ends in the upload queue; its output in the temporary folder goes with the test.
  ASSERT_TRUE(tick_until(a, [&] { return !a.uploads.encode.has_value(); }, std::chrono::seconds(120)));
  for (const auto& entry : a.uploads.queue) {
    EXPECT_EQ(entry.filename, "Harbor Lights (2019).mkv");
    std::error_code ec;
    fs::remove(entry.path, ec);
  }
}

// A music link as a person imports it: the .opus file goes through the upload
// queue to the stand-in server, which files the track with the length its
// pages give.
TEST_F(VideoSiteImportAppTest, MusicIsUploadedAndFiledWithItsLength) {
  site_->control(progressive_only("progressive.mp4", true));
  api::testkit::DevServerOptions options;
  options.demo = false;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  app::App a = with_preview();
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{options.admin_user, server->base_url(), *token}));
  a.import_form.kind = 1;
  a.import_form.artist = "Harbor Band";
  a.import_form.track = "1";
  submit(a);
  ASSERT_TRUE(a.import_job) << ::testing::PrintToString(toasts(a));
  const std::string name = "Harbor Band - 01 - Harbor Lights.opus";
  ASSERT_TRUE(tick_until(
      a, [&] { return toast_starting(a, name + ": uploaded") != nullptr || toast_starting(a, "upload") != nullptr; },
      std::chrono::seconds(120)))
      << ::testing::PrintToString(toasts(a));
  ASSERT_NE(toast_starting(a, name + ": uploaded, ingesting"), nullptr) << ::testing::PrintToString(toasts(a));
  EXPECT_TRUE(a.uploads.queue.empty());

  const fs::path filed = fs::path(server->data_dir()) / "media" / "music" / "Harbor Band" / "Uploads" / name;
  ASSERT_TRUE(fs::exists(filed));
  const auto [codec, seconds] = probe_audio(filed);
  EXPECT_EQ(codec, "opus");
  EXPECT_NEAR(seconds, 2.0, 0.05);
  auto albums = api::testkit::http_request("GET", server->base_url() + "/api/albums", *token);
  ASSERT_TRUE(albums);
  const auto id_at = albums->body.find("\"id\":");
  ASSERT_NE(id_at, std::string::npos) << albums->body;
  auto album = api::testkit::http_request(
      "GET", server->base_url() + "/api/albums/" + std::to_string(std::stoll(albums->body.substr(id_at + 5))), *token);
  ASSERT_TRUE(album);
  const auto duration_at = album->body.find("\"duration_ms\":");
  ASSERT_NE(duration_at, std::string::npos) << album->body;
  EXPECT_NEAR(std::stod(album->body.substr(duration_at + 14)), 2000, 50) << album->body;
}

TEST(ImportPercent, CapsAndOverflow) {
  struct Case {
    std::uint64_t done, total;
    unsigned want;
  } cases[] = {{0, 0, 0}, {5, 0, 0}, {50, 100, 50}, {60'000'000, 100'000'000, 60}, {200, 100, 100},
               {~0ull / 10, ~0ull, 0}, {1, 3, 33}};
  for (const auto& c : cases) EXPECT_EQ(app::imports::import_percent(c.done, c.total), c.want) << c.done;
}

}  // namespace
}  // namespace video_site_import_test
