// The real client in a terminal comes back whole after what took its lists
// away: a sign-in that expired while a page waited, then a new sign-in; and a
// server that was down when the client started, then started again.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/read_json.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"
#include "walk_kit.hpp"

namespace lists_again_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ListsAgain : public ::testing::Test {
protected:
  void SetUp() override {
    auto home = testkit::TempHome::create("zuvfe-lists-again");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
  }

  fs::path home() const { return home_->path(); }

  static base::Result<api::testkit::DevServer> start_server(const fs::path& data, int port = 0) {
    api::testkit::DevServerOptions options;
    options.extra_args = {"--data", data.string()};
    if (port != 0) options.extra_args.insert(options.extra_args.end(), {"--port", std::to_string(port)});
    return api::testkit::DevServer::start(options);
  }

  // The client signed in as the administrator, from the account store.
  base::Result<walk::ClientTerminal> start_client(const api::testkit::DevServer& server) {
    auto token = api::testkit::sign_in(server.base_url(), "admin", "admin-pass");
    EXPECT_TRUE(token) << token.error().text();
    EXPECT_TRUE(api::accounts::save_account(api::Account{"admin", server.base_url(), token ? *token : ""}));
    return walk::ClientTerminal::start(home().string());
  }

  // The administrator's password changes elsewhere, to "new-pass", which
  // ends every session of theirs.
  static void end_admin_sessions(const api::testkit::DevServer& server) {
    auto admin = api::testkit::sign_in(server.base_url(), "admin", "admin-pass");
    ASSERT_TRUE(admin) << admin.error().text();
    auto users = api::testkit::http_request("GET", server.base_url() + "/api/admin/users", *admin);
    ASSERT_TRUE(users);
    auto list = api::read_json<std::vector<api::UserEntry>>(users->body);
    ASSERT_TRUE(list && !list->empty()) << users->body;
    auto changed =
        api::testkit::http_request("PUT", fmt::format("{}/api/admin/users/{}", server.base_url(), list->front().id),
                                   *admin, R"({"username": null, "password": "new-pass", "is_admin": null})");
    ASSERT_TRUE(changed && changed->status == 200) << (changed ? changed->body : changed.error().text());
  }

  // The sign-in form after an expiry holds the server and the user name: the
  // password goes in after the name.
  static void sign_in_again(walk::ClientTerminal& t) {
    t.wait_for("session expired — sign in again");
    for (const std::vector<std::string>& keys : {std::vector<std::string>{"Tab"}, {"-l", "new-pass"}, {"Enter"}})
      ASSERT_TRUE(t.tmux.send_keys(keys));
  }

  std::optional<testkit::TempHome> home_;
};

// The recommendations were on their way when the sign-in expired: after the
// new sign-in the page on screen shows them, and Home its lists.
TEST_F(ListsAgain, AfterAnExpiryAndANewSignInThePageOnScreenDrawsItsLists) {
  auto server_started = start_server(home() / "server-data");
  ASSERT_TRUE(server_started) << server_started.error().text();
  auto& server = *server_started;
  auto t_started = start_client(server);
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  t.wait_for("Continue watching");

  ASSERT_NO_FATAL_FAILURE(end_admin_sessions(server));

  // The recommendations, asked for now, find the sign-in expired.
  ASSERT_TRUE(t.ctrl_digit('2'));
  ASSERT_NO_FATAL_FAILURE(sign_in_again(t));
  t.wait_for(" for you");
  const std::string discover = t.settled();  // the whole frame, not one caught half written
  ASSERT_TRUE(t.keep(walk::artefacts("lists-again") / "discover-after-sign-in.txt"));
  EXPECT_EQ(discover.find("loading"), std::string::npos) << discover;
  ASSERT_TRUE(t.ctrl_digit('1'));
  t.wait_for("Harbor Lights");
  const std::string home_screen = t.settled();
  EXPECT_EQ(home_screen.find("failed to load"), std::string::npos) << home_screen;
  t.quit();
}

// The artists, asked for as their tab opened, find the sign-in expired: after
// the new sign-in the tab on screen draws them instead of loading for ever.
TEST_F(ListsAgain, AfterAnExpiryAndANewSignInTheArtistsTabDrawsTheArtists) {
  auto server_started = start_server(home() / "server-data");
  ASSERT_TRUE(server_started) << server_started.error().text();
  auto& server = *server_started;
  auto t_started = start_client(server);
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  t.wait_for("Continue watching");
  ASSERT_TRUE(t.ctrl_digit('5'));
  t.wait_for("albums (2)");
  ASSERT_NO_FATAL_FAILURE(end_admin_sessions(server));

  ASSERT_TRUE(t.click_on(t.wait_for("albums (2)"), "artists"));
  ASSERT_NO_FATAL_FAILURE(sign_in_again(t));
  t.wait_for("artists (2)");
  ASSERT_TRUE(t.keep(walk::artefacts("lists-again") / "artists-after-sign-in.txt"));
  t.quit();
}

// The server was down as the client started: Home says its lists failed.
// Once the server is back, Home shown again asks for them and draws them.
TEST_F(ListsAgain, AServerBackAgainFillsHomeWhenItIsShownAgain) {
  const fs::path data = home() / "server-data";
  auto server_started = start_server(data);
  ASSERT_TRUE(server_started) << server_started.error().text();
  auto& server = *server_started;
  const int port = server.port();
  auto token = api::testkit::sign_in(server.base_url(), "admin", "admin-pass");
  ASSERT_TRUE(token) << token.error().text();
  ASSERT_TRUE(api::accounts::save_account(api::Account{"admin", server.base_url(), *token}));
  server.stop();

  auto t = walk::ClientTerminal::start(home().string());
  ASSERT_TRUE(t) << t.error().text();
  t->wait_for("failed to load");
  ASSERT_TRUE(t->keep(walk::artefacts("lists-again") / "home-server-down.txt"));
  {
    auto again = start_server(data, port);
    ASSERT_TRUE(again) << again.error().text();
    server = std::move(*again);
  }
  // A failed list is asked for again at most once in five seconds.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(t->ctrl_digit('2'));
  ASSERT_TRUE(t->ctrl_digit('1'));
  const std::string screen = t->wait_for("Harbor Lights");
  ASSERT_TRUE(t->keep(walk::artefacts("lists-again") / "home-server-back.txt"));
  EXPECT_EQ(screen.find("failed to load"), std::string::npos) << screen;
  t->quit();
}

}  // namespace
}  // namespace lists_again_walk_test
