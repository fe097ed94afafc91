// The video player's chrome: its texts (status, cut title, time, key hints)
// by window width and player state, and how its texts stand out from the
// backdrop they sit on over a white and a black picture.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/playback/player.hpp"
#include "views/shared.hpp"
#include "views/tests/contrast.hpp"

namespace player_overlay_test {

namespace {

using views::El;
using ui::element::Color;

// The element with an id and the backdrop nearest above it (none: the picture).
struct Found {
  // Points into the tree that was searched, so that tree must outlive the result; null when no
  // element has the id.
  const El* element = nullptr;
  std::optional<Color> backdrop;
};

// Searches depth first, parent before children, and stops at the first match. The backdrop is
// passed by value, so a colour set in one branch never leaks into its siblings.
Found find(const El& e, std::uint64_t id, std::optional<Color> backdrop = std::nullopt) {
  // Runs before the id check, so an element with a background of its own reports that one and not
  // its parent's. The nearest colour replaces those further up; they are not blended.
  if (e.background) backdrop = e.background;
  if (e.id() == id) return {&e, backdrop};
  if (const auto* kids = e.children_list())
    for (const auto& k : *kids)
      if (Found f = find(k, id, backdrop); f.element) return f;
  return {};
}

// Gives nullopt both when the id is absent and when the element holds something other than text.
// The text is copied into an owned string.
std::optional<std::string> text_of(const El& tree, std::string_view id) {
  const El* e = find(tree, ui::element::key_id(id)).element;
  if (!e) return std::nullopt;
  const auto* t = std::get_if<ui::element::TextData>(&e->payload);
  return t ? std::optional<std::string>(std::string(t->text)) : std::nullopt;
}

// The defaults read "0:20 / 1:00": 20'400 ms is 20 whole seconds, the rest dropped, and 60'000 ms
// is one minute.
app::PlayerScreen::Playing playing(std::string title) {
  app::PlayerScreen::Playing s;
  s.title = std::move(title);
  s.duration_ms = 60'000;
  s.position_ms = 20'400;
  s.chrome_visible = true;
  return s;
}

El chrome(ui::FrameArena& arena, const app::PlayerScreen::Playing& s, float width) {
  return views::player::overlay(arena, ui::runtime::Theme::dark(), app::PlayerScreen{s}, width, 30,
                                 base::Instant::from_seconds(10));
}

TEST(PlayerChrome, StatusTitleTimeAndHintsFollowTheStateAndTheWidth) {
  const std::string fifty(50, 'x');
  struct Case {
    const char* name;
    float width;
    std::optional<std::string> status_line;
    bool paused, has_next, duration;
    std::string status, title, time;
    // nullopt expects no hint text in the tree at all, as in the 55 wide case.
    std::optional<std::string> hint;
    // Rows that leave this out get the same position as playing(); only the row past the end sets
    // it.
    std::uint64_t position_ms = 20'400;
  };
  // Titles are cut by the bytes of the status, where each "·" counts as two. At width 120, 120 −
  // 22 − 7 leaves 91, so the fifty letters stay whole; at 55 it leaves 26, which is 25 letters and
  // the "…".
  const std::vector<Case> cases = {
      {"wide, nothing to report", 120, std::nullopt, false, false, true, "playing", fifty, "0:20 / 1:00",
       "space pause · arrow keys seek · f chrome · c subs · esc back"},
      // 60 − 22 − 7 bytes of "playing": 31 characters, the last one "…".
      {"sixty wide", 60, std::nullopt, false, false, true, "playing", std::string(30, 'x') + "…", "0:20 / 1:00",
       "space pause · esc back"},
      // "dav1d · paused" is 15 bytes: 23 characters.
      {"the decoder's name", 60, "dav1d", true, false, true, "dav1d · paused", std::string(22, 'x') + "…",
       "0:20 / 1:00", "space pause · esc back"},
      // 75 − 22 − 40 bytes: 13 characters.
      {"late frames and skips", 75, "decoding · 3 late · 1 skips", false, true, false,
       "decoding · 3 late · 1 skips · playing", std::string(12, 'x') + "…", "0:20 / --:--",
       "space pause · arrow keys seek · n next · f chrome · c subs · esc back"},
      {"too narrow for hints", 55, std::nullopt, false, false, true, "playing", std::string(25, 'x') + "…",
       "0:20 / 1:00", std::nullopt},
      // At the end the clock runs on, and the time reads it.
      {"past the end", 120, std::nullopt, false, false, true, "playing", fifty, "1:05 / 1:00",
       "space pause · arrow keys seek · f chrome · c subs · esc back", 65'400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = playing(fifty);
    s.status_line = c.status_line;
    s.paused = c.paused;
    s.has_next = c.has_next;
    s.position_ms = c.position_ms;
    // playing() always fills in a duration, so it has to be cleared for the time to read "--:--".
    if (!c.duration) s.duration_ms.reset();
    ui::FrameArena arena;
    const El tree = chrome(arena, s, c.width);
    EXPECT_EQ(text_of(tree, "player-status"), c.status);
    EXPECT_EQ(text_of(tree, "player-title"), c.title);
    EXPECT_EQ(text_of(tree, "player-time"), c.time);
    EXPECT_EQ(text_of(tree, "player-hint"), c.hint);
  }
}

// Drops the alpha, so a translucent backdrop must go through over() first.
contrast::Rgb rgb(Color c) { return {c.r, c.g, c.b}; }
// `top` laid over an opaque colour.
Color over(Color top, Color under) {
  // Each channel is weighted by the alpha of `top`: black at 0.5 over white gives 0.5.
  return {top.r * top.a + under.r * (1 - top.a), top.g * top.a + under.g * (1 - top.a),
          top.b * top.a + under.b * (1 - top.a), 1};
}

TEST(PlayerChrome, TheTimeAndTheHintsReadOverAWhiteAndABlackPicture) {
  ui::FrameArena arena;
  // The width must leave room for the hints, or the search for "player-hint" finds nothing.
  const El tree = chrome(arena, playing("Harbor Lights"), 120);
  for (const char* id : {"player-time", "player-hint"}) {
    const Found f = find(tree, ui::element::key_id(id));
    ASSERT_NE(f.element, nullptr) << id;
    ASSERT_TRUE(f.backdrop) << id << " sits on a backdrop of its own, not on the bare picture";
    ASSERT_TRUE(f.element->text_color) << id;
    for (const Color picture : {Color{1, 1, 1, 1}, Color{0, 0, 0, 1}})
      EXPECT_GE(contrast::ratio(rgb(*f.element->text_color), rgb(over(*f.backdrop, picture))), 4.5)
          << id << " over a picture of brightness " << picture.r;
  }
}

}  // namespace

}  // namespace player_overlay_test
