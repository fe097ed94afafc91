/*
 * Turns what the App asks of the server into background jobs, and their outcomes into events for
 * the UI thread. A spawn method gets an Answer, numbered by the ledger or unnumbered, binds the
 * API call and its arguments into a closure and gives both to queue_call or start_call. The job
 * runs the closure and posts the event through the Answer, which carries the request and the
 * session's serial, so that the ledger can later tell whether the result is still wanted. A job
 * refused its thread ends in an event of the same type with the error in it, so whoever waits
 * hears of that too. The closures keep their own copies of what they use, because a job may
 * outlast the Session that started it.
 */
#include "app/session.hpp"

#include <atomic>
#include <utility>

#include "api/accounts/login.hpp"
#include "api/accounts/store.hpp"
#include "api/align/align.hpp"
#include "api/client/bulk_sync.hpp"
#include "api/client/upload.hpp"
#include "api/files.hpp"
#include "api/session/calls.hpp"
#include "api/session/media_open.hpp"
#include "app/items.hpp"
#include "app/library/lists.hpp"

namespace app {

namespace {

// The session workers' reports, posted as the program's events.
// Each report carries the session's serial: the sign-in it was made under.
class JobEvents final : public api::SessionEvents {
public:
  JobEvents(Jobs& jobs, std::uint64_t serial) : jobs_(jobs), serial_(serial) {}

  // A picture answers the request the image cache asked it under.
  void image(std::string key, std::uint64_t request, base::Result<gfx::bitmap::Bitmap> outcome) override {
    // The key is copied into the request first, because the event takes it by move on the next
    // line.
    const Answer answer(jobs_, Requests::of_image(key, request), serial_);
    send(answer, AppEvent::Image{std::move(key), std::move(outcome)});
  }
  void align_progress(RecordId track_id, std::uint8_t stage, std::uint8_t arg1, std::uint8_t arg2) override {
    send(word_sync_of(track_id), AppEvent::WordSyncProgress{track_id, stage, arg1, arg2});
  }
  void align_done(std::optional<std::uint64_t> line, base::Result<api::WordTimesTable> outcome, RecordId track_id,
                  bool stopped) override {
    AppEvent done = AppEvent::WordSyncDone{line, std::move(outcome), track_id};
    // The end of a stopped run may be lost: what try_post returns is ignored. Any other end goes
    // through send, since the outcome it carries is awaited.
    if (stopped) (void)word_sync_of(track_id).try_post(std::move(done));
    else send(word_sync_of(track_id), std::move(done));
  }

private:
  // A report made outside any job is the UI thread's, for a worker that never
  // started: it must not wait on its own queue.
  static void send(const Answer& answer, AppEvent event) {
    if (base::current_job_token() == nullptr) answer.post_now(std::move(event));
    else answer.post(std::move(event));
  }
  // The alignment worker runs one job per track at a time: its reports are
  // the track's, not numbered.
  Answer word_sync_of(RecordId track_id) const {
    // The number is 0, so Requests::answers checks only the account of the serial and then lets
    // the kind through.
    return Answer(jobs_, Requests::of_track<Ask::word_sync>(std::to_string(track_id)), serial_);
  }

  // Held by reference: the Jobs must outlive every worker that still reports through this object.
  Jobs& jobs_;
  std::uint64_t serial_;
};

// The first serial is 1, which leaves 0 free to mean no session's call, as in spawn_login. The
// counter is atomic, so two sessions never share a serial even if they are made on different
// threads.
std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// Moves the API session into the base part of a new Session and fills in the fields the App adds.
// The serial must be the one its JobEvents were made with; otherwise the workers' reports and the
// session's own calls would be checked as two different sign-ins.
Session with_jobs(api::ApiSession s, Jobs& jobs, std::uint64_t serial) {
  Session out;
  static_cast<api::ApiSession&>(out) = std::move(s);
  out.jobs = &jobs;
  out.serial = serial;
  return out;
}

// Queues one call of the session that posts `make(server)` through `answer`.
// Refused its thread, the call is made here with a server that sends nothing,
// so it ends at once with its own failure event.
template <class Make>
base::JobHandle call(const Session& s, Answer answer, Make make) {
  // Both closures get their own copy of make and of the server access, because either the job or
  // the refusal may have to run it.
  return s.queue_call(
      "request", [server = s.server(), make]() mutable { return std::optional<AppEvent>(make(server)); },
      std::move(answer), [server = s.server(), make](base::Error why) mutable {
        // Marks only this closure's copy of the server access, so the session's other calls still
        // go out.
        server.refused = std::move(why);
        return AppEvent(make(server));
      });
}

// A call, a request of that kind about `item`, that nothing cancels runs to
// its end; what it answers is given back.
template <class Make>
Request run(const Session& s, Ask kind, std::string item, Make make) {
  Answer answer = s.ask(kind, std::move(item));
  // Copied out before the answer is moved into the call on the next line.
  Request request = answer.request();
  call(s, std::move(answer), std::move(make)).release();
  return request;
}

// The handle of a call that a newer one cancels.
template <class Make>
base::JobHandle cancellable(const Session& s, Ask kind, std::string item, Make make) {
  // The kinds passed here are kept one at a time by the ledger. A newer ask therefore makes the
  // older result unwanted even when it was posted just before the cancel, so the handle only saves
  // work and the number decides.
  return call(s, s.ask(kind, std::move(item)), std::move(make));
}

// Brings the reply to a movie, show or album fix to one record type, so that all three can post
// the same event. An error is passed on unchanged.
template <class T>
Outcome<FixMatchRecord> as_fix_match(Outcome<T> r) {
  if (!r) return std::unexpected(r.error());
  return FixMatchRecord(std::move(*r));
}

}  // namespace

// The serial is drawn before the session exists because its events object is built with it. If
// there is nothing to restore, that serial goes unused; serials have to be distinct, not
// consecutive.
std::optional<Session> Session::restore(Jobs& jobs) {
  const std::uint64_t serial = next_serial();
  auto s = api::ApiSession::restore(jobs, std::make_shared<JobEvents>(jobs, serial));
  if (!s) return std::nullopt;
  return with_jobs(std::move(*s), jobs, serial);
}

Session Session::start(Jobs& jobs, const api::Account& account) {
  const std::uint64_t serial = next_serial();
  return with_jobs(api::ApiSession::start(jobs, std::make_shared<JobEvents>(jobs, serial), account), jobs, serial);
}

Session Session::for_account(Jobs& jobs, const api::Account& account) {
  const std::uint64_t serial = next_serial();
  return with_jobs(api::ApiSession::for_account(jobs, std::make_shared<JobEvents>(jobs, serial), account), jobs,
                   serial);
}

// No API session is moved in here, so the fields that one would bring, owner and events among
// them, are set by hand. owner and jobs must name the same Jobs.
Session Session::detached(Jobs& jobs) {
  Session s;
  s.owner = &jobs;
  s.jobs = &jobs;
  s.serial = next_serial();
  s.events = std::make_shared<JobEvents>(jobs, s.serial);
  return s;
}

// The number is taken at once on the calling thread, before any job exists, so the ledger counts
// the request as on its way from here. requests must point to the ledger by then; the functions
// above that make a Session do not set it.
Answer Session::ask(Ask kind, std::string item) const {
  return Answer(jobs, requests->ask(kind, std::move(item)), serial);
}

// For results that answer no request: the ledger then checks nothing but the account of this
// session's serial. Whoever receives them needs a mark inside the event, such as an epoch or an
// upload number, to tell one from another.
Answer Session::unasked() const { return Answer(jobs, not_a_request(), serial); }

// An account is named by server and user together, so with either one empty there is none.
std::optional<api::UploadAccount> Session::upload_account() const {
  if (base_url.empty() || user.empty()) return std::nullopt;
  return api::UploadAccount{base_url, user};
}

// A session's calls run on when their session ends (an expiry, a new sign-in):
// their events arrive and are handled like any other. Only the owner's stop at
// exit, or the holder of the handle, cancels them.
base::JobHandle Session::queue_call(std::string name, Call body, Answer answer, Refused refused) const {
  // Without a job owner nothing is queued, no event is posted and the handle given back is empty.
  if (jobs == nullptr) return {};
  Jobs* owner = jobs;
  // The result and the refusal go out through the same Answer, so the event comes under the same
  // request and serial either way. A body that returns an empty optional posts nothing.
  return owner->queue_or_fail(std::move(name),
                              [body = std::move(body), answer](const base::CancelToken& token) {
                                // Whoever cancelled the call no longer wants its answer.
                                if (auto event = body(); event && !token.cancelled()) answer.post(std::move(*event));
                              },
                              answer.refused([refused = std::move(refused)](std::string error) {
                                return refused(base::Error(std::move(error)));
                              }));
}

// Starts the job at once instead of queueing it, and does not look at the cancel token before it
// posts. A body that may be cancelled has to check for itself and return an empty optional, as the
// one in spawn_upload does.
base::JobHandle Session::start_call(std::string name, Call body, Answer answer, Refused refused) const {
  if (jobs == nullptr) return {};
  Jobs* owner = jobs;
  base::JobOwner::Body run = [body = std::move(body), answer](const base::CancelToken&) {
    if (auto event = body()) answer.post(std::move(*event));
  };
  // Without a refused function there is no event to make out of a refusal, so the plain start is
  // enough.
  if (!refused) return owner->start(std::move(name), owner->root(), std::move(run));
  return owner->start_or_fail(std::move(name), std::move(run),
                              answer.refused([refused = std::move(refused)](std::string error) {
                                return refused(base::Error(std::move(error)));
                              }));
}

// A sign-in answers no request and is no session's call: the form that asked
// takes its outcome.
void Session::spawn_login(Jobs& jobs, std::string username, std::string password, std::string server) {
  // With serial 0 the ledger skips its account check, and a result of no request passes the rest,
  // so the outcome gets through whichever account is signed in, or none.
  const Answer answer(jobs, not_a_request(), 0);
  jobs.queue_or_fail(
          "sign-in",
          [answer, username = std::move(username), password = std::move(password),
           server = std::move(server)](const base::CancelToken&) {
            answer.post(AppEvent::LoginDone{api::accounts::login_to_server(username, password, server)});
          },
          answer.refused([](std::string error) {
            return AppEvent(AppEvent::LoginDone{base::fail(base::Error(std::move(error)))});
          }))
      .release();
}

// ---- library ----

namespace {
std::string id_text(RecordId id) { return std::to_string(id); }
}  // namespace

// The library's lists are asked without an item: their kinds are kept one at a time, so a second
// fetch of the same list makes the first one's result unwanted.
Request Session::spawn_movies_fetch() const {
  return run(*this, Ask::movies, {}, [](const api::ServerAuth& a) { return AppEvent::Movies{api::fetch_movies(a)}; });
}
Request Session::spawn_shows_fetch() const {
  return run(*this, Ask::shows, {}, [](const api::ServerAuth& a) { return AppEvent::Shows{api::fetch_shows(a)}; });
}
// The item comes from episodes_item, and whoever supersedes or looks up this request must build it
// the same way: the ledger compares the text, and another form of the same id would miss the
// entry. The show's id also travels in the event beside the outcome, so that a failed fetch still
// says which show it was for.
Request Session::spawn_episodes_fetch(RecordId show_id) const {
  return run(*this, Ask::episodes, episodes_item(show_id), [show_id](const api::ServerAuth& a) {
    return AppEvent::Episodes{api::fetch_episodes(a, show_id), show_id};
  });
}
Request Session::spawn_albums_fetch() const {
  return run(*this, Ask::albums, {}, [](const api::ServerAuth& a) { return AppEvent::Albums{api::fetch_albums(a)}; });
}
Request Session::spawn_album_fetch(RecordId album_id) const {
  return run(*this, Ask::album, album_item(album_id), [album_id](const api::ServerAuth& a) {
    return AppEvent::Album{api::fetch_album(a, album_id), album_id};
  });
}
Request Session::spawn_artists_fetch() const {
  return run(*this, Ask::artists, {},
             [](const api::ServerAuth& a) { return AppEvent::Artists{api::fetch_artists(a)}; });
}
Request Session::spawn_artist_albums_fetch(RecordId artist_id) const {
  return run(*this, Ask::artist_albums, artist_albums_item(artist_id), [artist_id](const api::ServerAuth& a) {
    return AppEvent::ArtistAlbums{api::fetch_artist_albums(a, artist_id), artist_id};
  });
}
// Kept per track, so fetching the lyrics of one track leaves a fetch for another on its way.
Request Session::spawn_lyrics_fetch(RecordId track_id) const {
  return run(*this, Ask::lyrics, id_text(track_id), [track_id](const api::ServerAuth& a) {
    return AppEvent::Lyrics{api::fetch_lyrics(a, track_id), track_id};
  });
}
// The ledger keeps this kind each on its own: a second save for the same track does not make the
// result of the first unwanted, so a failure of either is still reported.
Request Session::spawn_word_times_upload(RecordId track_id, api::WordTimesTable times) const {
  return run(*this, Ask::word_times_saved, id_text(track_id),
             [track_id, times = std::move(times)](const api::ServerAuth& a) {
               return AppEvent::WordTimesSaved{api::upload_word_times(a, track_id, times), track_id};
             });
}
// Its reply is the track's lyrics as they stand after the reset.
Request Session::spawn_word_times_reset(RecordId track_id) const {
  // Asked as the track's lyrics, under the same item as spawn_lyrics_fetch. A fetch still on its
  // way is thereby outdated, and its older answer cannot replace what the reset gives back.
  return run(*this, Ask::lyrics, id_text(track_id), [track_id](const api::ServerAuth& a) {
    return AppEvent::Lyrics{api::reset_word_times(a, track_id), track_id};
  });
}
Request Session::spawn_continue_watching_fetch() const {
  return run(*this, Ask::continue_watching, {}, [](const api::ServerAuth& a) {
    return AppEvent::ContinueWatching{api::fetch_continue_watching(a)};
  });
}
Request Session::spawn_credits_fetch(std::string media_type, RecordId media_id) const {
  return run(*this, Ask::credits, cast_item(media_type, media_id),
             [media_type = std::move(media_type), media_id](const api::ServerAuth& a) {
    return AppEvent::Credits{api::fetch_credits(a, media_type, media_id), media_type, media_id};
  });
}
Request Session::spawn_cast_search(std::string name) const {
  return run(*this, Ask::person, name, [name](const api::ServerAuth& a) {
    return AppEvent::Person{name, api::search_cast(a, name)};
  });
}
base::JobHandle Session::spawn_library_search(std::string query) const {
  return cancellable(*this, Ask::library_search, query, [query](const api::ServerAuth& a) {
    return AppEvent::LibrarySearch{api::search_library(a, query), query};
  });
}

// ---- discover and statistics ----

Request Session::spawn_stats_fetch(std::string query) const {
  // The event does not carry the query and does not need to: the kind is kept one at a time, so
  // the one result let through is that of the newest query.
  return run(*this, Ask::stats, query,
             [query](const api::ServerAuth& a) { return AppEvent::Stats{api::fetch_stats(a, query)}; });
}
Request Session::spawn_for_you_fetch() const {
  return run(*this, Ask::for_you, {}, [](const api::ServerAuth& a) { return AppEvent::ForYou{api::fetch_for_you(a)}; });
}
Request Session::spawn_discover_title_fetch(std::string type, std::uint32_t tmdb_id) const {
  return run(*this, Ask::discover_title, type + "/" + std::to_string(tmdb_id),
             [type = std::move(type), tmdb_id](const api::ServerAuth& a) {
               return AppEvent::DiscoverTitle{api::fetch_discover_title(a, type, tmdb_id)};
             });
}
Request Session::spawn_library_stats_fetch() const {
  return run(*this, Ask::library_stats, {},
             [](const api::ServerAuth& a) { return AppEvent::LibraryStats{api::fetch_library_stats(a)}; });
}
Request Session::spawn_me_fetch() const {
  return run(*this, Ask::me, {}, [](const api::ServerAuth& a) { return AppEvent::Me{api::fetch_me(a)}; });
}

// ---- matching and corrections ----

base::JobHandle Session::spawn_tmdb_search(std::string query, std::string type, IdentifyOpening dialog) const {
  // The ledger already drops the results of an older query. The dialog's opening goes along for
  // another case: a dialog closed and opened again must be able to tell results meant for its
  // earlier opening.
  return cancellable(*this, Ask::tmdb_search, query,
                     [query, type = std::move(type), dialog](const api::ServerAuth& a) {
                       return AppEvent::TmdbResults{api::search_tmdb(a, query, type), query, dialog};
                     });
}
base::JobHandle Session::spawn_musicbrainz_search(std::string query, IdentifyOpening dialog) const {
  return cancellable(*this, Ask::musicbrainz_search, query, [query, dialog](const api::ServerAuth& a) {
    return AppEvent::MusicBrainzResults{api::search_musicbrainz(a, query), query, dialog};
  });
}
// A movie and a show may have the same id and so the same item text. Neither replaces the other,
// because the ledger files this kind by request number and not by item.
Request Session::spawn_movie_fix_match(RecordId movie_id, std::uint32_t tmdb_id, IdentifyOpening dialog) const {
  return run(*this, Ask::fix_match, id_text(movie_id), [movie_id, tmdb_id, dialog](const api::ServerAuth& a) {
    return AppEvent::FixMatchDone{as_fix_match(api::fix_movie_match(a, movie_id, tmdb_id)), dialog};
  });
}
Request Session::spawn_show_fix_match(RecordId show_id, std::uint32_t tmdb_id, IdentifyOpening dialog) const {
  return run(*this, Ask::fix_match, id_text(show_id), [show_id, tmdb_id, dialog](const api::ServerAuth& a) {
    return AppEvent::FixMatchDone{as_fix_match(api::fix_show_match(a, show_id, tmdb_id)), dialog};
  });
}
Request Session::spawn_album_fix_match(RecordId album_id, std::string mbid, IdentifyOpening dialog) const {
  return run(*this, Ask::fix_match, id_text(album_id),
             [album_id, mbid = std::move(mbid), dialog](const api::ServerAuth& a) {
               return AppEvent::FixMatchDone{as_fix_match(api::fix_album_match(a, album_id, mbid)), dialog};
  });
}
// Has the same item text as a fetch of the show's episodes but a kind of its own, so it does not
// outdate such a fetch. Whoever needs that must supersede Ask::episodes for the show.
Request Session::spawn_refresh_episodes(RecordId show_id) const {
  return run(*this, Ask::refresh_episodes, episodes_item(show_id), [show_id](const api::ServerAuth& a) {
    return AppEvent::EpisodesRefreshed{api::refresh_episodes(a, show_id), show_id};
  });
}
Request Session::spawn_reassign_episode(RecordId movie_id, std::uint32_t tmdb_id, std::uint32_t season,
                                        std::uint32_t episode, IdentifyOpening dialog) const {
  // The body names nothing but parameters, so the capture holds plain copies. Naming a member of
  // the session in it would capture this as well and tie the job to the life of the Session.
  return run(*this, Ask::reassign, id_text(movie_id), [=](const api::ServerAuth& a) {
    return AppEvent::EpisodeReassigned{api::reassign_episode(a, movie_id, tmdb_id, season, episode), movie_id,
                                       dialog};
  });
}

// ---- import lookups ----

Request Session::spawn_import_resolve(std::string link) const {
  return run(*this, Ask::import_resolve, link, [link](const api::ServerAuth& a) {
    return AppEvent::ImportResolved{link, api::resolve_import(a, link)};
  });
}
base::JobHandle Session::spawn_import_titles(std::string kind, std::string query) const {
  return cancellable(*this, Ask::import_titles, kind + "/" + query,
                     [kind = std::move(kind), query](const api::ServerAuth& a) {
                       return AppEvent::ImportTitles{api::fetch_import_titles(a, kind, query), query, kind};
                     });
}

// ---- administration ----

Request Session::spawn_admin_users_fetch() const {
  return run(*this, Ask::admin_users, {},
             [](const api::ServerAuth& a) { return AppEvent::AdminUsers{api::fetch_admin_users(a)}; });
}
Request Session::spawn_register_user(std::string username, std::string password) const {
  // A new user has no id yet, so a fixed word stands in for it. Two registrations in a row share
  // that item and both are still answered, as the ledger keeps this kind each on its own.
  return run(*this, Ask::user_admin, "register",
             [username = std::move(username), password = std::move(password)](const api::ServerAuth& a) {
               return AppEvent::UserAdminDone{api::register_user(a, username, password)};
             });
}
Request Session::spawn_user_update(RecordId user_id, api::UpdateUserRequest changes) const {
  return run(*this, Ask::user_admin, id_text(user_id), [user_id, changes = std::move(changes)](const api::ServerAuth& a) {
    return AppEvent::UserAdminDone{api::update_user(a, user_id, changes)};
  });
}
// Posts the same event as a registration or an update, so the receiver handles the outcome of all
// three in one way.
Request Session::spawn_user_delete(RecordId user_id) const {
  return run(*this, Ask::user_admin, id_text(user_id),
             [user_id](const api::ServerAuth& a) { return AppEvent::UserAdminDone{api::delete_user(a, user_id)}; });
}
Request Session::spawn_admin_media_fetch() const {
  return run(*this, Ask::admin_media, {},
             [](const api::ServerAuth& a) { return AppEvent::AdminMedia{api::fetch_admin_media(a)}; });
}
// The action is a deletion, whatever the kind; a new ingest has its own method below.
Request Session::spawn_admin_media_action(std::string kind, RecordId id) const {
  return run(*this, Ask::media_admin, kind + "/" + id_text(id), [kind, id](const api::ServerAuth& a) {
    return AppEvent::MediaAdminDone{api::delete_media(a, kind, id)};
  });
}
Request Session::spawn_reingest(RecordId movie_id) const {
  // Shares its kind and its event with the deletions; for movie 7 the item is "reingest/7".
  return run(*this, Ask::media_admin, "reingest/" + id_text(movie_id), [movie_id](const api::ServerAuth& a) {
    return AppEvent::MediaAdminDone{api::reingest(a, movie_id)};
  });
}

// ---- long-running calls ----

base::JobHandle Session::spawn_upload(api::UploadRequest request, std::uint64_t number) const {
  // number is the caller's own mark and not one of the ledger's. The reports answer no request, so
  // it is what tells the events of one upload from those of another.
  return start_call("upload", [server = server(), reports = unasked(), request = std::move(request), number]() {
    // Once cancelled, the upload is the App's no more: nothing is posted.
    const base::CancelToken& token = *base::current_job_token();
    // The sending gets this same flag, so a cancel is seen both between chunks of work there and
    // before each post here.
    const std::atomic<bool>& cancelled = token.flag();
    // Every report is posted, and the upload goes on at once: the queue file
    // holds the last report the UI thread has written, which may be behind
    // the chunk under way.
    auto progress = [&](std::uint64_t done, std::uint64_t length, std::optional<std::uint64_t> sending_to) {
      if (cancelled) return;
      reports.post(AppEvent::UploadProgress{request.filename, done, length, number, request.path, sending_to});
    };
    auto outcome = api::send_upload_chunks(server, request, progress, &cancelled);
    // Looked at once more because the cancel may have come during the sending, and start_call
    // would post the outcome regardless. The empty optional keeps it back.
    if (cancelled) return std::optional<AppEvent>();
    return std::optional<AppEvent>(AppEvent::UploadDone{request.filename, std::move(outcome), number, request.path});
  }, unasked(), [filename = request.filename, path = request.path, number](base::Error error) {
    return AppEvent(AppEvent::UploadDone{filename, base::fail(std::move(error)), number, path});
  });
}

Request Session::spawn_bulk_sync(api::BulkSyncRequest request) const {
  // Each event of the stream and the closing one go out under this one request. They all count
  // until a newer sync is asked for, because the ledger keeps the newest number even after a
  // result was marked as answered.
  const Answer answer = ask(Ask::bulk_sync, {});
  start_call(
      "bulk-sync",
      [server = server(), request = std::move(request), answer]() {
        auto sink = [&](const std::string& name, api::JsonValue value) {
          return answer.post(AppEvent::BulkSyncEvent{name, std::move(value)});
        };
        auto outcome = api::read_bulk_sync_events(server, request, sink);
        // Posted however the reading ended, with the failure in the outcome if there was one, so
        // the receiver can rely on a last event.
        return std::optional<AppEvent>(AppEvent::BulkSyncDone{std::move(outcome)});
      },
      answer, [](base::Error error) { return AppEvent(AppEvent::BulkSyncDone{base::fail(std::move(error))}); })
      .release();
  return answer.request();
}

// ---- media opens ----

void Session::spawn_video_open(std::uint64_t epoch, std::string media_path) const {
  // The epoch goes out with each stage and with the final event, since these answer no request and
  // the receiver has to know which opening they belong to. Writing jobs = jobs copies the pointer;
  // the bare member would capture this.
  start_call("video-open", [server = server(), jobs = jobs, reports = unasked(), epoch, path = std::move(media_path)]() {
    // The pointer is not null here: start_call returns before it makes a job when the session has
    // none.
    auto opened = api::open_video(server, *jobs, path,
                                  [&](std::uint8_t stage) { reports.post(AppEvent::VideoOpenStage{epoch, stage}); });
    return std::optional<AppEvent>(AppEvent::VideoOpened{std::move(opened), epoch});
  }, unasked(), [epoch](base::Error error) { return AppEvent(AppEvent::VideoOpened{base::fail(std::move(error)), epoch}); })
      .release();
}

void Session::spawn_subtitles_fetch(std::uint64_t epoch, std::string media_path) const {
  // Goes through the queue, unlike the opens, and so waits its turn with the ordinary requests.
  queue_call("subtitles", [server = server(), epoch, path = std::move(media_path)]() {
    return std::optional<AppEvent>(AppEvent::Subtitles{api::fetch_subtitles(server, path), epoch});
  }, unasked(), [epoch](base::Error error) { return AppEvent(AppEvent::Subtitles{base::fail(std::move(error)), epoch}); })
      .release();
}

// Posts no stages on the way, just the one final event with its epoch.
void Session::spawn_track_open(std::uint64_t epoch, std::string media_path) const {
  start_call("track-open", [server = server(), jobs = jobs, epoch, path = std::move(media_path)]() {
    return std::optional<AppEvent>(AppEvent::TrackOpened{api::open_track_stream(server, *jobs, path), epoch});
  }, unasked(), [epoch](base::Error error) { return AppEvent(AppEvent::TrackOpened{base::fail(std::move(error)), epoch}); })
      .release();
}

namespace {
// A track's waveform is one job however often it is asked for, so its
// result is not numbered: it is the track's, stored under its id.
Answer peaks_of(const Session& session, RecordId track_id) {
  return Answer(session.jobs, Requests::of_track<Ask::peaks>(id_text(track_id)), session.serial);
}
}  // namespace

void track_waveform_job(const Session& session, RecordId track_id, const std::string& media_path) {
  auto outcome = api::track_waveform(session.server(), *session.jobs, media_path);
  // The outcome is stored before it is posted, so a request made while the event is being handled
  // already finds the track finished. This order also lets the store read the outcome before the
  // post moves it away.
  if (session.waveforms) session.waveforms->finish(track_id, outcome);
  peaks_of(session, track_id).post(AppEvent::TrackPeaks{std::move(outcome), track_id});
}

void Session::spawn_track_job(RecordId track_id, std::string media_path) const {
  if (jobs == nullptr || !waveforms) return;
  // look_up leaves three cases: an outcome already held, which is posted at once; none held and
  // start still false, when another job is at work; or start true, when this call has to run the
  // job. In the last case finish must follow, or the track would stay marked as running and later
  // requests would wait for nothing.
  bool start = false;
  if (auto cached = waveforms->look_up(track_id, start)) {
    // On the UI thread: never wait on its own full queue.
    peaks_of(*this, track_id).post_now(AppEvent::TrackPeaks{std::move(cached), track_id});
    return;
  }
  if (!start) return;  // its job runs and will post
  // The body returns an empty optional because track_waveform_job posts the result itself. The
  // whole session is copied in, as the job needs its server access, its waveform store and its
  // serial after this call has returned.
  auto job = start_call("waveform", [copy = *this, track_id, path = std::move(media_path)]() {
    track_waveform_job(copy, track_id, path);
    return std::optional<AppEvent>();
  }, peaks_of(*this, track_id), [track_id](base::Error error) {
    return AppEvent(AppEvent::TrackPeaks{base::fail(std::move(error)), track_id});
  });
  // None started (the job owner has stopped, or the system refused the
  // thread, which the track's peaks then say): a later request tries again.
  if (!job) waveforms->finish(track_id, base::fail("not started"));
  // Let go only now, because the test above still reads the handle.
  job.release();
}

}  // namespace app
