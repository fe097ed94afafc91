// Built by the hook tests, not linked: a page whose slot has the hooks it
// states, each with its signature, builds; with ROUTE_CHECK_HOOK_FAULTS its slot has
// a misspelt hook, a hook of another signature and a hook it does not state,
// and it must not build.
#include <optional>

#include "app/compose.hpp"

namespace {

struct CheckSlot;
struct CheckMsg {
  using Slot = CheckSlot;
  static constexpr app::Tab tab{"Check", "M0 0h1"};
};

struct CheckSlot {
  static constexpr app::Page tab{&CheckMsg::tab};
  static constexpr app::Hooks hooks = app::hook::tab | app::hook::opened | app::hook::wake_at;
  void update(CheckMsg msg, const app::PageContext& ctx);
#if defined(ROUTE_CHECK_HOOK_FAULTS)
  void openend(const app::PageContext& ctx);
  [[nodiscard]] std::optional<base::Instant> wake_at();
  bool close_layer();
#else
  void opened(const app::PageContext& ctx);
  [[nodiscard]] std::optional<base::Instant> wake_at() const;
#endif
};

}  // namespace

// The check the App's own list of parts passes (app/compose.hpp).
static_assert(app::compose::hooks_as_stated(app::Parts<CheckMsg>{}));
