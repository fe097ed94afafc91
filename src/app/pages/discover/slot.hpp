#pragma once
// The discover page's part of the App: its member and what the App's routes
// call (app/parts.hpp).
#include <cstdint>
#include <optional>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/discover/page.hpp"

namespace app {

struct DiscoverSlot {
  DiscoverPage discover_page;

  static constexpr Page tab = page::discover;
  static constexpr Hooks hooks = hook::tab | hook::opened | hook::image_keys | hook::view | hook::layer;
  void update(DiscoverMsg msg, const PageContext& ctx);
  void opened(const PageContext& ctx);
  void handle(AppEvent::ForYou& e, const PageContext& ctx);
  void handle(AppEvent::DiscoverTitle& e, const PageContext& ctx);
  // The posters around each shown row's selection, row by row.
  static constexpr ImagesAt images_at = ImagesAt::rows;
  void image_keys(const Library& library, std::vector<std::string>& keys) const;
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                      const ViewFacts& facts) const;
  // The title page of a pick outside the library, while one is open.
  static constexpr LayerAt layer_at = LayerAt::under_dialogs;
  [[nodiscard]] std::optional<ui::Element<Msg>> layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                      const ViewFacts& facts) const;

private:
  // The pick at `index` of the row of that kind: a title of the library opens
  // on its page, another one on the title page.
  void open_pick(std::uint8_t kind, Index index, const PageContext& ctx);
};

}  // namespace app
