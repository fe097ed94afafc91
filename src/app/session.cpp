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

namespace app {

namespace {

// The session workers' reports, posted as the program's events.
class JobEvents final : public api::SessionEvents {
public:
  explicit JobEvents(Jobs& jobs) : jobs_(jobs) {}

  void image(std::string key, base::Result<gfx::bitmap::Bitmap> outcome) override {
    jobs_.post(AppEvent::Image{std::move(key), std::move(outcome)});
  }
  void align_progress(RecordId track_id, std::uint8_t stage, std::uint8_t arg1, std::uint8_t arg2) override {
    jobs_.post(AppEvent::WordSyncProgress{track_id, stage, arg1, arg2});
  }
  void align_done(std::optional<std::uint64_t> line, base::Result<api::WordTimesTable> outcome, RecordId track_id,
                  bool stopped) override {
    AppEvent::WordSyncDone done{line, std::move(outcome), track_id};
    if (stopped) (void)jobs_.try_post(std::move(done));
    else jobs_.post(std::move(done));
  }

private:
  Jobs& jobs_;
};

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

Session with_jobs(api::ApiSession s, Jobs& jobs) {
  Session out;
  static_cast<api::ApiSession&>(out) = std::move(s);
  out.jobs = &jobs;
  out.serial = next_serial();
  return out;
}

// Queues one call of the session that posts `make(server)`.
template <class Make>
base::JobHandle call(const Session& s, Make make) {
  return s.queue_call("request", [server = s.server(), make = std::move(make)]() mutable {
    return std::optional<AppEvent>(make(server));
  });
}

// A call nothing supersedes runs to its end.
template <class Make>
void run(const Session& s, Make make) {
  call(s, std::move(make)).release();
}

template <class T>
Outcome<FixMatchRecord> as_fix_match(Outcome<T> r) {
  if (!r) return std::unexpected(r.error());
  return FixMatchRecord(std::move(*r));
}

}  // namespace

std::optional<Session> Session::restore(Jobs& jobs) {
  auto s = api::ApiSession::restore(jobs, std::make_shared<JobEvents>(jobs));
  if (!s) return std::nullopt;
  return with_jobs(std::move(*s), jobs);
}

Session Session::start(Jobs& jobs, const api::Account& account) {
  return with_jobs(api::ApiSession::start(jobs, std::make_shared<JobEvents>(jobs), account), jobs);
}

Session Session::for_account(Jobs& jobs, const api::Account& account) {
  return with_jobs(api::ApiSession::for_account(jobs, std::make_shared<JobEvents>(jobs), account), jobs);
}

Session Session::detached(Jobs& jobs) {
  Session s;
  s.owner = &jobs;
  s.events = std::make_shared<JobEvents>(jobs);
  s.jobs = &jobs;
  s.serial = next_serial();
  return s;
}

// A session's calls run on when their session ends (an expiry, a new sign-in):
// their events arrive and are handled like any other. Only the owner's stop at
// exit, or the holder of the handle, cancels them.
base::JobHandle Session::queue_call(std::string name, Call body) const {
  if (jobs == nullptr) return {};
  Jobs* owner = jobs;
  return owner->queue(std::move(name), owner->root(),
                      [owner, serial = serial, body = std::move(body)](const base::CancelToken& token) {
                        // Whoever cancelled the call no longer wants its answer.
                        if (auto event = body(); event && !token.cancelled()) {
                          event->from_session = serial;
                          owner->post(std::move(*event));
                        }
                      });
}

base::JobHandle Session::start_call(std::string name, Call body) const {
  if (jobs == nullptr) return {};
  Jobs* owner = jobs;
  return owner->start(std::move(name), owner->root(),
                      [owner, serial = serial, body = std::move(body)](const base::CancelToken&) {
                        if (auto event = body()) {
                          event->from_session = serial;
                          owner->post(std::move(*event));
                        }
                      });
}

void Session::spawn_login(Jobs& jobs, std::string username, std::string password, std::string server) {
  jobs.queue("sign-in", jobs.root(),
             [&jobs, username = std::move(username), password = std::move(password),
              server = std::move(server)](const base::CancelToken&) {
               jobs.post(AppEvent::LoginDone{api::accounts::login_to_server(username, password, server)});
             })
      .release();
}

// ---- library ----

void Session::spawn_movies_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::Movies{api::fetch_movies(a)}; });
}
void Session::spawn_shows_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::Shows{api::fetch_shows(a)}; });
}
void Session::spawn_episodes_fetch(RecordId show_id) const {
  run(*this, [show_id](const api::ServerAuth& a) { return AppEvent::Episodes{api::fetch_episodes(a, show_id), show_id}; });
}
void Session::spawn_albums_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::Albums{api::fetch_albums(a)}; });
}
void Session::spawn_album_fetch(RecordId album_id) const {
  run(*this, [album_id](const api::ServerAuth& a) { return AppEvent::Album{api::fetch_album(a, album_id), album_id}; });
}
void Session::spawn_artists_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::Artists{api::fetch_artists(a)}; });
}
void Session::spawn_artist_albums_fetch(RecordId artist_id) const {
  run(*this, [artist_id](const api::ServerAuth& a) {
    return AppEvent::ArtistAlbums{api::fetch_artist_albums(a, artist_id), artist_id};
  });
}
void Session::spawn_lyrics_fetch(RecordId track_id) const {
  run(*this, [track_id](const api::ServerAuth& a) { return AppEvent::Lyrics{api::fetch_lyrics(a, track_id), track_id}; });
}
void Session::spawn_word_times_upload(RecordId track_id, api::WordTimesTable times) const {
  run(*this, [track_id, times = std::move(times)](const api::ServerAuth& a) {
    return AppEvent::WordTimesSaved{api::upload_word_times(a, track_id, times), track_id};
  });
}
void Session::spawn_word_times_reset(RecordId track_id) const {
  run(*this,
      [track_id](const api::ServerAuth& a) { return AppEvent::Lyrics{api::reset_word_times(a, track_id), track_id}; });
}
void Session::spawn_continue_watching_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::ContinueWatching{api::fetch_continue_watching(a)}; });
}
void Session::spawn_credits_fetch(std::string media_type, RecordId media_id) const {
  run(*this, [media_type = std::move(media_type), media_id](const api::ServerAuth& a) {
    return AppEvent::Credits{api::fetch_credits(a, media_type, media_id), media_type, media_id};
  });
}
void Session::spawn_cast_search(std::string name) const {
  run(*this, [name = std::move(name)](const api::ServerAuth& a) { return AppEvent::Person{name, api::search_cast(a, name)}; });
}
base::JobHandle Session::spawn_library_search(std::string query) const {
  return call(*this, [query = std::move(query)](const api::ServerAuth& a) {
    return AppEvent::LibrarySearch{api::search_library(a, query), query};
  });
}

// ---- discover and statistics ----

void Session::spawn_stats_fetch(std::string query) const {
  run(*this, [query = std::move(query)](const api::ServerAuth& a) { return AppEvent::Stats{api::fetch_stats(a, query)}; });
}
void Session::spawn_for_you_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::ForYou{api::fetch_for_you(a)}; });
}
void Session::spawn_discover_title_fetch(std::string type, std::uint32_t tmdb_id) const {
  run(*this, [type = std::move(type), tmdb_id](const api::ServerAuth& a) {
    return AppEvent::DiscoverTitle{api::fetch_discover_title(a, type, tmdb_id)};
  });
}
void Session::spawn_library_stats_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::LibraryStats{api::fetch_library_stats(a)}; });
}
void Session::spawn_me_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::Me{api::fetch_me(a)}; });
}

// ---- matching and corrections ----

base::JobHandle Session::spawn_tmdb_search(std::string query, std::string type) const {
  return call(*this, [query = std::move(query), type = std::move(type)](const api::ServerAuth& a) {
    return AppEvent::TmdbResults{api::search_tmdb(a, query, type), query};
  });
}
base::JobHandle Session::spawn_musicbrainz_search(std::string query) const {
  return call(*this, [query = std::move(query)](const api::ServerAuth& a) {
    return AppEvent::MusicBrainzResults{api::search_musicbrainz(a, query), query};
  });
}
void Session::spawn_movie_fix_match(RecordId movie_id, std::uint32_t tmdb_id) const {
  run(*this, [movie_id, tmdb_id](const api::ServerAuth& a) {
    return AppEvent::FixMatchDone{as_fix_match(api::fix_movie_match(a, movie_id, tmdb_id))};
  });
}
void Session::spawn_show_fix_match(RecordId show_id, std::uint32_t tmdb_id) const {
  run(*this, [show_id, tmdb_id](const api::ServerAuth& a) {
    return AppEvent::FixMatchDone{as_fix_match(api::fix_show_match(a, show_id, tmdb_id))};
  });
}
void Session::spawn_album_fix_match(RecordId album_id, std::string mbid) const {
  run(*this, [album_id, mbid = std::move(mbid)](const api::ServerAuth& a) {
    return AppEvent::FixMatchDone{as_fix_match(api::fix_album_match(a, album_id, mbid))};
  });
}
void Session::spawn_refresh_episodes(RecordId show_id) const {
  run(*this, [show_id](const api::ServerAuth& a) {
    return AppEvent::EpisodesRefreshed{api::refresh_episodes(a, show_id), show_id};
  });
}
void Session::spawn_reassign_episode(RecordId movie_id, std::uint32_t tmdb_id, std::uint32_t season,
                                     std::uint32_t episode) const {
  run(*this, [=](const api::ServerAuth& a) {
    return AppEvent::EpisodeReassigned{api::reassign_episode(a, movie_id, tmdb_id, season, episode), movie_id};
  });
}

// ---- import lookups ----

void Session::spawn_import_resolve(std::string link) const {
  run(*this, [link = std::move(link)](const api::ServerAuth& a) {
    return AppEvent::ImportResolved{link, api::resolve_import(a, link)};
  });
}
base::JobHandle Session::spawn_import_titles(std::string kind, std::string query) const {
  return call(*this, [kind = std::move(kind), query = std::move(query)](const api::ServerAuth& a) {
    return AppEvent::ImportTitles{api::fetch_import_titles(a, kind, query), query, kind};
  });
}

// ---- administration ----

void Session::spawn_admin_users_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::AdminUsers{api::fetch_admin_users(a)}; });
}
void Session::spawn_register_user(std::string username, std::string password) const {
  run(*this, [username = std::move(username), password = std::move(password)](const api::ServerAuth& a) {
    return AppEvent::UserAdminDone{api::register_user(a, username, password)};
  });
}
void Session::spawn_user_update(RecordId user_id, api::UpdateUserRequest changes) const {
  run(*this, [user_id, changes = std::move(changes)](const api::ServerAuth& a) {
    return AppEvent::UserAdminDone{api::update_user(a, user_id, changes)};
  });
}
void Session::spawn_user_delete(RecordId user_id) const {
  run(*this, [user_id](const api::ServerAuth& a) { return AppEvent::UserAdminDone{api::delete_user(a, user_id)}; });
}
void Session::spawn_admin_media_fetch() const {
  run(*this, [](const api::ServerAuth& a) { return AppEvent::AdminMedia{api::fetch_admin_media(a)}; });
}
void Session::spawn_admin_media_action(std::string kind, RecordId id) const {
  run(*this, [kind = std::move(kind), id](const api::ServerAuth& a) {
    return AppEvent::MediaAdminDone{api::delete_media(a, kind, id)};
  });
}
void Session::spawn_reingest(RecordId movie_id) const {
  run(*this, [movie_id](const api::ServerAuth& a) { return AppEvent::MediaAdminDone{api::reingest(a, movie_id)}; });
}

// ---- long-running calls ----

base::JobHandle Session::spawn_upload(api::UploadRequest request, std::uint64_t number) const {
  return start_call("upload", [server = server(), jobs = jobs, request = std::move(request), number]() {
    // Once cancelled, the upload is the App's no more: nothing is posted.
    const base::CancelToken& token = *base::current_job_token();
    const std::atomic<bool>& cancelled = token.flag();
    // Every report is posted, and the upload goes on at once: the queue file
    // holds the last report the UI thread has written, which may be behind
    // the chunk under way.
    auto progress = [&](std::uint64_t done, std::uint64_t length, std::optional<std::uint64_t> sending_to) {
      if (cancelled) return;
      jobs->post(AppEvent::UploadProgress{request.filename, done, length, number, request.path, sending_to});
    };
    auto outcome = api::send_upload_chunks(server, request, progress, &cancelled);
    if (cancelled) return std::optional<AppEvent>();
    return std::optional<AppEvent>(AppEvent::UploadDone{request.filename, std::move(outcome), number, request.path});
  });
}

void Session::spawn_bulk_sync(api::BulkSyncRequest request) const {
  start_call("bulk-sync", [server = server(), jobs = jobs, request = std::move(request)]() {
    auto sink = [&](const std::string& name, api::JsonValue value) {
      return jobs->post(AppEvent::BulkSyncEvent{name, std::move(value)});
    };
    auto outcome = api::read_bulk_sync_events(server, request, sink);
    return std::optional<AppEvent>(AppEvent::BulkSyncDone{std::move(outcome)});
  })
      .release();
}

// ---- media opens ----

void Session::spawn_video_open(std::uint64_t epoch, std::string media_path) const {
  start_call("video-open", [server = server(), jobs = jobs, epoch, path = std::move(media_path)]() {
    auto opened = api::open_video(server, *jobs, path,
                                  [&](std::uint8_t stage) { jobs->post(AppEvent::VideoOpenStage{epoch, stage}); });
    return std::optional<AppEvent>(AppEvent::VideoOpened{std::move(opened), epoch});
  })
      .release();
}

void Session::spawn_subtitles_fetch(std::uint64_t epoch, std::string media_path) const {
  queue_call("subtitles", [server = server(), epoch, path = std::move(media_path)]() {
    return std::optional<AppEvent>(AppEvent::Subtitles{api::fetch_subtitles(server, path), epoch});
  })
      .release();
}

void Session::spawn_track_open(std::uint64_t epoch, std::string media_path) const {
  start_call("track-open", [server = server(), jobs = jobs, epoch, path = std::move(media_path)]() {
    return std::optional<AppEvent>(AppEvent::TrackOpened{api::open_track_stream(server, *jobs, path), epoch});
  })
      .release();
}

void track_waveform_job(const Session& session, RecordId track_id, const std::string& media_path) {
  auto outcome = api::track_waveform(session.server(), *session.jobs, media_path);
  if (session.waveforms) session.waveforms->finish(track_id, outcome);
  session.jobs->post(AppEvent::TrackPeaks{std::move(outcome), track_id});
}

void Session::spawn_track_job(RecordId track_id, std::string media_path) const {
  if (jobs == nullptr || !waveforms) return;
  bool start = false;
  if (auto cached = waveforms->look_up(track_id, start)) {
    // On the UI thread: never wait on its own full queue.
    jobs->post_now(AppEvent::TrackPeaks{std::move(cached), track_id});
    return;
  }
  if (!start) return;  // its job runs and will post
  auto job = start_call("waveform", [copy = *this, track_id, path = std::move(media_path)]() {
    track_waveform_job(copy, track_id, path);
    return std::optional<AppEvent>();
  });
  // None started (the program is ending): a later request tries again.
  if (!job) waveforms->finish(track_id, base::fail("not started"));
  job.release();
}

}  // namespace app
