/*
 * Tests model downloads against a local HTTP server whose answers each test scripts. The network
 * tests start a LoopServer with a handler, point download_model at its base_url and a temporary
 * folder, then check the result and, where it matters, the files left behind and the requests
 * logged. Resuming runs through most of them: received bytes wait in a .part file, the next call
 * asks for the rest with a Range header, and the final name appears only on success. The last two
 * tests call the size, percent and catalog functions directly.
 */
#include "local-stt/download.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace {
namespace fs = std::filesystem;
using stt::DownloadProgress;
using stt_test::LoopServer;
using stt_test::Reply;
using stt_test::Request;
using stt_test::TempDir;

// i * 131 alone would repeat every 256 bytes. The slow i / 251 term breaks that repeat, so data
// misplaced by 256 bytes shows up as a difference.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

// Serves `file` with Range support; the first `cuts` answers stop halfway.
std::function<Reply(const Request&)> ranged(const std::string& file, int cuts = 0) {
  // std::function may copy the lambda, and the copies must count down together, so the counter
  // sits behind a shared_ptr.
  auto left = std::make_shared<int>(cuts);
  // file is captured by reference and has to outlive the server that uses this handler.
  return [&file, left](const Request& req) {
    Reply r;
    std::size_t from = 0;
    // substr(6) drops "bytes=" and stoull stops at the '-', so "bytes=500-" gives 500.
    if (req.range) from = std::stoull(req.range->substr(6));
    r.status = req.range ? 206 : 200;
    r.body = file.substr(from);
    r.headers = {{"Content-Length", std::to_string(r.body.size())}};
    if (req.range)
      r.headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", from, file.size() - 1, file.size())});
    if (*left > 0) {
      --*left;
      // Content-Length still announces the full body while only half is sent, which is how the
      // client can tell that the transfer was cut.
      r.cut_after = r.body.size() / 2;
    }
    return r;
  };
}

TEST(Download, ResumesAfterCutAndNeverFetchesAgain) {
  const std::string model = stt_test::read_file(stt_test::test_model("window"));
  ASSERT_GT(model.size(), 104857600u);
  ASSERT_LT(model.size(), 209715200u);
  LoopServer server(ranged(model, 1));
  TempDir home;
  const fs::path dir = home.path() / ".zuv" / "models";
  std::vector<DownloadProgress> seen;
  auto first = stt::download_model("owner/models", "ggml-base.bin", dir,
                                   [&](const DownloadProgress& p) { seen.push_back(p); }, server.base_url());
  ASSERT_FALSE(first);
  // Integer division as in ranged, so an odd size rounds down the same way in both places.
  const std::size_t half = model.size() / 2;
  EXPECT_EQ(first.error().text(),
            fmt::format("http error: truncated download: got {} of {} bytes (rerun to resume)", half, model.size()));
  EXPECT_EQ(fs::file_size(dir / "ggml-base.bin.part"), half);
  EXPECT_FALSE(fs::exists(dir / "ggml-base.bin"));
  ASSERT_FALSE(seen.empty());
  // The total comes from the first answer's Content-Length, so the last report names the full size
  // although half has arrived.
  EXPECT_EQ(seen.back().total, model.size());
  EXPECT_EQ(seen.back().downloaded, half);

  auto second = stt::download_model("owner/models", "ggml-base.bin", dir, {}, server.base_url());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, dir / "ggml-base.bin");
  EXPECT_FALSE(fs::exists(dir / "ggml-base.bin.part"));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files on a mismatch, more than
  // 100 MB each.
  EXPECT_TRUE(stt_test::read_file(*second) == model) << "resumed file differs";

  auto third = stt::download_model("owner/models", "ggml-base.bin", dir, {}, server.base_url());
  ASSERT_TRUE(third);
  const auto log = server.log();
  // Three calls but two requests: the third found the final file and returned it. The first
  // request has no range because there was no .part file yet, and the second starts where that
  // file ended.
  ASSERT_EQ(log.size(), 2u) << "an existing model was fetched again";
  EXPECT_EQ(log[0].target, "/owner/models/resolve/main/ggml-base.bin");
  EXPECT_FALSE(log[0].range);
  EXPECT_EQ(log[1].range, fmt::format("bytes={}-", half));
}

TEST(Download, PartialFileAndServerAnswers) {
  const std::string file = pattern(2000);
  struct Case {
    const char* name;
    // Size of the .part file written before the call; 0 means there is none.
    std::size_t on_disk;
    Reply reply;
    std::string want_error;  // empty: success with `want`
    std::string want;
    std::optional<std::string> want_range;
  };
  const std::string keep = file.substr(0, 1000);
  const std::string junk(1000, 'x');
  // When a total is known the finished file must match it exactly, so 500 of 1000 and 20 of 10
  // bytes both fail. A 206 adds its Content-Length to the 1000 bytes on disk, while a 200 replaces
  // them and counts its body alone. 8589934593 is one above kDownloadCap, and the announced size
  // is enough to refuse it although the body has only two bytes.
  const Case cases[] = {
      {"206 with content-range appends", 1000,
       Reply{206, {{"Content-Range", "bytes 1000-1999/2000"}}, file.substr(1000)}, "", file, "bytes=1000-"},
      {"200 restarts from the start", 1000, Reply{200, {{"Content-Length", "2000"}}, file}, "", file, "bytes=1000-"},
      {"206 content-length counts the bytes on disk", 1000,
       Reply{206, {{"Content-Length", "1000"}}, file.substr(1000)}, "", file, "bytes=1000-"},
      {"no size: the body is taken unchecked", 0, Reply{200, {}, file.substr(0, 1234)}, "", file.substr(0, 1234),
       std::nullopt},
      {"body cut at 500 of 1000", 0, Reply{200, {{"Content-Length", "1000"}}, file.substr(0, 1000), 500},
       "http error: truncated download: got 500 of 1000 bytes (rerun to resume)", "", std::nullopt},
      {"longer than announced", 0, Reply{200, {{"Content-Range", "bytes 0-9/10"}}, file.substr(0, 20)},
       "http error: truncated download: got 20 of 10 bytes (rerun to resume)", "", std::nullopt},
      {"over the cap", 0, Reply{200, {{"Content-Range", "bytes 0-1/8589934593"}}, "ab"},
       "invalid input: model file is 8589934593 bytes, over the 8589934592 byte cap", "", std::nullopt},
      {"error status", 0, Reply{404, {{"Content-Length", "0"}}, ""},
       "http error: The requested URL returned error: 404", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopServer server([&](const Request&) { return c.reply; });
    TempDir home;
    const fs::path dir = home.path() / "m";
    fs::create_directories(dir);
    // A 206 continues from genuine leading bytes. The other answers start from junk, so if a 200
    // were appended instead of replacing the old part, the x's would show in the result.
    if (c.on_disk) stt_test::write_file(dir / "x.bin.part", c.reply.status == 206 ? keep : junk);
    auto r = stt::download_model("a/b", "x.bin", dir, {}, server.base_url());
    if (c.want_error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_TRUE(stt_test::read_file(*r) == c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.want_error);
      EXPECT_FALSE(fs::exists(dir / "x.bin"));
    }
    const auto log = server.log();
    // One request per case: neither a cut body nor an error status is retried within the same
    // call.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, c.want_range);
  }
}

TEST(Download, CutBodyKeepsPartAndNextCallAsksForTheRest) {
  const std::string file = pattern(1000);
  // Only the first answer is cut. It leaves 500 of 1000 bytes, and the second call must fetch just
  // the other 500.
  LoopServer server(ranged(file, 1));
  TempDir home;
  ASSERT_FALSE(stt::download_model("a/b", "m.bin", home.path(), {}, server.base_url()));
  EXPECT_EQ(fs::file_size(home.path() / "m.bin.part"), 500u);
  auto r = stt::download_model("a/b", "m.bin", home.path(), {}, server.base_url());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(stt_test::read_file(*r) == file);
  EXPECT_EQ(server.log().at(1).range, "bytes=500-");
}

TEST(Download, ValidatesNamesBeforeAnyRequest) {
  // This server would answer with a 200, so the errors below have to come from the name checks.
  LoopServer server([](const Request&) { return Reply{200, {}, "x"}; });
  TempDir home;
  struct Case {
    std::string repo, file, error;
  };
  // The repo ids fail for a second slash, no slash, a space, a non-ASCII letter, and ".." as a
  // whole part or at the end of one. The file names fail for being empty, a slash, "..", and an
  // extension that is not lower-case .bin.
  const Case cases[] = {
      {"a/b/c", "m.bin", "invalid input: invalid repo id: a/b/c"},
      {"ab", "m.bin", "invalid input: invalid repo id: ab"},
      {"a b/c", "m.bin", "invalid input: invalid repo id: a b/c"},
      {"\xc3\xa9/c", "m.bin", "invalid input: invalid repo id: \xc3\xa9/c"},
      {"a/..", "m.bin", "invalid input: invalid repo id: a/.."},
      {"a../b", "m.bin", "invalid input: invalid repo id: a../b"},
      {"a/b", "", "invalid input: invalid model file name: "},
      {"a/b", "a/b.bin", "invalid input: invalid model file name: a/b.bin"},
      {"a/b", "a..bin", "invalid input: invalid model file name: a..bin"},
      {"a/b", "model.BIN", "invalid input: invalid model file name: model.BIN"},
  };
  for (const auto& c : cases) {
    auto r = stt::download_model(c.repo, c.file, home.path() / "d", {}, server.base_url());
    ASSERT_FALSE(r) << c.repo << " " << c.file;
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_TRUE(server.log().empty());
  // The target folder is absent too, so the names are checked before anything is created on disk.
  EXPECT_FALSE(fs::exists(home.path() / "d"));
  EXPECT_TRUE(stt::valid_repo_id("Owner-1/repo_name.v2"));
  // The extension alone is accepted; nothing has to stand before it.
  EXPECT_TRUE(stt::valid_model_file_name(".bin"));
  EXPECT_TRUE(stt::valid_model_file_name("ggml-base.bin"));
}

TEST(Download, RedirectToOtherProtocolIsRefused) {
  LoopServer server([](const Request&) { return Reply{302, {{"Location", "ftp://127.0.0.1:1/x.bin"}}, ""}; });
  TempDir home;
  auto r = stt::download_model("a/b", "x.bin", home.path(), {}, server.base_url());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("http error: ")) << r.error().text();
  // Only the prefix and the protocol's name are pinned, which leaves the rest of the wording free.
  EXPECT_NE(r.error().text().find("ftp"), std::string::npos) << r.error().text();
}

TEST(Download, ExpectedTotal) {
  struct Case {
    long status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t on_disk;
    std::optional<std::uint64_t> want;
  };
  // Content-Range wins over Content-Length, even when its total is "*" and yields no size. A
  // leading '+' is accepted, but 2^64 overflows and stray bytes after the digits spoil the number,
  // so both give nullopt. Content-Length is added to on_disk only for a 206: 1000 + 1000 = 2000,
  // against 1000 for a 200.
  const Case cases[] = {
      {206, {{"content-range", "bytes 1000-1999/2000"}, {"content-length", "5"}}, 1000, 2000},
      {206, {{"content-range", "bytes 0-1/*"}, {"content-length", "5"}}, 0, std::nullopt},
      {206, {{"content-range", "bytes 0-1/+42"}}, 0, 42},
      {206, {{"content-range", "bytes 0-1/18446744073709551616"}}, 0, std::nullopt},
      {206, {{"content-range", "bytes 0-1/4\x01"}}, 0, std::nullopt},
      {206, {{"content-length", "1000"}}, 1000, 2000},
      {200, {{"content-length", "1000"}}, 1000, 1000},
      {200, {{"content-length", "1x"}}, 0, std::nullopt},
      {200, {}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    stt::ResponseHead h{c.status, c.headers};
    EXPECT_EQ(stt::expected_total(h, c.on_disk), c.want) << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(Download, PercentCatalogAndDefaultFolder) {
  EXPECT_EQ((DownloadProgress{std::nullopt, 5}.percent()), std::nullopt);
  // More bytes than announced are held at 100.
  EXPECT_EQ((DownloadProgress{2000, 3000}.percent()), 100u);
  // A zero total yields 0 and must not reach a division.
  EXPECT_EQ((DownloadProgress{0, 0}.percent()), 0u);
  // Multiplying this count by 100 in 64 bits would wrap around, yet the answer has to be 100.
  EXPECT_EQ((DownloadProgress{3, UINT64_MAX}.percent()), 100u);
  EXPECT_EQ((DownloadProgress{200, 50}.percent()), 25u);
  struct Case {
    std::uint64_t memory;
    const char* label;
    const char* file;
    std::uint64_t size;
  };
  // The steps lie at 3, 6 and 16 GiB of memory. Each is tried one byte below and exactly on it,
  // which shows that the boundary belongs to the larger model.
  const Case cases[] = {
      {3221225471ULL, "Whisper tiny Q5", "ggml-tiny-q5_1.bin", 32152673},
      {3221225472ULL, "Whisper base Q5", "ggml-base-q5_1.bin", 59707625},
      {6442450943ULL, "Whisper base Q5", "ggml-base-q5_1.bin", 59707625},
      {6442450944ULL, "Whisper small Q5", "ggml-small-q5_1.bin", 190085487},
      {17179869183ULL, "Whisper small Q5", "ggml-small-q5_1.bin", 190085487},
      {17179869184ULL, "Whisper large-v3-turbo Q5", "ggml-large-v3-turbo-q5_0.bin", 574041195},
  };
  for (const auto& c : cases) {
    const auto e = stt::model_catalog(c.memory);
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.file_name, c.file);
    EXPECT_EQ(e.size, c.size);
    // The repo can be overridden by ZUV_MODEL_REPO, so it is compared with model_hub() and not
    // with a fixed name.
    EXPECT_EQ(e.repo, stt::model_hub().repo);
  }
}

}  // namespace
