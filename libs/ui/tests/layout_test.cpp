#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ui/layout/layout.hpp"

namespace layout_test {

namespace {

using gfx::Rect;
using ui::FrameArena;
using ui::Length;
using E = ui::Element<int>;
namespace L = ui::layout;

// Every rectangle of the box tree, parent before children.
void flatten(const L::LayoutBox& b, std::vector<Rect>& out) {
  out.push_back(b.rect);
  for (const auto& c : b.children) flatten(c, out);
}
std::vector<Rect> rects(const E& root, Rect r, bool snap = false, L::LayoutMemo* memo = nullptr,
                        L::ScrollOffsetProvider<int> provider = {}) {
  L::LayoutContext<int> ctx{std::move(provider), snap, memo, {}};
  std::vector<Rect> out;
  flatten(L::layout(ctx, root, r), out);
  return out;
}

E fixed(FrameArena& a, float w, float h) { return E::empty(&a).width(Length::fixed(w)).height(Length::fixed(h)); }
template <class F>
E col(FrameArena& a, F&& f) {
  return E::column(a).with(f);
}
template <class F>
E row(FrameArena& a, F&& f) {
  return E::row(a).with(f);
}

struct Case {
  const char* name;
  std::function<E(FrameArena&)> tree;
  Rect viewport;
  bool snap;
  std::vector<Rect> expected;
};

TEST(Layout, TreesToRectangles) {
  const std::vector<Case> cases = {
      {"row shrinks fit children together",
       [](FrameArena& a) {
         return row(a, [](E&) {}).with([&](E& e) {
           e.gap = 10;
           e.padding = {0, 20, 0, 20};
           e.append_child(E::text(a, std::string(30, 'x')));
           e.append_child(E::text(a, std::string(50, 'y')));
         });
       },
       {0, 0, 100, 5}, false, {{0, 0, 100, 5}, {20, 0, 18.75f, 1}, {48.75f, 0, 31.25f, 1}}},
      {"column never shrinks",
       [](FrameArena& a) {
         return col(a, [&](E& e) {
           e.gap = 1;
           e.append_child(fixed(a, 5, 3));
           e.append_child(E::text(a, "a\nb\nc"));
         });
       },
       {0, 0, 10, 4}, false, {{0, 0, 10, 4}, {0, 0, 5, 3}, {0, 4, 1, 3}}},
      {"fill takes the free space and main_align is ignored",
       [](FrameArena& a) {
         return row(a, [&](E& e) {
           e.main_align = 2;
           e.append_child(E::empty(&a).width(Length::fill(1)));
           e.append_child(fixed(a, 20, 1));
         });
       },
       {0, 0, 100, 3}, false, {{0, 0, 100, 3}, {0, 0, 80, 0}, {80, 0, 20, 1}}},
      {"centre with snapping", [](FrameArena& a) {
         return row(a, [&](E& e) {
           e.main_align = 1;
           e.cross_align = 1;
           e.append_child(fixed(a, 5, 2));
         });
       },
       {0, 0, 10, 5}, true, {{0, 0, 10, 5}, {2, 1, 5, 2}}},
      {"centre without snapping", [](FrameArena& a) {
         return row(a, [&](E& e) {
           e.main_align = 1;
           e.cross_align = 1;
           e.append_child(fixed(a, 5, 2));
         });
       },
       {0, 0, 10, 5}, false, {{0, 0, 10, 5}, {2.5f, 1.5f, 5, 2}}},
      {"end alignment on both axes", [](FrameArena& a) {
         return col(a, [&](E& e) {
           e.main_align = 2;
           e.cross_align = 2;
           e.append_child(fixed(a, 4, 2));
         });
       },
       {1, 1, 10, 6}, false, {{1, 1, 10, 6}, {7, 5, 4, 2}}},
      {"start: text keeps its measured cross size, a container stretches",
       [](FrameArena& a) {
         return col(a, [&](E& e) {
           e.append_child(E::text(a, "abc"));
           e.append_child(E::row(a));
         });
       },
       {0, 0, 20, 10}, false, {{0, 0, 20, 10}, {0, 0, 3, 1}, {0, 1, 20, 0}}},
      {"fixed cross length is clamped to the inner size",
       [](FrameArena& a) { return col(a, [&](E& e) { e.append_child(fixed(a, 50, 2)); }); }, {0, 0, 20, 10}, false,
       {{0, 0, 20, 10}, {0, 0, 20, 2}}},
      {"padding larger than the box gives an empty inner area",
       [](FrameArena& a) {
         return col(a, [&](E& e) {
           e.padding = {8, 8, 8, 8};
           e.append_child(E::empty(&a).width(Length::fill(1)).height(Length::fill(1)));
         });
       },
       {0, 0, 10, 10}, false, {{0, 0, 10, 10}, {8, 8, 0, 0}}},
      {"wrap breaks lines, justifies, stretches containers only",
       [](FrameArena& a) {
         return E::wrap(a).with([&](E& e) {
           e.gap = 1;
           e.main_align = 1;
           e.append_child(fixed(a, 4, 3));
           e.append_child(E::text(a, "abcd"));
           e.append_child(E::row(a).width(Length::fixed(3)));  // starts line 2
           e.append_child(E::text(a, "xy"));
         });
       },
       {0, 0, 10, 20}, false,
       // line 1: widths 4 + 1 + 4 = 9, free 1, centred 0.5; line height 3
       {{0, 0, 10, 20}, {0.5f, 0, 4, 3}, {5.5f, 0, 4, 1}, {2, 4, 3, 1}, {6, 4, 2, 1}}},
      {"wrap gives free space to fill children, no justify offset",
       [](FrameArena& a) {
         return E::wrap(a).with([&](E& e) {
           e.main_align = 2;
           e.append_child(fixed(a, 2, 1));
           e.append_child(E::empty(&a).width(Length::fill(1)).height(Length::fixed(1)));
         });
       },
       {0, 0, 10, 5}, false, {{0, 0, 10, 5}, {0, 0, 2, 1}, {2, 0, 8, 1}}},
      {"a wrap child within 0.001 of the width stays on the line",
       [](FrameArena& a) {
         return E::wrap(a).with([&](E& e) {
           e.append_child(fixed(a, 5, 1));
           e.append_child(fixed(a, 5.0005f, 1));
           e.append_child(fixed(a, 12, 1));  // wider than the line: a line of its own
         });
       },
       {0, 0, 10, 5}, false, {{0, 0, 10, 5}, {0, 0, 5, 1}, {5, 0, 5.0005f, 1}, {0, 1, 12, 1}}},
      {"stack lays children at its own corner, not inside its padding",
       [](FrameArena& a) {
         return E::stack(a).with([&](E& e) {
           e.padding = {2, 2, 2, 2};
           e.append_child(fixed(a, 3, 3));
           e.append_child(E::text(a, "top"));
         });
       },
       {1, 2, 10, 8}, false, {{1, 2, 10, 8}, {1, 2, 10, 8}, {1, 2, 10, 8}}},
      {"wrapped text fits, or takes the available width",
       [](FrameArena& a) {
         return col(a, [&](E& e) {
           e.cross_align = 1;
           e.append_child(E::wrapped_text(a, "short"));
           e.append_child(E::wrapped_text(a, "a longer text that wraps"));
         });
       },
       {0, 0, 10, 10}, false, {{0, 0, 10, 10}, {2.5f, 0, 5, 1}, {0, 1, 10, 3}}},
      {"root always gets the whole viewport",
       [](FrameArena& a) { return fixed(a, 3, 3); }, {0, 0, 40, 20}, false, {{0, 0, 40, 20}}},
  };
  for (const auto& c : cases) {
    FrameArena a;
    const E tree = c.tree(a);
    EXPECT_EQ(rects(tree, c.viewport, c.snap), c.expected) << c.name;
  }
}

TEST(Layout, ScrollGivesViewportWidthAndAppliesTheOffset) {
  FrameArena a;
  auto content = E::column(a).with([&](E& e) {
    for (int i = 0; i < 30; ++i) e.append_child(E::text(a, "line"));
  });
  const E s = E::scroll(a, std::move(content));
  std::vector<std::tuple<Rect, float, float>> calls;
  auto provider = [&](const E&, Rect vp, float cw, float ch) {
    calls.emplace_back(vp, cw, ch);
    return std::pair{0.0f, 5.0f};
  };
  const auto r = rects(s, {2, 3, 20, 10}, false, nullptr, provider);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::tuple<Rect, float, float>{Rect{2, 3, 20, 10}, 20.0f, 30.0f}));
  EXPECT_EQ(r[1], (Rect{2, -2, 20, 30}));
  EXPECT_EQ(r[2], (Rect{2, -2, 4, 1}));

  // Short content is still laid out as tall as the viewport.
  const E small = E::scroll(a, E::column(a).with([&](E& e) { e.append_child(E::text(a, "x")); }));
  EXPECT_EQ(rects(small, {0, 0, 20, 10})[1], (Rect{0, 0, 20, 10}));
}

TEST(Layout, AScrollViewIsToldWhereItsRevealedElementLies) {
  FrameArena a;
  // Twenty lines, the fifteenth marked, inside a row inside a nested view.
  auto lines = [&](int marked) {
    return E::column(a).with([&](E& e) {
      for (int i = 0; i < 20; ++i) {
        auto line = E::text(a, "line");
        line.reveal = i == marked;
        e.append_child(std::move(line));
      }
    });
  };
  std::vector<Rect> seen;
  L::LayoutContext<int> ctx;
  ctx.scroll_offset = [](const E&, Rect, float, float) { return std::pair{0.0f, 0.0f}; };
  ctx.reveal_offset = [&](const E&, Rect, float, float, Rect r, std::optional<std::uint64_t>) {
    seen.push_back(r);
    return std::pair{0.0f, 7.0f};
  };
  const E view = E::scroll(a, E::column(a).with([&](E& e) {
    e.padding = {2, 0, 0, 0};
    e.append_child(lines(14));
  }));
  std::vector<Rect> out;
  flatten(L::layout(ctx, view, {5, 10, 20, 8}), out);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Rect{0, 16, 4, 1}));  // relative to the content: padding 2 plus 14 lines
  EXPECT_EQ(out[3 + 14], (Rect{5, 10 + 16 - 7, 4, 1}));  // laid out moved by the offset given back

  // Without a mark only the plain provider is asked.
  seen.clear();
  const E plain = E::scroll(a, lines(-1));
  L::layout(ctx, plain, {0, 0, 20, 8});
  EXPECT_TRUE(seen.empty());
}

TEST(Layout, MeasureAndIntrinsicSizes) {
  FrameArena a;
  EXPECT_EQ(L::intrinsic_size(E::button(a, "ok", 1)), (L::Size{6, 1}));
  EXPECT_EQ(L::intrinsic_size(E::checkbox(a, "on", true, 1)), (L::Size{4.5f, 1}));
  EXPECT_EQ(L::intrinsic_size(E::text_input(a, "", nullptr)), (L::Size{20, 2}));
  EXPECT_EQ(L::intrinsic_size(E::custom_paint(nullptr)), (L::Size{20, 10}));
  EXPECT_EQ(L::intrinsic_size(E::text(a, "ab\n")), (L::Size{2, 2}));  // a trailing line feed adds a line
  EXPECT_EQ(L::intrinsic_size(E::text(a, "")), (L::Size{0, 1}));
  EXPECT_EQ(L::intrinsic_size(E::text(a, "abc").with([](E& e) { e.text_scale = 2.0f; })), (L::Size{6, 1}));
  auto empty_col = E::column(a).with([](E& e) { e.padding = {1, 2, 3, 4}; });
  EXPECT_EQ(L::measure(empty_col, 50), (L::Size{6, 4}));
  auto r = E::row(a).with([&](E& e) {
    e.gap = 1;
    e.append_child(E::text(a, "abcd"));
    e.append_child(E::empty(&a).width(Length::fill(1)));
  });
  EXPECT_EQ(L::measure(r, 10), (L::Size{10, 1}));  // the fill child takes the rest
  EXPECT_EQ(L::intrinsic_size(r), (L::Size{5, 1}));
}

// In terminal cells an outline takes the whole row its edge lies in: a box of
// a fixed height with half a unit inside its outline, standing on a whole row,
// gives a body that fills it a whole cell, or its first row lies under the top
// line. Content of its own fixed height keeps the half unit; a window keeps it.
TEST(Layout, FixedOutlinedBoxGivesAFillingBodyAWholeCellInTheTerminal) {
  struct Case {
    const char* name;
    bool fill;   // the body fills the box, or is 9 high
    bool cells;  // terminal cell metrics
    Rect body;
  };
  const Case cases[] = {
      {"filling body, terminal", true, true, {4, 6, 18, 8}},
      {"filling body, window", true, false, {4, 5.5f, 18, 9}},
      {"rigid body, terminal", false, true, {4, 5.5f, 18, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::layout::text::set_cell_metrics_for_test(c.cells);
    FrameArena a;
    auto panel = E::column(a).width(Length::fixed(20)).height(Length::fixed(10)).with([&](E& e) {
      e.padding = {0.5f, 1, 0.5f, 1};
      e.border_color = gfx::scene::Color{1, 1, 1, 1};
      e.append_child(E::column(a).height(c.fill ? Length::fill(1) : Length::fixed(9)));
    });
    const auto r = rects(panel, {3, 5, 20, 10}, c.cells);
    ui::layout::text::set_cell_metrics_for_test(false);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], c.body);
  }
}

TEST(LayoutMemo, ReusesByKeyAndSize) {
  FrameArena a;
  L::LayoutMemo memo;
  auto make = [&] {
    return E::column(a).cache_key(7).with([&](E& e) {
      e.append_child(E::text(a, "one"));
      e.append_child(E::text(a, "two"));
    });
  };
  const E tree = make();
  const auto first = rects(tree, {0, 0, 20, 10}, false, &memo);
  EXPECT_EQ(memo.hits(), 0u);
  const auto moved = rects(tree, {5, 5, 20, 10}, false, &memo);
  EXPECT_EQ(memo.hits(), 1u);
  EXPECT_EQ(moved[2], (Rect{5, 6, 3, 1}));
  rects(tree, {5, 5, 20.5f, 10}, false, &memo);  // other width: miss
  rects(tree, {5, 5, 20.5f, 10}, true, &memo);   // other snap flag: miss
  EXPECT_EQ(memo.hits(), 1u);
  EXPECT_EQ(memo.open_marks(), 0u);
}

// A reused layout reads like a fresh one at every depth: moved, nested in an
// outer entry that missed, stored again inside it, and after the memo that
// handed it out has dropped its entries.
TEST(LayoutMemo, ReusedBoxesMatchFreshLayoutAtEveryDepth) {
  FrameArena a;
  L::LayoutMemo memo;
  const E tree = E::column(a).cache_key(1).with([&](E& outer) {
    outer.gap = 1;
    outer.append_child(E::text(a, "title"));
    outer.append_child(E::column(a).cache_key(2).width(Length::fixed(8)).with([&](E& inner) {
      inner.padding = {1, 1, 1, 1};
      inner.append_child(E::row(a).with([&](E& r) {
        r.append_child(E::text(a, "ab"));
        r.append_child(E::text(a, "cde"));
      }));
      inner.append_child(E::text(a, "f"));
    }));
    outer.append_child(E::text(a, "tail"));
  });
  struct Frame {
    Rect at;
    std::uint64_t hits_after;
  };
  const std::vector<Frame> frames = {
      {{0, 0, 20, 12}, 0},   // both stored
      {{5, 3, 20, 12}, 1},   // outer reused, moved
      {{5, 3, 24, 12}, 2},   // outer recomputed at a new width, inner reused inside it
      {{-2, 7, 24, 12}, 3},  // outer reused again, holding what the inner entry gave
      {{0, 0, 24, 12}, 4},
  };
  L::LayoutContext<int> with_memo{{}, false, &memo, {}};
  L::LayoutContext<int> fresh{{}, false, nullptr, {}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::vector<Rect> got, want;
    flatten(L::layout(with_memo, tree, frames[i].at), got);
    flatten(L::layout(fresh, tree, frames[i].at), want);
    EXPECT_EQ(got, want) << "frame " << i;
    EXPECT_EQ(memo.hits(), frames[i].hits_after) << "frame " << i;
  }
  // A reused box outlives the entries it came from.
  const L::LayoutBox kept = L::layout(with_memo, tree, {3, 4, 24, 12});
  memo.clear();
  L::layout(with_memo, tree, {0, 0, 30, 12});
  std::vector<Rect> got, want;
  flatten(kept, got);
  flatten(L::layout(fresh, tree, {3, 4, 24, 12}), want);
  EXPECT_EQ(got, want);
  EXPECT_EQ(kept, L::layout(fresh, tree, {3, 4, 24, 12}));
}

TEST(LayoutMemo, ElementsWithOnlyAnIdAreLaidOutAfresh) {
  // A column with an id and a fixed size gains a child between frames.
  FrameArena a;
  L::LayoutMemo memo;
  auto build = [&](int n) {
    return E::column(a).id("list").width(Length::fixed(10)).height(Length::fixed(10)).with([&](E& e) {
      for (int i = 0; i < n; ++i) e.append_child(E::text(a, "item"));
    });
  };
  EXPECT_EQ(rects(build(1), {0, 0, 10, 10}, false, &memo).size(), 2u);
  EXPECT_EQ(rects(build(2), {0, 0, 10, 10}, false, &memo).size(), 3u);
  EXPECT_EQ(memo.size(), 0u);
}

// Only whole layouts are kept across frames, never sizes: a keyed element
// whose text changes between frames under the same width is measured anew,
// and its box takes the new text's size.
TEST(LayoutMemo, AKeyedElementWhoseTextChangesIsMeasuredAnew) {
  struct Case {
    const char* name;
    std::function<E(FrameArena&, const char*)> tree;  // the keyed element is the root's first child
    const char* before;
    const char* after;
    L::Size keyed_size;  // the keyed element's box in the second frame
  };
  const std::vector<Case> cases = {
      {"measured at the column's width",
       [](FrameArena& a, const char* text) {
         return E::column(a).with([&](E& e) { e.append_child(E::text(a, text).cache_key(3)); });
       },
       "one", "one\ntwo\nthree", {5, 3}},
      {"measured with no width limit in a row",
       [](FrameArena& a, const char* text) {
         return E::row(a).with([&](E& e) {
           e.append_child(E::text(a, text).cache_key(3));
           e.append_child(E::text(a, "end"));
         });
       },
       "ab", "abcdef", {6, 1}},
      {"a keyed column around the text",
       [](FrameArena& a, const char* text) {
         return E::column(a).with([&](E& e) {
           e.append_child(E::column(a).cache_key(3).with([&](E& k) { k.append_child(E::text(a, text)); }));
         });
       },
       "one", "one\ntwo\nthree", {20, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameArena a;
    L::LayoutMemo memo;
    const Rect viewport{0, 0, 20, 10};
    rects(c.tree(a, c.before), viewport, false, &memo);
    rects(c.tree(a, c.before), viewport, false, &memo);
    const auto got = rects(c.tree(a, c.after), viewport, false, &memo);
    EXPECT_EQ(got, rects(c.tree(a, c.after), viewport));
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ((L::Size{got[1].w, got[1].h}), c.keyed_size);
  }
}

TEST(LayoutMemo, ScrollInsideTaintsEnclosingEntries) {
  FrameArena a;
  L::LayoutMemo memo;
  const E tree = E::column(a).with([&](E& e) {
    e.append_child(E::column(a).cache_key(1).with([&](E& c) { c.append_child(E::scroll(a, E::text(a, "s"))); }));
    e.append_child(E::column(a).cache_key(2).with([&](E& c) { c.append_child(E::text(a, "static")); }));
  });
  int calls = 0;
  auto provider = [&](const E&, Rect, float, float) {
    ++calls;
    return std::pair{0.0f, 0.0f};
  };
  for (int frame = 0; frame < 3; ++frame) rects(tree, {0, 0, 20, 10}, false, &memo, provider);
  EXPECT_EQ(calls, 3);         // the scroll's subtree is recomputed every frame
  EXPECT_EQ(memo.hits(), 2u);  // the sibling is reused from the second frame on
}

TEST(LayoutMemo, UncacheableStoreAndEviction) {
  L::LayoutMemo memo;
  L::LayoutBox b;
  b.rect = {1, 1, 4, 4};
  memo.store(1, {1, 1, 4, 4}, false, b, 1);
  EXPECT_FALSE(memo.lookup(1, {1, 1, 4, 4}, false));
  memo.store(1, {1, 1, 4, 4}, false, b, 0);
  const auto hit = memo.lookup(1, {3, 3, 4, 4}, false);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->rect, (Rect{3, 3, 4, 4}));

  L::LayoutMemo full;
  for (std::uint64_t k = 100; k < 612; ++k) full.store(k, {0, 0, 1, 1}, false, b, 0);
  EXPECT_EQ(full.size(), 512u);
  full.lookup(100, {0, 0, 1, 1}, false);  // 100 is now recent; 101 is the oldest
  full.store(9999, {0, 0, 1, 1}, false, b, 0);
  EXPECT_EQ(full.size(), 512u);
  EXPECT_TRUE(full.contains(100));
  EXPECT_FALSE(full.contains(101));
  EXPECT_TRUE(full.contains(102));
}

// A box tree held apart from LayoutBox, to compare a memo hit with the whole
// stored tree copied and moved, level by level.
struct PlainBox {
  Rect rect;
  float content_w = 0, content_h = 0;
  std::vector<PlainBox> kids;
  friend bool operator==(const PlainBox&, const PlainBox&) = default;
};

PlainBox plain(const L::LayoutBox& b) {
  PlainBox p{b.rect, b.content_w, b.content_h, {}};
  for (const auto& c : b.children) p.kids.push_back(plain(c));
  return p;
}

L::LayoutBox boxes(const PlainBox& p) {
  L::LayoutBox b;
  b.rect = p.rect;
  b.content_w = p.content_w;
  b.content_h = p.content_h;
  for (const auto& k : p.kids) b.children.push_back(boxes(k));
  return b;
}

// Every box of the tree moved by (dx, dy); sizes stay.
PlainBox moved(PlainBox p, float dx, float dy) {
  p.rect.x += dx;
  p.rect.y += dy;
  for (auto& k : p.kids) k = moved(std::move(k), dx, dy);
  return p;
}

// What a hit must read as: the stored tree, moved to the origin when stored,
// copied whole and moved to the origin asked for.
PlainBox whole_copy_hit(const PlainBox& laid_out, Rect stored_at, Rect asked_at) {
  const PlainBox stored = moved(laid_out, -stored_at.x, -stored_at.y);
  return moved(stored, asked_at.x, asked_at.y);
}

PlainBox random_tree(std::mt19937& rng, int depth) {
  std::uniform_real_distribution<float> pos(-50.0f, 50.0f), size(0.0f, 30.0f);
  PlainBox p{{pos(rng), pos(rng), size(rng), size(rng)}, size(rng), size(rng), {}};
  if (depth > 0) {
    const int n = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < n; ++i) p.kids.push_back(random_tree(rng, depth - 1));
  }
  return p;
}

// A hit gives, at every depth, the boxes that copying the whole stored tree
// and moving it would give, whether read once, read again, copied, changed
// by its reader, or stored again in place of its entry.
TEST(LayoutMemo, AHitReadsAsTheWholeStoredTreeCopiedAndMoved) {
  std::mt19937 rng(2211);
  std::uniform_real_distribution<float> pos(-400.0f, 400.0f);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const PlainBox laid_out = random_tree(rng, 4);
    const Rect stored_at{pos(rng), pos(rng), 17.25f, 9.5f};
    L::LayoutMemo memo;
    const L::LayoutBox given = boxes(laid_out);
    memo.store(5, stored_at, round % 2 == 1, given, 0);
    EXPECT_EQ(plain(given), laid_out) << "the caller keeps its own layout";

    const Rect at{pos(rng), pos(rng), stored_at.w, stored_at.h};
    const PlainBox want = whole_copy_hit(laid_out, stored_at, at);
    auto hit = memo.lookup(5, at, round % 2 == 1);
    ASSERT_TRUE(hit);
    const L::LayoutBox copy = *hit;  // read only after its source is changed below
    EXPECT_EQ(plain(*hit), want);
    EXPECT_EQ(*hit, boxes(want));

    // The reader moves the hit and changes a box deep in it: the stored tree
    // and a copy taken before stay as they were.
    hit->move_by(3, -4);
    if (!hit->children.empty()) {
      auto& first = hit->children[0];
      first.rect.w = -1;
      if (!first.children.empty()) first.children[0].content_h = 1234;
    }
    EXPECT_EQ(plain(copy), want);
    auto again = memo.lookup(5, at, round % 2 == 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(plain(*again), want);

    // A hit stored again in its entry's place reads as its own tree.
    const Rect elsewhere{pos(rng), pos(rng), stored_at.w, stored_at.h};
    memo.store(5, at, round % 2 == 1, *again, 0);
    auto third = memo.lookup(5, elsewhere, round % 2 == 1);
    ASSERT_TRUE(third);
    EXPECT_EQ(plain(*third), whole_copy_hit(want, at, elsewhere));
  }
}

TEST(LayoutMemo, OnlyTheSameWidthHeightAndSnapHit) {
  L::LayoutMemo memo;
  L::LayoutBox b;
  b.rect = {2, 3, 10, 4};
  b.children.push_back(L::LayoutBox{{}, {2, 3, 5, 1}, 5, 1});
  memo.store(9, {2, 3, 10, 4}, false, b, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Rect at;
    bool snap;
    bool hits;
  };
  const Case cases[] = {
      {{40, -7, 10, 4}, false, true},
      {{2, 3, std::nextafter(10.0f, 11.0f), 4}, false, false},
      {{2, 3, 10, std::nextafter(4.0f, 3.0f)}, false, false},
      {{2, 3, 10, 4}, true, false},
      {{2, 3, nan, 4}, false, false},
  };
  for (const auto& c : cases) {
    const auto hit = memo.lookup(9, c.at, c.snap);
    EXPECT_EQ(hit.has_value(), c.hits) << c.at.x << " " << c.at.w << " " << c.at.h << " " << c.snap;
    if (hit) {
      EXPECT_EQ(hit->rect, (Rect{40, -7, 10, 4}));
      EXPECT_EQ(hit->children[0].rect, (Rect{40, -7, 5, 1}));
    }
  }
  // A box laid out at a width of NaN is stored but never found.
  memo.store(10, {0, 0, nan, 1}, false, b, 0);
  EXPECT_FALSE(memo.lookup(10, {0, 0, nan, 1}, false));
}

}  // namespace

}  // namespace layout_test
