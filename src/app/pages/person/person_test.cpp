// The person page as the App composes it: the reply for the open name only,
// and a title of the library opening on its own page.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"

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
  a.movies_page.movies.set(std::move(list));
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

  // Enter on a title outside the library does nothing: the row already says so.
  a.update(app::PersonMsg(app::person_msg::OpenSelected{}));
  EXPECT_TRUE(a.toasts.toasts.empty());
  EXPECT_TRUE(a.person_page);
  // A click opens the row it was on, not the selected one.
  a.update(app::PersonMsg(app::person_msg::OpenAt{2}));
  EXPECT_FALSE(a.person_page);
  EXPECT_EQ(a.page, app::page::movies);
  ASSERT_TRUE(a.movies_page.movie_detail);
  EXPECT_EQ(a.movies_page.movie_detail->movie.id, 104);
}

}  // namespace
}  // namespace person_test
