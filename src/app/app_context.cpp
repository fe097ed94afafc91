// The shell services a page may use, on the App, and the effects pages ask
// for, applied by the shell once the page that asked has returned.
#include "app/context.hpp"

#include <string>
#include <utility>
#include <variant>

#include "app/answer.hpp"
#include "app/app.hpp"
#include "app/compose.hpp"
#include "base/overload.hpp"

namespace app {

const Session* PageContext::session() const { return app_->session ? &*app_->session : nullptr; }

bool PageContext::administers() const { return app_->is_admin == IsAdmin::yes; }

Jobs* PageContext::jobs() const { return app_->jobs.get(); }

base::Instant PageContext::now() const { return app_->now; }

const Library& PageContext::library() const { return app_->library; }

std::optional<ShownTitle> PageContext::shown_title(Page tab) const { return compose::shown_title(*app_, tab); }

const Uploads& PageContext::uploads() const { return app_->uploads; }

bool PageContext::want_image(std::string key) const { return app_->want_image(std::move(key)); }

void PageContext::forget_image(const std::string& key) const { app_->forget_image(key); }

const Request* PageContext::answering() const { return app_->answering; }

Request PageContext::ask(Ask kind, std::string item) const { return app_->requests->ask(kind, std::move(item)); }

Answer PageContext::answer(Ask kind, std::string item) const {
  return Answer(app_->jobs.get(), ask(kind, std::move(item)), app_->session ? app_->session->serial : 0);
}

void PageContext::supersede(WholeKind kind) const {
  for (Request& ended : app_->requests->supersede(kind)) emit(effect::RequestEnded{std::move(ended)});
}

void PageContext::supersede(ItemKind kind, std::string_view item) const {
  for (Request& ended : app_->requests->supersede(kind, item)) emit(effect::RequestEnded{std::move(ended)});
}

bool PageContext::on_its_way(Ask kind, std::string_view item) const { return app_->requests->on_its_way(kind, item); }

void PageContext::left_waiting(ItemKind kind, std::string item) const {
  emit(effect::RequestEnded{Requests::left_waiting(kind, std::move(item))});
}

std::string PageContext::image_base() const { return app_->image_base(); }

bool PageContext::session_expired(const base::Error& error) const {
  if (!expired_sign_in(error)) return false;
  emit(effect::SessionExpired{});
  return true;
}

namespace compose {

namespace {

void otherwise(App& app, effect::Otherwise& e) {
  std::visit(base::Overload{
                 [](std::monostate) {},
                 [&](effect::Navigate& n) { app.set_page(n.page); },
                 [&](effect::Toast& t) { app.push_toast(t.kind, std::move(t.text)); },
             },
             e);
}

// The list is loaded and holds no title with that id.
bool lacks(const Library& library, LibraryList list, RecordId id) {
  const auto lacks_id = [&](const auto& titles) { return titles.value() != nullptr && !index_of(titles, id); };
  switch (list) {
    case LibraryList::movies: return lacks_id(library.movies);
    case LibraryList::shows: return lacks_id(library.shows);
    case LibraryList::albums: return lacks_id(library.albums);
    case LibraryList::continue_watching:
    case LibraryList::artists: return false;
  }
  return false;
}

void start_session(App& app, const api::Account& account) {
  app.drop_session();
  if (app.jobs) app.begin_session(Session::start(*app.jobs, account));
  // What the pages and the library wait on is asked again: what they asked
  // for went with the session that ended, or could not be asked while
  // signed out.
  app.initial_fetches();
  for (std::string& item : app.library.left_waiting())
    app.request_ended(Requests::left_waiting(Ask::credits, std::move(item)));
  session_started(app);
  app.uploads.resume(app.uploads_env());
  // The page on screen asks again for what it waits on: what it asked for
  // went with the session that ended.
  app.ask_shown_lists_again(app.page, true);
  opened(app, app.page);
  app.visit_lists(app.page);
  app.ask_shown_lists();
}

}  // namespace

TitleTaken title_changed(App& app, const TitleChange& change) {
  // A title matched again: its cast on its way is the old match's. It is
  // superseded (the hand-over asks it again while its title is held) and
  // asked anew all the same, held or not (its pictures are wanted), where
  // the hand-over did not.
  const LibraryCalls recast = app.library.title_changed(change);
  for (const LibraryCall& call : recast)
    if (const auto* cast = std::get_if<CastCall>(&call))
      app.supersede(Ask::credits, cast_item(cast->media_type, cast->id));
  LibraryCalls calls;
  for (const LibraryCall& call : recast)
    if (const auto* cast = std::get_if<CastCall>(&call);
        cast == nullptr || !app.requests->on_its_way(Ask::credits, cast_item(cast->media_type, cast->id)))
      calls.push_back(call);
  app.call_library(calls);
  pages_take(app, change);
  return TitleTaken(change);
}

void apply(App& app, Effects effects) {
  for (Effect& effect : effects)
    std::visit(
        base::Overload{
            [&](effect::Toast& e) { app.push_toast(e.kind, std::move(e.text)); },
            [&](effect::Navigate& e) { app.set_page(e.page); },
            [&](effect::Show& e) {
              app.drop_waiting();
              app.page = e.page;
              app.visit_lists(e.page);
            },
            [&](effect::Navigated&) { app.drop_waiting(); },
            [&](effect::OpenItem& e) {
              if (const auto list = e.wait_for_list) {
                // A loaded list that lacks the title came before it was added on
                // the server: it is asked for again, and the title waits for it.
                const bool stale = app.session && lacks(app.library, *list, e.id);
                if (stale) app.call_library(app.library.ask(*list, ListAsk::again, app.now));
                if (stale || app.library.loading(*list)) {
                  app.waiting_title = WaitingTitle{e.tab, e.id, *list};
                  // Not the title opened there before: the list shows while
                  // the title waits, and stays when it never comes.
                  back_to_list(app, e.tab);
                  return;
                }
              }
              open_item(app, e.tab, e.id);
            },
            [&](effect::OpenTitle& e) {
              if (!open_title(app, e.tab, e.id)) otherwise(app, e.otherwise);
            },
            [&](effect::Resume& e) {
              if (!resume(app, e.tab, e.item)) otherwise(app, e.otherwise);
            },
            [&](effect::WantShownImages&) { app.discover_images(); },
            [&](effect::Play& e) {
              app.drop_waiting();
              app.open_player(std::move(e.request));
            },
            [&](effect::PlayEpisode& e) {
              app.drop_waiting();
              app.play_episode(e.episode, e.start_ms, std::move(e.list));
            },
            [&](effect::PlayTracks& e) {
              app.drop_waiting();
              run(app, [&](const PageContext& ctx) { app.playback.play_tracks(std::move(e.queue), e.at, ctx); });
            },
            [&](effect::PlayedTrack&) { app.drop_waiting(); },
            [&](effect::QueueTracks& e) { app.playback.queue_tracks(std::move(e.entries), e.next); },
            [&](effect::LoadList& e) {
              app.call_library(app.library.ask(e.list, e.when, app.now));
            },
            [&](effect::LoadCast& e) { app.call_library(app.library.ask_cast(e.media_type, e.id)); },
            [&](effect::TitleChanged& e) { app.supersede_what_changed(title_changed(app, e.change)); },
            [&](effect::LibraryChanged&) {
              app.library.titles_changed();
              // A title deleted: no list asked for before it may bring it back.
              app.lists_changed({LibraryList::movies, LibraryList::shows, LibraryList::continue_watching});
              app.ask_shown_lists();
            },
            [&](effect::QueueUpload& e) {
              app.uploads.enqueue(app.uploads_env(), e.entry);
              app.uploads.pump(app.uploads_env());
            },
            [&](effect::RetryUpload& e) { app.uploads.retry(app.uploads_env(), e.filename, std::move(e.account)); },
            [&](effect::CancelUpload& e) { app.uploads.cancel(app.uploads_env(), e.filename, std::move(e.account)); },
            [&](effect::StartEncode& e) {
              app.uploads.start_encode(app.uploads_env(), std::move(e.source), std::move(e.ingest), e.force,
                                       e.remove_source, std::move(e.second), std::move(e.wait_as),
                                       std::move(e.account));
            },
            [&](effect::CancelEncode&) { app.uploads.cancel_encode(app.uploads_env()); },
            [&](effect::CancelWaitingEncode& e) { app.uploads.cancel_waiting(app.uploads_env(), e.source); },
            [&](effect::StartSession& e) { start_session(app, e.account); },
            [&](effect::SessionExpired&) { app.expire_session(); },
            [&](effect::RequestEnded& e) { app.request_ended(e.request); },
        },
        effect);
}

}  // namespace compose

void App::start_afresh() {
  images = {};
  library = {};
  waiting_title.reset();
  is_admin = IsAdmin::unknown;
  me_asked_at.reset();
  library_reload_armed = false;
  playback.start_afresh();
  uploads.start_afresh();
  compose::start_afresh(*this);
}

void App::supersede_what_changed(const TitleTaken& taken) {
  std::visit(base::Overload{
                 [&](const api::MovieEntry&) { lists_changed({LibraryList::movies}); },
                 [&](const api::ShowEntry& show) {
                   lists_changed({LibraryList::shows});
                   supersede(Ask::episodes, episodes_item(show.id));
                 },
                 [&](const api::AlbumDetail& album) {
                   lists_changed({LibraryList::albums});
                   supersede(Ask::album, album_item(album.album.id));
                   supersede(Ask::artist_albums, artist_albums_item(album.album.artist_id));
                 },
                 [&](const MovedUnderShow&) {
                   lists_changed({LibraryList::movies, LibraryList::shows});
                   // The show it joined is known to the server alone.
                   supersede_all(Ask::episodes);
                 },
             },
             taken.change());
  ask_shown_lists();
}

}  // namespace app
