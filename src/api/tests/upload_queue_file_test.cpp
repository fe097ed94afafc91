// The upload queue file against files the client wrote before it used the
// project's JSON writer: they load as they were and are written again byte
// for byte, so an update never rewrites a user's queue in another form.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/uploads/queue.hpp"
#include "devserver.hpp"
#include "testkit/env.hpp"

namespace upload_queue_file_test {
namespace {

namespace fs = std::filesystem;
using api::PendingUpload;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UploadQueueFile, AFileWrittenBeforeLoadsAndIsWrittenAgainUnchanged) {
  auto home = testkit::TempHome::create("zuvfe-queue");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path file = fs::path(home->path()) / ".zuv" / "uploads.json";
  const std::vector<PendingUpload> want{
      {"/home/ana/Films/Am\u00e9lie \"Street\" (2001).mkv", "Am\u00e9lie \"Street\" (2001).mkv", false, 0, 734003200,
       std::nullopt, false},
      {"C:\\media\\tab\there\nnew line.mp4", "tab\there.mp4", true, 18446744073709551615u, 18446744073709551615u,
       "server said: \"no\"\r\n\x01\x1f\b\f end \x7f", true},
      {"/srv/\u6771\u4eac/\U0001F3AC clip\u2028.webm", "\u6771\u4eac \U0001F3AC.webm", false, 1, 2, "", true},
  };
  struct Case {
    const char* fixture;
    std::vector<PendingUpload> entries;
  };
  for (const Case& c : {Case{"uploads-before.json", want}, Case{"uploads-before-empty.json", {}}}) {
    SCOPED_TRACE(c.fixture);
    const std::string before = slurp(api::testkit::source_path(std::string("src/api/tests/data/") + c.fixture));
    ASSERT_FALSE(before.empty());
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << before;
    const auto loaded = api::uploads::load_upload_queue();
    EXPECT_EQ(loaded, c.entries);
    ASSERT_TRUE(api::uploads::write_upload_queue(loaded));
    EXPECT_EQ(slurp(file), before);
    EXPECT_FALSE(fs::exists(file.string() + ".bad"));
  }
}

// "sending_to" is the end of the chunk an entry was sending from its confirmed
// count. A value that is no count, or that no upload of the entry could have
// noted (not above the confirmed count, more than a chunk past it, past the
// file's end), reads as absent; the entry itself is kept as it was.
TEST(UploadQueueFile, AChunkEndNoUploadOfTheEntryCouldHaveNotedReadsAsAbsent) {
  auto home = testkit::TempHome::create("zuvfe-queue");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path file = fs::path(home->path()) / ".zuv" / "uploads.json";
  fs::create_directories(file.parent_path());
  constexpr std::uint64_t chunk = 8'388'608;
  struct Case {
    std::string value;
    std::uint64_t sent;
    std::optional<std::uint64_t> reads_as;
  };
  const Case cases[] = {
      {"16777216", chunk, 2 * chunk},           // a whole chunk past the confirmed count
      {"12000000", chunk, 12'000'000},          // less than a chunk
      {"20000000", 2 * chunk, 20'000'000},      // the file's end
      {"-1", chunk, std::nullopt},
      {R"("16777216")", chunk, std::nullopt},
      {"18446744073709551616", chunk, std::nullopt},  // 2^64
      {"18446744073709551615", chunk, std::nullopt},  // 2^64 - 1
      {"1.2e7", chunk, std::nullopt},
      {"12000000.5", chunk, std::nullopt},
      {"8388607", chunk, std::nullopt},         // below the confirmed count
      {"8388608", chunk, std::nullopt},         // the confirmed count itself
      {"16777217", chunk, std::nullopt},        // more than a chunk past it
      {"20000001", 2 * chunk, std::nullopt},    // past the file's end
      {"8388608", 0, chunk},                    // the first chunk
      {"0", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " after " + std::to_string(c.sent));
    std::ofstream(file, std::ios::binary)
        << R"([{"path":"/m/a.mkv","filename":"a.mkv","force":false,"sent":)" << c.sent
        << R"(,"total":20000000,"encoded":false,"sending_to":)" << c.value
        << R"(},{"path":"/m/b.mkv","filename":"b.mkv","force":false,"sent":0,"total":1}])";
    const auto loaded = api::uploads::load_upload_queue();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], (PendingUpload{"/m/a.mkv", "a.mkv", false, c.sent, 20'000'000, std::nullopt, false,
                                        c.reads_as}));
  }
}

// Each entry names the account it was queued under, after its other members.
// A file written before entries named theirs reads in both of its forms, with
// no account; an account that does not read as a server and a user name
// reads as absent, and the entry is kept.
TEST(UploadQueueFile, AnEntrysAccountIsWrittenLastAndOneThatDoesNotReadIsAbsent) {
  auto home = testkit::TempHome::create("zuvfe-queue");
  ASSERT_TRUE(home) << home.error().text();
  const fs::path file = fs::path(home->path()) / ".zuv" / "uploads.json";
  const api::UploadAccount u{"http://127.0.0.1:8080", "u"};
  const PendingUpload named{"/m/a.mkv", "a.mkv", false, 8'388'608, 20'000'000, std::nullopt, false, 16'777'216, u};
  ASSERT_TRUE(api::uploads::write_upload_queue({named}));
  EXPECT_EQ(slurp(file), R"([
  {
    "path": "/m/a.mkv",
    "filename": "a.mkv",
    "force": false,
    "sent": 8388608,
    "total": 20000000,
    "encoded": false,
    "sending_to": 16777216,
    "account": {
      "server": "http://127.0.0.1:8080",
      "user": "u"
    }
  }
])");
  EXPECT_EQ(api::uploads::load_upload_queue(), std::vector{named});

  struct Case {
    std::string account;  // the member's value; empty: no member
    std::optional<api::UploadAccount> reads_as;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {R"({"user": "u", "server": "http://127.0.0.1:8080", "since": 3})", u},
      {"null", std::nullopt},
      {R"("u at http://127.0.0.1:8080")", std::nullopt},
      {"42", std::nullopt},
      {R"({"server": "http://127.0.0.1:8080"})", std::nullopt},
      {R"({"server": "http://127.0.0.1:8080", "user": 7})", std::nullopt},
      {R"({"server": "http://127.0.0.1:8080", "user": "u", "user": "w"})", std::nullopt},
      {R"({"server": "", "user": "u"})", std::nullopt},
      {R"({"server": "http://127.0.0.1:8080", "user": ""})", std::nullopt},
      {R"({"server": ["http://127.0.0.1:8080"], "user": "u"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account.empty() ? "no account" : c.account);
    std::ofstream(file, std::ios::binary)
        << R"([{"path":"/m/a.mkv","filename":"a.mkv","force":false,"sent":8388608,"total":20000000,"encoded":false)"
        << (c.account.empty() ? "" : R"(,"account":)" + c.account)
        << R"(,"sending_to":16777216},["/m/b.mkv","b.mkv",true,0,1,"HTTP 500: down",true]])";
    PendingUpload a = named;
    a.account = c.reads_as;
    const PendingUpload b{"/m/b.mkv", "b.mkv", true, 0, 1, "HTTP 500: down", true};
    EXPECT_EQ(api::uploads::load_upload_queue(), (std::vector{a, b}));
  }
}

// The queue keeps an entry per file name and account: an upsert replaces the
// account's own entry of the name, or one that names no account, and leaves
// another account's; a removal removes the account's own and those that
// name none.
TEST(UploadQueueFile, AnUpsertOrARemovalTouchesOnlyItsAccountsEntryOfTheName) {
  const api::UploadAccount u{"http://127.0.0.1:8080", "u"}, w{"http://127.0.0.1:8081", "w"};
  const auto entry = [](std::string path, std::string name, std::optional<api::UploadAccount> account) {
    return PendingUpload{std::move(path), std::move(name), false, 0, 10, std::nullopt, false, std::nullopt,
                         std::move(account)};
  };
  const std::vector<PendingUpload> queue{entry("/u/x", "X.mkv", u), entry("/w/x", "X.mkv", w),
                                         entry("/old/y", "Y.mkv", std::nullopt)};
  struct Case {
    const char* what;
    std::vector<PendingUpload> after;
  };
  const Case upserts[] = {
      {"w's X again", {queue[0], entry("/w/x2", "X.mkv", w), queue[2]}},
      {"u's X again", {entry("/u/x2", "X.mkv", u), queue[1], queue[2]}},
      {"u's Y, over the one that names none", {queue[0], queue[1], entry("/u/y", "Y.mkv", u)}},
  };
  const PendingUpload added[] = {entry("/w/x2", "X.mkv", w), entry("/u/x2", "X.mkv", u), entry("/u/y", "Y.mkv", u)};
  for (std::size_t i = 0; i < std::size(upserts); ++i) {
    SCOPED_TRACE(upserts[i].what);
    EXPECT_EQ(api::uploads::upserted(queue, added[i]), upserts[i].after);
  }
  // Another account's entry of the name is not w's; one that names none is anyone's.
  EXPECT_TRUE(api::uploads::queued_as(queue[1], "X.mkv", w));
  EXPECT_FALSE(api::uploads::queued_as(queue[1], "X.mkv", u));
  EXPECT_FALSE(api::uploads::queued_as(queue[1], "X.mkv", std::nullopt));
  EXPECT_TRUE(api::uploads::queued_as(queue[2], "Y.mkv", w));
  EXPECT_TRUE(api::uploads::queued_as(queue[2], "Y.mkv", std::nullopt));

  auto home = testkit::TempHome::create("zuvfe-queue");
  ASSERT_TRUE(home) << home.error().text();
  ASSERT_TRUE(api::uploads::write_upload_queue(queue));
  ASSERT_TRUE(api::uploads::remove_from_queue("X.mkv", u));
  EXPECT_EQ(api::uploads::load_upload_queue(), (std::vector{queue[1], queue[2]}));
  ASSERT_TRUE(api::uploads::remove_from_queue("Y.mkv", w));
  EXPECT_EQ(api::uploads::load_upload_queue(), std::vector{queue[1]});
}

}  // namespace
}  // namespace upload_queue_file_test
