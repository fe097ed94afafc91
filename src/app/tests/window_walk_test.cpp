// The desktop window as a person uses it: the client's window on a private X
// server, typed into with xdotool, each page read from the texts the window
// draws. Screenshots of the sign-in page and of the pages after it are kept
// under the build folder's artefacts for a person to look at.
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
  // What the client writes to its standard error, read for the password at the end.
  auto err = walk::StandardError::to(fs::path(home->path()) / "client.log");
  ASSERT_TRUE(err) << err.error().text();
  auto w = walk::WindowInProcess::start(home->path());
  ASSERT_TRUE(w) << w.error().text();
  const fs::path artefacts = walk::artefacts("app");
  auto see = [&](std::string_view text) {
    auto r = (*w)->wait_contains(text);
    EXPECT_TRUE(r) << r.error().text();
  };

  // The sign-in page: its title, the server field holding the default address, and its button.
  see("sign in to your media server");
  see("http://127.0.0.1:8080");
  see("sign in");
  ASSERT_TRUE((*w)->keep(artefacts / "sign-in.png"));

  ASSERT_TRUE((*w)->sign_in(server->base_url(), options.admin_user, options.admin_password));

  // Signed in: the token is stored, the form has gone and the first page shows.
  auto in = walk::wait_signed_in(home->path(), server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(in) << in.error().text();
  see("Continue watching");
  see("Night Shift S01…");
  EXPECT_FALSE((*w)->frame().contains("sign in to your media server")) << (*w)->frame().dump();
  ASSERT_TRUE((*w)->keep(artefacts / "first-page.png"));
  const fs::path accounts = fs::path(home->path()) / ".zuv" / "accounts.json";
  struct stat st {};
  ASSERT_EQ(::stat(accounts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Alt+Left, as a sideways touchpad swipe sends it, is back: on the home page it does not end the
  // run (the statistics page opens after it), and from there it goes home again.
  ASSERT_TRUE((*w)->key("alt+Left"));
  ASSERT_TRUE((*w)->key("ctrl+6"));
  see("movie hours");
  see("your activity · last 14 days");
  ASSERT_TRUE((*w)->keep(artefacts / "stats-page.png"));
  ASSERT_TRUE((*w)->key("alt+Left"));
  EXPECT_TRUE((*w)->wait_for([](const walk::Frame& f) {
    return f.contains("Continue watching") && !f.contains("your activity");
  })) << (*w)->frame().dump();
  ASSERT_TRUE((*w)->keep(artefacts / "home-again.png"));

  // Escape on the home page ends the run as the close button does, without a failure.
  ASSERT_TRUE((*w)->key("Escape"));
  EXPECT_TRUE((*w)->wait_closed()) << "the window stayed open";
  EXPECT_EQ((*w)->error(), "");
  w->reset();
  const std::string written = err->text();
  EXPECT_EQ(written.find(options.admin_password), std::string::npos) << written;
}

}  // namespace
}  // namespace window_walk_test
