// The desktop window as a person uses it: the real binary with the software
// renderer on a private X server, typed into with xdotool. Screenshots of the
// sign-in page and of the first page are kept under the build folder's
// artefacts for a person to look at; they are not compared byte for byte.
#include <sys/stat.h>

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
  fs::path p = fs::path(build_dir()) / "artefacts" / "app";
  fs::create_directories(p);
  return p;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Distinct colours of a picture: a blank window has one or two.
std::size_t colours(const testkit::Xvfb::Image& image) {
  std::set<std::uint32_t> seen;
  for (int y = 0; y < image.height; y += 3)
    for (int x = 0; x < image.width; x += 3) seen.insert(image.pixel(x, y));
  return seen.size();
}

TEST(WindowWalk, SignInInAWindowReachesTheFirstPage) {
  api::testkit::DevServerOptions options;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto home = testkit::TempDir::create("zuvfe-window-walk");
  ASSERT_TRUE(home) << home.error().text();
  auto x = testkit::Xvfb::start(1280, 800);
  ASSERT_TRUE(x) << x.error().text();

  testkit::SpawnOptions spawn;
  spawn.env = x->env();
  spawn.env.emplace_back("HOME", home->path());
  // The system's D-Bus library keeps a buffer for the life of the process.
  spawn.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  auto client = testkit::Child::spawn({build_dir() + "/src/zuvfe", "--cpu"}, spawn);
  ASSERT_TRUE(client) << client.error().text();
  auto window = x->window_of(client->pid(), 30s);
  ASSERT_TRUE(window) << window.error().text() << "\n" << client->err();

  // The sign-in page: the card and its fields have been drawn.
  std::optional<testkit::Xvfb::Image> shot;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        auto s = x->screenshot(*window);
        if (!s) return false;
        shot = std::move(*s);
        return colours(*shot) > 8;
      },
      20s))
      << client->err();
  ASSERT_TRUE(x->screenshot_png((artefacts() / "sign-in.png").string(), *window));
  const std::vector<std::uint8_t> sign_in_pixels = shot->rgb;

  // The user-name field has the focus; the server field comes before it.
  ASSERT_TRUE(x->key("shift+Tab"));
  ASSERT_TRUE(x->key("ctrl+a"));
  ASSERT_TRUE(x->type(server->base_url()));
  ASSERT_TRUE(x->key("Tab"));
  ASSERT_TRUE(x->type(options.admin_user));
  ASSERT_TRUE(x->key("Tab"));
  ASSERT_TRUE(x->type(options.admin_password));
  ASSERT_TRUE(x->key("Return"));

  // Signed in: the token is stored, and the window shows another page that has settled.
  const fs::path accounts = fs::path(home->path()) / ".zuv" / "accounts.json";
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const std::string text = fs::exists(accounts) ? slurp(accounts) : std::string();
        return text.find("\"jwt_token\"") != std::string::npos &&
               text.find("\"jwt_token\": \"\"") == std::string::npos;
      },
      20s))
      << client->err();
  std::vector<std::uint8_t> previous;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        auto s = x->screenshot(*window);
        if (!s) return false;
        const bool settled = s->rgb == previous && s->rgb != sign_in_pixels;
        previous = s->rgb;
        return settled;
      },
      20s, 300ms));
  ASSERT_TRUE(x->screenshot_png((artefacts() / "first-page.png").string(), *window));
  struct stat st {};
  ASSERT_EQ(::stat(accounts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The close button ends the run with status 0: Escape on the home page does the same.
  ASSERT_TRUE(x->key("Escape"));
  EXPECT_EQ(client->wait_for(10s), 0) << client->err();
  EXPECT_EQ(client->err().find(options.admin_password), std::string::npos);
}

}  // namespace
