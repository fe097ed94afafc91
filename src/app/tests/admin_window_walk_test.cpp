// The administration page in a real window on a private X server, as a new
// administrator uses it: keys and clicks from xdotool, screenshots kept under
// the build folder's artefacts. A non-administrator never sees the page, and
// the server refuses them as well.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace admin_window_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AdminWindow : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto dir = testkit::TempDir::create("zuvfe-admin-walk");
    ASSERT_TRUE(dir) << dir.error().text();
    home_.emplace(std::move(*dir));
    auto t = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(t) << t.error().text();
    admin_token_ = *t;
  }

  void start_as(const std::string& token, const std::string& user) {
    {
      testkit::ScopedEnv home("HOME", home_->path());
      ASSERT_TRUE(api::accounts::save_account(api::Account{user, server_->base_url(), token}));
    }
    auto w = walk::ClientWindow::start(home_->path());
    ASSERT_TRUE(w) << w.error().text();
    w_.emplace(std::move(*w));
  }

  // Waits until two screenshots in a row agree, then keeps it under `name`.
  void settle(const std::string& name) {
    ASSERT_TRUE(w_->settle(20s, {.every = 400ms}));
    ASSERT_TRUE(w_->keep(walk::artefacts("admin") / (name + ".png")));
  }

  void key(std::string_view k) { ASSERT_TRUE(w_->x.key(k)); }
  void click(int x, int y) { ASSERT_TRUE(w_->click(x, y)); }

  std::string get(const std::string& path) {
    auto r = api::testkit::http_request("GET", server_->base_url() + path, admin_token_);
    return r ? r->body : std::string();
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::optional<walk::ClientWindow> w_;
  std::string admin_token_;
};

TEST_F(AdminWindow, AddUserChangeRoleDeleteMediaAndSync) {
  start_as(admin_token_, options_.admin_user);
  settle("home");
  key("ctrl+8");
  settle("users");

  // Add a user.
  click(170, 210);
  ASSERT_TRUE(w_->x.type("bob"));
  click(440, 210);
  ASSERT_TRUE(w_->x.type("bob-secret"));
  click(626, 220);
  ASSERT_TRUE(testkit::wait_until([&] { return get("/api/admin/users").find("\"bob\"") != std::string::npos; }, 20s))
      << w_->client.err();
  settle("user-added");
  auto bob = api::testkit::sign_in(server_->base_url(), "bob", "bob-secret");
  ASSERT_TRUE(bob) << bob.error().text();

  // Make bob an administrator (second row).
  click(760, 395);
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const std::string users = get("/api/admin/users");
        const auto at = users.find("\"bob\"");
        const auto end = users.find('}', at);
        return at != std::string::npos && users.substr(at, end - at).find("\"is_admin\":true") != std::string::npos;
      },
      20s))
      << get("/api/admin/users");
  settle("role-changed");

  // Delete the first movie of the media list.
  const std::string before = get("/api/admin/media");
  click(111, 107);
  settle("media");
  click(885, 155);
  ASSERT_TRUE(testkit::wait_until([&] { return get("/api/admin/media") != before; }, 20s)) << w_->client.err();
  settle("media-deleted");

  // Run the bulk sync and read its log.
  click(307, 107);
  settle("sync");
  auto before_sync = w_->x.screenshot(w_->window);
  ASSERT_TRUE(before_sync);
  click(91, 350);  // "start sync", under the captioned year and languages fields
  ASSERT_TRUE(testkit::wait_until(
      [&] { return get("/__control/log").find("/api/discover/bulk-sync") != std::string::npos; }, 20s));
  settle("sync-log");
  auto after_sync = w_->x.screenshot(w_->window);
  ASSERT_TRUE(after_sync);
  EXPECT_NE(after_sync->rgb, before_sync->rgb);
}

TEST_F(AdminWindow, ANonAdministratorNeverSeesThePage) {
  auto made = api::testkit::http_request("POST", server_->base_url() + "/api/admin/register", admin_token_,
                                         R"({"username": "carol", "password": "carol-secret"})");
  ASSERT_TRUE(made);
  auto carol = api::testkit::sign_in(server_->base_url(), "carol", "carol-secret");
  ASSERT_TRUE(carol) << carol.error().text();
  // The server refuses her administration calls.
  auto refused = api::testkit::http_request("GET", server_->base_url() + "/api/admin/users", *carol);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  start_as(*carol, "carol");
  settle("non-admin-home");
  auto home = w_->x.screenshot(w_->window);
  ASSERT_TRUE(home);
  key("ctrl+8");
  settle("non-admin-after-ctrl-8");
  auto after = w_->x.screenshot(w_->window);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->rgb, home->rgb);
}

}  // namespace
}  // namespace admin_window_walk_test
