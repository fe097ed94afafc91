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
  static constexpr Hooks hooks = hook::layer;

  void update(LoginMsg msg, const PageContext& ctx);
  void handle(AppEvent::LoginDone& e, const PageContext& ctx);
  // The sign-in form, the whole screen while signed out.
  static constexpr LayerAt layer_at = LayerAt::whole_screen;
  [[nodiscard]] std::optional<ui::Element<Msg>> layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                      const ViewFacts& facts) const;
};

}  // namespace app
