#pragma once
// The App's parts, one line each, in the fixed order of the UI message's
// families: a page (a folder under app/pages/), a module the shell owns (a
// folder under app/, which the shell hands its messages) or a family the App
// handles itself. From this list come the message (`Msg`), the App's page
// members, the route of each page's messages, the handlers of its worker
// events, what it does when opened and its view (app/compose.hpp).
//
// Adding a page (pages/stats is the model):
// 1. Make its folder, app/pages/<page>/:
//    - msg.hpp: its family, built on app/family.hpp alone, naming its slot
//      and its worker events (`using Slot = StatsSlot;` beside `struct
//      StatsSlot;`, `using Events = StatsEvents;`) and, for a page with a tab
//      in the header, the tab (`static constexpr Tab tab{"Stats", icon}`,
//      app/tab.hpp) and its name (`page::stats`);
//    - events.hpp: its worker events (`struct StatsEvents`, on
//      app/event_list.hpp), which the worker event gathers (app/events.hpp);
//    - page.hpp: its state and its view's declaration, the one header its
//      view.cpp includes (never app/app.hpp; its tests may drive the App);
//    - slot.hpp: its slot, the App's member for it (`StatsPage stats_page;`)
//      and what the App calls: `update(msg, ctx)`, a `handle(AppEvent::X&,
//      ctx)` per event it takes, and the hooks it answers, stated in its
//      `static constexpr Hooks hooks` (app/hooks.hpp lists them, and
//      compose.hpp gives each its signature and checks the statement): as it
//      needs them a tab (`static constexpr Page tab`), `opened(ctx)`,
//      `view(arena, theme, facts)`, a `layer(arena, theme, facts)` laid over
//      the screen where its `layer_at` says (in place of the whole screen,
//      under the dialogs, as a dialog or over them), and for a
//      timer of its own `tick(t, ctx)` (true when it fired), run where its
//      `tick_at` says in the App's tick, with `wake_at()`, the time its timer
//      is due (none while nothing is armed), what Escape
//      closes of it, what it asks for when shown again, the titles it opens
//      and the pictures it wants; `ctx` is
//      a `const PageContext&` (app/context.hpp), its only way to the
//      shell;
//    - update.cpp (its slot's members), view.cpp, <page>_test.cpp.
// 2. Name its family in the list below, at its place in the message's order,
//    which among the pages with a tab is its tab's place in the header;
//    a family already named here only gets its `Slot`.
// The build includes every folder's msg.hpp, slot.hpp and events.hpp by
// itself. A message or an event without a handler does not compile, nor does
// an event two pages take, nor a hook the slot has otherwise than its page
// states.
#include <array>
#include <concepts>
#include <cstddef>

#include "app/pages/msg_headers.hpp"  // generated: every page's and module's msg.hpp
#include "app/tab.hpp"

namespace app {

// The families the App handles itself (app/msg.hpp).
struct ShellMsg;
struct MediaCommand;

template <class... Family>
struct Parts {};

using AppParts = Parts<LoginMsg,  // pages/signin
                       ShellMsg,
                       HomeMsg,  // pages/home
                       DiscoverMsg,  // pages/discover
                       MoviesMsg,  // pages/movies
                       ShowsMsg,  // pages/shows
                       MusicMsg,  // pages/music
                       StatsMsg,  // pages/stats
                       SearchMsg,  // pages/search
                       PlayerMsg,  // playback
                       PlaybackMsg,  // playback
                       AdminMsg,  // pages/admin
                       MediaCommand,
                       PersonMsg,  // pages/person
                       IdentifyMsg>;  // pages/identify

// A family whose part is a page folder.
template <class F>
concept PageFamily = requires { typename F::Slot; };

// A family whose page has a tab in the header (app/tab.hpp).
template <class F>
concept TabFamily = std::same_as<decltype(F::tab), const Tab>;

namespace detail {
template <class... F>
consteval auto tabs_of(Parts<F...>) {
  std::array<Page, (0 + ... + (TabFamily<F> ? 1 : 0))> tabs{};
  std::size_t at = 0;
  ([&] {
    if constexpr (TabFamily<F>) tabs[at++] = Page{&F::tab};
  }(), ...);
  return tabs;
}
}  // namespace detail

// The pages with a tab, in the list's order: the header's strip shows them
// so, and Ctrl+1 (Alt+1 in a terminal) opens the first.
inline constexpr auto page_tabs = detail::tabs_of(AppParts{});

// The place of a page's tab in `page_tabs`; page_tabs.size() for none.
constexpr std::size_t tab_index(Page page) {
  std::size_t at = 0;
  while (at < page_tabs.size() && page_tabs[at] != page) ++at;
  return at;
}

}  // namespace app
