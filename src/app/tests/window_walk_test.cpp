// The desktop window as a person uses it: the real binary with the software
// renderer on a private X server, typed into with xdotool. Screenshots of the
// sign-in page and of the first page are kept under the build folder's
// artefacts for a person to look at; they are not compared byte for byte.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "devserver.hpp"
#include "testkit/process.hpp"
#include "walk_kit.hpp"

namespace window_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WindowWalk, SignInInAWindowReachesTheFirstPage) {
  api::testkit::DevServerOptions options;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto home = testkit::TempDir::create("zuvfe-window-walk");
  ASSERT_TRUE(home) << home.error().text();
  auto w = walk::ClientWindow::start(home->path());
  ASSERT_TRUE(w) << w.error().text();
  const fs::path artefacts = walk::artefacts("app");

  // The sign-in page: the card and its fields have been drawn.
  auto shot = w->wait_drawn();
  ASSERT_TRUE(shot) << w->client.err();
  ASSERT_TRUE(w->keep(artefacts / "sign-in.png"));
  const std::vector<std::uint8_t> sign_in_pixels = shot->rgb;

  ASSERT_TRUE(w->sign_in(server->base_url(), options.admin_user, options.admin_password));

  // Signed in: the token is stored, and the window shows another page that has settled.
  auto in = walk::wait_signed_in(home->path(), server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(in) << in.error().text() << "\n" << w->client.err();
  auto first_page = w->settle(20s, {.unlike = &sign_in_pixels});
  ASSERT_TRUE(first_page);
  ASSERT_TRUE(w->keep(artefacts / "first-page.png"));
  const fs::path accounts = fs::path(home->path()) / ".zuv" / "accounts.json";
  struct stat st {};
  ASSERT_EQ(::stat(accounts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Alt+Left, as a sideways touchpad swipe sends it, is back: on the home page it does not end the
  // run (the statistics page opens after it), and from there it goes home again.
  ASSERT_TRUE(w->x.key("alt+Left"));
  ASSERT_TRUE(w->x.key("ctrl+6"));
  auto stats_page = w->settle(20s, {.unlike = &first_page->rgb});
  ASSERT_TRUE(stats_page) << w->client.err();
  ASSERT_TRUE(w->x.key("alt+Left"));
  ASSERT_TRUE(w->settle(20s, {.unlike = &stats_page->rgb})) << w->client.err();

  // The close button ends the run with status 0: Escape on the home page does the same.
  ASSERT_TRUE(w->x.key("Escape"));
  EXPECT_EQ(w->client.wait_for(10s), 0) << w->client.err();
  EXPECT_EQ(w->client.err().find(options.admin_password), std::string::npos);
}

}  // namespace
}  // namespace window_walk_test
