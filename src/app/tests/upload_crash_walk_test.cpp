// The upload queue survives a crash at any moment: the real client uploads
// three files to the stand-in server over a slow line (500,000 bytes a
// second) and is killed with SIGKILL again and again, at random moments,
// most of them in the middle of a chunk's body, and started again each time.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/uploads/queue.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "slowlink.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace upload_crash_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_random_file(const fs::path& p, std::size_t size, std::mt19937_64& rng) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  std::ofstream(p, std::ios::binary) << bytes;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(UploadQueueCrash, TwentyKillsLoseAndDuplicateNothing) {
  api::testkit::DevServerOptions options;
  options.demo = false;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto home_dir = testkit::TempHome::create("zuvfe-upload-crash");
  ASSERT_TRUE(home_dir) << home_dir.error().text();
  const fs::path home = home_dir->path();

  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  // A chunk takes about 17 s on this line, so kills land inside its body,
  // where the server keeps what reached it.
  auto started_link = api::testkit::SlowLink::start({server->port(), 500'000, 0, std::nullopt});
  ASSERT_TRUE(started_link) << started_link.error().text();
  std::optional<api::testkit::SlowLink> link(std::move(*started_link));
  ASSERT_TRUE(api::accounts::save_account(api::Account{options.admin_user, link->base_url(), *token}));

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937_64 rng(seed);
  std::printf("random seed %u\n", seed);

  struct Source {
    std::string name;
    std::size_t size;
  };
  // 21 chunks of 8 MiB and three completions: more steps than kills, so the
  // queue is still busy when the last kill comes.
  const std::vector<Source> sources = {{"crash one.mkv", 60'000'000}, {"crash two.mkv", 60'000'000},
                                       {"crash three.mkv", 40'000'000}};
  fs::create_directories(home / "media");
  std::vector<api::PendingUpload> queue;
  for (const auto& s : sources) {
    const fs::path p = home / "media" / s.name;
    write_random_file(p, s.size, rng);
    queue.push_back(api::PendingUpload{p.string(), s.name, false, 0, s.size, std::nullopt, false});
  }
  ASSERT_TRUE(api::uploads::write_upload_queue(queue));
  const fs::path queue_file = home / ".zuv" / "uploads.json";

  auto start_client = [&](int run) {
    const std::string command =
        "exec " + walk::client_binary() + " --tui 2>>" + (home / ("client-" + std::to_string(run) + ".log")).string();
    return testkit::Tmux::start({"sh", "-c", command}, 100, 30,
                                {{"HOME", home.string()}, {"TERM", "xterm-256color"},
                                 {"ASAN_OPTIONS", "detect_leaks=0"}});
  };
  auto client_pid = [](const testkit::Tmux& t) -> pid_t {
    auto out = t.command({"display-message", "-p", "#{pane_pid}"});
    return out ? static_cast<pid_t>(std::atoi(out->c_str())) : -1;
  };

  // Temporaries of the queue file that a kill left: private, and gone once
  // the client starts again.
  auto temporaries = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(queue_file.parent_path()))
      if (e.path().filename().string().starts_with("uploads.json.tmp-")) out.push_back(e.path());
    return out;
  };

  int kills = 0, left_temporaries = 0;
  std::array<int, 3> by_mode{};
  for (int run = 0; run < 20; ++run) {
    const std::string before = walk::slurp(queue_file);
    ASSERT_NE(api::uploads::load_upload_queue().size(), 0u) << "the queue emptied after " << kills << " kills";
    const std::uint64_t up_before = link->bytes_up();
    auto t_started = start_client(run);
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    const pid_t pid = client_pid(t);
    ASSERT_GT(pid, 0);
    // Half of the kills inside a chunk's body.
    const int mode = std::array{0, 1, 1, 2}[rng() % 4];
    if (mode == 0) {
      // Anywhere: during start-up, a request or a queue write.
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
    } else if (mode == 1) {
      // Inside a chunk's body: only bodies move this many bytes, and one
      // takes far longer than the wait after them.
      testkit::wait_until([&] { return link->bytes_up() > up_before + 200'000; }, 30s);
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 4000));
    } else {
      // Right after a queue-file write.
      testkit::wait_until([&] { return walk::slurp(queue_file) != before; }, 30s, 2ms);
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    testkit::wait_until([&] { return ::kill(pid, 0) != 0; }, 10s);
    ++kills;
    ++by_mode[mode];
    for (const fs::path& p : temporaries()) {
      EXPECT_EQ(fs::status(p).permissions(), fs::perms(0600)) << p;
      ++left_temporaries;
    }
  }
  std::printf("kills survived: %d (random moments %d, inside chunk bodies %d, after queue writes %d); "
              "queue temporaries left by kills: %d\n",
              kills, by_mode[0], by_mode[1], by_mode[2], left_temporaries);

  // A last run to the end, on a line without a limit: what is left of the files, however slowly a loaded machine
  // sends it. The slow line goes down first: a killed client's socket still held bytes of its last chunk, which
  // the line went on passing to the server after the kill, and a chunk that started its file again landing after
  // the last run had filed that file would leave a partial upload behind. The new line listens at the same
  // address: the queued files are the account's at that address, and go to no other.
  const int port = std::atoi(link->base_url().substr(link->base_url().rfind(':') + 1).c_str());
  link.reset();
  auto fast_link = api::testkit::SlowLink::start({server->port(), 0, 0, std::nullopt, std::nullopt, port});
  ASSERT_TRUE(fast_link) << fast_link.error().text();
  const auto last_run = start_client(99);
  ASSERT_TRUE(last_run) << last_run.error().text();
  EXPECT_TRUE(testkit::wait_until([&] { return api::uploads::load_upload_queue().empty() && fs::exists(queue_file); },
                                  5 * walk::patience, 50ms))
      << walk::slurp(queue_file);
  EXPECT_EQ(walk::slurp(queue_file), "[]");
  EXPECT_TRUE(temporaries().empty());

  auto movies = api::testkit::http_request("GET", server->base_url() + "/api/movies", *token);
  ASSERT_TRUE(movies);
  for (const auto& s : sources) {
    const std::string stem = s.name.substr(0, s.name.size() - 4);
    EXPECT_EQ(count_of(movies->body, "\"title\":\"" + stem + "\""), 1u) << stem << " in " << movies->body;
    std::vector<fs::path> copies;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(server->data_dir()) / "media"))
      if (e.is_regular_file() && e.path().filename() == s.name) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u) << s.name;
    EXPECT_EQ(fs::file_size(copies[0]), s.size);
    EXPECT_TRUE(walk::slurp(copies[0]) == walk::slurp(home / "media" / s.name)) << s.name << " differs from its source";
  }
  auto partial = api::testkit::http_request("GET", server->base_url() + "/__control/uploads", *token);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->body.find("crash"), std::string::npos) << partial->body;
}

}  // namespace
}  // namespace upload_crash_walk_test
