#pragma once
// The person page's part of the App: the open person, if any, and what the
// App's routes call (app/parts.hpp). It has no tab: it lies over the
// screen while a person is open.
#include <optional>
#include <utility>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/person/page.hpp"

namespace app {

struct PersonSlot {
  std::optional<PersonPage> person_page;
  static constexpr Hooks hooks = hook::close_layer | hook::layer;

  void update(PersonMsg msg, const PageContext& ctx);
  void handle(AppEvent::Person& e, const PageContext& ctx);
  // Escape: closes the person's page; false when none is open.
  bool close_layer() { return std::exchange(person_page, std::nullopt).has_value(); }
  static constexpr LayerAt layer_at = LayerAt::over_dialogs;
  [[nodiscard]] std::optional<ui::Element<Msg>> layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                      const ViewFacts& facts) const;
};

}  // namespace app
