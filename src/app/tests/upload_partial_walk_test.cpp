// The stand-in server holds another file's partial upload under the name a
// person uploads to. In a real window: for a new upload, for a retry after the
// line dropped inside a chunk, and for a retry after the server came back
// from a restart holding that partial. The person retries each pause, as the
// retry button offers; whatever the server files is the person's file, byte
// for byte, and "upload complete" is never shown for anything else. A partial
// is known by its name and length alone: one that ends strictly inside the
// chunk the person's upload was sending from a confirmed count would be taken
// for the rest of that chunk, so the other file's partials here end elsewhere.
//
// In the terminal, the real client: a first try that never reached the server
// (its line dropped, its connection refused, the client quit or killed during
// it) leaves the upload with nothing confirmed, and what the server then holds
// is not taken for its own; nor is another file's partial that ends where the
// chunk being sent would have; nor the old version's bytes of a queued file
// whose length changed; nor anything after an odd "sending_to" in the queue
// file, whose entry is kept and uploaded. A file queued from the form under
// the name of the upload the client resumed at start stops that upload: the
// new file is filed whole, whether the client is quit, killed or left to run,
// and the stopped upload neither writes its count into the new entry nor ends
// it with its own success. A client killed while its queue file is behind
// the chunk under way (its UI thread held, the upload going on) sends the file
// again from its first byte when started, and files it whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/client/requests.hpp"
#include "api/read_json.hpp"
#include "api/uploads/queue.hpp"
#include "devserver.hpp"
#include "encoding/url.hpp"
#include "http.hpp"
#include "slowlink.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "walk_kit.hpp"

namespace upload_partial_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::element::key_id;
using walk::Frame;

constexpr std::uint64_t chunk = 8'388'608;
const std::string name = "Same Name (2020).mkv";

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The stand-in on `data` (its own folder when none), on `port` (a free one when 0).
base::Result<api::testkit::DevServer> start_server(const std::optional<fs::path>& data = std::nullopt, int port = 0) {
  api::testkit::DevServerOptions options;
  options.demo = false;
  if (data) options.extra_args = {"--data", data->string()};
  if (port != 0) options.extra_args.insert(options.extra_args.end(), {"--port", std::to_string(port)});
  return api::testkit::DevServer::start(options);
}

std::string token_of(const api::testkit::DevServer& server) {
  auto token = api::testkit::sign_in(server.base_url(), "admin", "admin-pass");
  EXPECT_TRUE(token) << token.error().text();
  return token ? *token : std::string();
}

// Another upload of the same user puts `bytes` of another file under `title`,
// from `offset` on, as the server's count stands; from 0 it starts the partial again.
void other_upload(const api::testkit::DevServer& server, std::uint64_t offset, std::string_view bytes,
                  const std::string& title = name) {
  const std::string token = token_of(server);
  for (std::uint64_t at = 0; at < bytes.size(); at += chunk) {
    const std::string url = fmt::format("{}/api/uploads/chunk?filename={}&offset={}{}", server.base_url(),
                                        encoding::url::encode_query_component(title), offset + at,
                                        offset + at == 0 ? "&restart=1" : "");
    auto sent = api::testkit::http_request("POST", url, token, bytes.substr(at, chunk));
    ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->body : sent.error().text());
  }
}

// The server's count of the partial upload under `title`; 0 when it holds none.
std::uint64_t server_count(const api::testkit::DevServer& server, const std::string& title = name) {
  auto count = api::testkit::partial_upload_count(server.base_url(), token_of(server), title);
  EXPECT_TRUE(count) << count.error().text();
  return count.value_or(0);
}

// The file the server filed as the movie `title`; empty when there is none.
std::string filed(const api::testkit::DevServer& server, const std::string& title = name) {
  const std::string folder = title.substr(0, title.rfind('.'));
  const std::string url = api::media_url(api::ServerAuth{server.base_url(), ""}, "movies/" + folder + "/" + title);
  auto reply = api::testkit::http_request("GET", url, token_of(server));
  return reply && reply->status == 200 ? reply->body : std::string();
}

class PartialUnderTheName : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = testkit::TempHome::create("zuvfe-upload-partial");
    ASSERT_TRUE(made) << made.error().text();
    home_.emplace(std::move(*made));
    mine_ = random_bytes(20'000'000, 11);
    // Past the end of the second chunk, the one the person's upload sends when the server restarts.
    other_ = random_bytes(2 * chunk + 1'000'000, 12);
    std::ofstream(home() / "mine.mkv", std::ios::binary) << mine_;
  }

  fs::path home() const { return home_->path(); }

  // The client's window, signed in to `address` as the administrator, on the upload section.
  void open_upload_section(const std::string& address) {
    auto w = walk::WindowInProcess::start(home().string());
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
    auto in = w_->sign_in(address, "admin", "admin-pass");
    ASSERT_TRUE(in) << in.error().text();
    ASSERT_TRUE(w_->wait_text("Admin"));
    ASSERT_TRUE(w_->key("ctrl+8"));
    ASSERT_TRUE(w_->wait_text("add user"));
    ASSERT_TRUE(w_->click(key_id(std::string_view("admin-sections"), std::string_view("tab"), std::string_view("upload"))));
    ASSERT_TRUE(w_->wait_text("upload media"));
  }

  void start_upload() {
    ASSERT_TRUE(w_->click(key_id(std::string_view("upload-path"))));
    ASSERT_TRUE(w_->type((home() / "mine.mkv").string()));
    ASSERT_TRUE(w_->click(key_id(std::string_view("upload-name"))));
    ASSERT_TRUE(w_->key("ctrl+a"));
    ASSERT_TRUE(w_->type(name));
    ASSERT_TRUE(w_->click(key_id(std::string_view("upload-start"))));
  }

  static std::uint64_t retry_button() { return key_id(std::string_view("upload-retry"), std::string_view(name)); }
  static bool paused(const Frame& f) { return f.boxes.count(retry_button()) > 0; }
  static bool uploaded(const Frame& f) { return f.ever.count(name + ": uploaded, ingesting") > 0; }

  // Waits for the upload to pause, as the queue's retry button shows.
  void wait_paused() {
    ASSERT_TRUE(w_->wait_for([](const Frame& f) { return paused(f) || uploaded(f); }, 120s)) << w_->frame().dump();
    ASSERT_FALSE(uploaded(w_->frame())) << "filed before its pause: " << w_->frame().dump();
  }

  // The person retries every pause, at most three times, until the server files the upload.
  void see_it_through() {
    for (int retries = 0; retries <= 3; ++retries) {
      ASSERT_TRUE(w_->wait_for([](const Frame& f) { return paused(f) || uploaded(f); }, 120s)) << w_->frame().dump();
      if (uploaded(w_->frame())) return;
      ASSERT_TRUE(w_->click_until(retry_button(), [](const Frame& f) { return !paused(f); }));
    }
    FAIL() << "still paused after three retries: " << w_->frame().dump();
  }

  // What the server filed is the person's file, and only that was called complete.
  void expect_filed_whole(const api::testkit::DevServer& server, std::string_view walk_name) {
    EXPECT_TRUE(w_->keep(walk::artefacts("upload-partial") / (std::string(walk_name) + ".png")));
    const std::string got = filed(server);
    EXPECT_EQ(got.size(), mine_.size());
    EXPECT_TRUE(got == mine_) << "the server filed another file's bytes with the person's";
    EXPECT_EQ(got.substr(0, 4096) == other_.substr(0, 4096), false) << "the filed file begins with the other file";
    if (w_->frame().ever.count("✓ upload complete — ingestion queued")) {
      EXPECT_TRUE(got == mine_) << "\"upload complete\" was shown for another file's bytes";
    }
    EXPECT_EQ(server_count(server), 0u) << "a partial upload is left under the name";
  }

  std::optional<testkit::TempHome> home_;
  std::unique_ptr<walk::WindowInProcess> w_;
  std::string mine_, other_;
};

// A new upload finds 17.8 MB of another file under its name.
using NewUploadOverAPartial = PartialUnderTheName;

TEST_F(NewUploadOverAPartial, FilesThePersonsFileWhole) {
  auto server_started = start_server();
  ASSERT_TRUE(server_started) << server_started.error().text();
  auto& server = *server_started;
  ASSERT_NO_FATAL_FAILURE(other_upload(server, 0, other_));
  ASSERT_EQ(server_count(server), other_.size());
  ASSERT_NO_FATAL_FAILURE(open_upload_section(server.base_url()));
  ASSERT_NO_FATAL_FAILURE(start_upload());
  ASSERT_NO_FATAL_FAILURE(see_it_through());
  expect_filed_whole(server, "new-upload");
}

// The line drops inside the second chunk; meanwhile another upload of the
// same user carries the partial on with the other file's bytes, past the end
// of that chunk.
using RetryAfterACutChunk = PartialUnderTheName;

TEST_F(RetryAfterACutChunk, SaysTheConnectionWasLostAndFilesThePersonsFileWhole) {
  auto server_started = start_server();
  ASSERT_TRUE(server_started) << server_started.error().text();
  auto& server = *server_started;
  // The sign-in and the pages' first calls send a few kilobytes up before the upload starts.
  auto link = api::testkit::SlowLink::start({server.port(), 4'000'000, 0, chunk + 2'000'000});
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_NO_FATAL_FAILURE(open_upload_section(link->base_url()));
  ASSERT_NO_FATAL_FAILURE(start_upload());
  ASSERT_NO_FATAL_FAILURE(wait_paused());
  {
    const Frame f = w_->frame();
    // The toast (wrapped over lines) and the form's status line.
    for (std::string_view said : {"upload paused: connection lost: ", "connection lost: request failed: "})
      EXPECT_TRUE(std::any_of(f.ever.begin(), f.ever.end(), [&](const std::string& t) { return t.starts_with(said); }))
          << said << " was never shown:\n" << f.dump();
    EXPECT_FALSE(std::any_of(f.ever.begin(), f.ever.end(), [](const std::string& t) {
      return t.find("restart the upload") != std::string::npos;
    })) << f.dump();
  }
  // The server kept what reached it of the cut chunk.
  ASSERT_TRUE(testkit::wait_until([&] { return server_count(server) > chunk; }, walk::patience)) << server_count(server);
  const std::uint64_t held = server_count(server);
  ASSERT_NO_FATAL_FAILURE(other_upload(server, held, std::string_view(other_).substr(0, chunk)));
  ASSERT_NO_FATAL_FAILURE(see_it_through());
  expect_filed_whole(server, "retry-after-cut");
}

// The server is stopped in the middle of the upload and comes back with a
// data folder in which the other file's 17.8 MB wait under the name.
using RetryAfterAServerRestart = PartialUnderTheName;

TEST_F(RetryAfterAServerRestart, FilesThePersonsFileWhole) {
  const fs::path first = home() / "server-data";
  const fs::path second = home() / "server-data-restored";
  auto server_started = start_server(first);
  ASSERT_TRUE(server_started) << server_started.error().text();
  auto& server = *server_started;
  const int port = server.port();
  auto link = api::testkit::SlowLink::start({port, 2'000'000, 0, std::nullopt});
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_NO_FATAL_FAILURE(open_upload_section(link->base_url()));
  // The other data folder knows the same users and sign-ins, and holds the other file's partial.
  server.stop();
  fs::copy(first, second, fs::copy_options::recursive);
  {
    auto again = start_server(second, port);
    ASSERT_TRUE(again) << again.error().text();
    server = std::move(*again);
  }
  ASSERT_NO_FATAL_FAILURE(other_upload(server, 0, other_));
  server.stop();

  {

    auto again = start_server(first, port);

    ASSERT_TRUE(again) << again.error().text();

    server = std::move(*again);

  }
  ASSERT_NO_FATAL_FAILURE(start_upload());
  // Stopped once the queue has recorded the first chunk, inside the second.
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const auto queue = api::uploads::load_upload_queue();
        return !queue.empty() && queue[0].sent == chunk;
      },
      60s, 20ms))
      << walk::slurp(home() / ".zuv" / "uploads.json");
  server.stop();
  ASSERT_NO_FATAL_FAILURE(wait_paused());
  {
    auto again = start_server(second, port);
    ASSERT_TRUE(again) << again.error().text();
    server = std::move(*again);
  }
  ASSERT_EQ(server_count(server), other_.size());
  ASSERT_NO_FATAL_FAILURE(see_it_through());
  expect_filed_whole(server, "retry-after-restart");
}

// ---- in the terminal ----

// The chunk requests the server answered, each with its query and status.
struct Answered {
  std::string query;
  std::uint64_t status = 0;
  bool faulted = false;  // a fault rule took it
};

// The real client in a terminal, signed in to one stand-in server that keeps
// its data folder and port across restarts; each case uploads under a title
// of its own.
class UploadsInTheTerminal : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = testkit::TempHome::create("zuvfe-upload-tui");
    ASSERT_TRUE(made) << made.error().text();
    home_.emplace(std::move(*made));
    fs::create_directories(sources());
    auto started = start_server(home() / "server-data");
    ASSERT_TRUE(started) << started.error().text();
    server_.emplace(std::move(*started));
    ASSERT_TRUE(api::accounts::save_account(api::Account{"admin", server_->base_url(), token_of(*server_)}));
  }

  fs::path home() const { return home_->path(); }
  fs::path sources() const { return home() / "media"; }

  void stop_server() { server_->stop(); }
  void start_server_again() {
    const int port = server_->port();
    server_.reset();
    auto started = start_server(home() / "server-data", port);
    ASSERT_TRUE(started) << started.error().text();
    server_.emplace(std::move(*started));
  }

  void add_fault(const std::string& rule) {
    ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_of(*server_), rule)) << rule;
  }
  // Whether every fault rule added has fired.
  bool faults_fired() {
    auto list = api::testkit::http_request("GET", server_->base_url() + "/__control/faults", token_of(*server_));
    auto rules = api::read_json<api::JsonValue>(list ? list->body : "[]");
    const auto* array = rules ? std::get_if<api::JsonArray>(&rules->v) : nullptr;
    if (array == nullptr) return false;
    for (const api::JsonValue& rule : *array)
      if (std::get<std::uint64_t>(std::get<api::JsonObject>(rule.v).at("hits").v) == 0) return false;
    return true;
  }

  void start_client() {
    t_.reset();
    walk::TerminalOptions options;
    options.leak_check = false;  // some runs end with SIGKILL
    auto t = walk::ClientTerminal::start(home().string(), options);
    ASSERT_TRUE(t) << t.error().text();
    t_.emplace(std::move(*t));
    t_->wait_for("Continue watching");
  }

  void open_upload_section() {
    t_->wait_for("Admin");  // the tab shows once the server has said who we are
    ASSERT_TRUE(t_->ctrl_digit('8'));
    const std::string screen = t_->wait_for("add user");
    ASSERT_TRUE(t_->click_on(screen, "upload"));
    t_->wait_for("upload media");
  }

  // Queues the file from the upload form: its path typed, its name following it.
  void queue(const fs::path& file) {
    std::string screen = t_->wait_for("/path/to/Title (Year).mkv");
    ASSERT_TRUE(t_->click_on(screen, "/path/to/Title (Year).mkv"));
    ASSERT_TRUE(t_->tmux.send_keys({"-l", "--", file.string()}));
    screen = t_->wait_for(file.filename().string());
    ASSERT_TRUE(t_->click_on_last(screen, "upload")) << screen;
  }

  // The client under the pane's shell.
  pid_t client_pid() const {
    auto shell = t_->tmux.command({"display-message", "-p", "#{pane_pid}"});
    if (!shell) return -1;
    return static_cast<pid_t>(
        std::atoi(walk::slurp(fmt::format("/proc/{0}/task/{0}/children", std::atoi(shell->c_str()))).c_str()));
  }

  // The screen once the upload's card says it paused: its state beside its retry button (the lines of the
  // error, and a toast of the form's codec probe, may say "failed" too), with the toasts that tell of the pause
  // no longer covering it.
  std::string paused(std::smatch& card) {
    static const std::regex beside_its_state("failed +retry");
    std::string now;
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          auto s = t_->tmux.capture();
          if (s) now = std::move(*s);
          return std::regex_search(now, card, beside_its_state);
        },
        walk::patience))
        << now;
    return now;
  }

  // Waits for the upload to pause, telling `why`; then the person presses its retry.
  void retry(std::string_view why) {
    const std::string screen = t_->wait_for(why);
    EXPECT_EQ(screen.find("uploaded, ingesting"), std::string::npos) << "filed before its pause:\n" << screen;
    std::smatch card;
    const std::string now = paused(card);
    ASSERT_FALSE(card.empty()) << now;
    ASSERT_TRUE(t_->click_on(now, card.str(), card.length() - 5));
  }

  // What the server filed under `title` is `mine`, said on screen, with no partial left behind.
  void expect_filed(const std::string& title, const std::string& mine, const std::string& not_mine) {
    t_->wait_for("uploaded, ingesting");
    ASSERT_TRUE(testkit::wait_until([&] { return api::uploads::load_upload_queue().empty(); }, walk::patience))
        << walk::slurp(home() / ".zuv" / "uploads.json");
    const std::string got = filed(*server_, title);
    EXPECT_EQ(got.size(), mine.size());
    EXPECT_TRUE(got == mine) << "the server filed other bytes than the person's file";
    EXPECT_FALSE(!not_mine.empty() && got.substr(0, 4096) == not_mine.substr(0, 4096))
        << "the filed file begins with bytes that are not the file's";
    EXPECT_EQ(server_count(*server_, title), 0u) << "a partial upload is left under the name";
  }

  // Ends the client with Ctrl+Q, or with `signal`, and waits until it has gone.
  void end_client(int signal = 0) {
    const pid_t pid = client_pid();
    ASSERT_GT(pid, 0);
    if (signal == 0) ASSERT_TRUE(t_->tmux.send_keys({"C-q"}));
    else ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_NO_FATAL_FAILURE(wait_ended(pid));
  }

  // Until the client has ended and let go of its profile, so that the next
  // one can start.
  void wait_ended(pid_t pid) {
    // Gone, or a zombie its shell has yet to reap (the pane's last line may wrap where its cursor stood).
    ASSERT_TRUE(testkit::wait_until(
        [&] {
          const std::string stat = walk::slurp(fmt::format("/proc/{}/stat", pid));
          const auto close = stat.rfind(')');
          return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
        },
        walk::patience));
    // A killed process's leader shows as a zombie while its other threads
    // still end; its profile is free once the last of them has gone.
    ASSERT_TRUE(testkit::wait_until(
        [&] {
          const int fd = ::open((home() / ".zuv").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (fd < 0) return true;
          const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
          ::close(fd);
          return free;
        },
        walk::patience))
        << "the ended client still holds its profile";
  }

  std::vector<Answered> chunks_answered() {
    std::vector<Answered> out;
    auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", token_of(*server_));
    auto value = api::read_json<api::JsonValue>(log ? log->body : "[]");
    const auto* entries = value ? std::get_if<api::JsonArray>(&value->v) : nullptr;
    for (const api::JsonValue& e : entries ? *entries : api::JsonArray{}) {
      const auto& fields = std::get<api::JsonObject>(e.v);
      if (std::get<std::string>(fields.at("path").v) != "/api/uploads/chunk") continue;
      const auto* status = std::get_if<std::uint64_t>(&fields.at("status").v);
      out.push_back({std::get<std::string>(fields.at("query").v), status ? *status : 0,
                     !std::holds_alternative<std::nullptr_t>(fields.at("fault").v)});
    }
    return out;
  }

  std::string answered_text() {
    std::string out = "chunks answered:";
    for (const Answered& a : chunks_answered()) out += fmt::format(" [{} {}{}]", a.query, a.status, a.faulted ? " fault" : "");
    return out;
  }

  std::optional<testkit::TempHome> home_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<walk::ClientTerminal> t_;
};

// A first try that never reached the server, or a try cut inside the chunk
// after the first: then the person retries, or the client starts again and
// goes on by itself. Meanwhile the server holds bytes that are not the file's
// own, or the file's length changed.
using AnUploadThatGoesOnAfterATry = UploadsInTheTerminal;

TEST_F(AnUploadThatGoesOnAfterATry, FilesThePersonsFileWhole) {
  // How the try ends.
  enum class Ends {
    dropped,           // the line drops the chunk before the server takes it
    refused,           // the server is down: the connection is refused
    server_restarted,  // the server stops while it reads the chunk and comes back
    quit,              // the person quits the client with Ctrl+Q while the chunk waits for its answer
    killed,            // the client is killed then
  };
  struct Case {
    const char* what;
    const char* title;
    std::uint64_t other_held;  // another file's bytes under the name when the upload is queued
    std::uint64_t size;        // the person's file when queued
    Ends ends;
    std::uint64_t at;                   // the try of the chunk from this offset
    std::uint64_t then_other_held = 0;  // another file's bytes the server holds by the time it goes on
    std::uint64_t then_size = 0;        // the file's new length by then (0: unchanged)
  };
  const Case cases[] = {
      {"another file's 5,000,000 B; the first chunk's line drops; retried", "Dropped First (2020).mkv", 5'000'000,
       20'000'000, Ends::dropped, 0},
      {"another file's 8 MiB; the connection is refused; retried", "Refused First (2020).mkv", chunk, 20'000'000,
       Ends::refused, 0},
      {"another file's 5,000,000 B; the client quits during the first try; started again", "Quit First (2020).mkv",
       5'000'000, 20'000'000, Ends::quit, 0},
      {"another file's 8 MiB; the client is killed during the first try; started again", "Killed First (2020).mkv",
       chunk, 20'000'000, Ends::killed, 0},
      {"8 MiB confirmed; the server restarts and another file's 16 MiB are put under the name; retried",
       "Restarted Second (2020).mkv", 0, 20'000'000, Ends::server_restarted, chunk, 2 * chunk},
      {"a queued 20 MB file grows to 30 MB, with the old version's 8 MiB on the server; retried", "Grown (2020).mkv",
       0, 20'000'000, Ends::dropped, chunk, 0, 30'000'000},
      {"a queued 30 MB file shrinks to 20 MB, with the old version's 8 MiB on the server; retried",
       "Shrunk (2020).mkv", 0, 30'000'000, Ends::dropped, chunk, 0, 20'000'000},
  };
  unsigned seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = c.title;
    const fs::path file = sources() / title;
    std::string mine = random_bytes(c.size, ++seed);
    const std::string other = random_bytes(std::max(c.other_held, c.then_other_held), ++seed);
    std::ofstream(file, std::ios::binary) << mine;
    if (c.other_held > 0) {
      ASSERT_NO_FATAL_FAILURE(other_upload(*server_, 0, std::string_view(other).substr(0, c.other_held), title));
    }
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(open_upload_section());

    const bool started_again = c.ends == Ends::quit || c.ends == Ends::killed;
    const std::string at = fmt::format(
        R"js("path": "/api/uploads/chunk", "query_regex": "offset={}(&|$)", "times": 1)js", c.at);
    if (c.ends == Ends::dropped) {
      ASSERT_NO_FATAL_FAILURE(add_fault("{" + at + R"(, "drop": true})"));
    } else if (c.ends == Ends::refused) {
      stop_server();
    } else {
      // The chunk waits in the server for longer than the walk takes to end its try.
      ASSERT_NO_FATAL_FAILURE(add_fault("{" + at + R"(, "delay_ms": 30000, "drop": true})"));
    }
    ASSERT_NO_FATAL_FAILURE(queue(file));
    if (c.ends == Ends::server_restarted || started_again) {
      ASSERT_TRUE(testkit::wait_until([&] { return faults_fired(); }, walk::patience));
    }
    if (c.ends == Ends::quit) {
      ASSERT_NO_FATAL_FAILURE(end_client());
    } else if (c.ends == Ends::killed) {
      ASSERT_NO_FATAL_FAILURE(end_client(SIGKILL));
    } else if (c.ends == Ends::server_restarted) {
      stop_server();
    }

    if (started_again) {
      // Nothing was confirmed: the queue knows only the end of the chunk that was going out.
      const auto queued = api::uploads::load_upload_queue();
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].sent, 0u);
      EXPECT_EQ(queued[0].sending_to, chunk);
      EXPECT_EQ(server_count(*server_, title), c.other_held);
    } else {
      // The pause, with the server back.
      std::smatch card;
      const std::string screen = paused(card);
      if (c.ends == Ends::refused) {
        EXPECT_EQ(screen.find("connection lost"), std::string::npos) << "nothing of the chunk went out:\n" << screen;
      }
      if (c.ends != Ends::dropped) {
        ASSERT_NO_FATAL_FAILURE(start_server_again());
      }
      // The queue file is written before the screen tells of the pause.
      const std::vector<api::PendingUpload> queued = api::uploads::load_upload_queue();
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0].sent, c.at) << screen << "\n" << answered_text();
    }
    if (c.then_other_held > 0) {
      ASSERT_NO_FATAL_FAILURE(other_upload(*server_, 0, std::string_view(other).substr(0, c.then_other_held), title));
    }
    // What the server held that is not the file's: another file's bytes, or the old version's.
    std::string not_mine = other;
    if (c.then_size > 0) {
      not_mine = std::exchange(mine, random_bytes(c.then_size, ++seed));
      std::ofstream(file, std::ios::binary | std::ios::trunc) << mine;
    }

    if (started_again) {
      ASSERT_NO_FATAL_FAILURE(start_client());
      t_->wait_for("resuming 1 interrupted upload(s)");
    } else {
      // Only a chunk cut on its way tells of a lost connection; a refused one keeps the transport's words.
      ASSERT_NO_FATAL_FAILURE(retry(c.ends == Ends::refused ? "request failed: " : "connection lost: "));
    }
    ASSERT_NO_FATAL_FAILURE(expect_filed(title, mine, not_mine));
    EXPECT_TRUE(t_->keep(walk::artefacts("upload-partial") / (std::string("tui-") + c.title + ".txt")));
    ASSERT_NO_FATAL_FAILURE(end_client());
  }
}

// One thread of another process held where it waits for input, while the
// process's other threads run on: as a long frame or a slow disk holds a UI
// thread. Held only inside its wait, never where it may hold a lock another
// thread needs.
class HeldThread {
public:
  static std::optional<HeldThread> hold(pid_t tid, std::chrono::milliseconds patience) {
#if defined(__x86_64__)
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return std::nullopt;
    HeldThread held(tid);
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
      if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return std::nullopt;
      int status = 0;
      if (::waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) return std::nullopt;
      int deliver = 0;
      if (status >> 16 == PTRACE_EVENT_STOP) {
        user_regs_struct regs{};
        if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return std::nullopt;
        // Stopped inside its wait for input.
        if (regs.orig_rax == SYS_poll || regs.orig_rax == SYS_ppoll) return held;
      } else {
        deliver = WSTOPSIG(status);  // a signal on its way to it goes on
      }
      if (::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0)
        return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
#else
    (void)tid;
    (void)patience;
#endif
    return std::nullopt;
  }
  HeldThread(HeldThread&& other) noexcept : tid_(std::exchange(other.tid_, -1)) {}
  HeldThread& operator=(HeldThread&&) = delete;
  // Lets it go on; after a kill, takes the news of its end, which its parent waits for.
  ~HeldThread() {
    if (tid_ < 0) return;
    if (::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) == 0) return;
    int status = 0;
    (void)::waitpid(tid_, &status, __WALL);
  }

private:
  explicit HeldThread(pid_t tid) : tid_(tid) {}
  pid_t tid_;
};

// The client resumes a queued file at start. Once the queue file holds the
// first chunk's count, the client's UI thread is held: the upload goes on,
// and the server takes two more chunks, past the chunk end the file names,
// while the file stays as it was. Then the client is killed and started again:
// the server's count is not taken for the file's own, the file is sent again
// from its first byte, replacing what the server held, and filed whole.
using AKillWhileTheQueueFileIsBehind = UploadsInTheTerminal;

TEST_F(AKillWhileTheQueueFileIsBehind, SendsTheFileAgainAndFilesItWhole) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "holding a thread reads its registers as x86-64 lays them out";
#endif
  const std::string title = "Behind (2023).mkv";
  const fs::path file = sources() / title;
  constexpr std::uint64_t size = 4 * chunk + 1'000'000;
  const std::string mine = random_bytes(size, 400);
  std::ofstream(file, std::ios::binary) << mine;
  ASSERT_TRUE(
      api::uploads::write_upload_queue({api::PendingUpload{file.string(), title, false, 0, size, std::nullopt, false}}));
  // The second chunk waits in the server while the walk holds the UI thread;
  // the fourth waits there until the client is killed.
  ASSERT_NO_FATAL_FAILURE(add_fault(
      R"js({"path": "/api/uploads/chunk", "query_regex": "offset=8388608(&|$)", "times": 1, "delay_ms": 5000})js"));
  ASSERT_NO_FATAL_FAILURE(add_fault(
      R"js({"path": "/api/uploads/chunk", "query_regex": "offset=25165824(&|$)", "times": 1, "delay_ms": 30000, )js"
      R"js("drop": true})js"));
  ASSERT_NO_FATAL_FAILURE(start_client());
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const auto queued = api::uploads::load_upload_queue();
        return queued.size() == 1 && queued[0].sent == chunk;
      },
      walk::patience, 5ms))
      << walk::slurp(home() / ".zuv" / "uploads.json");
  const pid_t pid = client_pid();
  ASSERT_GT(pid, 0);
  {
    auto held = HeldThread::hold(pid, 3s);
    ASSERT_TRUE(held) << "the UI thread could not be held";
    const std::vector<api::PendingUpload> behind = api::uploads::load_upload_queue();
    ASSERT_EQ(behind.size(), 1u);
    ASSERT_EQ(behind[0].sent, chunk);
    ASSERT_EQ(behind[0].sending_to, 2 * chunk);
    // The upload goes on without the UI.
    ASSERT_TRUE(testkit::wait_until([&] { return server_count(*server_, title) == 3 * chunk; }, walk::patience))
        << server_count(*server_, title) << "\n" << answered_text();
    // The fourth chunk has reached the server, which holds it.
    ASSERT_TRUE(testkit::wait_until([&] { return faults_fired(); }, walk::patience)) << answered_text();
    EXPECT_EQ(api::uploads::load_upload_queue(), behind) << "the queue file moved while the UI was held";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  }
  ASSERT_NO_FATAL_FAILURE(wait_ended(pid));
  ASSERT_EQ(server_count(*server_, title), 3 * chunk);

  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", token_of(*server_)));
  ASSERT_NO_FATAL_FAILURE(start_client());
  t_->wait_for("resuming 1 interrupted upload(s)");
  ASSERT_NO_FATAL_FAILURE(expect_filed(title, mine, ""));
  // The count asked at the file's confirmed count, then the file from its first byte.
  const std::vector<Answered> answered = chunks_answered();
  ASSERT_GE(answered.size(), 2u) << answered_text();
  EXPECT_NE(answered[0].query.find("offset=8388608"), std::string::npos) << answered_text();
  EXPECT_EQ(answered[0].status, 409u) << answered_text();
  EXPECT_NE(answered[1].query.find("offset=0&restart=1"), std::string::npos) << answered_text();
  EXPECT_TRUE(t_->keep(walk::artefacts("upload-partial") / "tui-behind.txt"));
  ASSERT_NO_FATAL_FAILURE(end_client());
}

// Queue files whose entry holds a "sending_to" that is no count, or that no
// upload of the entry could have noted. The server holds another file's
// partial whose count that value would make look like the entry's own. The
// entry is kept, and the client, started, uploads it whole.
using AnOddChunkEndInTheQueueFile = UploadsInTheTerminal;

TEST_F(AnOddChunkEndInTheQueueFile, KeepsTheEntryAndMixesNothing) {
  struct Case {
    const char* what;
    const char* title;
    const char* sending_to;  // as the file writes it
    std::uint64_t sent;      // confirmed
    std::uint64_t held;      // another file's bytes under the name
  };
  const Case cases[] = {
      {"negative", "Odd Negative (2021).mkv", "-1", chunk, 12'000'000},
      {"text", "Odd Text (2021).mkv", R"("16777216")", chunk, 12'000'000},
      {"2^64", "Odd Overflow (2021).mkv", "18446744073709551616", chunk, 12'000'000},
      {"2^64 - 1", "Odd Largest (2021).mkv", "18446744073709551615", chunk, 12'000'000},
      {"a fraction", "Odd Fraction (2021).mkv", "1.2e7", chunk, 12'000'000},
      {"below the confirmed count", "Odd Below (2021).mkv", "8388607", chunk, 5'000'000},
      {"more than a chunk past the confirmed count", "Odd Far (2021).mkv", "16777217", chunk, 12'000'000},
      {"past the file's end", "Odd Past (2021).mkv", "20000001", 2 * chunk, 18'000'000},
  };
  unsigned seed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = c.title;
    const fs::path file = sources() / title;
    const std::string mine = random_bytes(20'000'000, ++seed);
    const std::string other = random_bytes(c.held, ++seed);
    std::ofstream(file, std::ios::binary) << mine;
    ASSERT_NO_FATAL_FAILURE(other_upload(*server_, 0, other, title));
    fs::create_directories(home() / ".zuv");
    std::ofstream(home() / ".zuv" / "uploads.json", std::ios::binary | std::ios::trunc)
        << fmt::format(R"([{{"path": "{}", "filename": "{}", "force": false, "sent": {}, "total": 20000000, )"
                       R"("encoded": false, "sending_to": {}}}])",
                       file.string(), title, c.sent, c.sending_to);
    ASSERT_EQ(api::uploads::load_upload_queue().size(), 1u) << walk::slurp(home() / ".zuv" / "uploads.json");
    ASSERT_NO_FATAL_FAILURE(start_client());
    t_->wait_for("resuming 1 interrupted upload(s)");
    ASSERT_NO_FATAL_FAILURE(expect_filed(title, mine, other));
    ASSERT_NO_FATAL_FAILURE(end_client());
  }
}

// The client resumed Y at start, and Y runs, its third chunk held in the
// server; Z, another file of the same file name and length, is queued from
// the form meanwhile. Then the client is quit or killed once the held chunk
// of Y has been answered, and started again; or it is left to run. Z is filed
// identical to itself, and the only success shown is Z's own.
using AFileQueuedUnderTheNameOfTheUploadUnderWay = UploadsInTheTerminal;

TEST_F(AFileQueuedUnderTheNameOfTheUploadUnderWay, IsFiledWholeAndAlone) {
  enum class Ends { quit, killed, left_to_run };
  struct Case {
    const char* what;
    const char* title;
    Ends ends;
  };
  const Case cases[] = {
      {"quit, then started again", "Twice Quit (2022).mkv", Ends::quit},
      {"killed, then started again", "Twice Killed (2022).mkv", Ends::killed},
      {"left to run", "Twice Left (2022).mkv", Ends::left_to_run},
  };
  constexpr std::uint64_t size = 30'000'000;
  unsigned seed = 300;
  // The chunks the server answered, for a failure's message.
  const auto told = [&] {
    std::string out;
    for (const Answered& a : chunks_answered())
      out += fmt::format("{} {}{}\n", a.query, a.status, a.faulted ? " (fault)" : "");
    return out;
  };
  const auto y_held_chunk_answered = [&] {
    const auto answered = chunks_answered();
    return std::any_of(answered.begin(), answered.end(), [](const Answered& a) {
      return a.faulted && a.status != 0 && a.query.find("offset=16777216") != std::string::npos;
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = c.title;
    fs::create_directories(sources() / "y");
    fs::create_directories(sources() / "z");
    const fs::path y_file = sources() / "y" / title;
    const fs::path z_file = sources() / "z" / title;
    const std::string y = random_bytes(size, ++seed);
    const std::string z = random_bytes(size, ++seed);
    std::ofstream(y_file, std::ios::binary) << y;
    std::ofstream(z_file, std::ios::binary) << z;
    ASSERT_TRUE(api::uploads::write_upload_queue(
        {api::PendingUpload{y_file.string(), title, false, 0, size, std::nullopt, false}}));
    // The server's log starts with this case.
    ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", token_of(*server_)));
    // Y's third chunk waits in the server, which then takes it.
    ASSERT_NO_FATAL_FAILURE(add_fault(
        R"js({"path": "/api/uploads/chunk", "query_regex": "offset=16777216(&|$)", "times": 1, "delay_ms": 20000})js"));

    ASSERT_NO_FATAL_FAILURE(start_client());
    t_->wait_for("resuming 1 interrupted upload(s)");
    ASSERT_NO_FATAL_FAILURE(open_upload_section());
    ASSERT_TRUE(testkit::wait_until(
        [&] {
          const auto queued = api::uploads::load_upload_queue();
          return queued.size() == 1 && queued[0].sent == 2 * chunk;
        },
        walk::patience))
        << walk::slurp(home() / ".zuv" / "uploads.json");
    const bool started_again = c.ends != Ends::left_to_run;
    if (started_again) {
      // Z's second chunk waits in the server too, and is dropped: Z has one chunk of its own confirmed.
      ASSERT_NO_FATAL_FAILURE(add_fault(R"js({"path": "/api/uploads/chunk", "query_regex": "offset=8388608(&|$)", )js"
                                        R"js("times": 1, "delay_ms": 30000, "drop": true})js"));
    }
    {
      // The form's start button: the queue's card below it says "uploading" too.
      std::string screen = t_->wait_for("/path/to/Title (Year).mkv");
      ASSERT_TRUE(t_->click_on(screen, "/path/to/Title (Year).mkv"));
      ASSERT_TRUE(t_->tmux.send_keys({"-l", "--", z_file.string()}));
      screen = t_->wait_for(z_file.string());
      const std::size_t box = screen.find("replace an already-ingested title");
      ASSERT_NE(box, std::string::npos) << screen;
      // The first line after it that says nothing but "upload"; the lines above it blanked.
      std::size_t button = std::string::npos;
      for (std::size_t line = screen.find('\n', box) + 1; line != 0 && line < screen.size();
           line = screen.find('\n', line) + 1) {
        const std::string_view row = std::string_view(screen).substr(line, screen.find('\n', line) - line);
        std::string letters;
        for (char ch : row)
          if (ch >= 'a' && ch <= 'z') letters += ch;
        if (letters == "upload") {
          button = line;
          break;
        }
      }
      ASSERT_NE(button, std::string::npos) << screen;
      std::string masked = screen;
      for (std::size_t i = 0; i < button; ++i)
        if (masked[i] != '\n') masked[i] = ' ';
      ASSERT_TRUE(t_->click_on(masked, "upload")) << screen;
    }

    if (started_again) {
      // Y's held chunk is answered while Z's waits.
      ASSERT_TRUE(testkit::wait_until(y_held_chunk_answered, walk::patience));
      ASSERT_NO_FATAL_FAILURE(end_client(c.ends == Ends::killed ? SIGKILL : 0));
      // Z's entry holds Z's own count, not Y's.
      const auto queued = api::uploads::load_upload_queue();
      ASSERT_EQ(queued.size(), 1u) << walk::slurp(home() / ".zuv" / "uploads.json") << "\n" << told();
      EXPECT_EQ(queued[0].path, z_file.string());
      EXPECT_EQ(queued[0].sent, chunk);
      EXPECT_FALSE(queued[0].error);
      ASSERT_NO_FATAL_FAILURE(start_client());
      t_->wait_for("resuming 1 interrupted upload(s)");
    }
    ASSERT_NO_FATAL_FAILURE(expect_filed(title, z, y));
    if (!started_again) {
      // Y's held chunk is answered after Z was filed: nothing more is filed, and no success is shown again.
      ASSERT_TRUE(testkit::wait_until(y_held_chunk_answered, walk::patience));
      t_->wait_gone("uploaded, ingesting");
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(t_->settled().find("uploaded, ingesting"), std::string::npos);
      EXPECT_TRUE(filed(*server_, title) == z) << "the filed copy changed after Y's chunk was answered";
      EXPECT_EQ(server_count(*server_, title), 0u);
    }
    EXPECT_TRUE(t_->keep(walk::artefacts("upload-partial") / (std::string("tui-") + c.title + ".txt")));
    ASSERT_NO_FATAL_FAILURE(end_client());
  }
}

}  // namespace
}  // namespace upload_partial_walk_test
