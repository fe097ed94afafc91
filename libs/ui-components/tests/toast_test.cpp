/*
 * Checks toast notices: row width, the parts and identifiers of a row, expiry and closing. The
 * first tests call the functions directly on a stack. The last one draws the stack as a layer over
 * a page, and a click on a close button sends the toast's id as text to the application, which
 * dismisses that toast.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "ui-components/toast_view.hpp"

namespace toast_test {

namespace {

using namespace uic_test;
namespace toast = ui::element::toast;
using toast::ToastKind;
const auto theme = ui::runtime::Theme::dark();

TEST(ToastView, WidthFollowsTheCharacterCount) {
  // A row is twelve units wider than its text, up to 56: 3 + 12 = 15, and 44 characters just reach
  // the limit.
  EXPECT_EQ(toast::row_width("abc"), 15.0f);
  EXPECT_EQ(toast::row_width(std::string(44, 'x')), 56.0f);
  EXPECT_EQ(toast::row_width(std::string(300, 'x')), 56.0f);
  // The text is 3 characters but 5 bytes in UTF-8; counting bytes would give 17.
  EXPECT_EQ(toast::row_width("héé"), 15.0f);  // characters, not bytes
}

TEST(ToastView, RowsCarryKindIconIdsAndTheCloseMessage) {
  toast::ToastStack stack;
  // Both texts are equal on purpose: identity must come from the ids 1 and 2 handed out by push,
  // not from the content.
  toast::push(stack, ToastKind::Info, "same");
  toast::push(stack, ToastKind::Error, "same");
  FrameArena a;
  auto rows = toast::view(a, theme, stack.toasts);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].id(), rows[1].id());
  EXPECT_EQ(rows[0].id(), ui::element::key_id(std::string_view("toast"), std::uint64_t{1}));
  // Child 0 is the icon coloured by kind and child 2 the close button, whose click message is the
  // toast's id.
  const auto& close0 = (*rows[0].children_list())[2];
  const auto& close1 = (*rows[1].children_list())[2];
  EXPECT_EQ(close0.id(), ui::element::key_id(std::string_view("toast-x"), std::uint64_t{1}));
  EXPECT_NE(close0.id(), close1.id());
  EXPECT_EQ(close1.handlers->on_click, std::uint64_t{2});
  EXPECT_EQ((*rows[0].children_list())[0].text_color, theme.accent);
  EXPECT_EQ((*rows[1].children_list())[0].text_color, theme.error);
  EXPECT_EQ(rows[0].appear_duration, 0.2f);
  ASSERT_TRUE(rows[0].shadow);
  EXPECT_EQ(rows[0].shadow->dx, 1.5f);
  EXPECT_EQ(rows[0].shadow->dy, 0.0f);
  EXPECT_EQ(rows[0].shadow->blur, 0.5f);
  EXPECT_FLOAT_EQ(rows[0].shadow->color.a, theme.shadow.a * 0.4f);
  EXPECT_TRUE(toast::view(a, theme, {}).empty());
  // An empty stack yields no layer at all, so callers have to test the result before adding it to
  // a page.
  EXPECT_FALSE(toast::layer(toast::ToastStack{}, a, theme));
}

TEST(ToastView, ExpiryKeepsTheLaterToasts) {
  const auto at = [](double t) { return base::Instant::from_seconds(t); };
  toast::ToastStack stack;
  for (double e : {5.0, 6.0, 7.0}) {
    toast::push(stack, ToastKind::Info, "t");
    // Replaces the expiry that push left, so the test does not depend on the clock.
    stack.toasts.back().expires_at = at(e);
  }
  toast::expire(stack, at(5.999));
  EXPECT_EQ(stack.toasts.size(), 2u);
  // The limit is inclusive: a toast that expires at 6.0 is gone at 6.0, while at 5.999 it was
  // still there.
  toast::expire(stack, at(6.0));
  ASSERT_EQ(stack.toasts.size(), 1u);
  EXPECT_EQ(stack.toasts[0].expires_at, at(7.0));
}

TEST(ToastView, CloseButtonDismissesThroughTheApplicationMessage) {
  toast::ToastStack stack;
  toast::push(stack, ToastKind::Success, "upload finished");
  toast::push(stack, ToastKind::Error,
              "a much longer notice that has to wrap onto more than one line inside its row");
  toast::push(stack, ToastKind::Info, "import cancelled");
  Driver d(80, 20, [&](App&, FrameArena& a, float, float) {
    auto page = E::stack(a).width(Length::fill(1)).height(Length::fill(1));
    page.append_child(E::column(a).width(Length::fill(1)).height(Length::fill(1)));
    if (auto layer = toast::layer(stack, a, theme))
      page.append_child(std::move(*layer).map_msg([](std::uint64_t id) { return "dismiss:" + std::to_string(id); }));
    return page;
  });
  // Skips the eight characters of "dismiss:" to read the id.
  d.rt.app.on_msg = [&](App&, const std::string& m) { toast::dismiss(stack, std::stoull(m.substr(8))); };
  d.frame();
  d.settle();
  const auto t = texts(*d.last);
  EXPECT_EQ(t.front(), "upload finished");
  render_png(*d.last, 80, 20, "toasts");
  // The close button of the newest toast sits at the bottom right.
  d.click(80 - 1 - 1.5f - 0.5f, 20 - 1 - 1.0f);
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"dismiss:3"}));
  EXPECT_EQ(stack.toasts.size(), 2u);
}

}  // namespace

}  // namespace toast_test
