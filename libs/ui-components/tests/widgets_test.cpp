/*
 * Checks the small widgets: spinner, busy bar, labelled text, modal panel and window controls.
 * Sizes and timing are tested on functions and built elements, while positions are read from drawn
 * scenes by looking for a text or a fill colour. The window control test also sends clicks through
 * the application, which queues the actions and notes when it should stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "harness.hpp"
#include "ui-components/widgets.hpp"

namespace widgets_test {

namespace {

using namespace uic_test;
using ui::WindowAction;
using gfx::scene::Color;
using Theme = ui::runtime::Theme;

const Theme theme = Theme::dark();

// The first filled rectangle of a colour in the scene.
std::optional<gfx::Rect> rect_of(const gfx::scene::Scene& s, const Color& c) {
  // Colours are compared exactly and the first match wins, so a caller needs a colour that nothing
  // drawn earlier uses.
  for (const auto& n : s.nodes)
    if (const auto* f = std::get_if<gfx::scene::node::FillRect>(&n.as_variant()); f != nullptr && f->color == c)
      return f->rect;
  return std::nullopt;
}

TEST(Spinner, RingMetrics) {
  struct Case {
    float d, stroke, radius;
  } cases[] = {{1, 0.15f, 0.375f}, {3, 0.45f, 1.225f}, {10, 0.6f, 4.65f}, {0.2f, 0.15f, 0.25f}};
  // The stroke is 0.15 of the diameter, held between 0.15 and 0.6. The radius is half of what the
  // stroke leaves, less 0.05, and at least 0.25: for 3 it is (3 - 0.45) / 2 - 0.05 = 1.225.
  for (const auto& c : cases) {
    const auto m = ui::spinner::ring_metrics(c.d);
    EXPECT_NEAR(m.stroke, c.stroke, 1e-6) << c.d;
    EXPECT_NEAR(m.radius, c.radius, 1e-6) << c.d;
  }
}

TEST(Spinner, ArcSpans300DegreesAndTurns1Point2TimesASecond) {
  // Collects the points of the move and line commands in drawing order, so the first and last are
  // the ends of the arc.
  auto first_last = [](float t) {
    const auto p = ui::spinner::arc_path(0, 0, 1, t);
    std::vector<gfx::Vec2> pts;
    for (const auto& cmd : p.cmds) {
      if (const auto* m = std::get_if<gfx::MoveTo>(&cmd)) pts.push_back(m->p);
      if (const auto* l = std::get_if<gfx::LineTo>(&cmd)) pts.push_back(l->p);
    }
    return pts;
  };
  const auto at0 = first_last(0);
  ASSERT_EQ(at0.size(), 25u);
  EXPECT_NEAR(at0.front().x, 1, 1e-6);
  EXPECT_NEAR(at0.front().y, 0, 1e-6);
  // atan2 reports angles between -180 and 180 degrees, so 300 degrees reads as -60.
  EXPECT_NEAR(std::atan2(at0.back().y, at0.back().x), -std::numbers::pi / 3, 1e-5);  // 300 degrees on
  // At 1.2 turns a second one turn takes 1 / 1.2 seconds, after which the arc starts at the same
  // point again.
  const auto turned = first_last(1 / 1.2f);
  EXPECT_NEAR(turned.front().x, 1, 1e-5);
  EXPECT_NEAR(turned.front().y, 0, 1e-5);

  gfx::scene::Scene scene({0, 0, 0, 1});
  ui::spinner::paint({theme.surface, theme.accent}, scene, 3, 1.5f, 0);
  ASSERT_EQ(scene.nodes.size(), 2u);
  // The track has to be the first node, so that the arc is painted over it.
  const auto* track = std::get_if<gfx::scene::node::Path>(&scene.nodes[0].as_variant());
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->stroke->color, theme.surface);
  EXPECT_NEAR(track->stroke->width, ui::spinner::ring_metrics(1.5f).stroke, 1e-6);
}

TEST(BusyBar, TrackPieceAndSweep) {
  FrameArena a;
  // A width of 3 is raised to 8 and the moving piece to 4. Child 0 is the space in front of the
  // piece, zero at the start of a sweep.
  auto bar = ui::busy_bar<std::string>(a, theme, 0, 3);
  EXPECT_EQ(bar.width(), Length::fixed(8));
  EXPECT_EQ((*bar.children_list())[1].width(), Length::fixed(4));
  EXPECT_EQ((*bar.children_list())[0].width(), Length::fixed(0));
  auto wide = ui::busy_bar<std::string>(a, theme, 0.5f / 0.9f, 100);
  EXPECT_EQ((*wide.children_list())[1].width(), Length::fixed(28));
  EXPECT_NEAR((*wide.children_list())[0].width().value, 36, 1e-4);  // centred: (100 − 28) / 2
  // A sweep takes 1 / 0.9 seconds; the phase climbs to 1 and then jumps back to 0 rather than
  // running backwards.
  EXPECT_NEAR(ui::busy_bar_phase(1 / 0.9f - 1e-4f), 1, 1e-3);
  EXPECT_NEAR(ui::busy_bar_phase(1 / 0.9f + 1e-4f), 0, 1e-3);
}

TEST(LabelledText, HintStaysAtTheRightEnd) {
  Driver d(40, 6, [](App&, FrameArena& a, float, float) {
    return E::column(a)
        .child(ui::element::labelled_text<std::string>(a, theme, "Alpha", "", "⏎", false))
        .child(ui::element::labelled_text<std::string>(a, theme, "Beta", "detail", "hint", true))
        .child(ui::element::labelled_text<std::string>(a, theme, "Gamma", "", "", false));
  });
  auto s = d.frame();
  bool hint_right = false;
  // The hint has to start within the last three columns of 40, however short its label is.
  for (const auto& n : s->nodes)
    if (const auto* t = std::get_if<gfx::scene::node::Text>(&n.as_variant()); t != nullptr && t->text == "⏎")
      hint_right = t->x >= 37;
  EXPECT_TRUE(hint_right) << d.dump();
  // Highlighted: card background, label in the accent colour and bold.
  EXPECT_TRUE(rect_of(*s, theme.card));
  FrameArena a;
  auto plain = ui::element::labelled_text<std::string>(a, theme, "Gamma", "", "", false);
  // With detail and hint both empty, two children remain.
  EXPECT_EQ(plain.child_count(), 2u);
  auto hi = ui::element::labelled_text<std::string>(a, theme, "Beta", "x", "y", true);
  EXPECT_TRUE((*hi.children_list())[0].bold);
  EXPECT_EQ((*hi.children_list())[0].text_color, theme.accent);
  render_png(*s, 40, 6, "labelled_text");
}

TEST(Modal, PanelOneThirdDownOrAtTheTopOffset) {
  // A colour of its own lets rect_of find the panel in the scene.
  const Color marker{0.9f, 0.1f, 0.6f, 1};
  for (std::optional<float> top : {std::optional<float>{}, std::optional<float>{2.0f}}) {
    Driver d(40, 12, [&](App&, FrameArena& a, float, float) {
      auto content = E::column(a).width(Length::fixed(10)).height(Length::fixed(3));
      content.background = marker;
      return E::stack(a).child(ui::modal::build<std::string>(a, theme, "m", top, std::move(content)));
    });
    d.frame();
    d.settle();
    auto r = rect_of(*d.last, marker);
    ASSERT_TRUE(r) << d.dump();
    // Centred across the width: (40 - 10) / 2 = 15.
    EXPECT_NEAR(r->x, 15, 1e-4);
    EXPECT_NEAR(r->y, top ? 2.0f : 3.0f, 1e-4);  // free height 9 shared 1 : 2
    if (!top) render_png(*d.last, 40, 12, "modal");
  }
}

TEST(WindowControls, ClicksQueueActionsAndCloseStops) {
  std::vector<WindowAction> pending;
  bool stop = false;
  Driver d(40, 3, [](App&, FrameArena& a, float, float) {
    return E::column(a)
        .child(ui::title_bar(a, theme, "zuvfe", "library").map_msg(
            [](WindowAction w) { return "window:" + std::to_string(static_cast<int>(w)); }));
  });
  d.rt.app.on_msg = [&](App&, const std::string& m) {
    const auto w = static_cast<WindowAction>(std::stoi(m.substr(7)));
    // The push must stand first. Close is clicked first here, and with stop on the left the later
    // actions would be skipped by the short circuit and never queued.
    stop = ui::push_window_action(pending, w) || stop;
  };
  d.frame();
  // Controls: padding 0.5, buttons 1.5 wide with gap 0.5 at the right end.
  d.click(40 - 0.75f, 0.5f);   // close
  d.click(40 - 2.75f, 0.5f);   // maximise
  d.click(40 - 4.75f, 0.5f);   // minimise
  d.frame({down(3, 0.5f)});    // a press on the title strip drags
  d.frame({up(3, 0.5f)});
  // The numbers are the enum values: close, maximise, minimise, drag. Releasing the title strip
  // adds no message.
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"window:3", "window:2", "window:1", "window:0"}));
  EXPECT_TRUE(stop);
  // Close is missing from the queue; it is reported through the return value instead.
  EXPECT_EQ(pending, (std::vector<WindowAction>{WindowAction::Maximize, WindowAction::Minimize, WindowAction::Drag}));
  render_png(*d.last, 40, 3, "title_bar");
}

TEST(WindowControls, PendingListHoldsEightAndNeverClose) {
  std::vector<WindowAction> pending(8, WindowAction::Minimize);
  // A full list drops the new action and keeps the eight it has.
  EXPECT_FALSE(ui::push_window_action(pending, WindowAction::Drag));
  EXPECT_EQ(pending, std::vector<WindowAction>(8, WindowAction::Minimize));
  // Close returns true even when the list is full, as it takes no place in it.
  EXPECT_TRUE(ui::push_window_action(pending, WindowAction::Close));
  EXPECT_EQ(pending.size(), 8u);
  // Frees one place, so the next action is stored again.
  pending.resize(7);
  EXPECT_FALSE(ui::push_window_action(pending, WindowAction::Drag));
  EXPECT_EQ(pending.back(), WindowAction::Drag);
  FrameArena a;
  auto row = ui::window_controls(a, theme);
  ASSERT_EQ(row.child_count(), 3u);
  EXPECT_EQ((*row.children_list())[2].id(), ui::element::key_id(std::string_view("win-close")));
  EXPECT_EQ((*row.children_list())[2].height(), Length::fixed(1));
}

}  // namespace

}  // namespace widgets_test
