// What the administration sections show while their lists load, fail or arrive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "views/admin.hpp"

namespace admin_views_test {

namespace {

using views::El;

// Collects the texts in tree order, each followed by a line feed, so a test can search for
// neighbouring texts as one string. Scroll content is entered through the payload, as in
// inherit_font.
void texts(const El& e, std::string& out) {
  if (const auto* t = std::get_if<ui::element::TextData>(&e.payload)) out.append(t->text).append("\n");
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload)) {
    if (s->content) texts(*s->content, out);
    return;
  }
  if (const auto* kids = e.children_list())
    for (const auto& c : *kids) texts(c, out);
}

// Stops at the first match. An element without an id compares unequal to any number.
bool has_id(const El& e, std::uint64_t id) {
  if (e.id() == id) return true;
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload))
    return s->content && has_id(*s->content, id);
  if (const auto* kids = e.children_list())
    for (const auto& c : *kids)
      if (has_id(c, id)) return true;
  return false;
}

// Puts the same statistics into three states and checks both the text shown and whether a retry
// button exists, which should be so only after a failure.
TEST(AdminViews, SyncSectionShowsWhetherTheCacheStatsLoadedFailedOrAreOnTheirWay) {
  struct Case {
    const char* name;
    void (*set)(app::App&);
    const char* shown;
    bool retry;
  };
  // The failed case spans two texts of retry_row, so it also fixes their order: the message first,
  // then the error.
  const Case cases[] = {
      {"loading", [](app::App& a) { a.library_stats.set_loading(); }, "loading cache stats", false},
      {"failed",
       [](app::App& a) { a.library_stats = app::Loadable<api::DiscoverStats>::failed("HTTP 502"); },
       "stats failed to load\nHTTP 502", true},
      {"loaded",
       [](app::App& a) {
         api::DiscoverStats s;
         s.total = 46;
         a.library_stats.set(s);
       },
       "cached titles: 46", false},
  };
  for (const Case& c : cases) {
    // A fresh App for each case keeps one state from leaking into the next.
    app::App a = app::App::default_();
    a.is_admin = 1;
    a.admin_section = 4;
    c.set(a);
    ui::FrameArena arena;
    const El page = views::admin_page(arena, a, 100, ui::runtime::Theme::dark());
    std::string shown;
    texts(page, shown);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.name << ":\n" << shown;
    // The key parts must match those retry_row hashes, "retry" first and then the section's key.
    EXPECT_EQ(has_id(page, ui::element::key_id(std::string_view("retry"), std::string_view("stats"))), c.retry)
        << c.name;
  }
}

}  // namespace
}  // namespace admin_views_test
