// The new-user form against the stand-in server: only the register it sent
// empties it; another change to the users, answered while a name and a
// password are being typed, leaves them.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/tests/server_fixture.hpp"

namespace new_user_form_test {

namespace {

using namespace std::chrono_literals;
namespace am = app::admin_msg;

class NewUserForm : public server_test::AdminServerTest {
protected:
  NewUserForm() : AdminServerTest("zuvfe-new-user", 30s) { options_.demo = false; }

  void SetUp() override {
    AdminServerTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so this one has to stop
    // by itself before it uses the server.
    if (HasFatalFailure()) return;
    // The guest is registered before the page first asks for its users, so the first list already
    // has the row guest_row looks for.
    ASSERT_TRUE(api::testkit::http_request("POST", server_->base_url() + "/api/admin/register", token_,
                                           R"({"username": "guest", "password": "guest-secret"})"));
    app_ = app::App::default_();
    app_.begin_session(
        app::Session::for_account(*app_.jobs, api::Account{options_.admin_user, server_->base_url(), token_}));
    app_.is_admin = app::IsAdmin::yes;
    app_.set_page(app::page::admin);
    // guest_row dereferences the list, so no test may start before it has loaded.
    ASSERT_TRUE(ticks_until([&] { return app_.admin_page.users.value() != nullptr; }));
  }

  void send(app::AdminMsg m) { app_.update(app::Msg(std::move(m))); }

  bool ticks_until(const std::function<bool()>& done) { return tick_until(app_, done); }

  // Steps until the "user updated" toast shows, then the users list is back.
  bool user_updated() {
    // The toast is awaited first because the list from before the change may still be loaded, and
    // waiting for the list alone could then succeed at once. A toast left from an earlier change
    // would also match, so clear the toasts between two calls.
    return ticks_until([&] {
             for (const auto& t : app_.toasts.toasts)
               if (t.text == "user updated") return true;
             return false;
           }) &&
           ticks_until([&] { return app_.admin_page.users.value() != nullptr; });
  }

  app::Index guest_row() const {
    const auto& users = *app_.admin_page.users.value();
    for (app::Index i = 0; i < users.size(); ++i)
      if (users[i].username == "guest") return i;
    // ASSERT macros need a void function, so the failure is recorded here and row 0 is returned.
    ADD_FAILURE() << "no guest in the list";
    return 0;
  }

  app::App app_;
};

TEST_F(NewUserForm, AnotherChangeLeavesWhatIsTypedAndItsOwnRegisterEmptiesIt) {
  // Holds back one reply to a request on a numbered user. The pattern ends after the digits, so
  // the register path does not match it.
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_,
                                      R"({"path_regex": "^/api/admin/users/[0-9]+$", "hold": "role", "times": 1})"));
  send(am::ToggleAdmin{guest_row()});
  // Typing starts only once the reply is known to be held, which puts both fields' changes between
  // the request and its answer.
  ASSERT_TRUE(ticks_until([&] { return api::testkit::held_replies(server_->base_url(), token_, "role") == 1; }));
  send(am::NewUserName{"carol"});
  send(am::NewPassword{"carol-secret"});
  ASSERT_TRUE(api::testkit::release_hold(server_->base_url(), token_, "role"));
  ASSERT_TRUE(user_updated());
  EXPECT_EQ(app_.admin_page.new_user_name, "carol");
  EXPECT_EQ(app_.admin_page.new_user_password, "carol-secret");
  // The EXPECT checks above do not stop the test, so this ends it before a wrongly emptied form is
  // submitted.
  ASSERT_FALSE(HasFailure()) << "the form was emptied by another change";

  // The first change's toast would satisfy the next user_updated before the register is answered.
  app_.toasts = {};
  send(am::AddUser{});
  ASSERT_TRUE(user_updated());
  EXPECT_EQ(app_.admin_page.new_user_name, "");
  EXPECT_EQ(app_.admin_page.new_user_password, "");
  bool carol = false;
  for (const auto& u : *app_.admin_page.users.value()) carol |= u.username == "carol";
  EXPECT_TRUE(carol) << "the form's user was not made";
}

}  // namespace
}  // namespace new_user_form_test
