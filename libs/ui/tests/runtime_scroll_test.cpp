// Pointer scrolling through whole frames (wheel, latch, nested views, drag
// with rubber band, fling, scrollbar) and the per-frame easing and kinetic
// steps.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime_fixture.hpp"

namespace ui::test {
namespace runtime_scroll_test {

using ui::runtime::RuntimeState;

// A scroll view of `rows` plain rows, `w` × `h` cells.
E list(FrameArena& a, const char* name, int rows, float w, float h) {
  E col = E::column(a);
  for (int i = 0; i < rows; ++i) col.append_child(E::empty(&a).height(ui::Length::fixed(1)).width(ui::Length::fixed(w)));
  return named(E::scroll(a, std::move(col)).width(ui::Length::fixed(w)).height(ui::Length::fixed(h)), name);
}

float offset_y(Driver& d, const char* name) { return d.state().offset_of(id_of(name)).second; }

// Frames without input until nothing moves any more.
void settle(Driver& d) {
  for (int i = 0; i < 240 && d.state().is_animating(d.time); ++i) d.frame();
}

TEST(ScrollTest, WheelNotchesAddToTheTargetAndTheOffsetEasesThere) {
  Driver d([](TestApp&, FrameArena& a, float, float) { return E::column(a).child(list(a, "list", 30, 20, 10)); });
  d.frame();
  d.frame({wheel(5, 5, 0, 3), wheel(5, 5, 0, 3)});
  const auto id = id_of("list");
  EXPECT_EQ(d.state().scroll_targets.at(id).second, 6.0f);
  const float eased = offset_y(d, "list");
  EXPECT_LT(eased, 6.0f);
  d.frame({wheel(5, 5, 0, 3)});
  EXPECT_EQ(d.state().scroll_targets.at(id).second, 9.0f);  // from the target, not the eased offset
  settle(d);
  EXPECT_EQ(offset_y(d, "list"), 9.0f);
  EXPECT_FALSE(d.state().scroll_targets.contains(id));
  d.frame({wheel(5, 5, 0, 300)});
  settle(d);
  EXPECT_EQ(offset_y(d, "list"), 20.0f);  // content 30, viewport 10
}

// While an easing runs the scene changes every frame and the driver's pacing
// keeps drawing: no frame asks for a wake time, not even the one the
// application declares; once the offset stands, the application's wake time
// is asked for again.
TEST(ScrollTest, EasingFramesAskForNoWakeTime) {
  Driver d([](TestApp&, FrameArena& a, float, float) { return E::column(a).child(list(a, "list", 30, 20, 10)); });
  d.rt.app.wake = at(100);
  d.frame();
  auto wake = [&]() -> std::optional<base::Instant> {
    for (const auto& r : d.requests)
      if (r.kind == WindowRequest::WakeAt) return r.time;
    return std::nullopt;
  };
  EXPECT_EQ(wake(), at(100));
  d.frame({wheel(5, 5, 0, 3)});
  int frames = 0;
  while (d.rt.dirty != 0 && frames < 240) {
    EXPECT_FALSE(wake()) << "frame " << frames;
    d.frame();
    ++frames;
  }
  EXPECT_GT(frames, 2);
  EXPECT_EQ(offset_y(d, "list"), 3.0f);
  EXPECT_EQ(wake(), at(100));
}

TEST(ScrollTest, AKeptScrollRequestLetsTheUserScrollAway) {
  // 40 rows in a 12-row view kept at the end; state 1 asks for row 5 instead.
  Driver d([](TestApp& app, FrameArena& a, float, float) {
    auto request = app.state == 0 ? ui::element::ScrollRequest{1} : ui::element::ScrollRequest{0, 0, 5};
    return E::column(a).child(list(a, "list", 40, 20, 12).scroll_to(request));
  });
  d.frame();
  EXPECT_EQ(offset_y(d, "list"), 28.0f);
  d.frame({wheel(5, 5, 0, -10)});
  settle(d);
  EXPECT_EQ(offset_y(d, "list"), 18.0f);
  for (int i = 0; i < 5; ++i) {
    d.rt.app.change_counter++;
    d.frame({move(6.0f + static_cast<float>(i), 4)});
  }
  EXPECT_EQ(offset_y(d, "list"), 18.0f);
  d.rt.app.state = 1;
  d.rt.app.change_counter++;
  d.frame();
  EXPECT_EQ(offset_y(d, "list"), 5.0f);
  d.frame({wheel(5, 5, 0, 4)});
  settle(d);
  EXPECT_EQ(offset_y(d, "list"), 9.0f);
}

TEST(ScrollTest, NestedViewsTheInnermostThatCanScrollAndTheLatch) {
  Driver d([](TestApp& app, FrameArena& a, float, float) {
    E content = E::column(a).child(list(a, "inner", app.state == 0 ? 20 : 3, 20, 5));
    for (int i = 0; i < 30; ++i) content.append_child(E::empty(&a).height(ui::Length::fixed(1)));
    return E::column(a).child(
        named(E::scroll(a, std::move(content)).width(ui::Length::fixed(20)).height(ui::Length::fixed(10)), "outer"));
  });
  d.frame();
  d.frame({wheel(5, 2, 0, 3)});
  EXPECT_TRUE(d.state().scroll_targets.contains(id_of("inner")));
  EXPECT_FALSE(d.state().scroll_targets.contains(id_of("outer")));
  d.time += 1;
  d.frame({wheel(5, 8, 0, 3)});  // over the outer view only
  EXPECT_TRUE(d.state().scroll_targets.contains(id_of("outer")));
  const float outer_target = d.state().scroll_targets.at(id_of("outer")).second;
  d.frame({wheel(5, 2, 0, 1)});  // within 0.25 s: still the outer view
  EXPECT_EQ(d.state().scroll_targets.at(id_of("outer")).second, outer_target + 1);
  settle(d);

  // An inner view whose content fits passes a vertical wheel to the outer one.
  d.rt.app.state = 1;
  d.rt.app.change_counter++;
  d.time += 1;
  d.frame();
  const float before = offset_y(d, "outer");
  d.time += 1;
  d.frame({wheel(5, 1, 0, -2)});
  settle(d);
  EXPECT_EQ(offset_y(d, "outer"), before - 2);
}

// A view cut by the outer view's edge shows less than its height but has no
// more room to scroll: a vertical wheel over a row whose content fits, half
// out of sight once the page has scrolled, still scrolls the page when the
// latch has run out (a person turning the wheel slowly).
TEST(ScrollTest, AViewCutByTheOuterEdgeGainsNoRoomToScroll) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    E content = E::column(a).child(E::empty(&a).height(ui::Length::fixed(2))).child(list(a, "row", 5, 20, 5));
    for (int i = 0; i < 30; ++i) content.append_child(E::empty(&a).height(ui::Length::fixed(1)));
    return E::column(a).child(
        named(E::scroll(a, std::move(content)).width(ui::Length::fixed(20)).height(ui::Length::fixed(10)), "page"));
  });
  d.frame();
  d.frame({wheel(5, 8, 0, 3)});  // below the row
  settle(d);
  ASSERT_EQ(offset_y(d, "page"), 3.0f);  // the row's top row is above the page's edge now
  d.time += 1;
  d.frame({wheel(5, 1, 0, 3)});  // over what shows of the row
  EXPECT_FALSE(d.state().scroll_targets.contains(id_of("row")));
  settle(d);
  EXPECT_EQ(offset_y(d, "row"), 0.0f);
  EXPECT_EQ(offset_y(d, "page"), 6.0f);
}

TEST(ScrollTest, DraggingPastTheEndStretchesAndSpringsBack) {
  Driver d([](TestApp&, FrameArena& a, float, float) { return E::column(a).child(list(a, "list", 30, 20, 10)); });
  d.frame();
  d.frame({down(5, 5)});
  d.frame({move(5, 7)});  // pulling the content down at the top
  EXPECT_FLOAT_EQ(offset_y(d, "list"), -0.7f);
  d.frame({move(5, 9)});
  EXPECT_FLOAT_EQ(offset_y(d, "list"), -1.4f);
  d.frame({move(5, 40)});
  EXPECT_FLOAT_EQ(offset_y(d, "list"), -4.0f);  // never more than 4 past the end
  d.frame();
  EXPECT_FLOAT_EQ(offset_y(d, "list"), -4.0f);  // held: no spring while pressed
  d.time += 1;
  d.frame({up(5, 40)});
  settle(d);
  EXPECT_EQ(offset_y(d, "list"), 0.0f);
}

TEST(ScrollTest, AQuickReleaseFlingsAndARestedOneDoesNot) {
  for (bool rest : {false, true}) {
    Driver d([](TestApp&, FrameArena& a, float, float) { return E::column(a).child(list(a, "list", 60, 20, 10)); });
    d.frame();
    d.frame({down(5, 8)});
    d.frame({move(5, 5)});  // 3 cells up in one frame: 72 cells a second after smoothing
    EXPECT_FLOAT_EQ(offset_y(d, "list"), 3.0f);
    if (rest) d.time += 0.2f;
    d.frame({up(5, 5)});
    const auto& v = d.state().scroll_velocities;
    if (rest) {
      EXPECT_FALSE(v.contains(id_of("list")));
      continue;
    }
    ASSERT_TRUE(v.contains(id_of("list")));
    EXPECT_EQ(v.at(id_of("list")).first, 0.0f);  // no horizontal room
    // Stored at 72 and already decayed by the release frame's step.
    EXPECT_NEAR(v.at(id_of("list")).second, 72.0f * std::exp(-1.0f / 60 / 0.35f), 0.1f);
    settle(d);
    EXPECT_GT(offset_y(d, "list"), 20.0f);
    EXPECT_LE(offset_y(d, "list"), 50.0f);
  }
}

TEST(ScrollTest, TheScrollbarThumbIsGrabbedAndDragged) {
  Driver d([](TestApp&, FrameArena& a, float, float) { return E::column(a).child(list(a, "list", 30, 20, 10)); });
  d.frame();
  // The track below the thumb: nothing moves until the first move, which puts
  // the thumb's middle under the pointer.
  d.frame({down(19.5f, 8)});
  EXPECT_EQ(offset_y(d, "list"), 0.0f);
  d.frame({move(19.5f, 8)});
  EXPECT_NEAR(offset_y(d, "list"), 20.0f * (8 - 5.0f / 3) / (10 - 10.0f / 3), 1e-4);
  d.frame({up(19.5f, 8)});
  EXPECT_EQ(d.state().scrollbar_drag.axis, 2);
  // On the thumb: the grab point stays under the pointer.
  d.frame({move(19.5f, 9)});
  const float at = offset_y(d, "list");
  const float thumb_top = at / 20.0f * (10 - 10.0f / 3);
  d.frame({down(19.5f, thumb_top + 1), move(19.5f, thumb_top)});
  EXPECT_NEAR(offset_y(d, "list"), at - 20.0f / (10 - 10.0f / 3), 1e-3);
}

TEST(ScrollTest, TheHorizontalThumbIsGrabbedWhereItIsDrawn) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    E wide = E::empty(&a).width(ui::Length::fixed(400)).height(ui::Length::fixed(3));
    return E::column(a).child(named(E::scroll(a, std::move(wide))
                                        .width(ui::Length::fixed(20))
                                        .height(ui::Length::fixed(4))
                                        .with([](E& e) {
                                          std::get<ui::element::ScrollData<std::string>>(e.payload).horizontal = true;
                                        }),
                                    "strip"));
  });
  d.frame();
  d.frame({down(1.5f, 3.5f)});  // the second cell of a thumb drawn 2 long
  ASSERT_EQ(d.state().scrollbar_drag.axis, 0);
  EXPECT_FLOAT_EQ(d.state().scrollbar_drag.grab, 1.5f);
  d.frame({move(11.5f, 3.5f)});
  EXPECT_NEAR(d.state().offset_of(id_of("strip")).first, 380.0f * 10 / 18, 1e-3);
}

TEST(ScrollTest, EasingSnapsOntoItsTarget) {
  RuntimeState st;
  st.frame_delta = 0.1f;
  st.scroll_targets[1] = {0, 100};
  st.settle_scroll();
  EXPECT_NEAR(st.offset_of(1).second, 100 * (1 - std::exp(-0.1 / 0.06)), 1e-3);
  EXPECT_TRUE(st.scrolled_ids.contains(1));
  for (int i = 0; i < 20 && !st.scroll_targets.empty(); ++i) st.settle_scroll();
  EXPECT_EQ(st.offset_of(1).second, 100.0f);
  EXPECT_TRUE(st.scroll_targets.empty());
}

TEST(ScrollTest, KineticStepsDecaySpringAndStop) {
  using ui::runtime::kinetic_axis_step;
  // Springing from -3 at rest lands exactly on 0 and stops.
  float p = -3, v = 0;
  auto first = kinetic_axis_step(p, v, 50, 0.01f);
  EXPECT_NEAR(first.second, 660 * 0.01f, 1e-4);
  for (int i = 0; i < 200 && !(p == 0 && v == 0); ++i) std::tie(p, v) = kinetic_axis_step(p, v, 50, 0.01f);
  EXPECT_EQ(p, 0.0f);
  EXPECT_EQ(v, 0.0f);
  // Friction inside the range.
  const auto decayed = kinetic_axis_step(10, 2, 50, 0.1f);
  EXPECT_NEAR(decayed.second, 2 * std::exp(-0.1 / 0.35), 1e-5);
  // Never more than 4 past the end.
  EXPECT_EQ(kinetic_axis_step(48, 1000, 50, 0.1f).first, 54.0f);

  RuntimeState st;
  st.scroll_offsets[7] = {0, 2};  // extent (0, 0): out of range without a velocity
  st.frame_delta = 0;
  st.step_animations();
  EXPECT_EQ(st.offset_of(7).second, 2.0f);
  EXPECT_TRUE(st.scrolled_ids.empty());
  st.frame_delta = 1.0f / 60;
  for (int i = 0; i < 600 && st.offset_of(7).second != 0; ++i) st.step_animations();
  EXPECT_EQ(st.offset_of(7).second, 0.0f);
  st.scroll_velocities[8] = {0, 2};
  st.scroll_extents[8] = {0, 50};
  st.scroll_offsets[8] = {0, 10};
  st.held_scroll = 8;  // the pointer holds it
  st.step_animations();
  EXPECT_EQ(st.offset_of(8).second, 10.0f);
  st.held_scroll.reset();
  for (int i = 0; i < 600 && st.scroll_velocities.contains(8); ++i) st.step_animations();
  EXPECT_FALSE(st.scroll_velocities.contains(8));
}

TEST(ScrollTest, HoverLevelsKeepFramesComingUntilSettled) {
  RuntimeState st;
  st.hover_levels[1] = 1.0f;
  EXPECT_FALSE(st.is_animating(base::Instant{}));
  st.hover_levels[1] = 0.999f;
  EXPECT_TRUE(st.is_animating(base::Instant{}));
}

TEST(ScrollTest, ViewsReportTheirViewportWhenItChanges) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    return E::column(a).child(list(a, "list", 30, 20, 10).on_viewport(
        ui::element::share([](const ui::element::ScrollViewport& v) -> std::optional<std::string> {
          return fmt::format("view {} {} {}", v.offset_y, v.content_h, v.box_h);
        })));
  });
  d.frame();
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"view 0 30 10"}));
  d.frame();
  EXPECT_TRUE(d.take_log().empty());
  d.frame({wheel(5, 5, 0, 300)});
  settle(d);
  const auto log = d.take_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "view 20 30 10");
}

}  // namespace runtime_scroll_test
}  // namespace ui::test

namespace ui::test {
namespace runtime_scroll_test {

TEST(ScrollTest, TargetsUnderThePointerInnermostFirst) {
  using Node = ui::runtime::LayoutNode<std::string>;
  std::vector<Node> nodes(4);
  auto scroll = [](Node& n, gfx::Rect r, std::int32_t layer, bool all) {
    n.rect = r;
    n.layer = layer;
    n.on_all_layers = all ? 1 : 0;
    n.node_kind = ui::runtime::node_kind::scroll;
  };
  scroll(nodes[0], {0, 0, 20, 10}, 0, false);  // outer
  scroll(nodes[1], {2, 2, 10, 5}, 0, false);   // inner
  nodes[2].rect = {0, 0, 40, 12};              // a modal's backdrop on layer 1
  nodes[2].layer = 1;
  nodes[2].messages[ui::runtime::slot::click_outside] = "close";
  scroll(nodes[3], {30, 0, 5, 5}, 0, true);  // on all layers
  const std::span<const Node> all(nodes);
  const auto grid = ui::runtime::hit::build_grid(all, 40, 12);
  auto at = [&](float x, float y, std::int32_t layer) {
    return ui::runtime::pointer_scroll::targets_at(ui::runtime::hit::cell_candidates(grid, x, y), all, {x, y}, layer);
  };
  EXPECT_EQ(at(3, 3, 0), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(at(12, 3, 0), (std::vector<std::uint32_t>{0}));  // the inner view's right edge is outside it
  EXPECT_EQ(at(3, 7, 0), (std::vector<std::uint32_t>{0}));   // and so is its bottom edge
  EXPECT_TRUE(at(3, 3, 1).empty());                          // under the modal
  EXPECT_EQ(at(31, 1, 1), (std::vector<std::uint32_t>{3}));
}

}  // namespace runtime_scroll_test
}  // namespace ui::test
