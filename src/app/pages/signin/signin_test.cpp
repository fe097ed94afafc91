// The sign-in page as the App composes it: the form's checks before any
// request, and the outcome reaching the form.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "app/app.hpp"
#include "app/session.hpp"
#include "testkit/env.hpp"

namespace signin_test {

namespace {

using app::App;
using app::AppEvent;

App signed_out() {
  App a = App::default_();
  a.login_form = app::LoginForm::default_();
  return a;
}

TEST(Messages, SignInFormChecksBeforeAnyRequest) {
  struct Case {
    const char* user;
    const char* password;
    bool busy;
  } cases[] = {
      {"  ", "pw", false}, {"a", "", false}, {"\u2003", "x", false}, {"a", " ", true},
  };
  for (const auto& c : cases) {
    App a = signed_out();
    a.update(app::Msg(app::LoginMsg::Username{c.user}));
    a.update(app::Msg(app::LoginMsg::Password{c.password}));
    a.update(app::Msg(app::LoginMsg::Server{""}));
    a.update(app::Msg(app::LoginMsg::Submit{}));
    EXPECT_EQ(a.login_form->status.busy(), c.busy) << c.user;
    if (!c.busy) {
      EXPECT_EQ(*a.login_form->status.error(), "username and password are required");
    }
  }
  // While busy a second submit starts nothing.
  App a = signed_out();
  a.login_form->username = "u";
  a.login_form->password = "p";
  a.login_form->server = "";
  a.update(app::Msg(app::LoginMsg::Submit{}));
  ASSERT_TRUE(a.login_form->status.busy());
  a.update(app::Msg(app::LoginMsg::Submit{}));
  // The one worker reports the empty address.
  auto e = a.jobs->take_for(std::chrono::seconds(10));
  ASSERT_TRUE(e);
  auto* done = std::get_if<AppEvent::LoginDone>(&e->value);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->outcome.error().text(), "server URL is required");
  EXPECT_FALSE(a.jobs->take_for(std::chrono::milliseconds(300)));
}

TEST(Events, SignInOutcome) {
  App a = signed_out();
  a.login_form->status.v = app::LoginStatus::Busy{};
  a.handle_event(AppEvent::LoginDone{std::unexpected(base::Error("login failed: bad password"))});
  EXPECT_EQ(*a.login_form->status.error(), "login failed: bad password");
  // Arriving after the form was closed, a failure is dropped.
  App b = App::default_();
  b.handle_event(AppEvent::LoginDone{std::unexpected(base::Error("login failed: x"))});
  EXPECT_FALSE(b.login_form);
}

// The session is the account the sign-in carries, not what the account store
// says afterwards: here the store holds none.
TEST(Events, SignInStartsTheSessionOfItsAccount) {
  auto home = testkit::TempHome::create("zuvfe-signin");
  ASSERT_TRUE(home) << home.error().text();
  App a = signed_out();
  a.login_form->status.v = app::LoginStatus::Busy{};
  a.handle_event(AppEvent::LoginDone{api::Account{"ann", "http://127.0.0.1:1", "tok"}});
  EXPECT_FALSE(a.login_form);
  ASSERT_TRUE(a.session);
  EXPECT_EQ(a.session->base_url, "http://127.0.0.1:1");
  EXPECT_EQ(a.session->auth, "Bearer tok");
  EXPECT_TRUE(a.session->align_slot);
}

// A start without a session opens an empty form on the default address,
// whatever the store holds: an account whose token was blanked (its session
// expired) is not filled in.
TEST(Start, WithoutASessionTheFormIsEmptyOnTheDefaultAddress) {
  struct Case {
    const char* what;
    std::optional<api::Account> stored;
  } cases[] = {
      {"no store", std::nullopt},
      {"the active account without its token", api::Account{"demo", "http://127.0.0.1:8093", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto home = testkit::TempHome::create("zuvfe-signin-start");
    ASSERT_TRUE(home) << home.error().text();
    if (c.stored) {
      ASSERT_TRUE(api::accounts::save_account(*c.stored));
    }
    App a = App::new_(false, false);
    ASSERT_TRUE(a.login_form);
    EXPECT_FALSE(a.session);
    EXPECT_EQ(a.login_form->server, app::default_server_address);
    EXPECT_EQ(a.login_form->username, "");
    EXPECT_EQ(a.login_form->password, "");
    EXPECT_FALSE(a.login_form->status.busy());
    EXPECT_EQ(a.login_form->status.error(), nullptr);
  }
}

}  // namespace
}  // namespace signin_test
