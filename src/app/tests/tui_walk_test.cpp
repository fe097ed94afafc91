// The terminal front end as a new user meets it: the real binary in a private
// tmux server against a freshly started stand-in server, typed into with
// send-keys and read back with capture-pane.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devserver.hpp"
#include "http.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace tui_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TuiWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto dir = testkit::TempDir::create("zuvfe-tui-walk");
    ASSERT_TRUE(dir) << dir.error().text();
    home_.emplace(std::move(*dir));
    fs::create_directories(logs());
  }

  fs::path home() const { return home_->path(); }
  fs::path logs() const { return home() / "logs"; }

  // The client in a pane; its standard error goes to the log folder, and the
  // pane's shell prints the exit status once the client ends.
  base::Result<testkit::Tmux> start_client(const std::string& log_name) {
    const std::string command =
        walk::client_binary() + " --tui 2>" + (logs() / log_name).string() + "; echo \"exit status $?\"; sleep 60";
    return testkit::Tmux::start({"sh", "-c", command}, 110, 40, {{"HOME", home().string()}, {"TERM", "xterm-256color"}});
  }

  void expect_screen(const testkit::Tmux& t, std::string_view text,
                     std::chrono::milliseconds timeout = walk::patience) {
    auto [found, screen] = t.wait_for(text, timeout);
    EXPECT_TRUE(found) << "waiting for \"" << text << "\", the screen shows:\n" << screen;
  }

  // Replaces the focused field's text.
  void type_into(const testkit::Tmux& t, const std::string& text) {
    ASSERT_TRUE(t.send_keys({"C-a"}));
    ASSERT_TRUE(t.send_keys({"-l", "--", text}));
  }

  void sign_in(const testkit::Tmux& t, const std::string& password) {
    expect_screen(t, "sign in to your media server");
    expect_screen(t, "http://127.0.0.1:8080");
    // The user-name field has the focus; the server field is the one before it.
    ASSERT_TRUE(t.send_keys({"BTab"}));
    type_into(t, server_->base_url());
    ASSERT_TRUE(t.send_keys({"Tab"}));
    type_into(t, options_.admin_user);
    ASSERT_TRUE(t.send_keys({"Tab"}));
    type_into(t, password);
    ASSERT_TRUE(t.send_keys({"Enter"}));
  }

  void quit_and_expect_restored(const testkit::Tmux& t) {
    ASSERT_TRUE(t.send_keys({"C-c"}));
    expect_screen(t, "exit status 0");
    auto screen = t.capture();
    ASSERT_TRUE(screen);
    // Back on the normal screen: the client's page is gone.
    EXPECT_EQ(screen->find("Ctrl+K"), std::string::npos);
    EXPECT_EQ(screen->find("sign in to your media server"), std::string::npos);
  }

  void expect_no_password_anywhere(const std::string& password) {
    for (const fs::path& folder : {home() / ".zuv", logs()})
      if (fs::exists(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
          if (entry.is_regular_file()) {
            EXPECT_EQ(walk::slurp(entry.path()).find(password), std::string::npos)
                << "the password is in " << entry.path();
          }
        }
      }
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
};

TEST_F(TuiWalk, SignInReachesTheFirstPageAndTheNextStartIsSignedIn) {
  {
    auto t_started = start_client("first.log");
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    sign_in(t, options_.admin_password);
    expect_screen(t, "Home");
    expect_screen(t, "Movies");
    expect_screen(t, "Continue watching");
    quit_and_expect_restored(t);
  }
  struct stat st {};
  ASSERT_EQ(::stat((home() / ".zuv" / "accounts.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(walk::slurp(home() / ".zuv" / "accounts.json").find("\"username\": \"" + options_.admin_user + "\""),
            std::string::npos);
  {
    auto t_started = start_client("second.log");
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    expect_screen(t, "Continue watching");
    auto screen = t.capture();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->find("sign in to your media server"), std::string::npos);
    quit_and_expect_restored(t);
  }
  expect_no_password_anywhere(options_.admin_password);
}

TEST_F(TuiWalk, WrongPasswordShowsTheServersText) {
  auto t_started = start_client("wrong.log");
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  sign_in(t, "not-the-password");
  expect_screen(t, "login failed: ");
  expect_screen(t, "sign in to your media server");
  quit_and_expect_restored(t);
  expect_no_password_anywhere("not-the-password");
}

// The usual terminal of 80 by 24: a long refusal wraps in the card, every
// word of it on screen and in order, and the button stays in view.
TEST_F(TuiWalk, ALongSignInErrorIsReadableWholeAt80By24) {
  std::string message;
  for (int i = 1; i <= 24; ++i) message += (i > 1 ? " " : "") + fmt::format("w{:02}", i);
  message += " end-of-the-message";
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  auto fault = api::testkit::add_fault(server_->base_url(), *admin,
                                       R"({"path": "/api/login", "status": 503, "body": ")" + message + "\"}");
  ASSERT_TRUE(fault) << fault.error().text();
  auto t = walk::ClientTerminal::start(home().string(), {.columns = 80, .rows = 24});
  ASSERT_TRUE(t) << t.error().text();
  t->wait_for("sign in to your media server");
  ASSERT_TRUE(t->sign_in(server_->base_url(), options_.admin_user, "whatever"));
  const std::string screen = t->wait_for("end-of-the-message");
  ASSERT_TRUE(t->keep(walk::artefacts("tui-walk") / "long-sign-in-error-80x24.txt"));
  std::size_t at = screen.find("login failed: w01");
  EXPECT_NE(at, std::string::npos) << screen;
  for (int i = 2; i <= 24 && at != std::string::npos; ++i) {
    at = screen.find(fmt::format("w{:02}", i), at);
    EXPECT_NE(at, std::string::npos) << "w" << i << " is not on the screen after the words before it:\n" << screen;
  }
  EXPECT_NE(screen.find("sign in", screen.find("end-of-the-message")), std::string::npos)
      << "the button is out of view:\n" << screen;
  t->quit();
}

TEST_F(TuiWalk, AnExpiredTokenBringsBackTheFormWithTheStoredNames) {
  {
    auto t_started = start_client("signin.log");
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    sign_in(t, options_.admin_password);
    expect_screen(t, "Continue watching");
    quit_and_expect_restored(t);
  }
  // The server now refuses the saved token, as it does once a session ended.
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  auto fault = api::testkit::add_fault(server_->base_url(), *admin,
                                       R"({"path": "/api/movies", "status": 401, "body": "invalid token", "times": -1})");
  ASSERT_TRUE(fault) << fault.error().text();
  auto t_started = start_client("expiry.log");
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  expect_screen(t, "session expired — sign in again");
  expect_screen(t, options_.admin_user);
  expect_screen(t, server_->base_url());
  quit_and_expect_restored(t);
  EXPECT_NE(walk::slurp(home() / ".zuv" / "accounts.json").find("\"jwt_token\": \"\""), std::string::npos);
}

// Libraries in the client's process write on its standard error while a
// track starts: the sound library without a sound card, SDL's disk driver.
// With the standard error on the pane, as in a person's terminal, none of it
// reaches the client's screen; the log file beside its own files holds it.
TEST_F(TuiWalk, WhileATrackPlaysNothingButTheClientWritesOnItsScreen) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* playing;  // what the mini player shows once the track started
    const char* foreign;  // what the library wrote
  };
  // No sound card, on any machine: the sound library's only device names a card that is not there.
  const fs::path no_card = home() / "no-card.conf";
  std::ofstream(no_card) << "pcm.!default { type hw card \"zuvfe-no-such-card\" }\n"
                            "ctl.!default { type hw card \"zuvfe-no-such-card\" }\n";
  const Case cases[] = {
      {"no-sound-device", {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", no_card.string()}}, "audio open failed",
       "ALSA lib"},
      {"disk-driver", {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (home() / "audio.raw").string()}},
       " / 0:09", "Writing to file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path case_home = home() / c.name;
    fs::create_directories(case_home);
    walk::ClientTerminal::Options o;
    o.columns = 80;
    o.rows = 24;
    o.stderr_on_screen = true;
    o.env = c.env;
    auto t = walk::ClientTerminal::start_signed_in(case_home.string(), server_->base_url(), options_.admin_user,
                                                   options_.admin_password, o);
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_TRUE(t->alt('5'));
    t->wait_for("albums (2)");
    ASSERT_TRUE(t->tmux.send_keys({"Right"}));
    ASSERT_TRUE(t->tmux.send_keys({"Enter"}));
    t->wait_for("Counting Home");
    ASSERT_TRUE(t->tmux.send_keys({"Enter"}));
    t->wait_for(c.playing);
    const fs::path log = case_home / ".zuv" / "terminal.log";
    EXPECT_TRUE(testkit::wait_until([&] { return walk::slurp(log).find(c.foreign) != std::string::npos; },
                                    walk::patience))
        << walk::slurp(log);
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "the log is the user's alone";
    const std::string screen = t->tmux.capture().value_or("");
    ASSERT_TRUE(t->keep(walk::artefacts("tui") / (std::string(c.name) + ".txt")));
    for (const char* text : {"ALSA lib", "CRITICAL", "Writing to file"})
      EXPECT_EQ(screen.find(text), std::string::npos) << "\"" << text << "\" on the client's screen:\n" << screen;
    for (const auto& f : walk::drawing_faults(screen)) ADD_FAILURE() << f << "\n" << screen;
    t->quit();
  }
}

}  // namespace
}  // namespace tui_walk_test
