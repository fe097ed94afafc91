#pragma once
// The sign-in page's part of the App: the open form, if any, and what the
// App's routes call (app/parts.hpp). While the form is open it is the
// whole screen.
#include <optional>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/signin/page.hpp"

namespace app {

struct SigninSlot {
  std::optional<LoginForm> login_form;
  static constexpr Hooks hooks = hook::screen;

  void update(LoginMsg msg, const PageContext& ctx);
  void handle(AppEvent::LoginDone& e, const PageContext& ctx);
  [[nodiscard]] std::optional<ui::Element<Msg>> screen(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                       const ViewFacts& facts) const;
};

}  // namespace app
