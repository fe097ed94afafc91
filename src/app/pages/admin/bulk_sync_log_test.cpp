// The administration page's bulk sync against the stand-in server: the log
// lines carry the counts the server streams, per language and in total.
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/wait.hpp"

namespace bulk_sync_log_test {

namespace {

using namespace std::chrono_literals;
namespace am = app::admin_msg;

class BulkSyncLog : public ::testing::Test {
protected:
  void SetUp() override {
    api::testkit::DevServerOptions options;
    options.demo = false;
    auto s = api::testkit::DevServer::start(options);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto token = api::testkit::sign_in(server_->base_url(), options.admin_user, options.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    app_ = app::App::default_();
    token_ = *token;
    app_.begin_session(
        app::Session::for_account(*app_.jobs, api::Account{options.admin_user, server_->base_url(), *token}));
  }

  // Requests the server was sent to exactly this path so far (its log's compact JSON).
  std::size_t requests_to(std::string_view path) const {
    auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", token_);
    if (!log) return 0;
    const std::string needle = "\"path\":\"" + std::string(path) + "\"";
    std::size_t n = 0;
    for (auto at = log->body.find(needle); at != std::string::npos; at = log->body.find(needle, at + 1)) ++n;
    return n;
  }

  // Starts a sync as the section's fields and button do, and waits for its end.
  std::vector<std::string> sync(std::uint8_t kind, const std::string& year, const std::string& languages) {
    app_.update(app::Msg(app::AdminMsg(am::SyncKind{kind})));
    app_.update(app::Msg(app::AdminMsg(am::SyncYear{year})));
    app_.update(app::Msg(app::AdminMsg(am::SyncLanguages{languages})));
    app_.update(app::Msg(app::AdminMsg(am::StartSync{})));
    EXPECT_TRUE(app_.admin_page.sync_form.running);
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          app_.tick(t_ += 0.05f);
          return !app_.admin_page.sync_form.running;
        },
        60s));
    return app_.admin_page.sync_form.log;
  }

  std::optional<api::testkit::DevServer> server_;
  std::string token_;
  app::App app_;
  base::Instant t_{};
};

TEST_F(BulkSyncLog, LinesCarryTheStreamedCounts) {
  EXPECT_EQ(sync(0, "1990", "en, fr"),
            (std::vector<std::string>{"syncing movies 1990…", "en: 4/8", "en: done — 4 new", "fr: 8/8",
                                      "fr: done — 4 new", "done: 8 new, 0 already cached"}));
  EXPECT_EQ(app_.toasts.toasts.back().text, "cache sync complete");
  // Cached languages are skipped and count as already had.
  EXPECT_EQ(sync(0, "1990", "en, fr, de"),
            (std::vector<std::string>{"syncing movies 1990…", "en: already cached", "fr: already cached", "de: 12/12",
                                      "de: done — 4 new", "done: 4 new, 8 already cached"}));
  // Without languages the server takes English.
  EXPECT_EQ(sync(1, " 2001 ", ""), (std::vector<std::string>{"syncing shows 2001…", "en: 4/4", "en: done — 4 new",
                                                            "done: 4 new, 0 already cached"}));
}

// A sync ends at its own stream's end, and only then are the library's
// figures asked for again: once per sync, not also at its "done" line.
TEST_F(BulkSyncLog, EachSyncEndsOnceAndFetchesTheFiguresOnce) {
  constexpr std::string_view figures = "/api/discover/library-stats";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = requests_to(figures);
    app_.admin_page.library_stats.set_loading();
    EXPECT_EQ(sync(0, "1995", "en").back(), round == 1 ? "done: 4 new, 0 already cached" : "done: 0 new, 4 already cached");
    ASSERT_TRUE(testkit::wait_until(
        [&] {
          app_.tick(t_ += 0.05f);
          return app_.admin_page.library_stats.value() != nullptr;
        },
        60s));
    // Whatever else was on its way has had time to arrive.
    for (int i = 0; i < 20; ++i) {
      app_.tick(t_ += 0.05f);
      std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(requests_to(figures), before + 1);
  }
}

}  // namespace
}  // namespace bulk_sync_log_test
