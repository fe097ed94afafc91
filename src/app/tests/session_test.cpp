// The session against the stand-in server: sign-in through the worker and the
// event channel, the first fetches, the account file, and an expired token
// bringing back the sign-in form.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "app/app.hpp"
#include "devserver.hpp"
#include "server_fixture.hpp"
#include "http.hpp"
#include "testkit/env.hpp"

namespace session_test {

namespace {

namespace fs = std::filesystem;
using app::App;
using app::AppEvent;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Session : public server_test::ServerTest {
protected:
  Session() : ServerTest("zuvfe-session", std::chrono::seconds(10)) {}
};

TEST_F(Session, SignInRestoresTheSessionAndLoadsTheFirstLists) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return !a.login_form.has_value(); }));
  ASSERT_TRUE(a.session);
  EXPECT_EQ(a.session->base_url, server_->base_url());
  ASSERT_TRUE(tick_until(a, [&] { return a.library.movies.value() && a.library.shows.value() && a.library.continue_watching.value(); }));
  EXPECT_FALSE(a.library.movies.value()->empty());
  ASSERT_TRUE(tick_until(a, [&] { return a.is_admin == app::IsAdmin::yes; }));

  // The token file is private and the password is in no file under HOME.
  struct stat st {};
  ASSERT_EQ(::stat((home_ / ".zuv" / "accounts.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home_ / ".zuv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(slurp(entry.path()).find(options_.admin_password), std::string::npos) << entry.path();
    }
  }

  // A second start is signed in without the form.
  App again = App::new_(false, false);
  EXPECT_FALSE(again.login_form);
  EXPECT_TRUE(again.session);
  EXPECT_TRUE(again.library.movies.loading());
}

TEST_F(Session, WrongPasswordShowsTheServersText) {
  App a = sign_in(options_.admin_user, "not-the-password");
  ASSERT_TRUE(tick_until(a, [&] { return a.login_form && a.login_form->status.error(); }));
  EXPECT_TRUE(a.login_form->status.error()->starts_with("login failed: ")) << *a.login_form->status.error();
  EXPECT_FALSE(a.session);
  EXPECT_FALSE(api::accounts::active_account());
}

TEST_F(Session, ATokenThatCouldNeverBeSentIsRefusedAndNothingIsStored) {
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  auto fault = api::testkit::add_fault(
      server_->base_url(), *admin,
      R"({"method": "POST", "path": "/api/login", "status": 200, "body": "{\"token\": \"tok\\r\\nX-Injected: 1\"}"})");
  ASSERT_TRUE(fault) << fault.error().text();

  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.login_form && a.login_form->status.error(); }));
  EXPECT_EQ(*a.login_form->status.error(), "login succeeded but the server's token holds a control character");
  EXPECT_FALSE(a.session);
  EXPECT_FALSE(api::accounts::active_account());
  EXPECT_FALSE(fs::exists(home_ / ".zuv" / "accounts.json"));
  // The next start asks again instead of restoring an account stuck on it.
  EXPECT_TRUE(App::new_(false, false).login_form);
}

TEST_F(Session, ARejectedTokenBringsBackTheFormWithTheStoredNames) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.session && a.library.movies.value(); }));
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  auto fault = api::testkit::add_fault(server_->base_url(), *admin,
                                       R"({"path": "/api/movies", "status": 401, "body": "invalid token"})");
  ASSERT_TRUE(fault) << fault.error().text();

  a.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));  // loaded already: no fetch
  a.library_reload_armed = true;                                     // the reload fetches again
  a.library_reload_at = clock_;
  ASSERT_TRUE(tick_until(a, [&] { return a.login_form.has_value(); }));
  // The step that shows the form has the account's names in it already.
  EXPECT_FALSE(a.session);
  EXPECT_EQ(*a.login_form->status.error(), "session expired — sign in again");
  EXPECT_EQ(a.login_form->username, options_.admin_user);
  EXPECT_EQ(a.login_form->server, server_->base_url());
  EXPECT_TRUE(a.login_form->password.empty());
  EXPECT_FALSE(api::accounts::active_account());
  // The next start shows the form too, an empty one on the default address:
  // the account stays in the store without its token.
  const App next = App::new_(false, false);
  ASSERT_TRUE(next.login_form);
  EXPECT_EQ(next.login_form->username, "");
  EXPECT_EQ(next.login_form->server, app::default_server_address);
  EXPECT_NE(slurp(home_ / ".zuv" / "accounts.json").find("\"jwt_token\": \"\""), std::string::npos);
}

// What the server was asked, by path, as its request log holds it.
std::size_t requests_to(const api::testkit::DevServer& server, const std::string& token, std::string_view path) {
  const auto paths = api::testkit::logged_paths(server.base_url(), token);
  return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
}

// The lists failed while the server could not serve them; once it can, the
// page that shows them asks again as it is shown again, at most once in five
// seconds: Home for continue watching and the movies, the movies page for its
// list alone.
TEST_F(Session, AFailedListIsAskedForAgainAsItsPageShowsAgainAtMostOnceInFiveSeconds) {
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *admin,
                                      R"([{"path": "/api/activity/continue-watching", "status": 503, "times": -1},
                                          {"path": "/api/movies", "status": 503, "times": -1}])"));
  App a = sign_in(options_.admin_user, options_.admin_password);
  auto settled = [&] { return a.library.continue_watching.error() && a.library.movies.error(); };
  // Replies are waited for on a clock that stands still, so that the steps' times are the App's.
  auto wait_settled = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!settled() && std::chrono::steady_clock::now() < end) {
      a.tick(clock_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return settled();
  };
  ASSERT_TRUE(tick_until(a, [&] { return a.session.has_value(); }));
  // The session's first lists were asked for on the tick that started it.
  const base::Instant asked_at = clock_;
  ASSERT_TRUE(wait_settled());
  auto asked = [&] {
    return std::pair{requests_to(*server_, *admin, "/api/activity/continue-watching"),
                     requests_to(*server_, *admin, "/api/movies")};
  };
  ASSERT_EQ(asked(), (std::pair<std::size_t, std::size_t>{1, 1}));

  struct Step {
    double after_s;
    app::Page page;
    std::size_t continue_watching, movies;
  } steps[] = {
      {3, app::page::discover, 1, 1}, {4, app::page::home, 1, 1},  // within five seconds: not yet
      {9, app::page::discover, 1, 1}, {9.5, app::page::home, 2, 2},  // Home shows both
      {10, app::page::home, 2, 2},                                    // asked half a second ago
      {16, app::page::movies, 2, 3},                                  // the movies page shows its list alone
  };
  ASSERT_LT(clock_, asked_at + 3);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.after_s);
    clock_ = asked_at + step.after_s;
    a.tick(clock_);
    a.update(app::Msg(app::ShellMsg::Navigate{step.page}));
    ASSERT_TRUE(wait_settled());
    EXPECT_EQ(asked(), (std::pair{step.continue_watching, step.movies}));
  }

  // The server serves them again: Home, shown again, has them.
  ASSERT_TRUE(api::testkit::clear_faults(server_->base_url(), *admin));
  clock_ = asked_at + 30;
  a.tick(clock_);
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::home}));
  EXPECT_TRUE(tick_until(a, [&] { return a.library.continue_watching.value() && a.library.movies.value(); }));
}

// The sign-in expired while the discover page waited for its recommendations;
// after a new sign-in the page on screen asks for them again and shows them.
TEST_F(Session, AfterANewSignInThePageOnScreenAsksAgainForWhatItWaitsOn) {
  App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.session && a.library.movies.value(); }));
  auto admin = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(admin) << admin.error().text();
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *admin,
                                      R"({"path": "/api/discover/for-you", "status": 401, "body": "invalid token"})"));
  a.update(app::Msg(app::ShellMsg::Navigate{app::page::discover}));
  ASSERT_TRUE(tick_until(a, [&] { return a.login_form.has_value(); }));
  EXPECT_EQ(a.page, app::page::discover);

  // The account's names come from the store, as the person types the password.
  ASSERT_TRUE(tick_until(a, [&] { return !a.login_form->server.empty(); }));
  a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  EXPECT_TRUE(tick_until(a, [&] { return a.session && a.discover_page.for_you.value(); }))
      << "the recommendations are still " << (a.discover_page.for_you.loading() ? "loading" : "not loaded");
}

// An album found by the search before the music page was ever visited opens once the album list
// has loaded; when the user goes to another page first, nothing opens.
TEST_F(Session, AnAlbumHitOpensOnceTheAlbumListHasLoaded) {
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "another page chosen first" : "waiting on the music page");
    // The second round starts signed in from the account the first one stored.
    App a = elsewhere ? App::new_(false, false) : sign_in(options_.admin_user, options_.admin_password);
    ASSERT_TRUE(tick_until(a, [&] { return a.session && a.library.movies.value(); }));
    ASSERT_TRUE(a.library.albums.not_requested());
    a.update(app::Msg(app::ShellMsg::OpenSearch{}));
    a.update(app::SearchMsg(app::search_msg::Query{"Spoken"}));
    ASSERT_TRUE(tick_until(a, [&] { return a.search_page.search_results.value() != nullptr; }));
    const auto& hits = *a.search_page.search_results.value();
    const auto album = std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.media_type == "music"; });
    ASSERT_NE(album, hits.end()) << "the demo album \"Spoken Words\" is found";
    const api::RecordId id = album->id;

    a.update(app::SearchMsg(app::search_msg::OpenAt{static_cast<app::Index>(album - hits.begin())}));
    EXPECT_EQ(a.page, app::page::music);
    EXPECT_TRUE(a.library.albums.loading());
    if (elsewhere) a.update(app::Msg(app::ShellMsg::Navigate{app::page::stats}));
    ASSERT_TRUE(tick_until(a, [&] { return a.library.albums.value() != nullptr; }));
    if (elsewhere) {
      EXPECT_EQ(a.page, app::page::stats);
      EXPECT_FALSE(a.music_page.album_page);
      continue;
    }
    ASSERT_TRUE(a.music_page.album_page);
    EXPECT_EQ(a.music_page.album_page->album_id, id);
    ASSERT_TRUE(tick_until(a, [&] { return a.music_page.album_page->detail.value() != nullptr; }));
    EXPECT_EQ(a.music_page.album_page->detail.value()->album.title, "Spoken Words");
  }
}

}  // namespace
}  // namespace session_test
