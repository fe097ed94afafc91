// Worker events: the dispatch by tag, the expired sign-in rule, the sign-in
// outcome and the library lists.
#include <string_view>

#include "api/accounts/store.hpp"
#include "app/app.hpp"
#include "views/shared.hpp"

namespace app {

namespace {

// The failure text of the nine variants whose 401 means an expired sign-in.
const base::Error* expiry_candidate(const AppEvent& event) {
  return std::visit(
      [](const auto& e) -> const base::Error* {
        using E = std::decay_t<decltype(e)>;
        constexpr bool watched =
            std::is_same_v<E, AppEvent::Movies> || std::is_same_v<E, AppEvent::Shows> ||
            std::is_same_v<E, AppEvent::Albums> || std::is_same_v<E, AppEvent::Artists> ||
            std::is_same_v<E, AppEvent::Stats> || std::is_same_v<E, AppEvent::ContinueWatching> ||
            std::is_same_v<E, AppEvent::ForYou> || std::is_same_v<E, AppEvent::DiscoverTitle> ||
            std::is_same_v<E, AppEvent::EpisodesRefreshed>;
        if constexpr (watched) {
          if (!e.outcome) return &e.outcome.error();
        }
        return nullptr;
      },
      event.value);
}

bool is_http_401(const std::string& text) { return text.size() >= 8 && text.starts_with("HTTP 401"); }

template <class T>
void expire_if_loading(Loadable<T>& list) {
  if (list.loading()) list = views::session_expired_error<T>();
}

}  // namespace

// True when the event was an expired sign-in and has been handled as one.
bool App::handle_session_expiry(const AppEvent& event) {
  const base::Error* error = expiry_candidate(event);
  if (error == nullptr || !is_http_401(error->text())) return false;
  if (login_form) return true;
  LoginForm form;
  if (auto who = api::accounts::clear_active_token()) {
    form.username = who->first;
    form.server = who->second;
  }
  form.status.v = LoginStatus::Error{"session expired — sign in again"};
  drop_session();
  login_form = std::move(form);
  expire_if_loading(continue_watching);
  expire_if_loading(movies);
  expire_if_loading(shows);
  expire_if_loading(albums);
  return true;
}

void App::handle_event(AppEvent event) {
  ++change_counter;
  discover_due = true;
  const std::size_t tag = event.tag();
  if ((tag >= 20 && tag <= 34) || tag >= 46) {
    handle_job_event(std::move(event));
    return;
  }
  if (handle_session_expiry(event)) return;
  if (handle_library_event(event)) return;
  if (handle_identify_event(event)) return;
  if (tag == 10 || tag == 11) {
    handle_word_sync_event(event);
    return;
  }
  if (tag == 8 || tag == 9 || tag == 12 || tag == 37) {
    handle_music_event(event);
    return;
  }
  if (tag == 35 || (tag >= 38 && tag <= 40)) {
    handle_player_event(event);
    return;
  }

  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AppEvent::LoginDone>) {
          if (e.outcome) {
            login_form.reset();
            drop_session();
            if (jobs) session = api::ApiSession::restore(*jobs);
            initial_fetches();
            resume_uploads();
          } else if (login_form) {
            login_form->status.v = LoginStatus::Error{e.outcome.error().text()};
          }
        } else if constexpr (std::is_same_v<E, AppEvent::Movies>) {
          movies.set(std::move(e.outcome));
          discover_images();
          open_pending_hit(page::movies);
        } else if constexpr (std::is_same_v<E, AppEvent::Shows>) {
          shows.set(std::move(e.outcome));
          discover_images();
          open_pending_hit(page::shows);
        } else if constexpr (std::is_same_v<E, AppEvent::Albums>) {
          albums.set(std::move(e.outcome));
          discover_images();
          open_pending_hit(page::music);
        } else if constexpr (std::is_same_v<E, AppEvent::Artists>) {
          artists.set(std::move(e.outcome));
        } else if constexpr (std::is_same_v<E, AppEvent::ContinueWatching>) {
          continue_watching.set(std::move(e.outcome));
          discover_images();
        } else if constexpr (std::is_same_v<E, AppEvent::Stats>) {
          stats_page.loaded(std::move(e.outcome));
        } else if constexpr (std::is_same_v<E, AppEvent::Image>) {
          images.insert(e.key, std::move(e.outcome));
        } else {
          // Details, playback, lyrics and identify results arrive with their pages.
        }
      },
      event.value);
}

// App::handle_job_event: the administration page and the jobs, src/app/uploads.cpp.

}  // namespace app
