// The administration page in the terminal front end: the real binary in a
// private tmux server against the stand-in server, each section opened with
// a click on its tab and read back from the screen, and a video-site link
// resolved into its preview and form in the import section.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/process.hpp"
#include "walk_kit.hpp"

namespace admin_tui_walk_test {

namespace {

TEST(AdminTuiWalk, EverySectionReadsAsItShould) {
  api::testkit::DevServerOptions options;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  auto reply = api::testkit::http_request("GET", server->base_url() + "/api/admin/media", *token);
  ASSERT_TRUE(reply);
  auto media = api::read_json<api::AdminMediaList>(reply->body);
  ASSERT_TRUE(media) << reply->body;
  auto dir = testkit::TempDir::create("zuvfe-admin-tui");
  ASSERT_TRUE(dir) << dir.error().text();
  auto t = walk::ClientTerminal::start_signed_in(dir->path(), server->base_url(), options.admin_user,
                                                 options.admin_password);
  ASSERT_TRUE(t) << t.error().text();
  const auto artefacts = walk::artefacts("admin");

  // The Admin tab shows once the server has said who we are.
  t->wait_for("Admin");
  ASSERT_TRUE(t->ctrl_digit('8'));
  std::string screen = t->wait_for("add user");
  t->wait_for("last login: ");

  ASSERT_TRUE(t->click_on(screen, "media"));
  screen = t->wait_for(fmt::format("movies ({})", media->movies.size()));
  t->wait_for(fmt::format("shows ({})", media->shows.size()));
  screen = t->wait_for("reingest");
  EXPECT_LT(screen.find("movies ("), screen.find("shows (")) << screen;
  EXPECT_TRUE(t->keep(artefacts / "tui-media.txt"));

  ASSERT_TRUE(t->click_on(screen, "upload"));
  t->wait_for("upload media");
  t->wait_for("replace an already-ingested title");
  screen = t->wait_for("canonical: Title (Year).ext");

  ASSERT_TRUE(t->click_on(screen, "sync"));
  t->wait_for("tmdb cache");
  t->wait_for(" titles cached");
  screen = t->wait_for("sync a year into the cache");
  EXPECT_LT(screen.find("tmdb cache"), screen.find("sync a year into the cache")) << screen;
  EXPECT_EQ(screen.find("sync log"), std::string::npos) << screen;
  EXPECT_TRUE(t->keep(artefacts / "tui-sync.txt"));

  ASSERT_TRUE(t->click_on(screen, "import"));
  t->wait_for("links resolve to a metadata preview before anything downloads");
  t->wait_for("import jobs");
  screen = t->wait_for("no import running");
  ASSERT_TRUE(t->click_on(screen, "paste a YouTube link or magnet link", 2));
  ASSERT_TRUE(t->tmux.send_keys({"-l", "https://youtu.be/zuvDemo0001"}));
  ASSERT_TRUE(t->tmux.send_keys({"Enter"}));
  t->wait_for("Harbor Lights - Official Trailer");
  t->wait_for("auto-detected: movie");
  t->wait_for("import as");
  screen = t->wait_for("I hold the rights to this content");
  EXPECT_EQ(screen.find("upload queue"), std::string::npos) << screen;
  EXPECT_TRUE(t->keep(artefacts / "tui-import.txt"));
  t->quit();
}

}  // namespace
}  // namespace admin_tui_walk_test
