// A request that changes something at the server goes out once. The server
// drops it once it has read it, while an idle connection to the server waits
// in the pool: the App shows the transport's failure, the server's log holds
// the request once, and the change was not made.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "api/read_json.hpp"
#include "app/app.hpp"
#include "http.hpp"
#include "server_fixture.hpp"

namespace sent_once_test {

namespace {

namespace fs = std::filesystem;
namespace am = app::admin_msg;
using app::App;

class SentOnce : public server_test::AdminServerTest {
protected:
  SentOnce() : AdminServerTest("zuvfe-sent-once", std::chrono::seconds(60)) { options_.demo = false; }

  std::size_t logged(const std::string& path) {
    const auto paths = api::testkit::logged_paths(server_->base_url(), token_);
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
  }

  std::vector<api::UserEntry> server_users() {
    auto reply = api::testkit::http_request("GET", server_->base_url() + "/api/admin/users", token_);
    EXPECT_TRUE(reply && reply->status == 200);
    auto users = api::read_json<std::vector<api::UserEntry>>(reply ? reply->body : "[]");
    EXPECT_TRUE(users);
    return users.value_or(std::vector<api::UserEntry>{});
  }

  static std::string last_toast(const App& a) {
    return a.toasts.toasts.empty() ? std::string() : a.toasts.toasts.back().text;
  }

};

TEST_F(SentOnce, AChangingRequestDroppedAfterItWasReadIsNotSentAgain) {
  // A second user, whose role the admin change toggles.
  auto registered = api::testkit::http_request("POST", server_->base_url() + "/api/admin/register", token_,
                                               R"({"username":"viewer","password":"viewer-pass"})");
  ASSERT_TRUE(registered && registered->status == 201);
  api::RecordId viewer = 0;
  for (const api::UserEntry& u : server_users())
    if (u.username == "viewer") viewer = u.id;
  ASSERT_NE(viewer, 0u);
  const fs::path source = home_ / "once.mkv";
  std::ofstream(source, std::ios::binary) << std::string(100'000, 'x');

  struct Case {
    const char* what;
    std::string dropped;                       // the path of the request the server drops
    std::function<void(App&)> send;            // makes the App send it
    std::function<bool(const App&)> answered;  // the App has its outcome
    std::string shown;                         // how the App tells the failure
    std::function<void()> unchanged;           // the server made no change
  };
  const Case cases[] = {
      {"a user made an administrator", fmt::format("/api/admin/users/{}", viewer),
       [&](App& a) {
         a.update(app::Msg(app::AdminMsg(am::Refresh{})));
         ASSERT_TRUE(tick_until(a, [&] { return a.admin_page.users.value() != nullptr; }));
         const auto& users = *a.admin_page.users.value();
         const auto at = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.id == viewer; });
         ASSERT_NE(at, users.end());
         a.update(app::Msg(app::AdminMsg(am::ToggleAdmin{static_cast<app::Index>(at - users.begin())})));
       },
       [](const App& a) { return !last_toast(a).empty(); },
       "request failed: ",
       [&] {
         for (const api::UserEntry& u : server_users())
           if (u.id == viewer) {
             EXPECT_FALSE(u.is_admin);
           }
       }},
      {"the completion of an upload", "/api/uploads/complete",
       [&](App& a) {
         a.admin_page.upload_path = source.string();
         a.admin_page.ingest_filename = "Once (2024).mkv";
         a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
       },
       // Paused, or done with the entry gone.
       [](const App& a) { return a.uploads.queue.empty() || a.uploads.queue[0].error.has_value(); },
       "upload paused: request failed: ",
       [&] { EXPECT_FALSE(fs::exists(fs::path(server_->data_dir()) / "media" / "movies" / "Once (2024)")); }},
  };
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.session.has_value() && !a.login_form; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a.toasts.toasts.clear();
    // A GET leaves its connection to the server idle in the pool that the App's requests share.
    auto me = api::get_json<api::MeResponse>(api::ServerAuth{server_->base_url(), "Bearer " + token_}, "/api/me");
    ASSERT_TRUE(me) << me.error().text();
    ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_,
                                        fmt::format(R"({{"path":"{}","drop":true}})", c.dropped)));
    c.send(a);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tick_until(a, [&] { return c.answered(a); }));
    EXPECT_TRUE(last_toast(a).starts_with(c.shown)) << last_toast(a);
    EXPECT_EQ(logged(c.dropped), 1u);
    c.unchanged();
  }
}

}  // namespace

}  // namespace sent_once_test
