// The shared builders' sizes and texts: poster frames, skeleton rows,
// progress bars, transfer rates, header bars, tabs and disabled buttons.
#include <gtest/gtest.h>

#include "api/session/images.hpp"
#include "app/images.hpp"
#include "views/cards.hpp"
#include "views/shared.hpp"
#include "tree.hpp"

namespace builders_test {

namespace {

using namespace views;

// Covers both readings of height_or_aspect, and an absent radius against an explicit 0.
TEST(Builders, PosterFrameSizesAndCorners) {
  FrameArena arena;
  const Theme theme = Theme::dark();
  PosterSpec slot;
  slot.width = 10;
  slot.height_or_aspect = 0;
  auto frame = poster_placeholder(slot, arena, theme);
  EXPECT_EQ(frame.width(), Length::fixed(10));
  EXPECT_EQ(frame.height(), Length::fixed(100));  // the aspect is raised to 0.1
  // No radius was set, so this is the dark theme's control_radius.
  EXPECT_FLOAT_EQ(frame.radius, 0.4f);
  slot.radius = 0;
  slot.fixed_height = true;
  slot.height_or_aspect = 7;
  auto square = poster_placeholder(slot, arena, theme);
  EXPECT_EQ(square.height(), Length::fixed(7));
  EXPECT_FLOAT_EQ(square.radius, 0);
  EXPECT_EQ(square.child_count(), 1u);
}

// At the default instant the first row's level is sin 0 and the second's is sin(−0.55), so both
// bars rest at 0.35. The second fraction is small enough to reach the minimum width.
TEST(Builders, SkeletonRowsPulseDownTheList) {
  FrameArena arena;
  auto col = skeleton_rows(arena, Theme::dark(), base::Instant{}, {0.7f, 0.01f});
  ASSERT_EQ(col.child_count(), 2u);
  const auto& rows = *col.children_list();
  const auto& bar0 = (*rows[0].children_list())[0];
  const auto& bar1 = (*rows[1].children_list())[0];
  EXPECT_FLOAT_EQ(*bar0.opacity(), 0.35f);
  EXPECT_FLOAT_EQ(*bar1.opacity(), 0.35f);  // a negative level is raised to 0
  EXPECT_EQ(bar1.width(), Length::fixed(4));
  EXPECT_EQ(bar0.width(), Length::fixed(0.7f * 60));
}

TEST(Builders, ProgressBarAndTransferRate) {
  FrameArena arena;
  const Theme theme = Theme::dark();
  // bar is the raised share and rest the unraised remainder, so they add up to 1.02 at fraction 0.
  // The values 1.7 and −3 check the clamping at either end.
  struct Case {
    float fraction, bar, rest;
  } cases[] = {{0, 0.02f, 1}, {1, 1, 0}, {1.7f, 1, 0}, {-3, 0.02f, 1}, {0.5f, 0.5f, 0.5f}};
  for (const auto& c : cases) {
    auto track = progress_bar(arena, theme, c.fraction);
    const auto& kids = *track.children_list();
    EXPECT_EQ(kids[0].width(), Length::fill(c.bar)) << c.fraction;
    EXPECT_EQ(kids[1].width(), Length::fill(c.rest)) << c.fraction;
  }
  // Without a positive rate there is no time to estimate, so no text is made at all.
  EXPECT_FALSE(transfer_rate_text(0.0, 0, 10));
  EXPECT_FALSE(transfer_rate_text(-5.0, 0, 10));
  EXPECT_FALSE(transfer_rate_text(std::nullopt, 0, 10));
  EXPECT_EQ(*transfer_rate_text(1048576.0, 0, 1048576u * 90), "1.0 MiB/s · ~1m 30s left");
  // A rate one byte short of 1 MiB/s stays in KiB and rounds to 1024. More sent than total counts
  // as nothing left.
  EXPECT_EQ(*transfer_rate_text(1048575.0, 10, 5), "1024 KiB/s · ~0s left");
  EXPECT_EQ(ellipsize("abcdef", 4), "abc…");
  EXPECT_EQ(ellipsize("abcd", 4), "abcd");
  EXPECT_EQ(ellipsize("a\nb", 4), "a b");
  EXPECT_EQ(format_duration_secs(3600), "~1h 00m left");
}

TEST(Builders, HeaderBarTabsAndButtons) {
  FrameArena arena;
  const Theme theme = Theme::dark();
  // 1.5 + 0.5 is already whole and stays 2, while 2 + 0.5 is rounded up to 3.
  EXPECT_EQ(header_bar(arena, El::row(arena), theme, 1.5f).height(), Length::fixed(2));
  EXPECT_EQ(header_bar(arena, El::row(arena), theme, 2.0f).height(), Length::fixed(3));
  auto items = nav_items(true, false);
  // Other users get one page fewer than administrators, whose list is counted below.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items.back().label, "Search");
  EXPECT_EQ(nav_items(false, true).size(), 8u);
  // A compact item with an icon shows the icon only, without right padding.
  auto tab = tab_item(arena, theme, "k", items[0], false, 1.5f, false);
  ASSERT_EQ(tab.child_count(), 1u);
  EXPECT_FLOAT_EQ((*tab.children_list())[0].padding[1], 0);
  // (1.5 − 1) / 2 + 0.1 = 0.35 on top, and the 0.15 left of the 0.5 goes below.
  EXPECT_FLOAT_EQ(tab.padding[0], 0.35f);
  EXPECT_FLOAT_EQ(tab.padding[2], 0.15f);
  // Without an action a button has no id and does not react.
  auto off = text_button(arena, theme, "login-submit", "sign in", std::nullopt);
  EXPECT_FALSE(off.id());
  EXPECT_FALSE(off.handlers);
  auto on = text_button(arena, theme, "login-submit", "sign in", app::Msg(app::LoginMsg::Submit{}));
  EXPECT_EQ(on.id(), ui::element::key_id(std::string_view("login-submit")));
  EXPECT_TRUE(on.handlers && on.handlers->on_click);
}

// The media type picks the folder, and only the exact words count: the plural "movies" gives no
// path. The folder name goes in unescaped, ampersand and space included.
TEST(Builders, PosterPaths) {
  api::ContinueWatchingItem item;
  item.media_type = "movie";
  item.folder_name = "Up & Away";
  EXPECT_EQ(*app::continue_poster(item), "movies/Up & Away/poster.avif");
  item.media_type = "episode";
  EXPECT_EQ(*app::continue_poster(item), "shows/Up & Away/poster.avif");
  item.media_type = "movies";
  EXPECT_FALSE(app::continue_poster(item));
}

// The cast grid holds the first twenty credits whose role is exactly "actor",
// in the list's order; other roles, however close, are left out.
TEST(Builders, CastSectionShowsTheFirstTwentyActors) {
  FrameArena arena;
  const Theme theme = Theme::dark();
  const api::ImageCache images;
  auto credit = [](std::string name, std::string role) {
    api::CreditEntry c;
    c.person_name = std::move(name);
    c.role = std::move(role);
    return c;
  };
  // The three near misses come first on purpose: if the limit of twenty were applied before the
  // roles are filtered, they would use up places and P17 to P19 would be missing.
  std::vector<api::CreditEntry> credits{credit("Cap", "Actor"), credit("Space", "actor "), credit("Dir", "director")};
  for (int i = 0; i < 25; ++i) credits.push_back(credit("P" + std::to_string(i), "actor"));
  app::Loadable<std::vector<api::CreditEntry>> loaded;
  loaded.set(credits);
  const auto section = cast_section(arena, images, "http://img.test", theme, loaded, 80);
  ASSERT_TRUE(section);
  // Looks a person up by the id made from "cast" and the name, so the check does not depend on the
  // grid's layout.
  auto shown = [&](const std::string& name) {
    return view_tree::find_id(*section, ui::element::key_id(std::string_view("cast"), name)) != nullptr;
  };
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(shown("P" + std::to_string(i))) << i;
  for (const char* name : {"P20", "P24", "Cap", "Space", "Dir"}) EXPECT_FALSE(shown(name)) << name;

  // Nothing without actors, or before the credits arrive.
  loaded.set(std::vector<api::CreditEntry>{credit("Cap", "Actor")});
  EXPECT_FALSE(cast_section(arena, images, "http://img.test", theme, loaded, 80));
  EXPECT_FALSE(cast_section(arena, images, "http://img.test", theme, {}, 80));
}

}  // namespace
}  // namespace builders_test
