#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_fixture.hpp"

namespace lower_more_test {

namespace {

using E = ui::Element<int>;
using gfx::Rect;
using ui::FrameArena;
using ui::Length;
using ui::element::key_id;
namespace rt = ui::runtime;
namespace lower = ui::runtime::lower;

struct Fixture : ui::test::LowerFixture {
  void frame(const E& root, double t = 0, float w = 30, float h = 12) {
    lower_root(root, lower::FrameInfo{w, h, base::Instant::from_seconds(t), false});
  }
};

TEST(RichTextLowering, SpansClipAndHighlight) {
  Fixture f;
  const gfx::scene::Color red{1, 0, 0, 1}, yellow{1, 1, 0, 0.5f};
  auto line = E::rich_text(f.arena)
                  .span({"abc", red, std::nullopt, true, false, false, false})
                  .span({"defgh", std::nullopt, yellow, false, false, true, false})
                  .span({"ijk", std::nullopt, std::nullopt})
                  .width(Length::fixed(6));
  auto root = E::row(f.arena).with([&](E& e) {
    e.padding = {0, 0, 0, 1};
    e.append_child(std::move(line));
  });
  f.frame(root);
  // The element is 6 wide from x = 1: "abc" whole, "def" of the second span, nothing of the third.
  EXPECT_EQ(f.dump(),
            "text \"abc\" at (1 0) rgba(1 0 0 1) size=1 font=0 flags=1000\n"
            "fill (4 0 3 1) rgba(1 1 0 0.5) r=0\n"
            "text \"def\" at (4 0) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0010\n");
  EXPECT_EQ(f.out.nodes[0].node_kind, rt::node_kind::text);
}

TEST(ScrollOffsets, RequestsAndOverscrollRoom) {
  rt::RuntimeState st;
  FrameArena a;
  const Rect vp{0, 0, 10, 10};
  auto view = [&](std::optional<ui::element::ScrollRequest> r) {
    auto e = E::scroll(a, E::empty()).id("v");
    if (r) e = std::move(e).scroll_to(*r);
    return e;
  };
  // To the end of the content.
  EXPECT_EQ(rt::pointer_scroll::resolve_offset(st, view(ui::element::ScrollRequest{1}), vp, 10, 50),
            (std::pair{0.0f, 40.0f}));
  EXPECT_EQ(st.scroll_extents.at(key_id("v")), (std::pair{0.0f, 40.0f}));
  // Revealing a rectangle already in view leaves the offset alone; one below scrolls just enough.
  st.scroll_offsets[key_id("v")] = {0, 10};
  EXPECT_EQ(rt::pointer_scroll::resolve_offset(st, view(ui::element::ScrollRequest{2, 0, 12, 5, 2}), vp, 10, 50),
            (std::pair{0.0f, 10.0f}));
  EXPECT_EQ(rt::pointer_scroll::resolve_offset(st, view(ui::element::ScrollRequest{2, 0, 25, 5, 2}), vp, 10, 50),
            (std::pair{0.0f, 17.0f}));
  // A view the user moved this frame ignores its request; over-scroll stays within 4 cells.
  st.scrolled_ids.insert(key_id("v"));
  st.scroll_offsets[key_id("v")] = {0, -9};
  EXPECT_EQ(rt::pointer_scroll::resolve_offset(st, view(ui::element::ScrollRequest{0, 0, 30}), vp, 10, 50),
            (std::pair{0.0f, -4.0f}));
}

TEST(ScrollOffsets, ARevealedElementMovesItsViewOnlyWhenItMoves) {
  rt::RuntimeState st;
  FrameArena a;
  const Rect vp{0, 0, 10, 10};
  const E view = E::scroll(a, E::empty()).id("v");
  const auto id = key_id("v");
  auto offset = [&](float y) {
    return rt::pointer_scroll::resolve_offset(st, view, vp, 10, 50, Rect{0, y, 5, 2}).second;
  };
  // The view first shows with its selection far down: it opens at its top.
  EXPECT_EQ(offset(30), 0.0f);
  st.last_frame_ids.insert(id);
  // The selection steps on: the view follows it.
  EXPECT_EQ(offset(34), 26.0f);
  // The user scrolls back up; the unchanged selection leaves the view there.
  st.scroll_offsets[id] = {0, 3};
  EXPECT_EQ(offset(34), 3.0f);
  // A step while the user moves the view this frame is not followed either.
  st.scrolled_ids.insert(id);
  EXPECT_EQ(offset(38), 3.0f);
  st.scrolled_ids.clear();
  EXPECT_EQ(offset(2), 2.0f);
}

// A marked element with an id: the view follows a step to another element, not the same element
// pushed down by content that loads above it (the cast row arriving after a show's episodes).
TEST(ScrollOffsets, AViewFollowsTheSelectionToAnotherElementNotTheSameOneMovedByALoad) {
  rt::RuntimeState st;
  FrameArena a;
  const Rect vp{0, 0, 10, 10};
  const E view = E::scroll(a, E::empty()).id("v");
  const auto id = key_id("v");
  auto offset = [&](float y, std::string_view marked) {
    return rt::pointer_scroll::resolve_offset(st, view, vp, 10, 50, Rect{0, y, 5, 2}, key_id(marked)).second;
  };
  EXPECT_EQ(offset(30, "e2"), 0.0f);  // opens at its top
  st.last_frame_ids.insert(id);
  EXPECT_EQ(offset(36, "e2"), 0.0f) << "the same element, moved down by a load above it";
  EXPECT_EQ(offset(40, "e3"), 32.0f) << "the selection stepped on";
  EXPECT_EQ(offset(45, "e3"), 32.0f);
  // Shown again after a frame without the view: it opens at its top again.
  st.last_frame_ids.clear();
  st.scroll_offsets[id] = {0, 0};
  EXPECT_EQ(offset(40, "e4"), 0.0f);
}

TEST(FocusRequests, TokenAndAutofocus) {
  Fixture f;
  auto field = [&](std::uint64_t token) {
    return E::column(f.arena).with([&](E& e) {
      e.append_child(E::text_input(f.arena, "abcd", nullptr).id("f").focus_token(token));
      e.append_child(E::text_input(f.arena, "xy", nullptr).id("g"));
    });
  };
  f.frame(field(0));
  EXPECT_FALSE(f.st.focus);  // the first token seen changes nothing
  f.st.carets[key_id("f")] = 1;
  f.frame(field(0));
  EXPECT_FALSE(f.st.focus);
  EXPECT_EQ(f.st.carets.at(key_id("f")), 1u);
  f.frame(field(1));
  EXPECT_EQ(f.st.focus, key_id("f"));
  EXPECT_EQ(f.st.carets.at(key_id("f")), 4u);
  f.st.carets[key_id("f")] = 2;
  f.frame(field(1));  // the same token again does not move the caret
  EXPECT_EQ(f.st.carets.at(key_id("f")), 2u);

  Fixture g;
  auto auto_field = [&] { return E::text_input(g.arena, "hello", nullptr).id("a").autofocus(); };
  g.frame(auto_field());
  EXPECT_EQ(g.st.focus, key_id("a"));
  g.st.focus.reset();
  g.frame(auto_field());  // only on the first frame its id is laid out
  EXPECT_FALSE(g.st.focus);
}

TEST(LayoutAnimation, MovedElementEasesToItsNewPlace) {
  Fixture f;
  auto build = [&](float top) {
    return E::column(f.arena).with([&](E& e) {
      e.padding = {top, 0, 0, 0};
      e.append_child(E::text(f.arena, "x").id("x").with([](E& t) { t.appear_duration = 0.5f; }));
    });
  };
  f.frame(build(0), 1.0f);
  f.frame(build(0), 2.0f);
  f.frame(build(4), 3.0f);  // moved 4 rows down: drawn at the old place first
  auto tr = [&] {
    for (const auto& n : f.out.scene.nodes)
      if (auto* t = std::get_if<gfx::scene::node::PushTransform>(&n.as_variant())) return t->transform.ty;
    return 0.0f;
  };
  EXPECT_EQ(tr(), -4.0f);
  EXPECT_EQ(f.st.animate_until, base::Instant::from_seconds(3.5));
  f.frame(build(4), 3.25f);  // 7/8 of the way: 0.5 left, drawn at the nearest whole row
  EXPECT_EQ(tr(), -1.0f);
  f.frame(build(4), 3.5f);
  EXPECT_EQ(tr(), 0.0f);
}

TEST(NonBlockingLayers, ToastColumnStaysOnEveryLayer) {
  Fixture f;
  auto page = [&](bool modal, bool toast_flag) {
    return E::stack(f.arena).with([&](E& s) {
      s.append_child(E::button(f.arena, "page", 1).id("page"));
      if (modal) s.append_child(E::button(f.arena, "modal", 2).id("modal"));
      s.append_child(E::column(f.arena).with([&](E& c) {
        c.non_blocking = toast_flag;
        c.append_child(E::button(f.arena, "x", 3).id("toast-x", std::uint64_t{1}));
      }));
    });
  };
  f.frame(page(false, true));
  ASSERT_EQ(f.out.nodes.size(), 2u);
  EXPECT_EQ(f.out.nodes[0].layer, 0);
  EXPECT_EQ(f.out.nodes[1].on_all_layers, 1);
  f.frame(page(false, false));
  EXPECT_EQ(f.out.nodes[1].layer, 1);
  EXPECT_EQ(f.out.nodes[1].on_all_layers, 0);
}

}  // namespace

namespace {

TEST(TextAndIconLowering, WrapEllipsisAndIconTransform) {
  Fixture f;
  auto root = E::column(f.arena).with([&](E& e) {
    e.append_child(E::wrapped_text(f.arena, "one two three").width(Length::fixed(7)));
    e.append_child(E::text(f.arena, "a long line\nshort").width(Length::fixed(6)).with([](E& t) {
      t.dim = true;
      t.underline = true;
    }));
    e.append_child(E::svg_icon(f.arena, "M0 0L24 24", 2).with([](E& i) {
      i.text_color = gfx::scene::Color{0, 1, 0, 1};
    }));
    e.append_child(E::svg_icon(f.arena, "M0 0L24 0L12 12Z", 0));
  });
  f.frame(root, 0, 30, 20);
  EXPECT_EQ(f.dump(),
            // wrapped at 7: "one two" and "three"; the column measures the text 2 lines high
            "text \"one two\" at (0 0) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
            "text \"three\" at (0 1) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
            "text \"a lon\xE2\x80\xA6\" at (0 2) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0011\n"
            "text \"short\" at (0 3) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0011\n"
            // a 4 × 2 icon: s = min(2, 2) / 24, centred, stroked 2 × s × 2 wide
            "clip (0 4 4 2)\n"
            "transform (0.166667 0 0 0.0833333 0 4)\n"
            "path cmds=2 stroke w=0.333333 rgba(0 1 0 1)\n"
            "pop-transform\n"
            "pop-clip\n"
            "clip (0 6 4 2)\n"
            "transform (0.166667 0 0 0.0833333 0 6)\n"
            "path cmds=4 fill rgba(0.85 0.86 0.88 1)\n"
            "pop-transform\n"
            "pop-clip\n");
}

TEST(TextAndIconLowering, AWrappedTextShowsTheLinesItsBoxHolds) {
  Fixture f;
  auto root = E::column(f.arena).with([&](E& e) {
    e.append_child(E::wrapped_text(f.arena, "one two three four").width(Length::fixed(4)).height(Length::fixed(2)));
    e.append_child(E::text(f.arena, "next"));
  });
  f.frame(root, 0, 30, 20);
  EXPECT_EQ(f.dump(),
            "text \"one\" at (0 0) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
            "text \"two\" at (0 1) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
            "text \"next\" at (0 2) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n");
}

TEST(TextAndIconLowering, LinesOutsideTheClipAreNotDrawn) {
  Fixture f;
  std::string many;
  for (int i = 0; i < 30; ++i) many += "line " + std::to_string(i) + "\n";
  auto root = E::scroll(f.arena, E::text(f.arena, many)).id("s");
  f.st.scroll_offsets[key_id("s")] = {0, 10};
  f.frame(root, 0, 20, 5);
  std::vector<std::string> drawn;
  for (const auto& n : f.out.scene.nodes)
    if (auto* t = std::get_if<gfx::scene::node::Text>(&n.as_variant())) drawn.push_back(t->text);
  EXPECT_EQ(drawn, (std::vector<std::string>{"line 10", "line 11", "line 12", "line 13", "line 14"}));
}

}  // namespace

}  // namespace lower_more_test
