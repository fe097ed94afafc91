#pragma once
// The identify dialog's part of the App: the open dialog, if any, and what
// the App's routes call (app/parts.hpp). It has no tab: it lies over
// the page of the title it re-matches.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/identify/page.hpp"

namespace app {

struct IdentifySlot {
  std::optional<IdentifyDialog> identify;
  static constexpr Hooks hooks = hook::tick | hook::wake_at | hook::close_layer | hook::layer;

  void update(IdentifyMsg msg, const PageContext& ctx);
  void handle(AppEvent::TmdbResults& e, const PageContext& ctx);
  void handle(AppEvent::MusicBrainzResults& e, const PageContext& ctx);
  void handle(AppEvent::FixMatchDone& e, const PageContext& ctx);
  void handle(AppEvent::EpisodeReassigned& e, const PageContext& ctx);
  // The query's debounce, fired by the frame hook at the time `wake_at` declares.
  static constexpr TickAt tick_at = TickAt::after_player;
  bool tick(base::Instant t, const PageContext& ctx);
  [[nodiscard]] std::optional<base::Instant> wake_at() const;
  // Escape: closes the dialog; false when none is open.
  bool close_layer();
  // The dialog, over the screen while it is open.
  static constexpr LayerAt layer_at = LayerAt::dialog;
  [[nodiscard]] std::optional<ui::Element<Msg>> layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                      const ViewFacts& facts) const;

private:
  // Closes the dialog. Its search runs to its end: only a newer search
  // cancels one, and a closed dialog takes no answer.
  void close();
  void search_identify(IdentifyKind kind, RecordId item_id, std::string title, const PageContext& ctx);
  void apply_identify_results(std::string_view query, Outcome<std::vector<IdentifyCandidate>> outcome,
                              const PageContext& ctx);
  void fix_match(Index index, const PageContext& ctx);
};

}  // namespace app
