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

}  // namespace
}  // namespace upload_queue_file_test
