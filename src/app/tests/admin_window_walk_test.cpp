// The administration page in a real window on a private X server, as a new
// administrator uses it: keys and clicks from xdotool, screenshots kept under
// the build folder's artefacts. A non-administrator never sees the page, and
// the server refuses them as well.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string build_dir() { return std::getenv("ZUVFE_BUILD_DIR"); }

fs::path artefacts() {
  fs::path p = fs::path(build_dir()) / "artefacts" / "admin";
  fs::create_directories(p);
  return p;
}

class HomeGuard {
public:
  explicit HomeGuard(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeGuard() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
  }

private:
  std::optional<std::string> old_;
};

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
      HomeGuard guard(home_->path());
      ASSERT_TRUE(api::accounts::save_account(api::Account{user, server_->base_url(), token}));
    }
    auto x = testkit::Xvfb::start(1280, 800);
    ASSERT_TRUE(x) << x.error().text();
    x_.emplace(std::move(*x));
    testkit::SpawnOptions spawn;
    spawn.env = x_->env();
    spawn.env.emplace_back("HOME", home_->path());
    spawn.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    auto c = testkit::Child::spawn({build_dir() + "/src/zuvfe", "--cpu"}, spawn);
    ASSERT_TRUE(c) << c.error().text();
    client_.emplace(std::move(*c));
    auto w = x_->window_of(client_->pid(), 30s);
    ASSERT_TRUE(w) << w.error().text() << "\n" << client_->err();
    window_ = *w;
  }

  // Waits until two screenshots in a row agree, then keeps it under `name`.
  void settle(const std::string& name) {
    std::vector<std::uint8_t> previous;
    ASSERT_TRUE(testkit::wait_until(
        [&] {
          auto s = x_->screenshot(window_);
          if (!s) return false;
          const bool same = s->rgb == previous;
          previous = s->rgb;
          return same;
        },
        20s, 400ms));
    ASSERT_TRUE(x_->screenshot_png((artefacts() / (name + ".png")).string(), window_));
  }

  void key(std::string_view k) { ASSERT_TRUE(x_->key(k)); }
  void click(int x, int y) {
    auto g = x_->geometry(window_);
    ASSERT_TRUE(g);
    ASSERT_TRUE(x_->move_pointer(g->x + x, g->y + y));
    ASSERT_TRUE(x_->click(1));
    ASSERT_TRUE(x_->move_pointer(g->x + 5, g->y + g->height - 5));
  }

  std::string get(const std::string& path) {
    auto r = api::testkit::http_request("GET", server_->base_url() + path, admin_token_);
    return r ? r->body : std::string();
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::optional<testkit::Xvfb> x_;
  std::optional<testkit::Child> client_;
  std::uint64_t window_ = 0;
  std::string admin_token_;
};

TEST_F(AdminWindow, AddUserChangeRoleDeleteMediaAndSync) {
  start_as(admin_token_, options_.admin_user);
  settle("home");
  key("ctrl+8");
  settle("users");

  // Add a user.
  click(170, 210);
  ASSERT_TRUE(x_->type("bob"));
  click(440, 210);
  ASSERT_TRUE(x_->type("bob-secret"));
  click(626, 220);
  ASSERT_TRUE(testkit::wait_until([&] { return get("/api/admin/users").find("\"bob\"") != std::string::npos; }, 20s))
      << client_->err();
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
  ASSERT_TRUE(testkit::wait_until([&] { return get("/api/admin/media") != before; }, 20s)) << client_->err();
  settle("media-deleted");

  // Run the bulk sync and read its log.
  click(307, 107);
  settle("sync");
  auto before_sync = x_->screenshot(window_);
  ASSERT_TRUE(before_sync);
  click(471, 260);
  ASSERT_TRUE(testkit::wait_until(
      [&] { return get("/__control/log").find("/api/discover/bulk-sync") != std::string::npos; }, 20s));
  settle("sync-log");
  auto after_sync = x_->screenshot(window_);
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
  auto home = x_->screenshot(window_);
  ASSERT_TRUE(home);
  key("ctrl+8");
  settle("non-admin-after-ctrl-8");
  auto after = x_->screenshot(window_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->rgb, home->rgb);
}

}  // namespace
