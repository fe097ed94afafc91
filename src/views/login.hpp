#pragma once
// The sign-in page, shown while nobody is signed in, and its card.
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "views/shared.hpp"

namespace views {

struct LoginCardStatus {
  enum Kind { None, Progress, Error } kind = None;
  std::string_view text;
};

El login_form(FrameArena& arena, const Theme& theme, std::string_view title, std::string_view subtitle,
              std::array<El, 3> fields, const LoginCardStatus& status, std::string_view button_label,
              app::Msg submit, bool disabled, float height = std::numeric_limits<float>::infinity());

// `height`: the room the page has, in layout units.
El login_page(FrameArena& arena, const app::App& app, const Theme& theme,
              float height = std::numeric_limits<float>::infinity());

}  // namespace views
