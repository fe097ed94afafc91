// A video-site import as a person does it, in a real window on a private X
// server with the stand-in media server and the stand-in video site on
// loopback: the link is resolved into a preview with its picture, a title is
// taken from the suggestions with the keyboard, the title is then typed anew,
// the rights are confirmed and the import runs on this device until the
// server files it. Each step is read from the texts the window draws.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "standin.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "walk_kit.hpp"

namespace video_site_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::element::key_id;
using walk::Frame;

TEST(VideoSiteWalk, PastedLinkIsPreviewedImportedAndFiled) {
  if (walk::again_in_fresh_process()) return;
  api::testkit::DevServerOptions options;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  // The site offers an H.264 video-only stream and a progressive one: both
  // are downloaded and pre-transcoded into one AV1 + Opus file.
  const fs::path clips = standin::clips_dir();
  ASSERT_FALSE(clips.empty());
  standin::Site site;
  site.start(clips);
  ASSERT_NE(site.port(), 0);
  auto home = testkit::TempDir::create("zuvfe-site-walk");
  ASSERT_TRUE(home) << home.error().text();
  auto started = walk::WindowInProcess::start(home->path(), {{"ZUVFE_VIDEOSITE_BASE", site.base()}});
  ASSERT_TRUE(started) << started.error().text();
  auto& w = *started;
  const fs::path artefacts = walk::artefacts("app");
  auto see = [&](std::string_view text,
                 std::chrono::milliseconds timeout = walk::patience) -> ::testing::AssertionResult {
    if (auto r = w->wait_text(text, timeout); !r) return ::testing::AssertionFailure() << r.error().text();
    return ::testing::AssertionSuccess();
  };
  auto in = w->sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(in) << in.error().text();

  // The administration page's import section, before any link; its tab shows once the server has said who we are.
  ASSERT_TRUE(see("Admin"));
  ASSERT_TRUE(w->key("ctrl+8"));
  ASSERT_TRUE(see("add user"));
  ASSERT_TRUE(w->click(key_id(std::string_view("admin-sections"), std::string_view("tab"), std::string_view("import"))));
  ASSERT_TRUE(see("links resolve to a metadata preview before anything downloads"));
  ASSERT_TRUE(see("import jobs"));
  ASSERT_TRUE(see("no import running"));

  // Paste the link and press Enter: the preview with its picture and the guessed kind.
  ASSERT_TRUE(w->click(key_id(std::string_view("yt-link"))));
  ASSERT_TRUE(w->type("https://youtu.be/zuvDemo0001"));
  ASSERT_TRUE(w->key("Return"));
  ASSERT_TRUE(see("Harbor Lights - Official Trailer"));
  ASSERT_TRUE(see("auto-detected: movie"));
  ASSERT_TRUE(see("Demo Pictures · 0:03"));
  ASSERT_TRUE(see("import as"));
  ASSERT_TRUE(see("I hold the rights to this content"));
  ASSERT_TRUE(w->wait_for([](const Frame& f) {
    return std::any_of(f.images.begin(), f.images.end(), [](const gfx::Rect& r) {
      return std::fabs(r.h - 3) < 0.05f && r.w <= 10.75f;
    });
  })) << "the preview's picture is drawn in its 10.7 × 3 slot";
  ASSERT_TRUE(w->keep(artefacts / "site-import-preview.png"));

  // Retype the title: the server's suggestions list under the field; Down and Enter take one.
  auto reply = api::testkit::http_request("GET", server->base_url() + "/api/import/titles?kind=movie&q=Harb", *token);
  ASSERT_TRUE(reply && reply->status == 200);
  auto suggestions = api::read_json<std::vector<api::TitleSuggestion>>(reply->body);
  ASSERT_TRUE(suggestions && !suggestions->empty()) << reply->body;
  std::size_t wanted = suggestions->size();
  for (std::size_t i = 0; i < suggestions->size(); ++i)
    if ((*suggestions)[i].value == "Harbor Lights") wanted = i;
  ASSERT_LT(wanted, suggestions->size()) << reply->body;
  ASSERT_TRUE(w->click(key_id(std::string_view("yt-title"))));
  ASSERT_TRUE(w->key("ctrl+a"));
  ASSERT_TRUE(w->type("Harb"));
  ASSERT_TRUE(see((*suggestions)[0].label));
  ASSERT_TRUE(w->wait_for([](const Frame& f) { return f.boxes.count(key_id(std::string_view("yt-ac"), std::size_t{0})); }));
  ASSERT_TRUE(w->keep(artefacts / "site-import-suggestions.png"));
  for (std::size_t i = 0; i < wanted; ++i) ASSERT_TRUE(w->key("Down"));
  ASSERT_TRUE(w->key("Return"));
  ASSERT_TRUE(w->wait_for([](const Frame& f) {
    return f.has("Harbor Lights") && !f.has("Harb") && !f.boxes.count(key_id(std::string_view("yt-ac"), std::size_t{0}));
  })) << w->frame().dump();
  EXPECT_TRUE(w->frame().has("2019")) << "the suggestion's year fills the year field";
  EXPECT_FALSE(w->frame().ever.count("downloading on this device — the upload starts when it finishes"))
      << "taking a suggestion submits nothing";
  // The demo library holds that film already: file this one under a title of its own.
  ASSERT_TRUE(w->key("ctrl+a"));
  ASSERT_TRUE(w->type("Lights Walk"));
  ASSERT_TRUE(see("Lights Walk"));

  // Confirm the rights and import: the job card shows the download on this device.
  ASSERT_TRUE(w->click(key_id(std::string_view("yt-rights"))));
  ASSERT_TRUE(w->click(key_id(std::string_view("yt-submit"))));
  ASSERT_TRUE(w->wait_for([](const Frame& f) {
    return f.ever.count("downloading on this device — the upload starts when it finishes") > 0;
  })) << w->frame().dump();
  ASSERT_TRUE(w->wait_for([](const Frame& f) {
    return f.has("local") && (f.has_prefix("downloading ") || f.has("probing codec")) &&
           f.boxes.count(key_id(std::string_view("import-cancel")));
  })) << w->frame().dump();
  ASSERT_TRUE(w->keep(artefacts / "site-import-running.png"));

  // Downloaded, pre-transcoded, uploaded and filed by the server.
  std::string movies;
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        auto r = api::testkit::http_request("GET", server->base_url() + "/api/movies", *token);
        if (r) movies = r->body;
        return movies.find("\"Lights Walk\"") != std::string::npos;
      },
      240s, 500ms))
      << movies;
  ASSERT_TRUE(see("no import running", 60s));
  // The movies page picks the title up with the library reload after the upload.
  ASSERT_TRUE(w->key("ctrl+3"));
  ASSERT_TRUE(see("Lights Walk"));
  ASSERT_TRUE(w->keep(artefacts / "site-import-done.png"));
}

}  // namespace
}  // namespace video_site_walk_test
