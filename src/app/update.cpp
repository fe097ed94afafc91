// UI messages: the dispatch over the families and the shell messages. The
// families of the page folders go to their pages.
#include <algorithm>
#include <concepts>
#include <iterator>
#include <cstdio>
#include <cstdlib>

#include "app/compose.hpp"
#include "base/overload.hpp"
#include "ui-components/widgets.hpp"

namespace app {

namespace {
using base::Overload;
using base::route;
}  // namespace

bool App::update(Msg msg) {
  ++change_counter;
  return route(msg.v, Overload{
                        compose::PageMessages{*this},
                        [&](ShellMsg& m) { return update_shell(std::move(m)); },
                        // Playback's two families, the video player's and the music's.
                        [&]<class F>(F& m)
                          requires std::same_as<F, PlayerMsg> || std::same_as<F, PlaybackMsg>
                        {
                          compose::run(*this, [&](const PageContext& ctx) { playback.update(std::move(m), ctx); });
                          return false;
                        },
                        [&](MediaCommand& m) {
                          compose::run(*this, [&](const PageContext& ctx) { playback.media_command(m, ctx); });
                          return false;
                        },
                    });
}

void App::drop_waiting() {
  waiting_title.reset();
  compose::drop_waiting(*this);
}

void App::set_page(Page p) {
  drop_waiting();
  ask_me_again();
  if (p.tab && p.tab->administrators_only && is_admin != IsAdmin::yes) {
    page = page::home;  // a page that is not for this user
    return;
  }
  page = p;
  if (!session) return;
  compose::opened(*this, p);
  visit_lists(p);
  ask_shown_lists_again(p, false);
}

void App::visit_lists(Page p) {
  if (!session) return;
  for (const ShownList& shown : compose::lists(*this, p)) call_library(library.ask(shown.list, shown.at_visit, now));
}

void App::ask_shown_lists_again(Page p, bool signed_in_now) {
  if (!session) return;
  compose::shown(*this, p, signed_in_now);
  for (const ShownList& shown : compose::lists(*this, p)) {
    // A list asked for at every visit needs nothing more.
    if (shown.at_visit == ListAsk::again) continue;
    ListAsk when = ListAsk::retry;
    if (signed_in_now) {
      // The session's start asks for its own lists; any other the ended
      // session left on its way, or that failed, is asked for again.
      const auto& of_start = Library::session_lists;
      if (std::find(std::begin(of_start), std::end(of_start), shown.list) != std::end(of_start)) continue;
      if (library.loading(shown.list) || library.failed(shown.list)) when = ListAsk::again;
    }
    call_library(library.ask(shown.list, when, now));
  }
}

bool App::update_shell(ShellMsg msg) {
  return route(msg.v, Overload{
                        [&](ShellMsg::Navigate& m) {
                          set_page(m.page);
                          return false;
                        },
                        [&](ShellMsg::ToggleTheme&) {
                          theme = theme == 0 ? 1 : 0;
                          return false;
                        },
                        [&](ShellMsg::ToggleStats&) {
                          stats_modal_open = !stats_modal_open;
                          return false;
                        },
                        [&](ShellMsg::Window& m) { return ui::push_window_action(window_actions, m.action); },
                        [&](ShellMsg::OpenSearch&) {
                          drop_waiting();
                          page = page::search;
                          return false;
                        },
                        [&](ShellMsg::Escape& m) {
                          drop_waiting();
                          if (stats_modal_open) {
                            stats_modal_open = false;
                          } else if (playback.player) {
                            if (std::getenv("GFX_DEBUG_HOVER") != nullptr)
                              std::fputs("player: closed via ESCAPE\n", stderr);
                            close_player();
                          } else if (compose::close_layer(*this)) {
                            // a person's page or a dialog over the screen closed
                          } else if (compose::back(*this, BackAt::before_panels)) {
                            // the title open on the page shown closed
                          } else if (playback.close_overlay()) {
                            // the music's panel or karaoke view over the screen closed
                          } else if (page == page::home) {
                            return m.ends_run;
                          } else if (!compose::back(*this, BackAt::after_panels)) {
                            page = page::home;
                          }
                          return false;
                        },
                        [&](ShellMsg::DismissToast& m) {
                          ui::element::toast::dismiss(toasts, m.id);
                          return false;
                        },
                        [&](ShellMsg::Quit&) { return true; },
                    });
}

}  // namespace app
