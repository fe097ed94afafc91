// The stand-in server holds another file's partial upload under the name a
// person uploads to, in a real window: for a new upload, for a retry after the
// line dropped inside a chunk, and for a retry after the server came back
// from a restart holding that partial. The person retries each pause, as the
// retry button offers; whatever the server files is the person's file, byte
// for byte, and "upload complete" is never shown for anything else. A partial
// is known by its name and length alone: one that ends inside the chunk the
// person's upload was sending would be taken for the rest of that chunk, so
// the other file's partials here end elsewhere.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "api/read_json.hpp"
#include "api/uploads/queue.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "slowlink.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "walk_kit.hpp"

namespace upload_partial_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::element::key_id;
using walk::Frame;

constexpr std::uint64_t chunk = 8'388'608;
const std::string name = "Same Name (2020).mkv";
const std::string encoded_name = "Same+Name+%282020%29.mkv";

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

class PartialUnderTheName : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = testkit::TempHome::create("zuvfe-upload-partial");
    ASSERT_TRUE(made) << made.error().text();
    home_.emplace(std::move(*made));
    mine_ = random_bytes(20'000'000, 11);
    // Past the end of the second chunk, the one the person's upload sends when the server restarts.
    other_ = random_bytes(2 * chunk + 1'000'000, 12);
    std::ofstream(home() / "mine.mkv", std::ios::binary) << mine_;
  }

  fs::path home() const { return home_->path(); }

  // The stand-in on `data` (its own folder when none), on `port` (a free one when 0).
  static api::testkit::DevServer start_server(const std::optional<fs::path>& data = std::nullopt, int port = 0) {
    api::testkit::DevServerOptions options;
    options.demo = false;
    if (data) options.extra_args = {"--data", data->string()};
    if (port != 0) options.extra_args.insert(options.extra_args.end(), {"--port", std::to_string(port)});
    auto s = api::testkit::DevServer::start(options);
    EXPECT_TRUE(s) << s.error().text();
    return std::move(*s);
  }

  static std::string token_of(const api::testkit::DevServer& server) {
    auto token = api::testkit::sign_in(server.base_url(), "admin", "admin-pass");
    EXPECT_TRUE(token) << token.error().text();
    return token ? *token : std::string();
  }

  // Another upload of the same user puts `bytes` of the other file under the
  // name, from `offset` on, as the server's count stands.
  void other_upload(const api::testkit::DevServer& server, std::uint64_t offset, std::string_view bytes) {
    const std::string token = token_of(server);
    for (std::uint64_t at = 0; at < bytes.size(); at += chunk) {
      const std::string url = fmt::format("{}/api/uploads/chunk?filename={}&offset={}", server.base_url(),
                                          encoded_name, offset + at);
      auto sent = api::testkit::http_request("POST", url, token, bytes.substr(at, chunk));
      ASSERT_TRUE(sent && sent->status == 200) << (sent ? sent->body : sent.error().text());
    }
  }

  // The server's count of the partial upload under the name; 0 when it holds none.
  static std::uint64_t server_count(const api::testkit::DevServer& server) {
    auto list = api::testkit::http_request("GET", server.base_url() + "/__control/uploads", token_of(server));
    auto rows = api::read_json<api::JsonValue>(list ? list->body : "[]");
    const auto* array = rows ? std::get_if<api::JsonArray>(&rows->v) : nullptr;
    for (const api::JsonValue& row : array ? *array : api::JsonArray{}) {
      const auto& fields = std::get<api::JsonObject>(row.v);
      if (std::get<std::string>(fields.at("filename").v) == name) return std::get<std::uint64_t>(fields.at("received").v);
    }
    return 0;
  }

  static std::string filed(const api::testkit::DevServer& server) {
    const std::string url =
        api::media_url(api::ServerAuth{server.base_url(), ""}, "movies/Same Name (2020)/" + name);
    auto reply = api::testkit::http_request("GET", url, token_of(server));
    return reply && reply->status == 200 ? reply->body : std::string();
  }

  // The client's window, signed in to `address` as the administrator, on the upload section.
  void open_upload_section(const std::string& address) {
    auto w = walk::WindowInProcess::start(home().string());
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
    auto in = w_->sign_in(address, "admin", "admin-pass");
    ASSERT_TRUE(in) << in.error().text();
    ASSERT_TRUE(w_->wait_text("Admin"));
    ASSERT_TRUE(w_->key("ctrl+8"));
    ASSERT_TRUE(w_->wait_text("add user"));
    ASSERT_TRUE(w_->click(key_id(std::string_view("admin-sections"), std::string_view("tab"), std::string_view("upload"))));
    ASSERT_TRUE(w_->wait_text("upload media"));
  }

  void start_upload() {
    ASSERT_TRUE(w_->click(key_id(std::string_view("upload-path"))));
    ASSERT_TRUE(w_->type((home() / "mine.mkv").string()));
    ASSERT_TRUE(w_->click(key_id(std::string_view("upload-name"))));
    ASSERT_TRUE(w_->key("ctrl+a"));
    ASSERT_TRUE(w_->type(name));
    ASSERT_TRUE(w_->click(key_id(std::string_view("upload-start"))));
  }

  static std::uint64_t retry_button() { return key_id(std::string_view("upload-retry"), std::string_view(name)); }
  static bool paused(const Frame& f) { return f.boxes.count(retry_button()) > 0; }
  static bool uploaded(const Frame& f) { return f.ever.count(name + ": uploaded, ingesting") > 0; }

  // Waits for the upload to pause, as the queue's retry button shows.
  void wait_paused() {
    ASSERT_TRUE(w_->wait_for([](const Frame& f) { return paused(f) || uploaded(f); }, 120s)) << w_->frame().dump();
    ASSERT_FALSE(uploaded(w_->frame())) << "filed before its pause: " << w_->frame().dump();
  }

  // The person retries every pause, at most three times, until the server files the upload.
  void see_it_through() {
    for (int retries = 0; retries <= 3; ++retries) {
      ASSERT_TRUE(w_->wait_for([](const Frame& f) { return paused(f) || uploaded(f); }, 120s)) << w_->frame().dump();
      if (uploaded(w_->frame())) return;
      ASSERT_TRUE(w_->click_until(retry_button(), [](const Frame& f) { return !paused(f); }));
    }
    FAIL() << "still paused after three retries: " << w_->frame().dump();
  }

  // What the server filed is the person's file, and only that was called complete.
  void expect_filed_whole(const api::testkit::DevServer& server, std::string_view walk_name) {
    EXPECT_TRUE(w_->keep(walk::artefacts("upload-partial") / (std::string(walk_name) + ".png")));
    const std::string got = filed(server);
    EXPECT_EQ(got.size(), mine_.size());
    EXPECT_TRUE(got == mine_) << "the server filed another file's bytes with the person's";
    EXPECT_EQ(got.substr(0, 4096) == other_.substr(0, 4096), false) << "the filed file begins with the other file";
    if (w_->frame().ever.count("✓ upload complete — ingestion queued")) {
      EXPECT_TRUE(got == mine_) << "\"upload complete\" was shown for another file's bytes";
    }
    EXPECT_EQ(server_count(server), 0u) << "a partial upload is left under the name";
  }

  std::optional<testkit::TempHome> home_;
  std::unique_ptr<walk::WindowInProcess> w_;
  std::string mine_, other_;
};

// A new upload finds 17.8 MB of another file under its name.
using NewUploadOverAPartial = PartialUnderTheName;

TEST_F(NewUploadOverAPartial, FilesThePersonsFileWhole) {
  auto server = start_server();
  ASSERT_NO_FATAL_FAILURE(other_upload(server, 0, other_));
  ASSERT_EQ(server_count(server), other_.size());
  ASSERT_NO_FATAL_FAILURE(open_upload_section(server.base_url()));
  ASSERT_NO_FATAL_FAILURE(start_upload());
  ASSERT_NO_FATAL_FAILURE(see_it_through());
  expect_filed_whole(server, "new-upload");
}

// The line drops inside the second chunk; meanwhile another upload of the
// same user carries the partial on with the other file's bytes, past the end
// of that chunk.
using RetryAfterACutChunk = PartialUnderTheName;

TEST_F(RetryAfterACutChunk, SaysTheConnectionWasLostAndFilesThePersonsFileWhole) {
  auto server = start_server();
  // The sign-in and the pages' first calls send a few kilobytes up before the upload starts.
  auto link = api::testkit::SlowLink::start({server.port(), 4'000'000, 0, chunk + 2'000'000});
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_NO_FATAL_FAILURE(open_upload_section(link->base_url()));
  ASSERT_NO_FATAL_FAILURE(start_upload());
  ASSERT_NO_FATAL_FAILURE(wait_paused());
  {
    const Frame f = w_->frame();
    // The toast (wrapped over lines) and the form's status line.
    for (std::string_view said : {"upload paused: connection lost — ",
                                  "connection lost — retry goes on from where the server stands (request failed: "})
      EXPECT_TRUE(std::any_of(f.ever.begin(), f.ever.end(), [&](const std::string& t) { return t.starts_with(said); }))
          << said << " was never shown:\n" << f.dump();
    EXPECT_FALSE(std::any_of(f.ever.begin(), f.ever.end(), [](const std::string& t) {
      return t.find("restart the upload") != std::string::npos;
    })) << f.dump();
  }
  // The server kept what reached it of the cut chunk.
  ASSERT_TRUE(testkit::wait_until([&] { return server_count(server) > chunk; }, walk::patience)) << server_count(server);
  const std::uint64_t held = server_count(server);
  ASSERT_NO_FATAL_FAILURE(other_upload(server, held, std::string_view(other_).substr(0, chunk)));
  ASSERT_NO_FATAL_FAILURE(see_it_through());
  expect_filed_whole(server, "retry-after-cut");
}

// The server is stopped in the middle of the upload and comes back with a
// data folder in which the other file's 17.8 MB wait under the name.
using RetryAfterAServerRestart = PartialUnderTheName;

TEST_F(RetryAfterAServerRestart, FilesThePersonsFileWhole) {
  const fs::path first = home() / "server-data";
  const fs::path second = home() / "server-data-restored";
  auto server = start_server(first);
  const int port = server.port();
  auto link = api::testkit::SlowLink::start({port, 2'000'000, 0, std::nullopt});
  ASSERT_TRUE(link) << link.error().text();
  ASSERT_NO_FATAL_FAILURE(open_upload_section(link->base_url()));
  // The other data folder knows the same users and sign-ins, and holds the other file's partial.
  server.stop();
  fs::copy(first, second, fs::copy_options::recursive);
  server = start_server(second, port);
  ASSERT_NO_FATAL_FAILURE(other_upload(server, 0, other_));
  server.stop();

  server = start_server(first, port);
  ASSERT_NO_FATAL_FAILURE(start_upload());
  // Stopped once the queue has recorded the first chunk, inside the second.
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const auto queue = api::uploads::load_upload_queue();
        return !queue.empty() && queue[0].sent == chunk;
      },
      60s, 20ms))
      << walk::slurp(home() / ".zuv" / "uploads.json");
  server.stop();
  ASSERT_NO_FATAL_FAILURE(wait_paused());
  server = start_server(second, port);
  ASSERT_EQ(server_count(server), other_.size());
  ASSERT_NO_FATAL_FAILURE(see_it_through());
  expect_filed_whole(server, "retry-after-restart");
}

}  // namespace
}  // namespace upload_partial_walk_test
