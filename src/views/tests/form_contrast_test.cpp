// Text fields must stand out from the box they sit on: a field drawn in
// nearly the colour of its card is invisible until it takes the focus.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/screens.hpp"

namespace form_contrast_test {

namespace {

using views::El;
using ui::element::Color;

// The administration page as the library screen draws it.
El admin_page(ui::FrameArena& arena, const app::App& a, float width, const ui::runtime::Theme& theme) {
  return a.AdminSlot::view(arena, theme, views::view_facts(a, width, 40, width, 0)).value();
}

struct Field {
  std::string placeholder;
  Color under;
};

// Every text input of the tree with the background nearest above it.
void collect(const El& e, Color under, std::vector<Field>& out) {
  if (e.background) under = *e.background;
  if (e.kind_index() == ui::element::ElementKind::TextInput) {
    const auto* input = std::get_if<ui::element::TextInputData<app::Msg>>(&e.payload);
    out.push_back({input ? std::string(input->placeholder) : std::string(), under});
    return;
  }
  if (const auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&e.payload)) {
    if (s->content) collect(*s->content, under, out);
    return;
  }
  if (const auto* kids = e.children_list())
    for (const auto& c : *kids) collect(c, under, out);
}

float difference(Color a, Color b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

TEST(FormContrast, AdminFieldsStandOutFromTheirCardsInBothThemes) {
  app::App a = app::App::default_();
  a.is_admin = app::IsAdmin::yes;
  a.admin_page.users.set(std::vector<api::UserEntry>{});
  for (const auto& theme : {ui::runtime::Theme::dark(), ui::runtime::Theme::light()}) {
    using S = app::AdminSection;
    for (S section : {S::users, S::upload, S::import, S::sync}) {  // the media section has no form
      a.admin_page.admin_section = section;
      ui::FrameArena arena;
      std::vector<Field> fields;
      collect(admin_page(arena, a, 100, theme), theme.background, fields);
      EXPECT_FALSE(fields.empty()) << "section " << int(section) << " has a form";
      for (const Field& f : fields)
        EXPECT_GE(difference(theme.field, f.under), 0.03f)
            << "field \"" << f.placeholder << "\" of section " << int(section) << " blends into its card";
    }
  }
}

}  // namespace
}  // namespace form_contrast_test
