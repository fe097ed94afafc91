// The upload queue across accounts, against two stand-in servers whose users
// have the same ids. A file queued under one account uploads to that
// account's server alone: signed in as another user on another server, whose
// server holds a partial of another file under the same name, the queue's
// files wait there, each card saying for whom, and the other server is asked
// nothing of them; the first account signed in again uploads them whole. A
// queue file written before entries named their account still reads and
// uploads, and each entry takes the account that first uploads it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/session/calls.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "app/screens.hpp"
#include "devserver.hpp"
#include "encoding/url.hpp"
#include "http.hpp"
#include "server_fixture.hpp"
#include "testkit/wait.hpp"
#include "views/shared.hpp"
#include "views/tests/tree.hpp"
#include "walk_kit.hpp"

namespace upload_accounts_test {

namespace {

namespace fs = std::filesystem;
namespace am = app::admin_msg;
using namespace std::chrono_literals;
using app::App;

constexpr std::uint64_t chunk = 8'388'608;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The texts of the upload section as an administrator sees it.
std::string upload_section(const App& a) {
  ui::FrameArena arena;
  const auto page = a.AdminSlot::view(arena, ui::runtime::Theme::dark(), views::view_facts(a, 120, 60, 120, 0));
  return page ? view_tree::joined(*page) : std::string();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Server A, where u is the administrator, and server B, where w is: each the
// first user of its server, so both have the same id.
class TwoAccounts : public server_test::AdminServerTest {
protected:
  TwoAccounts() : AdminServerTest("zuvfe-upload-accounts", std::chrono::seconds(60)) {
    options_.demo = false;
    options_.admin_user = "u";
    options_.admin_password = "u-pass";
  }

  void SetUp() override {
    AdminServerTest::SetUp();
    if (HasFatalFailure()) return;
    api::testkit::DevServerOptions second;
    second.demo = false;
    second.admin_user = "w";
    second.admin_password = "w-pass";
    auto s = api::testkit::DevServer::start(second);
    ASSERT_TRUE(s) << s.error().text();
    second_.emplace(std::move(*s));
    auto token = api::testkit::sign_in(second_->base_url(), "w", "w-pass");
    ASSERT_TRUE(token) << token.error().text();
    second_token_ = *token;
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = home_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // What a server filed for a film of that name; empty when it filed none.
  static std::string filed(const api::testkit::DevServer& server, const std::string& name) {
    const fs::path p = fs::path(server.data_dir()) / "media" / "movies" / fs::path(name).stem() / name;
    return fs::exists(p) ? walk::slurp(p) : std::string();
  }

  static std::size_t upload_requests(const api::testkit::DevServer& server, std::string_view token) {
    const auto paths = api::testkit::logged_paths(server.base_url(), token);
    return static_cast<std::size_t>(
        std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("/api/uploads/"); }));
  }

  // The sign-in form, brought back by an expiry of the session's token at `server`.
  void expire(App& a, const api::testkit::DevServer& server, std::string_view control) {
    ASSERT_TRUE(api::testkit::expire_token(server.base_url(), control, a.session->auth.substr(7)));
    a.session->spawn_shows_fetch();
    ASSERT_TRUE(tick_until(a, [&] { return a.login_form.has_value(); }));
  }

  void sign_in_through_the_form(App& a, const api::testkit::DevServer& server, const std::string& user,
                                const std::string& password) {
    a.update(app::Msg(app::LoginMsg::Server{server.base_url()}));
    a.update(app::Msg(app::LoginMsg::Username{user}));
    a.update(app::Msg(app::LoginMsg::Password{password}));
    a.update(app::Msg(app::LoginMsg::Submit{}));
    ASSERT_TRUE(tick_until(a, [&] { return a.session && !a.login_form && a.is_admin == app::IsAdmin::yes; }));
    ASSERT_EQ(a.session->base_url, server.base_url());
  }

  void queue(App& a, const fs::path& file, const std::string& name) {
    a.admin_page.upload_path = file.string();
    a.admin_page.ingest_filename = name;
    a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  }

  std::optional<api::testkit::DevServer> second_;
  std::string second_token_;
};

// X and Y queued as u at A, X's second chunk on its way and the sign-in
// expired; B holds a partial of another file, Q, under X's name for w, of a
// count X's upload could take for its own. Signed in as w at B: B is asked
// nothing of X or Y and files nothing, its partial stays, and both cards say
// they wait for u at A. Signed in as u at A again: both are filed there, each
// identical to its file.
TEST_F(TwoAccounts, QueuedFilesWaitForTheirAccountAndUploadOnlyToItsServer) {
  auto users_a = api::fetch_admin_users({server_->base_url(), "Bearer " + token_});
  auto users_b = api::fetch_admin_users({second_->base_url(), "Bearer " + second_token_});
  ASSERT_TRUE(users_a && users_b && users_a->size() == 1 && users_b->size() == 1);
  ASSERT_EQ(users_a->front().id, users_b->front().id) << "the two users' ids differ";

  const std::string x = random_bytes(20'000'000, 1), y = random_bytes(3'000'000, 2), q = random_bytes(12'000'000, 3);
  const fs::path x_path = write("x.mkv", x), y_path = write("y.mkv", y);
  struct Case {
    const char* held;
    std::uint64_t count;  // of Q's bytes B holds under X's name
    std::string x_name, y_name;
  };
  const Case cases[] = {
      {"inside the chunk X was sending", 10'000'000, "Xray (2001).mkv", "Yankee (2002).mkv"},
      {"X's confirmed count", chunk, "Xenon (2003).mkv", "Yoke (2004).mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    fs::remove(home_ / ".zuv" / "accounts.json");
    App a = sign_in("u", "u-pass");
    ASSERT_TRUE(tick_until(a, [&] { return a.session && !a.login_form && a.is_admin == app::IsAdmin::yes; }));
    a.update(app::Msg(app::ShellMsg::Navigate{app::page::admin}));
    a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::upload})));

    // X's second chunk reaches A, whose reply waits; Y waits behind X.
    const std::string hold = "second-chunk-" + c.x_name.substr(0, 5);
    ASSERT_TRUE(api::testkit::add_fault(
        server_->base_url(), token_,
        fmt::format(R"js({{"path": "/api/uploads/chunk", "query_regex": "offset=8388608(&|$)", "hold": "{}"}})js", hold)));
    queue(a, x_path, c.x_name);
    queue(a, y_path, c.y_name);
    ASSERT_TRUE(tick_until(a, [&] {
      return a.uploads.queue.size() == 2 && a.uploads.queue[0].sent == chunk &&
             api::testkit::held_replies(server_->base_url(), token_, hold) == 1;
    }));
    expire(a, *server_, token_);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(api::testkit::release_hold(server_->base_url(), token_, hold));

    // B holds Q's first bytes under X's name, for w.
    for (std::uint64_t at = 0; at < c.count; at += chunk) {
      const std::string part = q.substr(at, std::min(chunk, c.count - at));
      auto sent = api::testkit::http_request(
          "POST", fmt::format("{}/api/uploads/chunk?filename={}&offset={}{}", second_->base_url(),
                              encoding::url::encode_query_component(c.x_name), at, at == 0 ? "&restart=1" : ""),
          second_token_, part);
      ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->body : sent.error().text());
    }
    ASSERT_EQ(api::testkit::partial_upload_count(second_->base_url(), second_token_, c.x_name).value_or(0), c.count);
    ASSERT_TRUE(api::testkit::http_request("DELETE", second_->base_url() + "/__control/log", second_token_));

    sign_in_through_the_form(a, *second_, "w", "w-pass");
    if (HasFatalFailure()) return;
    // Time for an upload to start and send a chunk or two, were one to start.
    const auto until = std::chrono::steady_clock::now() + 2s;
    tick_until(a, [&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_FALSE(a.uploads.current) << *a.uploads.current;
    EXPECT_EQ(upload_requests(*second_, second_token_), 0u) << "B was sent upload requests";
    EXPECT_EQ(api::testkit::partial_upload_count(second_->base_url(), second_token_, c.x_name).value_or(0), c.count);
    EXPECT_TRUE(filed(*second_, c.x_name).empty());
    EXPECT_TRUE(filed(*second_, c.y_name).empty());
    a.update(app::Msg(app::ShellMsg::Navigate{app::page::admin}));
    a.update(app::Msg(app::AdminMsg(am::SelectSection{app::AdminSection::upload})));
    const std::string shown = upload_section(a);
    EXPECT_EQ(occurrences(shown, "waiting for u at " + server_->base_url() + "\n"), 2u) << shown;

    expire(a, *second_, second_token_);
    if (HasFatalFailure()) return;
    sign_in_through_the_form(a, *server_, "u", "u-pass");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.empty() && !a.uploads.current; }))
        << (a.toasts.toasts.empty() ? "" : a.toasts.toasts.back().text);
    EXPECT_TRUE(filed(*server_, c.x_name) == x) << "A filed other bytes than X's";
    EXPECT_TRUE(filed(*server_, c.y_name) == y) << "A filed other bytes than Y's";
    EXPECT_EQ(upload_requests(*second_, second_token_), 0u);
    EXPECT_TRUE(filed(*second_, c.x_name).empty());
    EXPECT_EQ(api::testkit::partial_upload_count(second_->base_url(), second_token_, c.x_name).value_or(0), c.count);
  }
}

class OlderQueueFile : public server_test::AdminServerTest {
protected:
  OlderQueueFile() : AdminServerTest("zuvfe-older-queue", std::chrono::seconds(60)) {
    options_.demo = false;
    options_.admin_user = "u";
    options_.admin_password = "u-pass";
  }
};

// A queue file as the client wrote it before its entries named an account,
// one entry in each of the record's forms: the saved sign-in resumes both.
// Each entry names the account signed in from the moment it starts to upload,
// and both are filed whole.
TEST_F(OlderQueueFile, ItsEntriesUploadUnderTheAccountThatFirstUploadsThem) {
  const std::string x = random_bytes(9'000'000, 4), y = random_bytes(1'000'000, 5);
  const fs::path x_path = home_ / "x.mkv", y_path = home_ / "y.mkv";
  std::ofstream(x_path, std::ios::binary) << x;
  std::ofstream(y_path, std::ios::binary) << y;
  fs::create_directories(home_ / ".zuv");
  std::ofstream(home_ / ".zuv" / "uploads.json", std::ios::binary) << fmt::format(R"js([
  {{
    "path": "{}",
    "filename": "Older Xray (2001).mkv",
    "force": false,
    "sent": 0,
    "total": 9000000,
    "encoded": false
  }},
  ["{}", "Older Yankee (2002).mkv", false, 0, 1000000, null, false]
])js", x_path.string(), y_path.string());
  auto token = api::testkit::sign_in(server_->base_url(), "u", "u-pass");
  ASSERT_TRUE(token) << token.error().text();
  ASSERT_TRUE(api::accounts::save_account(api::Account{"u", server_->base_url(), *token}));
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_,
                                      R"({"path": "/api/uploads/chunk", "hold": "first-chunk"})"));

  App a = App::new_(false, false);
  ASSERT_TRUE(a.session);
  ASSERT_TRUE(testkit::wait_until(
      [&] { return api::testkit::held_replies(server_->base_url(), token_, "first-chunk") == 1; }, 30s));
  const auto file = api::uploads::load_upload_queue();
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].account, (api::UploadAccount{server_->base_url(), "u"})) << "the entry that uploads";
  EXPECT_EQ(file[1].account, std::nullopt) << "the entry that has not uploaded yet";

  ASSERT_TRUE(api::testkit::release_hold(server_->base_url(), token_, "first-chunk"));
  ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.empty() && !a.uploads.current; }))
      << (a.toasts.toasts.empty() ? "" : a.toasts.toasts.back().text);
  const auto filed = [&](const std::string& name) {
    return walk::slurp(fs::path(server_->data_dir()) / "media" / "movies" / fs::path(name).stem() / name);
  };
  EXPECT_TRUE(filed("Older Xray (2001).mkv") == x);
  EXPECT_TRUE(filed("Older Yankee (2002).mkv") == y);
}

}  // namespace
}  // namespace upload_accounts_test
