#pragma once
// What the walks of the real client share when it starts signed in: the
// stand-in server, a private HOME whose saved account is the server's
// administrator, a temporary folder of the client's own, the leak check's
// list of what system libraries keep, and the server's request log.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/env.hpp"
#include "walk_kit.hpp"

namespace walk {

class SignedInWalk : public ::testing::Test {
protected:
  // `name` starts the name of the HOME folder.
  explicit SignedInWalk(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto home = testkit::TempHome::create(name_);
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
    std::filesystem::create_directories(tmp());
    std::ofstream(suppressions()) << system_leaks;
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    token_ = *token;
    ASSERT_TRUE(api::accounts::save_account(api::Account{options_.admin_user, server_->base_url(), token_}));
  }

  std::filesystem::path home() const { return home_->path(); }
  std::filesystem::path tmp() const { return home() / "tmp"; }
  std::filesystem::path suppressions() const { return home() / "lsan.supp"; }

  // The client's environment: HOME and its temporary folder, sound to a file, no speech model to
  // fetch, and the leak check on.
  std::vector<std::pair<std::string, std::string>> client_env() const {
    return {{"HOME", home().string()},
            {"TMPDIR", tmp().string()},
            {"TERM", "xterm-256color"},
            {"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", (home() / "audio.raw").string()},
            {"ZUV_MODEL_HUB", no_model_hub},
            {"ASAN_OPTIONS", "detect_leaks=1"},
            {"LSAN_OPTIONS", "suppressions=" + suppressions().string() + ":print_suppressions=0"}};
  }

  std::size_t requests_to(std::string_view path) const {
    return api::testkit::request_log_count(server_->base_url(), token_, path);
  }
  void clear_request_log() const {
    EXPECT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", token_));
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempHome> home_;
  std::string token_;

private:
  std::string name_;
};

}  // namespace walk
