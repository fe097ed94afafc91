// The upload module on its own, without the App: the news a form follows
// stay one per move of an upload however many reports a long upload sends,
// one who read them part way still sees the latest bytes, and the list keeps
// the latest news only.
#include <string>

#include <gtest/gtest.h>

#include "app/uploads/uploads.hpp"

namespace uploads_test {

namespace {

using app::Uploads;
using app::UploadNews;

TEST(Uploads, AnUploadsReportsReplaceTheOnesBeforeThemInTheNews) {
  Uploads u;
  const app::UploadsEnv env;  // no jobs, no session: nothing is written or started
  u.queue = {api::PendingUpload{"/v/a.mkv", "a.mkv", false, 0, 1000, std::nullopt, false},
             api::PendingUpload{"/v/b.mkv", "b.mkv", false, 0, 10, std::nullopt, false}};
  u.current = "a.mkv";
  Uploads::Events::UploadProgress first{"a.mkv", 1, 1000};
  u.handle(env, first);
  const std::uint64_t read = u.latest_news();
  for (std::uint64_t sent = 2; sent <= 900; ++sent) {
    Uploads::Events::UploadProgress report{"a.mkv", sent, 1000};
    u.handle(env, report);
  }
  ASSERT_EQ(u.news.size(), 1u);
  EXPECT_GT(u.latest_news(), read) << "one who read the first report would miss the latest";
  const auto* moved = std::get_if<UploadNews::Moved>(&u.news.back().what);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->sent, 900u);

  Uploads::Events::UploadDone sent{"a.mkv", {}};
  EXPECT_TRUE(u.handle(env, sent));
  for (std::uint64_t n = 1; n <= 3; ++n) {
    Uploads::Events::UploadProgress report{"b.mkv", n, 10};
    u.handle(env, report);
  }
  // A late report of the upload that was sent tells nothing.
  Uploads::Events::UploadProgress late{"a.mkv", 950, 1000};
  u.handle(env, late);
  ASSERT_EQ(u.news.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<UploadNews::Ended>(u.news[1].what));
  EXPECT_EQ(std::get<UploadNews::Moved>(u.news[2].what).filename, "b.mkv");
  EXPECT_LT(u.news[0].number, u.news[1].number);
  EXPECT_LT(u.news[1].number, u.news[2].number);
}

// The news are read each frame by a form that is shown; many uploads while
// none is keep the latest only, and say up to which number they dropped.
TEST(Uploads, TheNewsKeepTheLatestOnesAndSayWhichWereDropped) {
  Uploads u;
  const app::UploadsEnv env;
  constexpr std::uint64_t files = 3 * Uploads::news_kept;
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".mkv";
    u.queue.push_back(api::PendingUpload{"/v/" + name, name, false, 0, 10, std::nullopt, false});
    Uploads::Events::UploadProgress moved{name, 5, 10};
    u.handle(env, moved);
    Uploads::Events::UploadDone sent{name, {}};
    EXPECT_TRUE(u.handle(env, sent));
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
TEST(Uploads, AnUploadStoppedWithItsSessionIsToldAndStaysQueued) {
  Uploads u;
  const app::UploadsEnv env;
  u.queue = {api::PendingUpload{"/v/a.mkv", "a.mkv", false, 0, 1000, std::nullopt, false}};
  u.current = "a.mkv";
  Uploads::Events::UploadProgress moved{"a.mkv", 10, 1000};
  u.handle(env, moved);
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

}  // namespace
}  // namespace uploads_test
