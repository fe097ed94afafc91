#pragma once
// The identify dialog's part of the App: the open dialog, if any, and what
// the App's routes call (app/parts.hpp). It has no tab: it lies over
// the page of the title it re-matches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/events.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app/pages/identify/page.hpp"
#include "base/job_handle.hpp"

namespace app {

struct IdentifySlot {
  std::optional<IdentifyDialog> identify;
  // The last search of any opening of the dialog, kept past its close so
  // that the next search cancels it: at most one waits on the server.
  base::JobHandle identify_search;
  // How many times the dialog was opened.
  std::uint64_t identify_openings = 0;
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
  // Closes the dialog. Its search runs to its end unless a newer search
  // cancels it, and a closed dialog's opening takes no answer.
  void close();
  void search_identify(IdentifyKind kind, RecordId item_id, std::string title, const PageContext& ctx);
  void apply_identify_results(const IdentifyOpening& dialog, std::string_view query,
                              Outcome<std::vector<IdentifyCandidate>> outcome, const PageContext& ctx);
  // Whether that opening of the dialog is the one open now.
  [[nodiscard]] bool asked_by_open_dialog(const IdentifyOpening& dialog) const;
  void fix_match(Index index, const PageContext& ctx);
};

}  // namespace app
