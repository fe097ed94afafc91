// The upload module on its own, without the App: the news a form follows
// stay one per move of an upload however many reports a long upload sends,
// one who read them part way still sees the latest bytes, and the list keeps
// the latest news only. Only the upload under way reports: one stopped, or a
// report of another file than the entry of its name, changes nothing.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "api/uploads/queue.hpp"
#include "app/jobs.hpp"
#include "app/session.hpp"
#include "app/uploads/uploads.hpp"
#include "testkit/env.hpp"

namespace uploads_test {

namespace {

using app::Uploads;
using app::UploadNews;
using Progress = Uploads::Events::UploadProgress;
using Done = Uploads::Events::UploadDone;

api::PendingUpload entry(const std::string& name, std::uint64_t total) {
  return api::PendingUpload{"/v/" + name, name, false, 0, total, std::nullopt, false};
}

// `name` is the upload under way, numbered `number`, as a pump would leave it.
void running(Uploads& u, const std::string& name, std::uint64_t number) {
  u.current = name;
  u.current_number = number;
}

class UploadsAlone : public ::testing::Test {
protected:
  void SetUp() override {
    auto home = testkit::TempHome::create("zuvfe-uploads");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
  }
  // No jobs, no session: the queue file is written, nothing is started.
  const app::UploadsEnv env_;
  std::optional<testkit::TempHome> home_;
};

TEST_F(UploadsAlone, AnUploadsReportsReplaceTheOnesBeforeThemInTheNews) {
  Uploads u;
  u.upsert(env_, entry("a.mkv", 1000));
  u.upsert(env_, entry("b.mkv", 10));
  running(u, "a.mkv", 1);
  Progress first{"a.mkv", 1, 1000, 1, "/v/a.mkv"};
  u.handle(env_, first);
  const std::uint64_t read = u.latest_news();
  for (std::uint64_t sent = 2; sent <= 900; sent += 7) {
    Progress report{"a.mkv", sent, 1000, 1, "/v/a.mkv"};
    u.handle(env_, report);
  }
  ASSERT_EQ(u.news.size(), 1u);
  EXPECT_GT(u.latest_news(), read) << "one who read the first report would miss the latest";
  const auto* moved = std::get_if<UploadNews::Moved>(&u.news.back().what);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->sent, 898u);
  // Each report was written to the file before the next was taken.
  EXPECT_EQ(api::uploads::load_upload_queue()[0].sent, 898u);

  Done sent{"a.mkv", {}, 1, "/v/a.mkv"};
  EXPECT_TRUE(u.handle(env_, sent));
  running(u, "b.mkv", 2);
  for (std::uint64_t n = 1; n <= 3; ++n) {
    Progress report{"b.mkv", n, 10, 2, "/v/b.mkv"};
    u.handle(env_, report);
  }
  // A late report of the upload that was sent tells nothing.
  Progress late{"a.mkv", 950, 1000, 1, "/v/a.mkv"};
  u.handle(env_, late);
  ASSERT_EQ(u.news.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<UploadNews::Ended>(u.news[1].what));
  EXPECT_EQ(std::get<UploadNews::Moved>(u.news[2].what).filename, "b.mkv");
  EXPECT_LT(u.news[0].number, u.news[1].number);
  EXPECT_LT(u.news[1].number, u.news[2].number);
}

// The news are read each frame by a form that is shown; many uploads while
// none is keep the latest only, and say up to which number they dropped.
TEST_F(UploadsAlone, TheNewsKeepTheLatestOnesAndSayWhichWereDropped) {
  Uploads u;
  constexpr std::uint64_t files = 3 * Uploads::news_kept;
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".mkv";
    u.queue.push_back(entry(name, 10));
    running(u, name, i + 1);
    Progress moved{name, 5, 10, i + 1, "/v/" + name};
    u.handle(env_, moved);
    Done sent{name, {}, i + 1, "/v/" + name};
    EXPECT_TRUE(u.handle(env_, sent));
    ASSERT_LE(u.news.size(), Uploads::news_kept);
  }
  // Two news a file, none replacing another.
  EXPECT_EQ(u.latest_news(), 2 * files);
  ASSERT_EQ(u.news.size(), Uploads::news_kept);
  EXPECT_EQ(u.news_dropped, 2 * files - Uploads::news_kept);
  EXPECT_EQ(u.news.front().number, u.news_dropped + 1);
  const auto* last = std::get_if<UploadNews::Ended>(&u.news.back().what);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->filename, "f" + std::to_string(files - 1) + ".mkv");
}

// A session that ends stops its upload, which stays queued for the next one:
// a form that names it is told so, instead of showing it uploading until then.
TEST_F(UploadsAlone, AnUploadStoppedWithItsSessionIsToldAndStaysQueued) {
  Uploads u;
  u.upsert(env_, entry("a.mkv", 1000));
  running(u, "a.mkv", 1);
  Progress moved{"a.mkv", 10, 1000, 1, "/v/a.mkv"};
  u.handle(env_, moved);
  u.session_ended();
  EXPECT_FALSE(u.current);
  ASSERT_EQ(u.queue.size(), 1u);
  const auto* told = std::get_if<UploadNews::Cancelled>(&u.news.back().what);
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->filename, "a.mkv");
  const std::uint64_t latest = u.latest_news();
  u.session_ended();  // no upload ran: nothing to tell
  EXPECT_EQ(u.latest_news(), latest);
}

// Y, under way, is followed by Z queued under its name. Y's reports, late or
// not, and a report of another file than the entry's, touch no entry, remove
// none and tell the form nothing; Z's own do.
TEST_F(UploadsAlone, ReportsOfAStoppedUploadOrAnotherFileChangeNothing) {
  const std::string name = "Same (2020).mkv";
  struct Case {
    const char* what;
    std::uint64_t upload;  // the number the report carries
    std::string path;
    bool counts;
  } cases[] = {
      {"the stopped upload's", 1, "/y/" + name, false},
      {"the stopped upload's, naming the new file", 1, "/z/" + name, false},
      {"of another file than the entry's", 2, "/y/" + name, false},
      {"the new upload's", 2, "/z/" + name, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Uploads u;
    u.upsert(env_, api::PendingUpload{"/y/" + name, name, false, 8'388'608, 30'000'000, std::nullopt, false});
    running(u, name, 1);
    // Z queued under the name: Y stops as a cancel stops it, and the form is told.
    const api::PendingUpload z{"/z/" + name, name, false, 0, 20'000'000, std::nullopt, false};
    u.enqueue(env_, z);
    EXPECT_FALSE(u.current);
    EXPECT_TRUE(std::holds_alternative<UploadNews::Cancelled>(u.news.back().what));
    ASSERT_EQ(u.queue, std::vector{z});
    running(u, name, 2);  // as the pump starts Z
    const std::uint64_t news = u.latest_news();

    Progress moved{name, 16'777'216, 30'000'000, c.upload, c.path};
    u.handle(env_, moved);
    const auto file = api::uploads::load_upload_queue();
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].sent, c.counts ? 16'777'216u : 0u);
    EXPECT_EQ(file[0].path, "/z/" + name);
    EXPECT_EQ(u.latest_news() > news, c.counts);

    Done sent{name, {}, c.upload, c.path};
    EXPECT_EQ(u.handle(env_, sent), c.counts) << "success told";
    EXPECT_EQ(api::uploads::load_upload_queue().empty(), c.counts) << "Z's entry removed";
    EXPECT_EQ(u.queue.empty(), c.counts);
    EXPECT_EQ(std::holds_alternative<UploadNews::Ended>(u.news.back().what), c.counts);
  }
}

// The queue holds X for u at one server and X for w at another (the same
// name, another upload), and Y as a file written before entries named their
// account. Signed in as w, only w's entries upload: w's X first, then Y,
// which becomes w's; u's X waits, and is counted among nothing resumed. A
// cancel of u's X leaves w's X uploading and tells w's form nothing.
TEST_F(UploadsAlone, OnlyTheSignedInAccountsEntriesUpload) {
  const api::UploadAccount u{"http://127.0.0.1:9", "u"}, w{"http://127.0.0.2:9", "w"};
  const auto file = [&](const std::string& name) {
    const std::string path = home_->path() + "/" + name;
    std::ofstream(path) << "bytes";
    return path;
  };
  const api::PendingUpload u_x{file("u-x.mkv"), "X.mkv", false, 8'388'608, 20'000'000, std::nullopt, false,
                               16'777'216, u};
  const api::PendingUpload w_x{file("w-x.mkv"), "X.mkv", false, 0, 5, std::nullopt, false, std::nullopt, w};
  const api::PendingUpload y{file("y.mkv"), "Y.mkv", false, 0, 5, std::nullopt, false};
  ASSERT_TRUE(api::uploads::write_upload_queue({u_x, w_x, y}));

  app::Jobs jobs;
  app::Session session = app::Session::detached(jobs);
  session.base_url = w.server;  // nothing listens there: the uploads fail, unheard
  session.user = w.user;
  ui::element::toast::ToastStack toasts;
  const app::UploadsEnv env{&jobs, &session, {}, &toasts, nullptr};
  Uploads up;
  up.resume(env);
  ASSERT_FALSE(toasts.toasts.empty());
  EXPECT_EQ(toasts.toasts.back().text, "resuming 2 interrupted upload(s)");
  EXPECT_EQ(up.current, "X.mkv");
  EXPECT_EQ(up.current_account, w);
  ASSERT_EQ(up.queue.size(), 3u);
  EXPECT_EQ(up.queue[0], u_x) << "u's entry is left as it was";
  EXPECT_TRUE(up.is_current(up.queue[1]));
  EXPECT_FALSE(up.is_current(up.queue[0]));
  EXPECT_TRUE(up.waits_for_another(up.queue[0]));
  EXPECT_FALSE(up.waits_for_another(up.queue[1]));
  EXPECT_FALSE(up.waits_for_another(up.queue[2]));

  const std::uint64_t news = up.latest_news();
  up.cancel(env, "X.mkv", u);
  EXPECT_EQ(up.current, "X.mkv");
  EXPECT_EQ(up.latest_news(), news) << "w's form was told of u's entry";
  ASSERT_EQ(up.queue.size(), 2u);
  EXPECT_EQ(up.queue[0].path, w_x.path);

  Done sent{"X.mkv", {}, up.current_number, w_x.path};
  EXPECT_TRUE(up.handle(env, sent));
  EXPECT_EQ(up.current, "Y.mkv");
  EXPECT_EQ(up.current_account, w);
  const auto left = api::uploads::load_upload_queue();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].account, w) << "Y named no account: it is w's from its first upload";
}

}  // namespace
}  // namespace uploads_test
