// The upload module on its own, without the App: the news a form follows
// stay one per move of an upload however many reports a long upload sends,
// and one who read them part way still sees the latest bytes.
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

}  // namespace
}  // namespace uploads_test
