#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_fixture.hpp"

namespace subtree_cache_test {

namespace {

using E = ui::Element<int>;
using gfx::Rect;
using ui::FrameArena;
using ui::Length;
using ui::element::key_id;
namespace rt = ui::runtime;
namespace lower = ui::runtime::lower;

struct Fixture : ui::test::LowerFixture {

  // A panel with a key in a scroll view placed at (x, y): the view's clip
  // moves with it.
  E page(float x, float y, float w = 10, std::uint64_t key = 42) {
    auto panel = E::column(arena).cache_key(key).width(Length::fixed(w)).height(Length::fixed(3)).with([&](E& p) {
      p.background = gfx::scene::Color{0.2f, 0.2f, 0.2f, 1};
      p.append_child(E::text(arena, "cached"));
      p.append_child(E::button(arena, "go", 1).id("go"));
    });
    auto view = E::scroll(arena, E::column(arena).with([&](E& c) { c.append_child(std::move(panel)); }))
                    .width(Length::fixed(20))
                    .height(Length::fixed(10))
                    .with([](E& s) { std::get<ui::element::ScrollData<int>>(s.payload).hide_scrollbar = true; });
    return E::column(arena).with([&](E& e) {
      e.padding = {y, 0, 0, x};
      e.append_child(std::move(view));
    });
  }
  void frame(const E& root, float h = 20) { lower_root(root, lower::FrameInfo{40, h, {}, false}); }
};

TEST(SubtreeCache, ReplaysInPlaceOrUnderATranslation) {
  Fixture f;
  f.frame(f.page(0, 0));
  const std::string fresh = f.dump();
  const std::string panel_nodes = fresh.substr(fresh.find('\n') + 1, fresh.rfind("pop-clip") - fresh.find('\n') - 1);
  const auto fresh_nodes = f.out.nodes;
  EXPECT_EQ(f.cache.hits, 0u);
  f.frame(f.page(0, 0));
  EXPECT_EQ(f.cache.hits, 1u);
  EXPECT_EQ(f.dump(), fresh);  // unchanged position: no transform
  EXPECT_EQ(f.out.focus_order, (std::vector<rt::FocusEntry>{{key_id("go"), 0}}));

  f.frame(f.page(10, 5));
  EXPECT_EQ(f.cache.hits, 2u);
  EXPECT_EQ(f.dump(), "clip (10 5 20 10)\ntransform (1 0 0 1 10 5)\n" + panel_nodes + "pop-transform\npop-clip\n");
  ASSERT_EQ(f.out.nodes.size(), fresh_nodes.size());
  EXPECT_EQ(f.out.nodes[2].rect, (Rect{fresh_nodes[2].rect.x + 10, fresh_nodes[2].rect.y + 5, 6, 1}));
  EXPECT_TRUE(f.st.last_frame_ids.contains(key_id("go")));
}

TEST(SubtreeCache, MissesOnWidthPaletteAndInteraction) {
  Fixture f;
  f.frame(f.page(0, 0));
  f.frame(f.page(0, 0, 11));  // other width
  EXPECT_EQ(f.cache.hits, 0u);
  f.st.theme = rt::Theme::light();
  f.frame(f.page(0, 0, 11));
  EXPECT_EQ(f.cache.hits, 0u);
  f.frame(f.page(0, 0, 11));
  EXPECT_EQ(f.cache.hits, 1u);
  // Hovering inside forces a miss; once the pointer leaves, the entry serves again.
  f.st.hover = key_id("go");
  f.frame(f.page(0, 0, 11));
  EXPECT_EQ(f.cache.hits, 1u);
  f.st.hover.reset();
  f.frame(f.page(0, 0, 11));
  EXPECT_EQ(f.cache.hits, 2u);
  // Nothing is stored while the pointer rests inside; the next frame stores it.
  f.cache.clear();
  f.st.hover = key_id("go");
  f.frame(f.page(0, 0, 11));
  EXPECT_FALSE(f.cache.table.contains(42));
  f.st.hover.reset();
  f.frame(f.page(0, 0, 11));
  EXPECT_TRUE(f.cache.table.contains(42));
}

TEST(SubtreeCache, OffScreenSubtreeRegistersButDrawsNothing) {
  Fixture f;
  f.frame(f.page(0, 30));  // below the 20-row viewport
  f.frame(f.page(0, 30));
  EXPECT_EQ(f.cache.hits, 1u);
  EXPECT_TRUE(f.out.scene.nodes.empty());
  EXPECT_EQ(f.out.nodes.size(), 3u);  // the scroll view, the text and the button
  EXPECT_EQ(f.out.focus_order.size(), 1u);
}

TEST(SubtreeCache, DirtySubtreesAreNotKept) {
  Fixture f;
  auto with_field = [&](bool field) {
    return E::column(f.arena).cache_key(field ? 9 : 10).with([&](E& e) {
      e.append_child(E::text(f.arena, "x"));
      if (field) e.append_child(E::text_input(f.arena, "", nullptr));
    });
  };
  f.frame(with_field(false));
  EXPECT_TRUE(f.cache.table.contains(10));
  // A field inside can change without its key changing: never kept.
  f.frame(with_field(true));
  f.frame(with_field(true));
  EXPECT_FALSE(f.cache.table.contains(9));
  EXPECT_EQ(f.cache.hits, 0u);
}

TEST(SubtreeCache, StoreRulesAndSweep) {
  rt::RuntimeState st;
  lower::SubtreeCache<int> cache;
  const Rect r{0, 0, 1, 1};
  auto store = [&](std::uint64_t key, bool dirty, std::vector<std::uint64_t> ids = {}) {
    lower::CaptureRecord rec{std::move(ids), key, 0, 0, 0, dirty};
    cache.store(st, std::move(rec), r, r, {}, st.theme, {}, {}, {});
  };
  store(1, false);
  EXPECT_TRUE(cache.table.contains(1));
  store(1, true);
  EXPECT_FALSE(cache.table.contains(1));
  st.focus = 77;
  store(2, false, {5, 77});
  EXPECT_FALSE(cache.table.contains(2));
  st.focus.reset();
  store(2, false, {5, 77});
  EXPECT_TRUE(cache.table.contains(2));

  // 512 entries all used within the last 256 ticks: a new key still goes in.
  lower::SubtreeCache<int> full;
  for (std::uint64_t k = 0; k < 512; ++k) {
    lower::CaptureRecord rec{{}, k, 0, 0, 0, false};
    full.store(st, std::move(rec), r, r, {}, st.theme, {}, {}, {});
  }
  for (auto& [k, e] : full.table) e.stamp = full.tick;
  lower::CaptureRecord extra{{}, 9999, 0, 0, 0, false};
  full.store(st, std::move(extra), r, r, {}, st.theme, {}, {}, {});
  EXPECT_EQ(full.table.size(), 513u);
  // Old entries go at the next new key once the clock has moved on.
  full.tick += 300;
  lower::CaptureRecord late{{}, 10000, 0, 0, 0, false};
  full.store(st, std::move(late), r, r, {}, st.theme, {}, {}, {});
  EXPECT_EQ(full.table.size(), 1u);
}

TEST(SubtreeCache, ThemeEqualityIsFieldByField) {
  auto a = rt::Theme::dark(), b = rt::Theme::dark();
  EXPECT_TRUE(rt::Theme::eq(a, b));
  a.card.g = std::numeric_limits<float>::quiet_NaN();
  b.card.g = a.card.g;
  EXPECT_FALSE(rt::Theme::eq(a, b));
  auto c = rt::Theme::dark(), d = rt::Theme::dark();
  c.control_radius = 0.0f;
  d.control_radius = -0.0f;
  EXPECT_TRUE(rt::Theme::eq(c, d));
}

}  // namespace

namespace {

TEST(SubtreeCache, ReplayedIdsReachEnclosingCaptures) {
  Fixture f;
  auto build = [&](bool outer_key) {
    auto inner = E::column(f.arena).cache_key(1).height(Length::fixed(2)).with([&](E& c) {
      c.append_child(E::button(f.arena, "go", 1).id("go"));
    });
    auto outer = E::column(f.arena).with([&](E& c) { c.append_child(std::move(inner)); });
    if (outer_key) outer.set_cache_key(2);
    return outer;
  };
  f.frame(build(false));
  f.frame(build(true));  // the inner panel is replayed inside the outer capture
  EXPECT_EQ(f.cache.hits, 1u);
  ASSERT_TRUE(f.cache.table.contains(2));
  const auto& ids = *f.cache.table.at(2).ids;
  EXPECT_NE(std::find(ids.begin(), ids.end(), key_id("go")), ids.end());
  // So focusing the button inside keeps the outer entry from being replayed.
  f.st.focus = key_id("go");
  f.frame(build(true));
  EXPECT_EQ(f.cache.hits, 1u);
}

// The frame's node list is refilled over the previous frame's records: a
// frame with fewer nodes leaves none of the old ones behind, and a subtree
// captured into reused slots replays exactly what was lowered.
TEST(SubtreeCache, ShorterFramesKeepOnlyTheirOwnNodes) {
  auto tree = [](FrameArena& a, int extra, std::uint64_t key) {
    return E::column(a).with([&](E& root) {
      for (int i = 0; i < extra; ++i) root.append_child(E::button(a, "old", i).id("old", std::uint64_t(i)));
      root.append_child(E::row(a).cache_key(key).with([&](E& r) {
        r.append_child(E::text(a, "kept"));
        r.append_child(E::checkbox(a, "on", true, 7).id("on"));
      }));
      root.append_child(E::text(a, "tail"));
    });
  };
  struct Seen {
    std::uint64_t id;
    Rect rect;
    std::uint8_t kind;
    std::int32_t layer;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [](const lower::FrameOutput<int>& out) {
    std::vector<Seen> v;
    for (const auto& n : out.nodes) v.push_back({n.id, n.rect, n.node_kind, n.layer});
    return v;
  };
  Fixture alone;
  alone.frame(tree(alone.arena, 0, 9));
  const auto want = seen(alone.out);
  ASSERT_EQ(want.size(), 3u);

  Fixture f;
  f.frame(tree(f.arena, 12, 8));  // many nodes, another key
  EXPECT_EQ(f.out.nodes.size(), 15u);
  f.frame(tree(f.arena, 0, 9));   // stored from slots that held the old buttons
  EXPECT_EQ(seen(f.out), want);
  f.frame(tree(f.arena, 0, 9));   // replayed
  EXPECT_EQ(f.cache.hits, 1u);
  EXPECT_EQ(seen(f.out), want);
  EXPECT_EQ(f.out.focus_order, alone.out.focus_order);
  EXPECT_FALSE(f.st.last_frame_ids.contains(key_id("old", std::uint64_t{0})));
}

}  // namespace

}  // namespace subtree_cache_test
