#pragma once
// A test of the App against the stand-in server: the server, a throwaway HOME,
// the clock the App ticks on, and the sign-in form filled in and sent.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"

namespace server_test {

// Ticks the App on `clock` (16 ms a step) until `done` holds or `limit` passes.
template <class F>
bool tick_until(app::App& a, base::Instant& clock, std::chrono::seconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    clock += 0.016;
    a.tick(clock);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class ServerTest : public ::testing::Test {
protected:
  ServerTest(std::string home_prefix, std::chrono::seconds tick_limit)
      : home_prefix_(std::move(home_prefix)), tick_limit_(tick_limit) {}

  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto home = testkit::TempHome::create(home_prefix_);
    ASSERT_TRUE(home) << home.error().text();
    home_dir_.emplace(std::move(*home));
    home_ = home_dir_->path();
  }

  // Ticks the App on the fixture's clock until `done` holds or the fixture's limit passes.
  template <class F>
  bool tick_until(app::App& a, F done) {
    return server_test::tick_until(a, clock_, tick_limit_, std::move(done));
  }

  // A new App whose sign-in form was filled in and submitted; the answer is still on its way.
  app::App sign_in(const std::string& user, const std::string& password) {
    app::App a = app::App::new_(false, false);
    EXPECT_TRUE(a.login_form);
    a.update(app::Msg(app::LoginMsg::Server{server_->base_url()}));
    a.update(app::Msg(app::LoginMsg::Username{user}));
    a.update(app::Msg(app::LoginMsg::Password{password}));
    a.update(app::Msg(app::LoginMsg::Submit{}));
    EXPECT_TRUE(a.login_form && a.login_form->status.busy());
    return a;
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempHome> home_dir_;
  std::filesystem::path home_;
  base::Instant clock_{};

private:
  std::string home_prefix_;
  std::chrono::seconds tick_limit_;
};

// A server test that also holds the administrator's token, for the test's
// own calls to the server (its controls, its log).
class AdminServerTest : public ServerTest {
protected:
  using ServerTest::ServerTest;

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    token_ = *token;
  }

  std::string token_;
};

}  // namespace server_test
