// A video-site link resolved against the stand-in server: the preview's
// picture is fetched as the preview arrives and the import section draws it
// in the preview card instead of the placeholder.
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "app/tests/server_fixture.hpp"
#include "ui/layout/text.hpp"
#include "views/tests/frame.hpp"

namespace import_preview_picture_test {

namespace {

class ImportPreviewPicture : public server_test::ServerTest {
protected:
  ImportPreviewPicture() : ServerTest("zuvfe-preview-picture", std::chrono::seconds(20)) {}
};

TEST_F(ImportPreviewPicture, TheResolvedPreviewsPictureIsFetchedAndDrawn) {
  app::App a = sign_in(options_.admin_user, options_.admin_password);
  ASSERT_TRUE(tick_until(a, [&] { return a.session.has_value() && !a.login_form; }));
  a.page = app::page::admin;
  a.is_admin = app::IsAdmin::yes;
  a.admin_page.admin_section = app::AdminSection::import;
  a.update(app::Msg(app::AdminMsg(app::admin_msg::ImportLink{"https://youtu.be/zuvDemo0001"})));
  a.update(app::Msg(app::AdminMsg(app::admin_msg::ResolveLink{})));
  ASSERT_TRUE(tick_until(a, [&] { return a.import_form.loaded_preview() != nullptr; }));
  const api::ImportPreview preview = *a.import_form.loaded_preview();
  ASSERT_TRUE(preview.thumbnail);
  // Asked for as the preview arrived, then decoded into the image cache.
  ASSERT_NE(a.images.get(*preview.thumbnail), nullptr) << "the picture was never requested";
  ASSERT_TRUE(tick_until(a, [&] { return !a.images.get(*preview.thumbnail)->pending(); }));
  ASSERT_NE(a.images.get(*preview.thumbnail)->ready(), nullptr);

  ui::layout::text::use_cell_metrics();
  app::AppRuntime rt(std::move(a));
  const auto scene = test_frame::draw(rt, 110, 40, 1).scene;
  ASSERT_TRUE(scene);
  std::string images;
  bool drawn = false;
  for (const auto& n : scene->nodes)
    if (const auto* i = std::get_if<gfx::scene::node::Image>(&n.as_variant())) {
      images += fmt::format(" {}×{}", i->rect.w, i->rect.h);
      // Fitted into the slot with its own proportions: as high as the slot, at most as wide.
      drawn = drawn || (std::fabs(i->rect.h - 3) < 0.01f && i->rect.w <= 10.71f);
    }
  EXPECT_TRUE(drawn) << "the card draws the picture in its 10.7 × 3 slot; images drawn:" << images;
}

}  // namespace
}  // namespace import_preview_picture_test
