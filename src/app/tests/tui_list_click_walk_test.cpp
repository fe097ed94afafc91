// Clicks on the buttons of list rows in the terminal front end: the rows of
// the administration page's lists (users, upload queue, media) stand half a
// row apart, and a click on a button's label must reach that button, not the
// row below it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/read_json.hpp"
#include "api/uploads/queue.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"

namespace tui_list_click_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TuiListClicks : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    token_ = *token;
    auto dir = testkit::TempDir::create("zuvfe-tui-list-clicks");
    ASSERT_TRUE(dir) << dir.error().text();
    home_.emplace(std::move(*dir));
  }

  fs::path home() const { return home_->path(); }

  std::string get(const std::string& path) {
    auto r = api::testkit::http_request("GET", server_->base_url() + path, token_);
    return r ? r->body : std::string();
  }

  void click_on(std::string_view text) {
    const std::string screen = t_->wait_for(text);
    ASSERT_TRUE(t_->click_on(screen, text));
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::string token_;
  std::optional<testkit::TempDir> home_;
  std::optional<walk::ClientTerminal> t_;
};

TEST_F(TuiListClicks, AClickOnARowsButtonLabelReachesThatButton) {
  ASSERT_TRUE(api::testkit::http_request("POST", server_->base_url() + "/api/admin/register", token_,
                                         R"({"username": "guest", "password": "guest-secret"})"));
  // Two paused uploads of small local files.
  fs::create_directories(home() / ".zuv");
  std::vector<api::PendingUpload> queue;
  for (const char* name : {"Alpha Take (2001).mkv", "Beta Take (2002).mkv"}) {
    const fs::path file = home() / name;
    std::ofstream(file, std::ios::binary) << std::string(5000, 'x');
    queue.push_back(api::PendingUpload{file.string(), name, false, 0, 5000, "HTTP 500: boom", false});
  }
  std::ofstream(home() / ".zuv" / "uploads.json") << api::uploads::encode_upload_queue(queue);

  auto t = walk::ClientTerminal::start_signed_in(home().string(), server_->base_url(), options_.admin_user,
                                                 options_.admin_password);
  ASSERT_TRUE(t) << t.error().text();
  t_.emplace(std::move(*t));
  t_->wait_for("Admin");  // the tab shows once the server has said who we are
  ASSERT_TRUE(t_->ctrl_digit('8'));

  // The users list: guest's row is the one with "make admin".
  click_on("make admin");
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        const std::string users = get("/api/admin/users");
        const auto at = users.find("\"guest\"");
        return at != std::string::npos &&
               users.substr(at, users.find('}', at) - at).find("\"is_admin\":true") != std::string::npos;
      },
      walk::patience))
      << get("/api/admin/users");
  t_->wait_gone("make admin");

  // The upload queue: cancel the first entry, then retry the second.
  click_on("upload  ");
  t_->wait_for("Alpha Take (2001).mkv");
  click_on("cancel");
  t_->wait_gone("Alpha Take (2001).mkv");
  EXPECT_EQ(api::uploads::encode_upload_queue({queue[1]}), walk::slurp(home() / ".zuv" / "uploads.json"));
  click_on("retry");
  EXPECT_TRUE(testkit::wait_until([&] { return get("/api/movies").find("\"Beta Take\"") != std::string::npos; },
                                  walk::patience))
      << walk::slurp(home() / "client.log");
  t_->wait_gone("Beta Take (2002).mkv");
  ASSERT_TRUE(t_->keep(walk::artefacts("app") / "tui-list-clicks.txt"));

  // The media list: a click on the first movie's delete removes that movie and no other.
  const auto media = [&] { return api::read_json<api::AdminMediaList>(get("/api/admin/media")); };
  const auto before = media();
  ASSERT_TRUE(before);
  ASSERT_GE(before->movies.size(), 2u);
  click_on("media");
  t_->wait_for(fmt::format("movies ({})", before->movies.size()));
  click_on("delete");
  std::optional<api::AdminMediaList> after;
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        after.reset();
        if (auto m = media()) after = std::move(*m);
        return after && after->movies.size() + 1 == before->movies.size();
      },
      walk::patience));
  ASSERT_TRUE(after);
  for (std::size_t i = 0; i < before->movies.size(); ++i) {
    const bool kept = std::any_of(after->movies.begin(), after->movies.end(),
                                  [&](const auto& m) { return m.id == before->movies[i].id; });
    EXPECT_EQ(kept, i != 0) << before->movies[i].title;
  }
  t_->quit();
}

}  // namespace
}  // namespace tui_list_click_walk_test
