#pragma once
// How the App reaches its pages, made from its list of parts
// (app/parts.hpp): the route of a page's messages, the handlers of its
// worker events, what it does when opened or shown again, its timers, its
// view, what it lays over the screen and what Escape closes of it. Included by the shell's files that reach the pages (update.cpp,
// worker_events.cpp, frame_hooks.cpp, app/app_view.cpp, …); a
// page's own files never need it.
//
// Each hook a page may answer (app/hooks.hpp) is a concept here, its
// signature; the shell calls the hooks a page states, and a page that states
// a hook its slot has not, or not with that signature, or that has one it
// does not state, does not build.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/app.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"

// The hooks' concepts: a slot answers a hook when it has the member with
// exactly the hook's signature (a view is const, a frame step takes the
// instant and the context and says whether it fired, …).
namespace app::hook {
using Element = ui::Element<Msg>;
using Arena = ui::FrameArena;
using Theme = ui::runtime::Theme;

template <class S>
concept Tab = std::same_as<decltype(S::tab), const Page>;
template <class S>
concept Opened = requires { static_cast<void (S::*)(const PageContext&)>(&S::opened); };
template <class S>
concept View = requires { static_cast<Element (S::*)(Arena&, const Theme&, const ViewFacts&) const>(&S::view); } ||
               requires {
                 static_cast<std::optional<Element> (S::*)(Arena&, const Theme&, const ViewFacts&) const>(&S::view);
               };
template <class S>
concept Back = requires { static_cast<bool (S::*)()>(&S::back); };
template <class S>
concept BackAt = std::same_as<decltype(S::back_at), const app::BackAt>;

template <class S>
concept Tick = requires { static_cast<bool (S::*)(base::Instant, const PageContext&)>(&S::tick); };
template <class S>
concept TickAt = std::same_as<decltype(S::tick_at), const app::TickAt>;
template <class S>
concept WakeAt = requires { static_cast<std::optional<base::Instant> (S::*)() const>(&S::wake_at); };
template <class S>
concept TimersWhileShown = std::same_as<decltype(S::timers_while_shown), const bool>;
template <class S>
concept HasTimersWhileShown = requires { S::timers_while_shown; };

// What a page lays over the screen or every page: each drawn by a const
// member from the frame's arena, the theme and the view's facts.
template <class S>
concept Layer = requires {
  static_cast<std::optional<Element> (S::*)(Arena&, const Theme&, const ViewFacts&) const>(&S::layer);
};
template <class S>
concept LayerAt = std::same_as<decltype(S::layer_at), const app::LayerAt>;
template <class S>
concept CloseLayer = requires { static_cast<bool (S::*)()>(&S::close_layer); };

template <class S>
concept Shown = requires { static_cast<void (S::*)(bool, const PageContext&)>(&S::shown); };
// A title changed on the server, of the kind (or kinds) the page opens.
template <class S>
concept TitleChanged =
    requires { static_cast<void (S::*)(const TitleChange&, const PageContext&)>(&S::title_changed); };
template <class S>
concept OpenItem = requires { static_cast<void (S::*)(RecordId, const PageContext&)>(&S::open_item); };
template <class S>
concept OpenTitle = requires { static_cast<bool (S::*)(RecordId, const PageContext&)>(&S::open_title); };
template <class S>
concept DropWaiting = requires { static_cast<void (S::*)()>(&S::drop_waiting); };
template <class S>
concept ShownTitle = requires { static_cast<std::optional<app::ShownTitle> (S::*)() const>(&S::shown_title); };
template <class S>
concept Resume =
    requires { static_cast<bool (S::*)(const api::ContinueWatchingItem&, const PageContext&)>(&S::resume); };

template <class S>
concept ImageKeys =
    requires { static_cast<void (S::*)(const Library&, std::vector<std::string>&) const>(&S::image_keys); };
template <class S>
concept ImagesAt = std::same_as<decltype(S::images_at), const app::ImagesAt>;

template <class S>
concept ListsShown = requires { static_cast<void (S::*)(std::vector<ShownList>&) const>(&S::lists_shown); };
template <class S>
concept StartAfresh = requires { static_cast<void (S::*)()>(&S::start_afresh); };
template <class S>
concept SessionStarted = requires { static_cast<void (S::*)(const PageContext&)>(&S::session_started); };
template <class S>
concept RequestEnded =
    requires { static_cast<void (S::*)(const Request&, const PageContext&)>(&S::request_ended); };

}  // namespace app::hook

namespace app::compose {

namespace detail {
// One hook of the slot S: the page states it exactly when the slot answers it.
template <class S, Hooks h, bool answered>
consteval bool as_stated() {
  static_assert(!holds(S::hooks, h) || answered,
                "a page states a hook its slot does not have with that hook's signature (app/compose.hpp)");
  static_assert(holds(S::hooks, h) || !answered, "a page's slot has a hook the page does not state in its hooks");
  return true;
}
}  // namespace detail

// Whether the slot S states exactly the hooks it answers, each with its
// signature, and what goes with them: where its frame step runs and its
// layer stands, and a tab for what concerns the page shown.
template <class S>
consteval bool hooks_as_stated() {
  static_assert(std::same_as<decltype(S::hooks), const Hooks>,
                "a page's slot states the hooks it answers: static constexpr Hooks hooks");
  using detail::as_stated;
  const bool each =
      as_stated<S, hook::tab, hook::Tab<S>>() && as_stated<S, hook::opened, hook::Opened<S>>() &&
      as_stated<S, hook::view, hook::View<S>>() && as_stated<S, hook::back, hook::Back<S>>() &&
      as_stated<S, hook::tick, hook::Tick<S>>() && as_stated<S, hook::wake_at, hook::WakeAt<S>>() &&
      as_stated<S, hook::layer, hook::Layer<S>>() &&
      as_stated<S, hook::close_layer, hook::CloseLayer<S>>() && as_stated<S, hook::shown, hook::Shown<S>>() &&
      as_stated<S, hook::title_changed, hook::TitleChanged<S>>() &&
      as_stated<S, hook::open_item, hook::OpenItem<S>>() && as_stated<S, hook::open_title, hook::OpenTitle<S>>() &&
      as_stated<S, hook::shown_title, hook::ShownTitle<S>>() &&
      as_stated<S, hook::resume, hook::Resume<S>>() && as_stated<S, hook::image_keys, hook::ImageKeys<S>>() &&
      as_stated<S, hook::lists_shown, hook::ListsShown<S>>() &&
      as_stated<S, hook::request_ended, hook::RequestEnded<S>>() &&
      as_stated<S, hook::start_afresh, hook::StartAfresh<S>>() &&
      as_stated<S, hook::session_started, hook::SessionStarted<S>>() &&
      as_stated<S, hook::drop_waiting, hook::DropWaiting<S>>();
  static_assert(!holds(S::hooks, hook::tick) || hook::TickAt<S>,
                "a page's frame step says where it runs: static constexpr TickAt tick_at");
  static_assert(!holds(S::hooks, hook::layer) || hook::LayerAt<S>,
                "a page's layer says where it stands: static constexpr LayerAt layer_at");
  static_assert(!holds(S::hooks, hook::back) || hook::BackAt<S>,
                "a page's step back says when it comes: static constexpr BackAt back_at");
  static_assert(!holds(S::hooks, hook::image_keys) || hook::ImagesAt<S>,
                "a page's pictures say where they are asked for: static constexpr ImagesAt images_at");
  static_assert(!hook::HasTimersWhileShown<S> ||
                    (hook::TimersWhileShown<S> && (holds(S::hooks, hook::tick) || holds(S::hooks, hook::wake_at))),
                "timers_while_shown is a page's static constexpr bool beside its tick or wake_at");
  constexpr Hooks of_page_shown = hook::opened | hook::shown | hook::view | hook::back | hook::open_item |
                                  hook::open_title | hook::resume | hook::shown_title | hook::lists_shown;
  static_assert(((std::to_underlying(S::hooks) & std::to_underlying(of_page_shown)) == 0 &&
                 !hook::HasTimersWhileShown<S>) ||
                    holds(S::hooks, hook::tab),
                "a page whose hooks concern the page shown has a tab: static constexpr Page tab");
  return each;
}

// Every page of a list of parts states its hooks as its slot answers them,
// and the tab its slot answers is its family's.
template <class... F>
consteval bool hooks_as_stated(Parts<F...>) {
  return ([] {
    if constexpr (PageFamily<F>) {
      using S = typename F::Slot;
      static_assert(TabFamily<F> == holds(S::hooks, hook::tab), "a page's slot answers its family's tab");
      if constexpr (TabFamily<F> && hook::Tab<S>)
        static_assert(S::tab == Page{&F::tab}, "a page's slot answers its family's tab");
      return hooks_as_stated<S>();
    } else {
      return true;
    }
  }() && ...);
}
static_assert(hooks_as_stated(AppParts{}));

namespace detail {
template <class F, class A, class Fn>
void visit_slot(A& app, Fn& fn) {
  if constexpr (PageFamily<F>) {
    using Slot = std::conditional_t<std::is_const_v<A>, const typename F::Slot, typename F::Slot>;
    fn(static_cast<Slot&>(app));
  }
}
template <class A, class Fn, class... F>
void each_slot(A& app, Fn& fn, Parts<F...>) {
  (visit_slot<F>(app, fn), ...);
}
template <class Slot, class E>
concept Handles = requires(Slot& slot, E& event, const PageContext& ctx) { slot.handle(event, ctx); };
// How many pages take the event E: a page of family F does when its slot has `handle(E&, ctx)`.
template <class F, class E>
inline constexpr int takes = 0;
template <PageFamily F, class E>
inline constexpr int takes<F, E> = Handles<typename F::Slot, E> ? 1 : 0;
template <class E, class... F>
consteval int handlers(Parts<F...>) {
  return (0 + ... + takes<F, E>);
}
}  // namespace detail

// Whether a slot (through any reference) states the hook.
template <class Slot>
consteval bool states(Hooks h) {
  return holds(std::remove_cvref_t<Slot>::hooks, h);
}

// Applies the effects a page asked for, in their order, once it has returned
// (app/app_context.cpp).
void apply(App& app, Effects effects);

// Runs a page's update, handler or hook, `fn(ctx)`, with a context of its
// own, and applies the effects it asked for once it has returned; gives back
// what `fn` returned.
template <class Fn>
auto run(App& app, Fn&& fn) {
  Effects effects;
  const PageContext ctx(app, effects);
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&, const PageContext&>>) {
    fn(ctx);
    apply(app, std::move(effects));
  } else {
    auto result = fn(ctx);
    apply(app, std::move(effects));
    return result;
  }
}

// Calls `fn` with every page slot of the App, in the list's order.
template <class A, class Fn>
  requires std::is_same_v<std::remove_const_t<A>, App>
void each_slot(A& app, Fn&& fn) {
  detail::each_slot(app, fn, AppParts{});
}

// The route of every page's family, for `base::route` beside the App's own
// handlers: the page's `update`, which must take every message of its family.
struct PageMessages {
  App& app;
  template <PageFamily F>
  bool operator()(F& msg) const {
    run(app, [&](const PageContext& ctx) { static_cast<typename F::Slot&>(app).update(std::move(msg), ctx); });
    return false;
  }
};

// The handler of every worker event some page takes: that page's `handle`.
// An event two pages take does not compile.
struct PageEvents {
  App& app;
  template <class E>
    requires(detail::handlers<E>(AppParts{}) > 0)
  void operator()(E& event) const {
    static_assert(detail::handlers<E>(AppParts{}) == 1, "two pages handle this event");
    each_slot(app, [&](auto& slot) {
      if constexpr (detail::Handles<std::remove_reference_t<decltype(slot)>, E>)
        run(app, [&](const PageContext& ctx) { slot.handle(event, ctx); });
    });
  }
};

// What the page of this tab does when it opens while signed in.
inline void opened(App& app, Page page) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::opened))
      if (slot.tab == page) run(app, [&](const PageContext& ctx) { slot.opened(ctx); });
  });
}

// A page shown again, by a tab or as the page on screen when a new sign-in
// starts its session: it asks again for the lists it shows that failed (at
// most once per failed_list_retry_s), and after a sign-in for those the
// ended session left on their way.
inline void shown(App& app, Page page, bool signed_in_now) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::shown))
      if (slot.tab == page) run(app, [&](const PageContext& ctx) { slot.shown(signed_in_now, ctx); });
  });
}

// A title changed on the server, once the library took the change: the
// page open on it takes its new record, or lets it go.
inline void pages_take(App& app, const TitleChange& change) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::title_changed))
      run(app, [&](const PageContext& ctx) { slot.title_changed(change, ctx); });
  });
}

// The library's lists the page of this tab shows now, or reads.
inline std::vector<ShownList> lists(const App& app, Page page) {
  std::vector<ShownList> lists;
  each_slot(app, [&](const auto& slot) {
    if constexpr (states<decltype(slot)>(hook::lists_shown))
      if (slot.tab == page) slot.lists_shown(lists);
  });
  return lists;
}

// A request on its way that will not be answered: the pages that wait for
// one of its kind ask again while what asked is still open.
inline void request_ended(App& app, const Request& request) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::request_ended))
      run(app, [&](const PageContext& ctx) { slot.request_ended(request, ctx); });
  });
}

// A session started after a sign-out (the same account signed in again, or
// another that started the App afresh): each page asks again for the records
// it waits on that went with the ended session, or that a change left to ask
// while signed out, or that its expiry refused (`waits_for_a_sign_in`).
inline void session_started(App& app) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::session_started))
      run(app, [&](const PageContext& ctx) { slot.session_started(ctx); });
  });
}

// A sign-in as another account: every page goes back to its state at the
// program's start, but for what a page keeps of this device's own work.
inline void start_afresh(App& app) {
  each_slot(app, [&](auto& slot) {
    using Slot = std::remove_reference_t<decltype(slot)>;
    if constexpr (states<Slot>(hook::start_afresh))
      slot.start_afresh();
    else
      slot = Slot{};
  });
}

// The pictures the pages want now at that place of the poster step, in the
// list's order: the lists' windows around their selections, asked for first
// come, first served, before what the user is part way through; the rows of
// picks after it.
inline void image_keys(const App& app, ImagesAt at, std::vector<std::string>& keys) {
  each_slot(app, [&](const auto& slot) {
    if constexpr (states<decltype(slot)>(hook::image_keys))
      if (slot.images_at == at) slot.image_keys(app.library, keys);
  });
}

namespace detail {
// A page whose timers run only while it is shown says so beside its tab
// (`static constexpr bool timers_while_shown = true`): it is neither ticked
// nor woken for on another page, and its armed timers wait for its return.
template <class Slot>
bool timers_run(const Slot& slot, const App& app) {
  if constexpr (hook::HasTimersWhileShown<Slot>)
    return !Slot::timers_while_shown || slot.tab == app.page;
  else
    return true;
}
}  // namespace detail

// The pages' frame steps at `t` that run at that place of the App's tick:
// each page's `tick(t, ctx)` fires its timers that are due and steps what
// runs on its own (the next track), in the list's order. True when one
// changed its page.
inline bool tick(App& app, base::Instant t, TickAt at) {
  bool fired = false;
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::tick)) {
      if (slot.tick_at == at && detail::timers_run(slot, app) &&
          run(app, [&](const PageContext& ctx) { return slot.tick(t, ctx); }))
        fired = true;
    }
  });
  return fired;
}

// The view of the page of this tab; none for a page the App draws itself
// or one that has nothing for this user (the administration page).
inline std::optional<ui::Element<Msg>> view(ui::FrameArena& arena, const App& app, const ui::runtime::Theme& theme,
                                            const ViewFacts& facts) {
  std::optional<ui::Element<Msg>> view;
  each_slot(app, [&](const auto& slot) {
    if constexpr (states<decltype(slot)>(hook::view))
      if (slot.tab == app.page) view = slot.view(arena, theme, facts);
  });
  return view;
}

// The layer of the first page that stands in place of the whole screen now
// (the sign-in form); none when no page's does.
inline std::optional<ui::Element<Msg>> screen(ui::FrameArena& arena, const App& app, const ui::runtime::Theme& theme,
                                              const ViewFacts& facts) {
  std::optional<ui::Element<Msg>> screen;
  each_slot(app, [&](const auto& slot) {
    if constexpr (states<decltype(slot)>(hook::layer))
      if (slot.layer_at == LayerAt::whole_screen && !screen) screen = slot.layer(arena, theme, facts);
  });
  return screen;
}

// Opens the title with this library id on the page of that tab (a movie,
// a show or an album), when the page's list holds it.
inline void open_item(App& app, Page page, RecordId id) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::open_item))
      if (slot.tab == page) run(app, [&](const PageContext& ctx) { slot.open_item(id, ctx); });
  });
}

// The page of that tab shows its list: what is open on it closes, as Escape
// closes it step by step (a movie's or a show's page; an album, then the
// artist it was opened from).
inline void back_to_list(App& app, Page page) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::back))
      if (slot.tab == page)
        while (slot.back()) {
        }
  });
}

// A title chosen outside its page (a pick): the page of that tab opens it
// when its list holds it, asking for the list when it never was; false
// while it does not.
inline bool open_title(App& app, Page page, RecordId id) {
  bool opened = false;
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::open_title))
      if (slot.tab == page) opened = run(app, [&](const PageContext& ctx) { return slot.open_title(id, ctx); });
  });
  return opened;
}

// Any other navigation or play: what each page keeps waiting to open or
// play when something arrives goes.
inline void drop_waiting(App& app) {
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::drop_waiting)) slot.drop_waiting();
  });
}

// What the user is part way through plays from where it was left on the page
// of that tab (a movie or an episode); false while that page cannot play it
// yet (the movie list does not hold it).
inline bool resume(App& app, Page page, const api::ContinueWatchingItem& item) {
  bool played = false;
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::resume))
      if (slot.tab == page) played = run(app, [&](const PageContext& ctx) { return slot.resume(item, ctx); });
  });
  return played;
}

// The title open on the page of that tab, once its record is loaded.
inline std::optional<ShownTitle> shown_title(const App& app, Page page) {
  std::optional<ShownTitle> shown;
  each_slot(app, [&](const auto& slot) {
    if constexpr (states<decltype(slot)>(hook::shown_title))
      if (slot.tab == page) shown = slot.shown_title();
  });
  return shown;
}

// Escape, before any page's own: closes the first thing a page lays over the
// screen (a person's page, then the identify dialog); false when none was.
inline bool close_layer(App& app) {
  bool closed = false;
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::close_layer))
      if (!closed) closed = slot.close_layer();
  });
  return closed;
}

// Escape on the page shown, at that place of Escape's order: it steps back
// within itself (closes a movie's or a show's page before the panels; an
// album to its artist after them); false when it is at its top.
inline bool back(App& app, BackAt at) {
  bool stepped = false;
  each_slot(app, [&](auto& slot) {
    if constexpr (states<decltype(slot)>(hook::back))
      if (slot.back_at == at && slot.tab == app.page) stepped = slot.back();
  });
  return stepped;
}

// The layers pages lay over the screen at that place of its stack (a title
// page under the dialogs, the identify dialog, a person's page over them), in
// the list's order.
template <class Add>
void layers(ui::FrameArena& arena, const App& app, const ui::runtime::Theme& theme, const ViewFacts& facts,
            LayerAt at, Add&& add) {
  each_slot(app, [&](const auto& slot) {
    if constexpr (states<decltype(slot)>(hook::layer)) {
      if (slot.layer_at == at)
        if (auto layer = slot.layer(arena, theme, facts)) add(std::move(*layer));
    }
  });
}

}  // namespace app::compose
