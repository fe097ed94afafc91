#pragma once
// A stand-in server signed in as its administrator, for the client's transport
// tests: the session values the client sends with, and fault rules.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace api::testkit {

class ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    DevServerOptions options;
    if (auto missing = DevServer::missing_prerequisite(options)) ZUVFE_MISSING_PREREQUISITE() << *missing;
    auto s = DevServer::start(options);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto token = sign_in(server_->base_url(), options.admin_user, options.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    admin_token_ = *token;
    session_ = ServerAuth{server_->base_url(), "Bearer " + admin_token_};
  }

  void TearDown() override {
    if (!server_) return;
    std::string errors = server_->errors();
    // A client that stops reading a reply on purpose resets the connection,
    // which the server's socket layer reports with a traceback of its own.
    if (client_cuts_replies_) {
      for (const char* quiet : {"ConnectionResetError", "BrokenPipeError"}) {
        if (errors.find(quiet) != std::string::npos) return server_.reset();
      }
    }
    EXPECT_EQ(errors.find("Traceback"), std::string::npos) << "the server hit an internal error:\n" << errors;
    server_.reset();
  }

  void fault(std::string_view rules_json) {
    auto added = add_fault(server_->base_url(), admin_token_, rules_json);
    ASSERT_TRUE(added) << added.error().text();
  }
  void no_faults() {
    auto cleared = clear_faults(server_->base_url(), admin_token_);
    ASSERT_TRUE(cleared) << cleared.error().text();
  }

  // The served bytes of a media path, fetched plainly.
  std::string media_bytes(const std::string& url) {
    auto reply = http_request("GET", url, admin_token_);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().text());
    EXPECT_EQ(reply ? reply->status : 0, 200);
    return reply ? reply->body : std::string();
  }

  std::optional<DevServer> server_;
  bool client_cuts_replies_ = false;
  std::string admin_token_;
  ServerAuth session_;
};

}  // namespace api::testkit
