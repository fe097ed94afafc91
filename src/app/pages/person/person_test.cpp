// The person page as the App composes it: the reply for the open name only,
// a title of the library opening on its own page, and one outside it doing
// nothing at all.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts/records.hpp"
#include "app/app.hpp"
#include "testkit/raw_http.hpp"
#include "testkit/wait.hpp"

namespace person_test {

namespace {

using app::App;
using app::AppEvent;

TEST(Person, TitlesInAndOutOfTheLibrary) {
  App a = App::default_();
  std::vector<api::MovieEntry> list(5);
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].id = static_cast<api::RecordId>(100 + i);
    list[i].folder_name = "M" + std::to_string(i);
  }
  a.library.movies.set(std::move(list));
  a.update(app::PersonMsg(app::person_msg::Open{"Ann Lee"}));
  api::PersonResult r;
  r.name = "Ann Lee";
  api::PersonTitle outside, inside, third;
  outside.title = "Elsewhere";
  inside.id = 103;
  inside.media_type = "movie";
  inside.folder_name = "M3";
  third.id = 104;
  third.folder_name = "M4";
  r.titles = {outside, inside, third};
  // A reply for another name is dropped.
  a.handle_event(AppEvent::Person{"Bo", r});
  EXPECT_TRUE(a.person_page->result.loading());
  a.handle_event(AppEvent::Person{"Ann Lee", r});
  ASSERT_TRUE(a.person_page->result.value());
  // Signed in to a server that turns every request down, and counts them.
  testkit::RawServer server([](testkit::RawServer& s, int fd) {
    s.send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{"ann", server.url(""), "tok"}));
  // The user's own record is known, so no page shown asks for it again.
  a.is_admin = app::IsAdmin::no;

  // Enter on a title outside the library does nothing: the row already says so.
  a.update(app::PersonMsg(app::person_msg::OpenSelected{}));
  EXPECT_TRUE(a.toasts.toasts.empty());
  EXPECT_TRUE(a.person_page);
  EXPECT_EQ(a.page, app::page::home);
  // A click opens the row it was on, not the selected one.
  a.update(app::PersonMsg(app::person_msg::OpenAt{2}));
  EXPECT_FALSE(a.person_page);
  EXPECT_EQ(a.page, app::page::movies);
  ASSERT_TRUE(a.movies_page.movie_detail);
  EXPECT_EQ(a.movies_page.movie_detail->movie.id, 104);
  // The server takes one request at a time, in the order they came: it saw the
  // movie's credits asked for, and nothing before them from the Enter.
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        a.tick(a.now + 0.05f);
        return !a.library.cast("movie", 104).loading();
      },
      std::chrono::seconds(30)));
  const auto heads = server.request_heads();
  std::string seen;
  for (const auto& h : heads) seen += h + "\n";
  ASSERT_EQ(heads.size(), 1u) << seen;
  EXPECT_NE(heads[0].find("credits"), std::string::npos) << heads[0];
}

}  // namespace
}  // namespace person_test
