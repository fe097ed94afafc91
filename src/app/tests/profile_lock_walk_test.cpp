// The real client's hold on its profile folder at start. Two copies on one
// HOME: the second says in one line that the program is already running with
// this profile and ends with status 1, leaving the first one's state alone;
// the first one's upload goes on to the end and is filed once, byte for byte.
// A folder that an earlier build left open to all is closed to others.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/uploads/queue.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "slowlink.hpp"
#include "testkit/env.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace profile_lock_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OneProgramPerProfile, ASecondStartIsRefusedAndLeavesTheFirstOnesStateAlone) {
  api::testkit::DevServerOptions options;
  options.demo = false;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto home_dir = testkit::TempHome::create("zuvfe-profile-lock");
  ASSERT_TRUE(home_dir) << home_dir.error().text();
  const fs::path home = home_dir->path();
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  // A line slow enough that the first client is still uploading when the second starts.
  auto link = api::testkit::SlowLink::start({server->port(), 2'000'000, 0, std::nullopt});
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_TRUE(api::accounts::save_account(api::Account{options.admin_user, link->base_url(), *token}));

  std::mt19937_64 rng(7);
  std::string bytes(12'000'000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  const fs::path file = home / "Only Once (2019).mkv";
  std::ofstream(file, std::ios::binary) << bytes;
  ASSERT_TRUE(api::uploads::write_upload_queue(
      {api::PendingUpload{file.string(), file.filename().string(), false, 0, bytes.size(), std::nullopt, false}}));

  auto first = walk::ClientTerminal::start(home.string());
  ASSERT_TRUE(first) << first.error().text();
  first->wait_for("Continue watching");
  ASSERT_TRUE(testkit::wait_until([&] { return link->bytes_up() > 1'000'000; }, walk::patience));

  // A write of the first client's queue in progress, as the second would find it.
  const fs::path in_progress = home / ".zuv" / "uploads.json.tmp-Ab12Cd";
  std::ofstream(in_progress) << "[]";
  const std::string accounts = walk::slurp(home / ".zuv" / "accounts.json");

  auto second = testkit::Tmux::start(
      {"sh", "-c", walk::client_binary() + " --tui; echo \"exit status $?\"; sleep 60"}, 100, 30,
      {{"HOME", home.string()}, {"TERM", "xterm-256color"}, {"ASAN_OPTIONS", "detect_leaks=1"}});
  ASSERT_TRUE(second) << second.error().text();
  auto [ended, screen] = second->wait_for("exit status", walk::patience);
  ASSERT_TRUE(ended) << screen;
  ASSERT_TRUE(walk::ClientTerminal{std::move(*second)}.keep(walk::artefacts("profile-lock") / "second.txt"));
  const std::string line = "zuvfe: already running with this profile (" + (home / ".zuv").string() + ")";
  EXPECT_NE(screen.find(line + "\nexit status 1"), std::string::npos) << screen;
  EXPECT_TRUE(fs::exists(in_progress)) << "the second start cleared away the first one's write";
  EXPECT_EQ(walk::slurp(home / ".zuv" / "accounts.json"), accounts);
  fs::remove(in_progress);

  // The first one's upload goes on to the end.
  EXPECT_TRUE(testkit::wait_until([&] { return walk::slurp(home / ".zuv" / "uploads.json") == "[]"; }, walk::patience, 50ms))
      << walk::slurp(home / ".zuv" / "uploads.json");
  auto movies = api::testkit::http_request("GET", server->base_url() + "/api/movies", *token);
  ASSERT_TRUE(movies);
  EXPECT_NE(movies->body.find("\"title\":\"Only Once\""), std::string::npos) << movies->body;
  auto filed = api::testkit::http_request(
      "GET", server->base_url() + "/media/movies/Only+Once+%282019%29/Only+Once+%282019%29.mkv", *token);
  ASSERT_TRUE(filed);
  EXPECT_TRUE(filed->body == bytes) << "the filed copy differs from the file";
}

// An earlier build left ~/.zuv and what it made in it open to all: a start
// makes the user's own folder 0700 and leaves what is in it as it was. A
// folder that belongs to another user is theirs, and stays as it is.
TEST(OpenProfileFolder, AStartClosesTheUsersOwnToOthersAndNothingInIt) {
  struct Case {
    const char* whose;
    uid_t owner;
    std::string after;
  };
  std::vector<Case> cases = {{"the user's own", ::geteuid(), "700"}};
  // Only root can give a folder to another user.
  if (::geteuid() == 0) cases.push_back({"another user's", 65534, "755"});
  const auto mode = [](const fs::path& p) {
    return fmt::format("{:o}", static_cast<unsigned>(fs::status(p).permissions()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whose);
    auto home_dir = testkit::TempHome::create("zuvfe-open-profile");
    ASSERT_TRUE(home_dir) << home_dir.error().text();
    const fs::path profile = fs::path(home_dir->path()) / ".zuv";
    fs::create_directories(profile / "word-times");
    std::ofstream(profile / "terminal.log") << "an earlier run's line\n";
    fs::permissions(profile, fs::perms(0755));
    fs::permissions(profile / "word-times", fs::perms(0755));
    fs::permissions(profile / "terminal.log", fs::perms(0644));
    ASSERT_EQ(::chown(profile.c_str(), c.owner, static_cast<gid_t>(-1)), 0);

    auto client = walk::ClientTerminal::start(home_dir->path());
    ASSERT_TRUE(client) << client.error().text();
    client->wait_for("sign in to your media server");
    EXPECT_EQ(mode(profile), c.after);
    EXPECT_EQ(mode(profile / "word-times"), "755");
    EXPECT_EQ(mode(profile / "terminal.log"), "644");
    client->quit();
  }
}

}  // namespace
}  // namespace profile_lock_walk_test
