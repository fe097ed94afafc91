// The client against the stand-in video site on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "innertube/download.hpp"
#include "innertube/search.hpp"
#include "innertube/streams.hpp"
#include "standin.hpp"

namespace {

namespace fs = std::filesystem;
using innertube::Json;
using innertube::member;
using innertube::streams::StreamSource;

// The agent of the profile that is tried first; ua_2 belongs to the one tried after it.
constexpr std::string_view ua_1 = "com.google.android.youtube/20.10.38 (Linux; U; Android 11) gzip";
constexpr std::string_view ua_2 = "com.google.android.youtube/20.50.40 (Linux; U; Android 11) gzip";
// 8 × 2^30. Used as limit and as budget; the 9 GiB length some tests have the site declare lies
// just above it.
constexpr std::uint64_t gib8 = 8'589'934'592;
// The same size as the downloader's ranges, so the expected progress values fall on range ends.
constexpr std::uint64_t mib = 1'048'576;

using standin::text;

// Captures what the process writes to its standard error stream meanwhile.
class StderrCapture {
public:
  // Works on descriptor 2 rather than on the stderr object, so output written past the C library
  // is caught as well. The flush sends text buffered earlier to the real stream before the switch.
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* f = std::tmpfile();
    file_ = f;
    ::dup2(::fileno(f), 2);
  }
  // Call it exactly once for each capture: it puts descriptor 2 back, closes both the saved copy
  // and the temporary file, and returns the text. Until then nothing the process writes to
  // standard error is visible.
  std::string finish() {
    // Text still buffered must reach the temporary file before the descriptor is switched back, or
    // it would be missing from the result.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::string out;
    // Descriptor 2 was a duplicate sharing this file's offset, which now stands at the end of what
    // was written.
    std::rewind(file_);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fclose(file_);
    return out;
  }

private:
  // A copy of the real standard error, needed to restore it.
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// Gives each test its own temporary directory beside the site set up by the base class. Tests
// steer the site with control() switches and afterwards read from log() which requests it
// received.
class InnertubeSiteTest : public standin::SiteSuite {
protected:
  void SetUp() override {
    SiteSuite::SetUp();
    work_ = standin::make_temp_dir("work");
  }
  void TearDown() override { fs::remove_all(work_); }

  // Builds a source without asking the player endpoint, so a test can state the true length, a
  // false one, or none for "unknown".
  [[nodiscard]] StreamSource source(std::string_view file, std::optional<std::uint64_t> length) const {
    return StreamSource{length, site_->stream_url(file), std::string(ua_1)};
  }

  fs::path work_;
};

TEST_F(InnertubeSiteTest, ProfilesAreTriedInOrderWithTheirAgentsAndSortedBodies) {
  // Refusing the version of the first profile forces the step to the second.
  site_->control(R"({"refuse_versions": ["20.10.38"]})");
  StderrCapture capture;
  auto resolved = innertube::streams::resolve_streams("clip01", true, gib8);
  // Finished before the first assertion, because an early return from the test would leave
  // descriptor 2 redirected.
  std::string records = capture.finish();
  ASSERT_TRUE(resolved) << resolved.error().text();

  const Json log_json = site_->log();
  const auto& log = *innertube::as_array(log_json);
  // The refused player call, the accepted one, and the probe. The first profile got no streams, so
  // it sent no probe.
  ASSERT_EQ(log.size(), 3u);
  // The expected members are in alphabetical order, although the code sets "context" and "videoId"
  // before the two check flags. Comparing whole bodies also shows that nothing else is sent.
  const std::string body_for = R"({"contentCheckOk":true,"context":{"client":{"clientName":"ANDROID","clientVersion":")";
  const std::string body_tail = R"(","hl":"en","osName":"Android","osVersion":"11"}},"racyCheckOk":true,"videoId":"clip01"})";
  EXPECT_EQ(text(member(log[0], "method")), "POST");
  EXPECT_EQ(text(member(log[0], "path")), "/youtubei/v1/player?prettyPrint=false");
  EXPECT_EQ(text(member(log[0], "user_agent")), ua_1);
  EXPECT_EQ(text(member(log[0], "content_type")), "application/json; charset=utf-8");
  EXPECT_EQ(text(member(log[0], "body")), body_for + "20.10.38" + body_tail);
  EXPECT_EQ(text(member(log[1], "user_agent")), ua_2);
  EXPECT_EQ(text(member(log[1], "body")), body_for + "20.50.40" + body_tail);
  // The probe of the progressive stream, with the second profile's agent.
  EXPECT_EQ(text(member(log[2], "method")), "GET");
  EXPECT_NE(text(member(log[2], "path")).find("file=progressive.mp4"), std::string::npos);
  // The agent has to stay the same from the player call to the media request.
  EXPECT_EQ(text(member(log[2], "user_agent")), ua_2);
  EXPECT_EQ(text(member(log[2], "range")), "bytes=0-1023");

  // The highest bitrate progressive format; avc1 before vp9 although narrower.
  ASSERT_TRUE(resolved->audio && resolved->video);
  EXPECT_NE(resolved->audio->url.find("file=progressive.mp4"), std::string::npos);
  EXPECT_EQ(resolved->audio->content_length, media_size("progressive.mp4"));
  EXPECT_EQ(resolved->audio->user_agent, ua_2);
  EXPECT_NE(resolved->video->url.find("file=video-avc1.mp4"), std::string::npos);

  auto warn = records.find("YouTube client failed, trying next");
  auto info = records.find("YouTube streams resolved");
  ASSERT_NE(warn, std::string::npos) << records;
  ASSERT_NE(info, std::string::npos) << records;
  EXPECT_LT(warn, info);
  // The warning carries the text of the error that made the profile fail.
  EXPECT_NE(records.find("unexpected InnerTube response: player returned HTTP 403"), std::string::npos) << records;
  EXPECT_NE(records.find("android-20.50"), std::string::npos);
  // Searching on from just after the first hit shows that there was only one failure.
  EXPECT_EQ(records.find("YouTube client failed", warn + 1), std::string::npos);
}

TEST_F(InnertubeSiteTest, FirstProfileSuccessLogsOneInfoRecordOnly) {
  StderrCapture capture;
  // With the budget not enforced, the 0 has no effect on the choice.
  auto resolved = innertube::streams::resolve_streams("clip02", false, 0);
  std::string records = capture.finish();
  ASSERT_TRUE(resolved) << resolved.error().text();
  EXPECT_EQ(resolved->audio->user_agent, ua_1);
  EXPECT_EQ(records.find("YouTube client failed"), std::string::npos) << records;
  auto info = records.find("YouTube streams resolved");
  ASSERT_NE(info, std::string::npos);
  // A second search past the first hit proves that success is logged once.
  EXPECT_EQ(records.find("YouTube streams resolved", info + 1), std::string::npos);
  // The title is taken from the reply and appears only in the log record, not in the result.
  EXPECT_NE(records.find("Stand-in clip clip02"), std::string::npos);
}

// Each fault switch of the stand-in and the text the user sees.
TEST_F(InnertubeSiteTest, FaultSwitchesGiveTheErrorTexts) {
  struct Case {
    const char* name;
    const char* switches;
    bool download;  // else resolve
    std::uint64_t limit;
    std::string expected;  // whole text, or a prefix when it ends with ": "
  };
  // The limit matters to the download cases only, so the resolve cases pass 0. The last text
  // depends on the transport, so only its prefix is fixed.
  const Case cases[] = {
      {"not playable", R"({"not_playable": "This video is private"})", false, 0,
       "video is not playable: This video is private"},
      {"every profile refused", R"({"refuse_versions": ["20.10.38", "20.50.40"]})", false, 0,
       "unexpected InnerTube response: player returned HTTP 403"},
      {"403 on the probe", R"({"stream_status": 403})", false, 0, "stream download failed with HTTP 403"},
      {"403 on the stream", R"({"stream_status": 403})", true, gib8, "stream download failed with HTTP 403"},
      {"larger than the limit", R"({"length_override": "9663676416"})", true, gib8,
       "stream exceeds the 8589934592 byte limit"},
      {"truncated body", R"({"truncate": true})", true, gib8, "io error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switches persist between requests, so those of the previous case are cleared before this
    // case sets its own.
    site_->reset();
    site_->control(c.switches);
    std::string got;
    if (c.download) {
      // Resolving runs under the same switches. With stream_status 403 it already fails at the
      // probe, so a hand-built source takes over and the downloader itself meets the 403. In the
      // other cases the source comes from the reply, overridden length included.
      auto resolved = innertube::streams::resolve_streams("clip03", false, 0);
      // The probe reads no body, so only the 403 case fails there.
      StreamSource s = resolved ? *resolved->audio : source("progressive.mp4", media_size("progressive.mp4"));
      auto r = api::download_to_file(s, work_ / "out.mp4", c.limit, {});
      ASSERT_FALSE(r);
      got = r.error().text();
    } else {
      auto r = innertube::streams::resolve_streams("clip03", false, 0);
      ASSERT_FALSE(r);
      got = r.error().text();
    }
    // A prefix case also requires some detail after the prefix, so an error with an empty cause
    // would not pass.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
      EXPECT_GT(got.size(), c.expected.size()) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    // A download continues from the length of an existing file, so a leftover would turn the next
    // case into a resume.
    fs::remove(work_ / "out.mp4");
  }
}

TEST_F(InnertubeSiteTest, UnreachableSiteIsANetworkError) {
  // Nothing is expected to listen on port 1, so the connection is refused instead of timing out.
  innertube::set_api_base("http://127.0.0.1:1");
  auto r = innertube::search::search("cats");
  ASSERT_FALSE(r);
  // The kind is checked beside the text, since callers can tell errors apart by it.
  EXPECT_EQ(r.error().kind(), innertube::Error::Kind::Network);
  EXPECT_TRUE(r.error().text().starts_with("network error: ")) << r.error().text();
}

TEST_F(InnertubeSiteTest, OverLimitStreamLeavesNothingOnDisk) {
  // 9 GiB against a limit of 8 GiB. The declared length alone has to cause the refusal, without
  // any data being fetched.
  site_->control(R"({"length_override": "9663676416"})");
  auto resolved = innertube::streams::resolve_streams("clip04", false, 0);
  ASSERT_TRUE(resolved) << resolved.error().text();
  // Taken after resolving, which makes requests of its own; whatever is added from here on would
  // come from the download.
  auto before = site_->log();
  fs::path out = work_ / "big.mp4";
  auto r = api::download_to_file(*resolved->audio, out, gib8, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), innertube::Error::too_large(gib8));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(site_->log(), before);  // no request was made

  // With the budget on, no video format fits and only the progressive one stays.
  auto budgeted = innertube::streams::resolve_streams("clip04", true, gib8);
  // The progressive length of 9 GiB exceeds the 8 GiB budget, so the share for video is clamped to
  // 0. The progressive stream itself is not measured against the budget here; the download limit
  // deals with that.
  ASSERT_TRUE(budgeted) << budgeted.error().text();
  EXPECT_FALSE(budgeted->video);
  EXPECT_TRUE(budgeted->audio);
}

// The limit is inclusive: a stream of exactly that many bytes passes, and one byte less refuses it
// before a file is created.
TEST_F(InnertubeSiteTest, LimitEqualToTheLengthIsAccepted) {
  std::uint64_t size = media_size("progressive.mp4");
  auto r = api::download_to_file(source("progressive.mp4", size), work_ / "a.mp4", size, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(standin::read_file(work_ / "a.mp4"), media_bytes("progressive.mp4"));
  auto over = api::download_to_file(source("progressive.mp4", size), work_ / "b.mp4", size - 1, {});
  ASSERT_FALSE(over);
  EXPECT_FALSE(fs::exists(work_ / "b.mp4"));
}

TEST_F(InnertubeSiteTest, RedirectToAnotherProtocolIsRefusedWithoutConnecting) {
  // Non-blocking, because the accept at the end is expected to find no one and would otherwise
  // wait for ever.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The address was bound with port 0, which lets the system pick a free port; getsockname reads
  // back which one, for use in the redirect.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Doubled braces come out as single ones after formatting.
  site_->control(fmt::format(R"({{"redirect_to": "ftp://127.0.0.1:{}/clip.mp4"}})", ntohs(addr.sin_port)));

  auto r = api::download_to_file(source("progressive.mp4", std::nullopt), work_ / "r.mp4", gib8, {});
  // Refusal must come as an error, not as an empty file reported as success.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), innertube::Error::Kind::Network);
  EXPECT_TRUE(r.error().text().starts_with("network error: ")) << r.error().text();
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);  // nobody knocked
  ::close(listener);
}

TEST_F(InnertubeSiteTest, RedirectToAnotherHttpHostIsFollowed) {
  // "localhost" is another host name for the same stand-in.
  site_->control(fmt::format(R"({{"redirect_to": "http://localhost:{}/videoplayback?file=video-vp9.webm&redirected=1"}})",
                             site_->port()));
  // The source names one file and the redirect another, so the bytes on disk show which address
  // was really read.
  auto r = api::download_to_file(source("progressive.mp4", std::nullopt), work_ / "v.webm", gib8, {});
  site_->reset();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(standin::read_file(work_ / "v.webm"), media_bytes("video-vp9.webm"));
}

// Three situations share one file: a download from nothing, a call on a finished file, and a
// resume from a partial one.
TEST_F(InnertubeSiteTest, DownloadsInRangesWithProgressAndResumes) {
  std::uint64_t size = media_size("big.bin");
  std::vector<std::uint64_t> seen;
  fs::path out = work_ / "big.bin";
  auto r = api::download_to_file(source("big.bin", size), out, gib8, [&](std::uint64_t p) { seen.push_back(p); });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(standin::read_file(out), media_bytes("big.bin"));
  // One call after each range, with the total now in the file. The file is longer than 3 MiB but
  // not longer than 4, so three full ranges and a remainder are expected.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{mib, 2 * mib, 3 * mib, size}));
  // Range ends are inclusive: 0-1048575 is 1048576 bytes, and the next range starts at 1048576.
  EXPECT_EQ(stream_ranges(), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-3145727",
                                                fmt::format("bytes=3145728-{}", size - 1)}));

  // Complete already: no request, no callback.
  site_->reset();
  seen.clear();
  // The known length equals the file's length, so there is nothing left to ask for.
  ASSERT_TRUE(api::download_to_file(source("big.bin", size), out, gib8, [&](std::uint64_t p) { seen.push_back(p); }));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(stream_ranges().empty());

  // A partial file resumes after its length; the size is learned from Content-Range.
  site_->reset();
  seen.clear();
  std::string whole = media_bytes("big.bin");
  fs::path part = work_ / "part.bin";
  // The temporary stream closes at the end of this statement, so all 1000 bytes are on disk before
  // the download looks at the length.
  std::ofstream(part, std::ios::binary).write(whole.data(), 1000);
  ASSERT_TRUE(api::download_to_file(source("big.bin", std::nullopt), part, gib8,
                                    [&](std::uint64_t p) { seen.push_back(p); }));
  EXPECT_EQ(standin::read_file(part), whole);
  ASSERT_FALSE(seen.empty());
  // Progress counts the bytes that were there already: 1000 + 1048576 = 1049576, one more than the
  // inclusive end of the range requested.
  EXPECT_EQ(seen.front(), 1000 + mib);
  EXPECT_EQ(stream_ranges().front(), "bytes=1000-1049575");
}

TEST_F(InnertubeSiteTest, ShortRangesStillDeliverTheWholeStream) {
  // The site now sends at most 300000 bytes for a range of 1 MiB. A short reply must not be taken
  // for the end of the stream; the next range has to start at the length actually reached.
  site_->control(R"({"max_range": 300000})");
  std::uint64_t size = media_size("big.bin");
  auto r = api::download_to_file(source("big.bin", size), work_ / "s.bin", gib8, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(standin::read_file(work_ / "s.bin"), media_bytes("big.bin"));
}

TEST_F(InnertubeSiteTest, HostIgnoringRangeFailsTheResumeWithoutAppending) {
  // The site answers 200 with the body from byte 0. Appended to the 1000 bytes present, that would
  // repeat the start of the file.
  site_->control(R"({"ignore_range": true})");
  std::string whole = media_bytes("big.bin");
  fs::path part = work_ / "part.bin";
  std::ofstream(part, std::ios::binary).write(whole.data(), 1000);
  auto r = api::download_to_file(source("big.bin", whole.size()), part, gib8, {});
  ASSERT_FALSE(r);
  // 200 is normally a success, yet during a resume it is reported as the failing status.
  EXPECT_EQ(r.error(), innertube::Error::http_status(200));
  // The partial file keeps its length, so a later resume can still use it.
  EXPECT_EQ(fs::file_size(part), 1000u);
}

TEST_F(InnertubeSiteTest, UnknownLengthWithoutContentRangeTakesAThirdRequest) {
  // Without a length in the source or a total in the replies, the downloader cannot know that the
  // second full range was the last.
  site_->control(R"({"no_content_range": true})");
  std::vector<std::uint64_t> seen;
  auto r = api::download_to_file(source("two.bin", std::nullopt), work_ / "t.bin", gib8,
                                 [&](std::uint64_t p) { seen.push_back(p); });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(standin::read_file(work_ / "t.bin"), media_bytes("two.bin"));
  // Two ranges of 1 MiB carry the data; the third starts at the end of the file and asks for bytes
  // that do not exist. This is taken as the end of the stream, not as an error.
  EXPECT_EQ(stream_ranges().size(), 3u);
  // The third range was answered with 416.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{mib, 2 * mib}));
}

TEST_F(InnertubeSiteTest, UnknownLengthGrowingOverTheLimitStopsAfterThatRange) {
  site_->control(R"({"no_content_range": true})");
  // The limit is 1.5 MiB. The first range leaves the file at 1 MiB, below it; the second brings it
  // to 2 MiB, and only then can the excess be noticed, since no length was known beforehand.
  auto r = api::download_to_file(source("big.bin", std::nullopt), work_ / "g.bin", mib + mib / 2, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "stream exceeds the 1572864 byte limit");
  // No third request is sent once the limit has been passed.
  EXPECT_EQ(stream_ranges().size(), 2u);
  EXPECT_EQ(fs::file_size(work_ / "g.bin"), 2 * mib);  // the caller deletes it
}

TEST_F(InnertubeSiteTest, ThrottledStreamArrivesWhole) {
  // Slows the body down, so that it arrives in many pieces; neither the content nor the final
  // progress value may change.
  site_->control(R"({"throttle": 2000000})");
  std::vector<std::uint64_t> seen;
  std::uint64_t size = media_size("big.bin");
  auto r = api::download_to_file(source("big.bin", size), work_ / "slow.bin", gib8,
                                 [&](std::uint64_t p) { seen.push_back(p); });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(standin::read_file(work_ / "slow.bin"), media_bytes("big.bin"));
  EXPECT_EQ(seen.back(), size);
}

TEST_F(InnertubeSiteTest, SearchReturnsRenderersInWalkOrder) {
  // The ampersand has to travel unescaped in the JSON body, as the comparison at the end shows.
  auto r = innertube::search::search("cats & dogs");
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> ids;
  for (const auto& item : *r) ids.push_back(item.video_id);
  // Members are walked in key order ("a" before "b"); three renderers lack an
  // id; the nested one is not collected; 20 at most.
  std::vector<std::string> expected = {"vid01", "vid02", "vid04", "vid05", "vid06", "vid08", "vid09",
                                       "vid10", "vid12", "vid13", "vid14", "vid15", "vid16", "vid17",
                                       "vid18", "vid19", "vid20", "vid21", "vid22", "vid23"};
  // Comparing the whole list checks order, omissions and the cap of 20 at once.
  EXPECT_EQ(ids, expected);
  const auto& first = r->front();
  EXPECT_EQ(first.title, "cats & dogs result 1");
  EXPECT_EQ(first.channel, "Channel 1");
  EXPECT_EQ(first.length_text, "1:01");
  EXPECT_EQ(first.view_count_text, "100 views");
  EXPECT_EQ(first.published_text, "1 days ago");
  EXPECT_EQ(first.thumbnail_url, "https://img.invalid/1/a.jpg");
  EXPECT_EQ(first.description, "About item 1");

  const Json log_json = site_->log();
  const auto& log = *innertube::as_array(log_json);
  // One request serves the whole search; no further pages are fetched.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(text(member(log[0], "path")), "/youtubei/v1/search?prettyPrint=false");
  EXPECT_EQ(text(member(log[0], "user_agent")), ua_1);
  // The percent signs in "params" are sent exactly as the constant spells them, with no decoding
  // or second encoding.
  EXPECT_EQ(text(member(log[0], "body")),
            R"({"context":{"client":{"clientName":"ANDROID","clientVersion":"20.10.38","hl":"en","osName":"Android",)"
            R"("osVersion":"11"}},"params":"EgIQAQ%3D%3D","query":"cats & dogs"})");
}

TEST_F(InnertubeSiteTest, DefaultContextKeepsAGivenContext) {
  Json body = Json::object();
  // A context already in the body must reach the site unchanged, even one that holds nothing the
  // site would know.
  body.set("context", Json::object().set("mine", true));
  body.set("query", "x");
  ASSERT_TRUE(innertube::post_with_default_context("search", std::move(body)));
  Json nulled = Json::object();
  // An explicit null counts as no context, and the default replaces it.
  nulled.set("context", nullptr);
  ASSERT_TRUE(innertube::post_with_default_context("search", std::move(nulled)));
  // The web variant fills in a different client and goes out under its own user agent, as the
  // third log entry shows.
  ASSERT_TRUE(innertube::post_with_web_context("search", Json::object()));
  const Json log_json = site_->log();
  const auto& log = *innertube::as_array(log_json);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(text(member(log[0], "body")), R"({"context":{"mine":true},"query":"x"})");
  EXPECT_NE(text(member(log[1], "body")).find(R"("clientName":"ANDROID")"), std::string::npos);
  EXPECT_EQ(text(member(log[2], "body")),
            R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20250312.04.00","hl":"en"}}})");
  EXPECT_EQ(text(member(log[2], "user_agent")), innertube::web_user_agent);
}

}  // namespace

namespace {

// Selection rules over canned player replies; "{base}" is the stand-in.
TEST_F(InnertubeSiteTest, StreamChoiceFollowsCodecWidthBitrateAndBudget) {
  const std::string big = std::to_string(media_size("big.bin"));
  // Builds one format object. `extra` is pasted in before the closing brace, so it has to start
  // with its own comma or be empty. The doubled braces leave a literal {base} for the site to
  // replace with its address.
  auto fmt_of = [&](std::string_view file, std::string_view mime, std::string_view extra) {
    return fmt::format(R"({{"url":"{{base}}/videoplayback?file={}","mimeType":"{}","qualityLabel":"q"{}}})", file,
                       mime, extra);
  };
  struct Case {
    const char* name;
    std::string formats, adaptive;
    bool enforce;
    std::uint64_t budget;
    std::string want_video, want_audio;  // file names; empty for none
  };
  // Both files of the first case declare the same length, so codec alone decides. It has to fit
  // the 7 GiB left of 8 after the default reserve.
  const std::string len = R"(,"contentLength":")" + big + "\"";
  // In the case with budget 1000 there is no progressive stream, so the 1 GiB reserve uses up the
  // budget and 0 remains: the format of length 0 fits, while the wider one of length 1 does not.
  // The bitrate 5.5 reads as 0 and so loses to 1. Formats without a "qualityLabel" are dropped
  // even when they are video.
  const Case cases[] = {
      {"av01 wins over a wider avc1",
       "[]",
       "[" + fmt_of("two.bin", "video/mp4; codecs=\\\"avc1\\\"", R"(,"width":1920)" + len) + "," +
           fmt_of("big.bin", "video/mp4; codecs=\\\"av01.0.08M.08\\\"", R"(,"width":640)" + len) + "]",
       true, gib8, "big.bin", ""},
      {"equal widths: the later wins",
       "[]",
       "[" + fmt_of("two.bin", "video/webm; codecs=\\\"vp9\\\"", R"(,"width":640)") + "," +
           fmt_of("big.bin", "video/webm; codecs=\\\"vp9\\\"", R"(,"width":640)") + "]",
       false, 0, "big.bin", ""},
      {"budget on: no length, never chosen",
       "[" + fmt_of("two.bin", "video/mp4", R"(,"bitrate":1,"contentLength":"10")") + "]",
       "[" + fmt_of("big.bin", "video/webm; codecs=\\\"vp9\\\"", R"(,"width":640)") + "]",
       true, gib8, "", "two.bin"},
      {"budget off: no length is fine",
       "[]",
       "[" + fmt_of("big.bin", "video/webm; codecs=\\\"vp9\\\"", R"(,"width":640)") + "]",
       false, 0, "big.bin", ""},
      {"budget below the audio reserve: only empty video fits",
       "[]",
       "[" + fmt_of("two.bin", "video/webm; codecs=\\\"vp9\\\"", R"(,"width":1,"contentLength":"0")") + "," +
           fmt_of("big.bin", "video/webm; codecs=\\\"vp9\\\"", R"(,"width":9,"contentLength":"1")") + "]",
       true, 1000, "two.bin", ""},
      {"float bitrate loses; equal bitrates: the later wins",
       "[" + fmt_of("big.bin", "video/mp4", R"(,"bitrate":5.5)") + "," +
           fmt_of("two.bin", "video/mp4", R"(,"bitrate":1)") + "," +
           fmt_of("progressive.mp4", "video/mp4", R"(,"bitrate":1)") + "]",
       "[]", false, 0, "", "progressive.mp4"},
      {"audio-only and label-less adaptive formats are skipped",
       "[" + fmt_of("two.bin", "video/mp4", R"(,"bitrate":1)") + "]",
       R"([{"url":"{base}/videoplayback?file=big.bin","mimeType":"audio/webm; codecs=\"vp9\""},)"
       R"({"url":"{base}/videoplayback?file=big.bin","mimeType":"video/webm; codecs=\"vp9\""}])",
       false, 0, "", "two.bin"},
  };
  // Takes what follows "file=", five characters long; this is enough because the addresses built
  // here end with the file name.
  auto file_of = [](const std::optional<StreamSource>& s) {
    if (!s) return std::string();
    return s->url.substr(s->url.find("file=") + 5);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_->reset();
    // The format lists go in as arguments, so the braces inside them are copied and not read as
    // replacement fields.
    site_->control(fmt::format(
        R"({{"player_reply": {{"playabilityStatus":{{"status":"OK"}},"streamingData":{{"formats":{},"adaptiveFormats":{}}}}}}})",
        c.formats, c.adaptive));
    // The reply is canned, so the identifier does not matter.
    auto r = innertube::streams::resolve_streams("x", c.enforce, c.budget);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(file_of(r->video), c.want_video);
    EXPECT_EQ(file_of(r->audio), c.want_audio);
  }
}

TEST_F(InnertubeSiteTest, PlayabilityFailuresAndTheirTexts) {
  struct Case {
    const char* reply;
    const char* want;
  };
  // An array in place of an object reads like an empty reply, since member lookups on it give
  // null. A numeric status counts as missing, yet the reason still wins over "UNKNOWN". A status
  // of "OK" without streaming data passes the playability check and fails only for want of an
  // address.
  const Case cases[] = {
      {R"({})", "video is not playable: UNKNOWN"},
      {R"([1,2])", "video is not playable: UNKNOWN"},
      {R"({"playabilityStatus":{"status":"LOGIN_REQUIRED"}})", "video is not playable: LOGIN_REQUIRED"},
      {R"({"playabilityStatus":{"status":"ERROR","reason":"Video unavailable"}})",
       "video is not playable: Video unavailable"},
      {R"({"playabilityStatus":{"status":"OK"}})", "video is not playable: no direct stream URLs"},
      {R"({"playabilityStatus":{"reason":"Sign in to confirm your age"}})",
       "video is not playable: Sign in to confirm your age"},
      {R"({"playabilityStatus":{"status":7,"reason":"Video unavailable"}})", "video is not playable: Video unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    site_->reset();
    // The doubled braces around the argument produce the outer object; the reply itself is
    // inserted untouched.
    site_->control(fmt::format(R"({{"player_reply": {}}})", c.reply));
    auto r = innertube::streams::resolve_streams("x", false, 0);
    ASSERT_FALSE(r);
    // When every profile fails, the text is that of the last one; here both receive the same
    // reply.
    EXPECT_EQ(r.error().text(), c.want);
    const Json log = site_->log();
    EXPECT_EQ(innertube::as_array(log)->size(), 2u);  // both profiles asked, no probe
  }
}

}  // namespace

namespace {

TEST_F(InnertubeSiteTest, ApiRepliesOtherThan200OrOverTheCapAreUnexpected) {
  struct Case {
    const char* switches;
    const char* want;
  };
  // Other success codes than 200 are refused as well. In the last case the padding alone is as
  // large as the cap of 10485760 bytes, and the rest of the reply takes the body over it.
  const Case cases[] = {
      {R"({"player_status": 204})", "unexpected InnerTube response: player returned HTTP 204"},
      {R"({"player_status": 206})", "unexpected InnerTube response: player returned HTTP 206"},
      {R"({"player_padding": 10485760})", "unexpected InnerTube response: reply body exceeds 10485760 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    site_->reset();
    site_->control(c.switches);
    // Posts directly, so that neither the playability check nor a second profile comes between the
    // reply and the error.
    auto r = innertube::post_as_client(innertube::client_profiles()[0], "player", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  // Just under the cap still parses.
  site_->reset();
  // Leaves 485760 bytes below the cap for the rest of the reply.
  site_->control(R"({"player_padding": 10000000})");
  EXPECT_TRUE(innertube::post_as_client(innertube::client_profiles()[1], "player", Json::object()));
}

}  // namespace
