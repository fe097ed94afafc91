// A video-site import as a person does it: the real binary in a window on a
// private X server, the stand-in media server and the stand-in video site on
// loopback. Pointer targets come from laying the same view out in this
// process with the window's size and scale.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "standin.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "walk_kit.hpp"

namespace video_site_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window's scale is pinned (GFX_ZOOM=1): a cell is 8 × 16 pixels.
constexpr float cell_w = 8, cell_h = 16;

// Lays `app` out as the window does and gives the screen pixel at the
// centre of the element `id`.
std::optional<std::pair<int, int>> centre_of(app::App app, const testkit::Xvfb::Geometry& g, std::uint64_t id) {
  app::AppRuntime rt(std::move(app));
  for (int i = 0; i < 2; ++i) {
    gfx::input::FrameInput in;
    in.size = {static_cast<float>(g.width) / cell_w, static_cast<float>(g.height) / cell_h};
    in.cell_size = std::array<float, 2>{cell_w, cell_h};
    in.time = 0.1f * static_cast<float>(i + 1);
    rt.frame(in);
  }
  for (const auto& n : rt.nodes) {
    if (n.id != id) continue;
    return std::pair<int, int>{g.x + static_cast<int>((n.rect.x + n.rect.w / 2) * cell_w),
                               g.y + static_cast<int>((n.rect.y + n.rect.h / 2) * cell_h)};
  }
  return std::nullopt;
}

class Desktop {
public:
  Desktop(testkit::Xvfb& x, std::uint64_t window) : x_(x), window_(window) {}
  // Clicks the element as it sits in the window for this App state.
  ::testing::AssertionResult click(app::App state, std::string_view id) {
    return click(std::move(state), ui::element::key_id(id));
  }
  ::testing::AssertionResult click(app::App state, std::uint64_t id) {
    auto g = x_.geometry(window_);
    if (!g) return ::testing::AssertionFailure() << g.error().text();
    auto at = centre_of(std::move(state), *g, id);
    if (!at) return ::testing::AssertionFailure() << "no element " << id << " in the laid-out view";
    if (auto r = x_.move_pointer(at->first, at->second); !r) return ::testing::AssertionFailure() << r.error().text();
    if (auto r = x_.click(1); !r) return ::testing::AssertionFailure() << r.error().text();
    return ::testing::AssertionSuccess();
  }

private:
  testkit::Xvfb& x_;
  std::uint64_t window_;
};

TEST(VideoSiteWalk, PastedLinkIsPreviewedImportedAndFiled) {
  api::testkit::DevServerOptions options;
  options.demo = false;
  auto server = api::testkit::DevServer::start(options);
  ASSERT_TRUE(server) << server.error().text();
  // The site offers an H.264 video-only stream and a progressive one: both
  // are downloaded and pre-transcoded into one AV1 + Opus file.
  const fs::path clips = standin::clips_dir();
  ASSERT_FALSE(clips.empty());
  standin::Site site;
  site.start(clips);
  ASSERT_NE(site.port(), 0);
  auto home = testkit::TempDir::create("zuvfe-site-walk");
  ASSERT_TRUE(home) << home.error().text();
  auto w = walk::ClientWindow::start(home->path(), {{"GFX_ZOOM", "1"}, {"ZUVFE_VIDEOSITE_BASE", site.base()}});
  ASSERT_TRUE(w) << w.error().text();
  auto& x = w->x;
  auto& client = w->client;
  Desktop desk(x, w->window);
  ASSERT_TRUE(w->wait_drawn()) << client.err();
  auto settled = [&] { return w->settle().has_value(); };
  const fs::path artefacts = walk::artefacts("app");

  // Sign in through the form.
  auto signed_out = [&] {
    app::App a = app::App::default_();
    a.windowed = true;
    a.login_form = app::LoginForm::default_();
    return a;
  };
  ASSERT_TRUE(desk.click(signed_out(), "login-url"));
  ASSERT_TRUE(x.key("ctrl+a"));
  ASSERT_TRUE(x.type(server->base_url()));
  ASSERT_TRUE(desk.click(signed_out(), "login-user"));
  ASSERT_TRUE(x.type(options.admin_user));
  ASSERT_TRUE(desk.click(signed_out(), "login-pass"));
  ASSERT_TRUE(x.type(options.admin_password));
  ASSERT_TRUE(x.key("Return"));
  auto in = walk::wait_signed_in(home->path(), server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(in) << in.error().text() << "\n" << client.err();
  ASSERT_TRUE(settled());

  // The application as it now stands, for finding where things are drawn.
  api::ImportPreview preview;
  {
    auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    auto reply = api::testkit::http_request(
        "GET", server->base_url() + "/api/import/resolve?url=https%3A%2F%2Fyoutu.be%2FzuvDemo0001", *token);
    ASSERT_TRUE(reply && reply->status == 200);
    auto read = api::read_json<api::ImportPreview>(reply->body);
    ASSERT_TRUE(read);
    preview = *read;
  }
  const std::string link = "https://youtu.be/zuvDemo0001";
  auto admin_page = [&](std::uint8_t section, bool with_preview, bool rights) {
    app::App a = app::App::default_();
    a.windowed = true;
    a.page = 7;
    a.is_admin = 1;
    a.admin_section = section;
    if (with_preview) {
      a.import_form.link = link;
      a.import_form.resolved_link = link;
      a.import_form.preview.v = preview;
      a.import_form.rights_confirmed = rights;
    }
    return a;
  };

  // Administration, import section; paste the link.
  ASSERT_TRUE(x.key("ctrl+8"));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(desk.click(admin_page(0, false, false), ui::element::key_id("admin-sections", "tab", "import")));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(desk.click(admin_page(3, false, false), "import-link"));
  ASSERT_TRUE(x.type(link));
  // The preview arrives: the rights box appears where the laid-out view has it.
  ASSERT_TRUE(settled());
  ASSERT_TRUE(w->keep(artefacts / "site-import-preview.png"));
  ASSERT_TRUE(desk.click(admin_page(3, true, false), "import-rights"));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(desk.click(admin_page(3, true, true), "import-start"));

  // Downloading into the staging folder, then pre-transcoded, uploaded and filed.
  const fs::path staging = fs::path(home->path()) / ".zuv" / "torrent-staging";
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        std::error_code ec;
        return fs::exists(staging, ec) && !fs::is_empty(staging, ec);
      },
      30s))
      << client.err();
  ASSERT_TRUE(w->keep(artefacts / "site-import-running.png"));
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  std::string movies;
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        auto r = api::testkit::http_request("GET", server->base_url() + "/api/movies", *token);
        if (r) movies = r->body;
        return movies.find("\"Harbor Lights\"") != std::string::npos;
      },
      240s, 500ms))
      << movies << "\n" << client.err();
  // The movies page picks the title up with the library reload after the upload.
  ASSERT_TRUE(x.key("ctrl+3"));
  ASSERT_TRUE(settled());
  if (auto before = x.screenshot(w->window)) {
    testkit::wait_until(
        [&] {
          auto now = x.screenshot(w->window);
          return now && now->rgb != before->rgb;
        },
        20s, 300ms);
    settled();
  }
  ASSERT_TRUE(w->keep(artefacts / "site-import-done.png"));

  ASSERT_TRUE(x.key("ctrl+q"));
  EXPECT_EQ(client.wait_for(10s), 0) << client.err();
}

}  // namespace
}  // namespace video_site_walk_test
