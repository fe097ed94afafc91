// An upload whose line drops in the middle of a chunk, tried again. With bytes
// confirmed, the server kept those of the cut chunk that reached it, and the
// retry goes on after them, in the same run or after the client started
// again, and files the file whole without sending it again. With nothing
// confirmed yet, what the server holds is not known to be this file's: the
// retry, and the same file queued again, start it from its first byte. A
// different file under that name is not joined to those bytes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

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

class UploadRetry : public server_test::AdminServerTest {
protected:
  UploadRetry() : AdminServerTest("zuvfe-upload-retry", std::chrono::seconds(60)) { options_.demo = false; }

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
    auto count = api::testkit::partial_upload_count(server_->base_url(), token_, name);
    EXPECT_TRUE(count) << count.error().text();
    return count.value_or(0);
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
    EXPECT_TRUE(last_toast(a).starts_with("upload paused: connection lost: request failed: ")) << last_toast(a);
    // The server kept what reached it before the line dropped (it files the cut body a moment after the client sees
    // the line drop).
    EXPECT_TRUE(testkit::wait_until([&] { return server_count(name) > 1'000'000u; }, std::chrono::seconds(10)))
        << server_count(name);
    EXPECT_LT(server_count(name), 3'000'000u);
  }

  // The bodies of all upload chunks the server was sent, as far as they reached it.
  std::uint64_t chunk_bytes_received() {
    auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", token_);
    EXPECT_TRUE(log);
    auto value = api::read_json<api::JsonValue>(log ? log->body : "[]");
    EXPECT_TRUE(value);
    const auto* entries = value ? std::get_if<api::JsonArray>(&value->v) : nullptr;
    std::uint64_t sum = 0;
    for (const api::JsonValue& e : entries ? *entries : api::JsonArray{}) {
      const auto& fields = std::get<api::JsonObject>(e.v);
      if (std::get<std::string>(fields.at("path").v) == "/api/uploads/chunk")
        sum += std::get<std::uint64_t>(fields.at("body_size").v);
    }
    return sum;
  }

  // What the line carried towards the server, once it has told all of it.
  static std::uint64_t settled_bytes_up(const api::testkit::SlowLink& link) {
    std::uint64_t last = link.bytes_up();
    testkit::wait_until([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const std::uint64_t now = link.bytes_up();
      return std::exchange(last, now) == now;
    }, std::chrono::seconds(10));
    return last;
  }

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

// A line that holds for the first chunk and then drops every 5 MB, more often
// than a chunk takes to send: no chunk after the first gets through whole, and
// each retry goes on after what the server kept of the one cut, every second
// one after the client started again with only its queue file to go by. The
// file reaches the server whole, with little of it sent twice. (A cut inside
// the first chunk, with nothing confirmed, sends that chunk again.)
TEST_F(UploadRetry, ALineThatKeepsDroppingInsideChunksStillFilesTheFile) {
  constexpr std::uint64_t size = 30'000'000;
  const std::string content = random_bytes(size, 8);
  const std::string name = "Rough Line (2023).mkv";
  auto link = api::testkit::SlowLink::start({server_->port(), 20'000'000, 0, 9'000'000, 5'000'000});
  ASSERT_TRUE(link) << link.error().text();
  std::optional<app::App> a(signed_in_through(*link));
  const std::uint64_t before = settled_bytes_up(*link);
  queue(*a, write("rough.mkv", content), name);
  int cuts = 0;
  while (true) {
    ASSERT_TRUE(tick_until(*a, [&] { return a->uploads.queue.empty() || a->uploads.queue[0].error; }))
        << last_toast(*a);
    if (a->uploads.queue.empty()) break;
    EXPECT_TRUE(a->uploads.queue[0].error->starts_with("connection lost: ")) << *a->uploads.queue[0].error;
    ASSERT_LT(++cuts, 20) << "the upload does not get through";
    if (cuts % 2 == 0) {
      // The client starts again with its queue file, which tells of the pause.
      const auto saved = api::uploads::load_upload_queue();
      ASSERT_TRUE(saved.size() == 1 && saved[0].error.has_value());
      a.reset();
      a.emplace(app::App::new_(false, false));
      ASSERT_TRUE(a->session);
      ASSERT_EQ(a->uploads.queue.size(), 1u);
    }
    a->update(app::Msg(app::AdminMsg(am::RetryUpload{name})));
  }
  EXPECT_EQ(last_toast(*a), name + ": uploaded, ingesting");
  EXPECT_TRUE(filed_bytes("Rough Line (2023)", name) == content) << "the filed copy differs from the file";
  const std::uint64_t sent = settled_bytes_up(*link) - before;
  std::printf("a %llu-byte file through a line cut at 9,000,000 bytes and every 5,000,000 after: %d cuts, "
              "%llu bytes sent (%.3f of the file)\n",
              static_cast<unsigned long long>(size), cuts, static_cast<unsigned long long>(sent),
              static_cast<double>(sent) / static_cast<double>(size));
  EXPECT_GE(cuts, 4) << "the line was not cut inside chunks";
  EXPECT_LT(sent, size * 3 / 2);
  // Not even a part of a chunk went twice: what the server kept of a cut one was gone on from.
  EXPECT_EQ(chunk_bytes_received(), size);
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
