#pragma once
// The hooks a page's slot may answer besides `update(msg, ctx)` and a
// `handle(event, ctx)` per worker event it takes, which the routes find by
// themselves. A slot states the ones it answers:
//   static constexpr Hooks hooks = hook::tab | hook::opened | hook::view;
// and the shell's composition (app/compose.hpp, where each hook's
// signature is its concept) checks at compile time that the slot has exactly
// those, each with its signature: a misspelt hook, one with another
// signature or one left unstated does not build, instead of never running.
#include <cstdint>
#include <utility>

namespace app {

enum class Hooks : std::uint64_t {
  none = 0,
  // Its tab (`static constexpr Page tab`), and what needs one: what it does
  // when opened, its view, and how Escape steps back within it while it is
  // shown (with its `back_at`: before or after the music's panels over the
  // screen).
  tab = 1ULL << 0,
  opened = 1ULL << 1,
  view = 1ULL << 2,
  back = 1ULL << 4,
  // Its timers: the frame step (with its `tick_at`) and the time a timer is
  // due; a page whose timers wait while another page is shown says so beside
  // them (`static constexpr bool timers_while_shown = true`).
  tick = 1ULL << 5,
  wake_at = 1ULL << 6,
  // What it lays over the screen (with its `layer_at`: the whole screen, under
  // the dialogs, a dialog, over the dialogs), and what Escape closes of it.
  layer = 1ULL << 10,
  close_layer = 1ULL << 16,
  // The lists it asks for when shown again, the titles it opens, and what
  // its open title does when that title changed on the server.
  shown = 1ULL << 18,
  title_changed = 1ULL << 22,
  open_item = 1ULL << 26,
  open_title = 1ULL << 27,
  shown_title = 1ULL << 29,
  resume = 1ULL << 30,
  // The pictures it wants (with its `images_at`: among the lists' or the rows').
  image_keys = 1ULL << 31,
  // What it waits for: the library's lists it shows or reads (the one place
  // a page names them), which the shell asks for at each visit, at once
  // while it is shown and one of them is not requested, again when one
  // failed, and after a sign-in; and a request of its own on its way that
  // will not be answered, which it asks again while what asked is still open.
  lists_shown = 1ULL << 32,
  request_ended = 1ULL << 33,
  // What it keeps when a sign-in as another account starts the App afresh:
  // a page without this hook goes back to its state at the program's start.
  start_afresh = 1ULL << 34,
  // What it keeps waiting to open or play once something arrives (an
  // episode waiting for its show's episodes), dropped by any other
  // navigation or play.
  drop_waiting = 1ULL << 35,
  // A session started after a sign-out (an expiry): the records it waits on
  // that nothing asks for any more are handed over (`PageContext::left_waiting`)
  // to its `request_ended`, which asks for them again.
  session_started = 1ULL << 36,
};

constexpr Hooks operator|(Hooks a, Hooks b) {
  return static_cast<Hooks>(std::to_underlying(a) | std::to_underlying(b));
}
// True when `set` holds every hook of `hooks`.
constexpr bool holds(Hooks set, Hooks hooks) {
  return (std::to_underlying(set) & std::to_underlying(hooks)) == std::to_underlying(hooks);
}

namespace hook {
using enum Hooks;
}

}  // namespace app
