// Worker events: the router by type and the expired sign-in rule.
#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/accounts/store.hpp"
#include "api/files.hpp"
#include "app/compose.hpp"
#include "app/timers.hpp"
#include "base/overload.hpp"

namespace app {

bool expired_sign_in(const base::Error& error) { return expired_sign_in(error.text()); }

// True when the failure was an expired sign-in and has been handled as one.
bool App::handle_session_expiry(const base::Error& error) {
  if (!expired_sign_in(error)) return false;
  expire_session();
  return true;
}

void App::expire_session() {
  if (login_form) return;
  // The store is rewritten here, on the UI thread, so that the form shows the
  // account's names from its first frame.
  LoginForm form;
  if (auto account = api::accounts::clear_active_token()) {
    form.username = std::move(account->first);
    form.server = std::move(account->second);
  }
  form.status.v = LoginStatus::Error{"session expired — sign in again"};
  drop_session();
  login_form = std::move(form);
  library.session_expired();
}

void App::handle_job_event(AppEvent::Me& e) {
  is_admin = !e.outcome ? IsAdmin::unknown : e.outcome->is_admin ? IsAdmin::yes : IsAdmin::no;
}

namespace {

// Whether the event is one of the results whose 401 ends the sign-in, failed with one.
bool failed_by_expiry(const AppEvent& event) {
  return std::visit(
      [](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AppEvent::Movies> || std::is_same_v<E, AppEvent::Shows> ||
                      std::is_same_v<E, AppEvent::Albums> || std::is_same_v<E, AppEvent::Artists> ||
                      std::is_same_v<E, AppEvent::Stats> || std::is_same_v<E, AppEvent::ContinueWatching> ||
                      std::is_same_v<E, AppEvent::ForYou> || std::is_same_v<E, AppEvent::DiscoverTitle> ||
                      std::is_same_v<E, AppEvent::EpisodesRefreshed>)
          return !e.outcome && expired_sign_in(e.outcome.error());
        else
          return false;
      },
      event.value);
}

// Whether each of exactly the events named is its request's last: no
// catch-all, so an event that no list names does not build (base::route).
template <bool last, class... E>
struct EndsItsRequest {
  template <class T>
    requires(std::same_as<T, E> || ...)
  bool operator()(const T&) const {
    return last;
  }
};
// The events named bring no file that a dropped one must delete, likewise.
template <class... E>
struct LeavesNoFile {
  template <class T>
    requires(std::same_as<T, E> || ...)
  void operator()(const T&) const {}
};

// Whether the event is its request's last: a report of progress is followed by more.
bool ends_its_request(AppEvent& event) {
  using E = AppEvent;
  return base::route(
      event.value,
      base::Overload{
          EndsItsRequest<true, E::LoginDone, E::Me, E::UploadDone, E::MediaControl, E::Image, E::TranscodeDone,
                         E::ContinueWatching, E::Credits, E::Movies, E::Shows, E::Albums, E::Artists, E::AdminUsers,
                         E::AdminMedia, E::UserAdminDone, E::MediaAdminDone, E::ImportResolved, E::ImportTitles,
                         E::LibraryStats, E::BulkSyncDone, E::FilePicked, E::CodecProbed, E::ForYou,
                         E::DiscoverTitle, E::TmdbResults, E::MusicBrainzResults, E::FixMatchDone,
                         E::EpisodeReassigned, E::Album, E::ArtistAlbums, E::Person, E::LibrarySearch, E::Episodes,
                         E::EpisodesRefreshed, E::Stats, E::VideoOpened, E::Subtitles, E::Lyrics, E::TrackPeaks,
                         E::WordSyncDone, E::WordTimesSaved, E::TrackOpened>{},
          EndsItsRequest<false, E::BulkSyncEvent, E::WordSyncProgress, E::TranscodeProgress, E::UploadProgress,
                         E::VideoOpenStage>{},
          [](const E::TorrentImport& e) {
            return std::holds_alternative<TorrentImportEvent::Done>(e.event.value) ||
                   std::holds_alternative<TorrentImportEvent::Failed>(e.event.value);
          },
          [](const E::VideoSiteImport& e) { return !std::holds_alternative<SiteImportEvent::Progress>(e.event.value); },
      });
}

}  // namespace

void App::drop_result(AppEvent& event) {
  // What an event owns (a picture, a list) goes with it; only files on disk
  // need deleting, and each event says which it is.
  using E = AppEvent;
  base::route(event.value,
              base::Overload{
                  LeavesNoFile<E::LoginDone, E::Me, E::UploadProgress, E::UploadDone, E::MediaControl, E::Image,
                               E::TranscodeProgress, E::ContinueWatching, E::Credits, E::Movies, E::Shows, E::Albums,
                               E::Artists, E::AdminUsers, E::AdminMedia, E::UserAdminDone, E::MediaAdminDone,
                               E::ImportResolved, E::ImportTitles, E::LibraryStats, E::BulkSyncEvent,
                               E::BulkSyncDone, E::FilePicked, E::CodecProbed, E::ForYou, E::DiscoverTitle,
                               E::TmdbResults, E::MusicBrainzResults, E::FixMatchDone, E::EpisodeReassigned,
                               E::Album, E::ArtistAlbums, E::Person, E::LibrarySearch, E::Episodes,
                               E::EpisodesRefreshed, E::Stats, E::VideoOpened, E::VideoOpenStage, E::Subtitles,
                               E::Lyrics, E::TrackPeaks, E::WordSyncDone, E::WordSyncProgress, E::WordTimesSaved,
                               E::TrackOpened>{},
                  // A cancelled import's download, and a stopped encode's output.
                  [](AppEvent::TorrentImport& e) {
                    if (auto* done = std::get_if<TorrentImportEvent::Done>(&e.event.value))
                      api::remove_quietly(done->path);
                  },
                  [](AppEvent::VideoSiteImport& e) {
                    if (auto* video = std::get_if<SiteImportEvent::Video>(&e.event.value)) {
                      api::remove_quietly(video->video);
                      if (video->audio) api::remove_quietly(*video->audio);
                    } else if (auto* music = std::get_if<SiteImportEvent::Music>(&e.event.value)) {
                      api::remove_quietly(music->path);
                    }
                  },
                  [](AppEvent::TranscodeDone& e) {
                    if (e.outcome) api::remove_quietly(e.outcome->path);
                  },
              });
}

void App::handle_event(AppEvent event) {
  ++change_counter;
  // A result that no longer answers what the UI asked for (a newer request of
  // its kind, a change since, another account signed in) is dropped.
  if (!requests->answers(event.request(), event.from_session())) {
    drop_result(event);
    return;
  }
  if (ends_its_request(event)) requests->answered(event.request());
  const Request* outer = std::exchange(answering, &event.request());
  struct Restore {
    const Request*& at;
    const Request* was;
    ~Restore() { at = was; }
  } restore{answering, outer};
  // A 401 of a call made under an earlier sign-in says only that its token
  // has expired: the sign-in made since keeps its session and its stored token.
  if (event.from_session() != 0 && (!session || session->serial != event.from_session()) && failed_by_expiry(event))
    return;
  // A 401 on the nine results a signed-in start or a page open loads means
  // the sign-in expired: that is handled instead of the result (by the
  // library's handlers here, and by a page's handler through its context).
  base::route(
      event.value,
      base::Overload{
          // A picture refused for the sign-in in force shows its failure while
          // that sign-in lasts (asking again would only be refused again) and
          // is asked for again after the next one (drop_session). One refused
          // for an earlier sign-in is asked for again at once.
          [&](AppEvent::Image& e) {
            const bool current = session && session->serial == event.from_session();
            if (!e.outcome && expired_sign_in(e.outcome.error()) && !current) images.remove(e.key);
            else images.insert(e.key, std::move(e.outcome));
          },
          [&](AppEvent::MediaControl& e) { handle_media_command(e.value, e.code); },
          // The upload queue's and the encode's: a finished upload loads the library again soon.
          [&](AppEvent::UploadDone& e) {
            if (!uploads.handle(uploads_env(), e)) return;
            library_reload_armed = true;
            library_reload_at = now + timers::library_reload_after_s;
          },
          [&](AppEvent::UploadProgress& e) { uploads.handle(uploads_env(), e); },
          [&](AppEvent::TranscodeProgress& e) { uploads.handle(uploads_env(), e); },
          [&](AppEvent::TranscodeDone& e) { uploads.handle(uploads_env(), e); },
          // Every other event has its handler with its page or job, one overload
          // per event: each of these passes on exactly the events its set names.
          compose::PageEvents{*this},
          [&](auto& e) -> decltype(this->playback.handle(e, std::declval<const PageContext&>())) {
            compose::run(*this, [&](const PageContext& ctx) { playback.handle(e, ctx); });
          },
          [&](auto& e) -> decltype(this->handle_job_event(e)) { handle_job_event(e); },
          [&](auto& e) -> decltype(this->handle_library_event(e)) { handle_library_event(e); },
      });
}

}  // namespace app
