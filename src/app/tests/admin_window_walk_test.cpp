// The administration page in a real window on a private X server, as a new
// administrator uses it: keys and clicks from xdotool, each section read from
// the texts the window draws, screenshots kept under the build folder's
// artefacts. A non-administrator never sees the page, and the server refuses
// them as well.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "walk_kit.hpp"

namespace admin_window_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::element::key_id;
using walk::Frame;

std::uint64_t section_tab(std::string_view name) {
  return key_id(std::string_view("admin-sections"), std::string_view("tab"), name);
}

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

  void start_as(std::string_view user, std::string_view password) {
    auto w = walk::WindowInProcess::start(home_->path());
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
    auto in = w_->sign_in(server_->base_url(), user, password);
    ASSERT_TRUE(in) << in.error().text();
  }

  void see(std::string_view text, std::chrono::milliseconds timeout = walk::patience) {
    auto r = w_->wait_text(text, timeout);
    ASSERT_TRUE(r) << r.error().text();
  }
  void keep(const std::string& name) { EXPECT_TRUE(w_->keep(walk::artefacts("admin") / (name + ".png"))); }
  void key(std::string_view k) { ASSERT_TRUE(w_->key(k)); }
  void click(std::uint64_t id) {
    auto r = w_->click(id);
    ASSERT_TRUE(r) << r.error().text();
  }

  std::string get(const std::string& path) {
    auto r = api::testkit::http_request("GET", server_->base_url() + path, admin_token_);
    return r ? r->body : std::string();
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::unique_ptr<walk::WindowInProcess> w_;
  std::string admin_token_;
};

TEST_F(AdminWindow, UsersMediaUploadAndSyncAsTheyRead) {
  start_as(options_.admin_user, options_.admin_password);
  if (HasFatalFailure()) return;
  // The tab shows once the server has said who we are.
  see("Admin");
  key("ctrl+8");
  see("add user");
  ASSERT_TRUE(w_->wait_for([](const Frame& f) { return f.has_prefix("last login: "); })) << w_->frame().dump();
  keep("users");

  // Add a user, then make them an administrator from their row.
  click(key_id(std::string_view("admin-new-user")));
  ASSERT_TRUE(w_->type("bob"));
  click(key_id(std::string_view("admin-new-pass")));
  ASSERT_TRUE(w_->type("bob-secret"));
  click(key_id(std::string_view("admin-add-user")));
  ASSERT_TRUE(w_->wait_for([](const Frame& f) { return f.ever.count("user updated") > 0; })) << w_->frame().dump();
  auto users = api::read_json<std::vector<api::UserEntry>>(get("/api/admin/users"));
  ASSERT_TRUE(users) << get("/api/admin/users");
  api::RecordId bob = 0;
  for (const auto& u : *users)
    if (u.username == "bob") bob = u.id;
  ASSERT_NE(bob, 0);
  // Bob's row, once the list has come back with him.
  ASSERT_TRUE(w_->wait_for([&](const Frame& f) { return f.boxes.count(key_id(std::string_view("user-admin"), bob)); }))
      << w_->frame().dump();
  // The server's record of bob: his name and his administrator flag.
  auto bob_reads = [&](bool admin) {
    return testkit::wait_until(
        [&] {
          auto list = api::read_json<std::vector<api::UserEntry>>(get("/api/admin/users"));
          if (!list) return false;
          for (const auto& u : *list)
            if (u.id == bob) return u.username == "bob" && u.is_admin == admin;
          return false;
        },
        walk::patience);
  };
  // The administrators' rows, as many as "revoke admin" buttons.
  auto revokes_shown = [](const Frame& f) {
    return static_cast<std::size_t>(std::count(f.texts.begin(), f.texts.end(), "revoke admin"));
  };
  const std::size_t admins = revokes_shown(w_->frame());
  click(key_id(std::string_view("user-admin"), bob));
  ASSERT_TRUE(w_->wait_for([&](const Frame& f) { return revokes_shown(f) == admins + 1; })) << w_->frame().dump();
  EXPECT_TRUE(bob_reads(true)) << get("/api/admin/users");
  keep("role-changed");
  // The same button takes the flag back, and only the flag: bob keeps his name and his password.
  click(key_id(std::string_view("user-admin"), bob));
  ASSERT_TRUE(w_->wait_for([&](const Frame& f) { return revokes_shown(f) == admins; })) << w_->frame().dump();
  EXPECT_TRUE(bob_reads(false)) << get("/api/admin/users");
  EXPECT_TRUE(api::testkit::sign_in(server_->base_url(), "bob", "bob-secret"));

  // The media section: the movies and shows the server holds, counted; delete the first movie.
  auto media = api::read_json<api::AdminMediaList>(get("/api/admin/media"));
  ASSERT_TRUE(media && !media->movies.empty());
  click(section_tab("media"));
  const std::string movies = fmt::format("movies ({})", media->movies.size());
  see(movies);
  see(fmt::format("shows ({})", media->shows.size()));
  see("reingest");
  {
    const Frame f = w_->frame();
    EXPECT_LT(*f.index_of(movies), *f.index_of(fmt::format("shows ({})", media->shows.size()))) << f.dump();
  }
  keep("media");
  click(key_id(std::string_view("media-del"), std::size_t{0}));
  see(fmt::format("movies ({})", media->movies.size() - 1));
  keep("media-deleted");

  // The upload section: a picked file and its name start the upload, which the status line reports.
  click(section_tab("upload"));
  see("upload media");
  see("canonical: Title (Year).ext · Show S01E01.ext · Artist - Album - 01 - Song.ext");
  const fs::path clip = fs::path(home_->path()) / "notes.txt";
  std::ofstream(clip) << std::string(4096, 'z');
  click(key_id(std::string_view("upload-path")));
  ASSERT_TRUE(w_->type(clip.string()));
  // The name field took the file's name; the server files this one under a video's name.
  click(key_id(std::string_view("upload-name")));
  key("ctrl+a");
  ASSERT_TRUE(w_->type("Walk Notes (2020).mkv"));
  click(key_id(std::string_view("upload-start")));
  see("✓ upload complete — ingestion queued");
  EXPECT_TRUE(w_->frame().ever.count("Walk Notes (2020).mkv: uploaded, ingesting")) << w_->frame().dump();
  keep("uploaded");

  // The sync section: the cache card first, then the form; a sync writes its log into the form's card.
  click(section_tab("sync"));
  see("tmdb cache");
  see("sync a year into the cache");
  auto cached = [](const Frame& f) {
    return std::any_of(f.texts.begin(), f.texts.end(), [](const std::string& t) { return t.ends_with(" titles cached"); });
  };
  ASSERT_TRUE(w_->wait_for(cached)) << w_->frame().dump();
  {
    const Frame f = w_->frame();
    EXPECT_LT(*f.index_of("tmdb cache"), *f.index_of("sync a year into the cache")) << f.dump();
  }
  click(key_id(std::string_view("sync-start")));
  ASSERT_TRUE(w_->wait_for([](const Frame& f) { return f.ever.count("syncing…") > 0; })) << w_->frame().dump();
  ASSERT_TRUE(w_->wait_for([](const Frame& f) { return f.ever.count("cache sync complete") > 0; }, 60s))
      << w_->frame().dump();
  // The log lines stand under the button, in the sync card.
  ASSERT_TRUE(w_->wheel(10));
  ASSERT_TRUE(w_->wait_for([](const Frame& f) { return f.has_prefix("done: "); })) << w_->frame().dump();
  {
    const Frame f = w_->frame();
    const auto done = std::find_if(f.texts.begin(), f.texts.end(), [](const auto& t) { return t.starts_with("done: "); });
    ASSERT_TRUE(f.index_of("start sync")) << f.dump();
    EXPECT_LT(*f.index_of("start sync"), static_cast<std::size_t>(done - f.texts.begin())) << f.dump();
  }
  EXPECT_NE(get("/__control/log").find("/api/discover/bulk-sync"), std::string::npos);
  keep("sync-log");
}

// A suite of its own: the window opens once in a test process.
class AdminWindowRefused : public AdminWindow {};

TEST_F(AdminWindowRefused, ANonAdministratorNeverSeesThePage) {
  if (walk::again_in_fresh_process()) return;
  auto made = api::testkit::http_request("POST", server_->base_url() + "/api/admin/register", admin_token_,
                                         R"({"username": "carol", "password": "carol-secret"})");
  ASSERT_TRUE(made);
  auto carol = api::testkit::sign_in(server_->base_url(), "carol", "carol-secret");
  ASSERT_TRUE(carol) << carol.error().text();
  // The server refuses her administration calls.
  auto refused = api::testkit::http_request("GET", server_->base_url() + "/api/admin/users", *carol);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  start_as("carol", "carol-secret");
  if (HasFatalFailure()) return;
  see("Continue watching");
  EXPECT_FALSE(w_->frame().has("Admin")) << "no Admin tab";
  key("ctrl+8");
  // The shortcut is refused: the home page stays and no section of the page is drawn.
  std::this_thread::sleep_for(1s);
  const Frame f = w_->frame();
  EXPECT_TRUE(f.has("Continue watching")) << f.dump();
  for (const char* text : {"add user", "users", "media", "upload media"}) EXPECT_FALSE(f.has(text)) << text;
  keep("non-admin-after-ctrl-8");
}

}  // namespace
}  // namespace admin_window_walk_test
