// An upload whose line drops in the middle of a chunk, tried again in the same
// run: the server kept the bytes that reached it, a count the upload never
// confirmed, so the retry (or queueing the same file again) starts the file
// again and files it whole; a different file under that name is not joined to
// them either.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "api/read_json.hpp"
#include "api/uploads/queue.hpp"
#include "app/app.hpp"
#include "http.hpp"
#include "server_fixture.hpp"
#include "slowlink.hpp"
#include "testkit/wait.hpp"

namespace upload_retry_test {

namespace {

namespace fs = std::filesystem;
namespace am = app::admin_msg;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

class UploadRetry : public server_test::ServerTest {
protected:
  UploadRetry() : ServerTest("zuvfe-upload-retry", std::chrono::seconds(60)) { options_.demo = false; }

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    token_ = *token;
  }

  // The App signed in to the server through `link`, from the sign-in form.
  app::App signed_in_through(const api::testkit::SlowLink& link) {
    fs::remove(home_ / ".zuv" / "accounts.json");
    app::App a = app::App::new_(false, false);
    a.update(app::Msg(app::LoginMsg::Server{link.base_url()}));
    a.update(app::Msg(app::LoginMsg::Username{options_.admin_user}));
    a.update(app::Msg(app::LoginMsg::Password{options_.admin_password}));
    a.update(app::Msg(app::LoginMsg::Submit{}));
    EXPECT_TRUE(tick_until(a, [&] { return a.session.has_value(); }));
    return a;
  }

  void queue(app::App& a, const fs::path& file, const std::string& name) {
    a.admin_page.upload_path = file.string();
    a.admin_page.ingest_filename = name;
    a.update(app::Msg(app::AdminMsg(am::StartUpload{})));
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = home_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  std::string last_toast(const app::App& a) {
    return a.toasts.toasts.empty() ? std::string() : a.toasts.toasts.back().text;
  }

  // The server's count of a partial upload, 0 when it holds none.
  std::uint64_t server_count(const std::string& name) {
    auto list = api::testkit::http_request("GET", server_->base_url() + "/__control/uploads", token_);
    EXPECT_TRUE(list);
    auto rows = api::read_json<api::JsonValue>(list ? list->body : "[]");
    EXPECT_TRUE(rows);
    const auto* array = rows ? std::get_if<api::JsonArray>(&rows->v) : nullptr;
    for (const api::JsonValue& row : array ? *array : api::JsonArray{}) {
      const auto& fields = std::get<api::JsonObject>(row.v);
      if (std::get<std::string>(fields.at("filename").v) == name) return std::get<std::uint64_t>(fields.at("received").v);
    }
    return 0;
  }

  std::string filed_bytes(const std::string& folder, const std::string& name) {
    const std::string url = api::media_url(api::ServerAuth{server_->base_url(), ""}, "movies/" + folder + "/" + name);
    auto reply = api::testkit::http_request("GET", url, token_);
    return reply && reply->status == 200 ? reply->body : std::string();
  }

  // Queues `name`, lets the line drop inside its first chunk and waits for the failure.
  void cut_inside_the_first_chunk(app::App& a, const std::string& path, const std::string& name) {
    queue(a, path, name);
    ASSERT_TRUE(tick_until(a, [&] { return !a.uploads.queue.empty() && a.uploads.queue[0].error.has_value(); }))
        << last_toast(a);
    EXPECT_TRUE(last_toast(a).starts_with(
        "upload paused: connection lost — retry goes on from where the server stands (request failed: "))
        << last_toast(a);
    // The server kept what reached it before the line dropped (it files the cut body a moment after the client sees
    // the line drop).
    EXPECT_TRUE(testkit::wait_until([&] { return server_count(name) > 1'000'000u; }, std::chrono::seconds(10)))
        << server_count(name);
    EXPECT_LT(server_count(name), 3'000'000u);
  }

  std::string token_;
};

TEST_F(UploadRetry, ARetryAndTheSameFileQueuedAgainFileTheWholeFile) {
  const std::string content = random_bytes(12'000'000, 5);
  const std::string path = write("cut.mkv", content);

  struct Case {
    const char* how;
    std::string name;
  };
  for (const Case& c : {Case{"retry", "Cut Line (2020).mkv"}, Case{"queued again", "Cut Again (2021).mkv"}}) {
    SCOPED_TRACE(c.how);
    auto link = api::testkit::SlowLink::start({server_->port(), 4'000'000, 0, 2'000'000});
    ASSERT_TRUE(link) << link.error().text();
    app::App a = signed_in_through(*link);
    ASSERT_NO_FATAL_FAILURE(cut_inside_the_first_chunk(a, path, c.name));
    if (std::string_view(c.how) == "retry") a.update(app::Msg(app::AdminMsg(am::RetryUpload{c.name})));
    else queue(a, path, c.name);
    ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.empty(); })) << last_toast(a);
    EXPECT_EQ(last_toast(a), c.name + ": uploaded, ingesting");
    const std::string folder = c.name.substr(0, c.name.size() - 4);
    EXPECT_TRUE(filed_bytes(folder, c.name) == content) << "the filed copy differs from the file";
  }
}

TEST_F(UploadRetry, AnotherFileUnderTheSameNameIsNotJoinedToTheCutBytes) {
  const std::string name = "Two Takes (2022).mkv";
  auto link = api::testkit::SlowLink::start({server_->port(), 4'000'000, 0, 2'000'000});
  ASSERT_TRUE(link) << link.error().text();
  app::App a = signed_in_through(*link);
  ASSERT_NO_FATAL_FAILURE(cut_inside_the_first_chunk(a, write("first.mkv", random_bytes(12'000'000, 6)), name));
  const std::string second = random_bytes(12'000'000, 7);
  queue(a, write("second.mkv", second), name);
  ASSERT_TRUE(tick_until(a, [&] { return a.uploads.queue.empty(); })) << last_toast(a);
  EXPECT_EQ(last_toast(a), name + ": uploaded, ingesting");
  EXPECT_TRUE(filed_bytes("Two Takes (2022)", name) == second) << "the filed copy is not the second file";
}

}  // namespace
}  // namespace upload_retry_test
