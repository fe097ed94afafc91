#include "api/session/session.hpp"

#include <cstdio>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/accounts/login.hpp"
#include "api/align/align.hpp"
#include "api/accounts/store.hpp"
#include "api/client/bulk_sync.hpp"
#include "api/client/upload.hpp"
#include "api/session/images.hpp"
#include "encoding/url.hpp"

namespace api {

namespace {

std::string encode(std::string_view text) { return encoding::url::encode_query_component(text); }

// Runs one request as a job of the session and posts `make(outcome)`.
template <class Make>
void run(const ApiSession& s, Make make) {
  detail::start_call(s, "request", [server = s.server(), make = std::move(make)]() mutable {
    return std::optional<app::AppEvent>(make(server));
  });
}

template <class T>
app::Outcome<T> get(const ServerAuth& server, const std::string& path) {
  return get_json<T>(server, path);
}

app::Outcome<void> drop_value(const base::Result<std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

namespace detail {

void start_call(const ApiSession& session, std::string name, std::function<std::optional<app::AppEvent>()> body) {
  if (session.jobs == nullptr) return;
  app::Jobs* jobs = session.jobs;
  jobs->start(std::move(name), session.scope, [jobs, body = std::move(body)](const base::CancelToken&) {
    if (auto event = body()) jobs->post(std::move(*event));
  });
}

}  // namespace detail

ApiSession ApiSession::for_account(app::Jobs& jobs, const Account& account) {
  ApiSession s;
  s.jobs = &jobs;
  s.scope = jobs.root().child();
  s.images = base::Channel<ImageJob>::make(image_queue_capacity);
  std::string_view url = account.url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  s.base_url = std::string(url);
  s.auth = "Bearer " + account.jwt_token;
  s.waveforms = std::make_shared<WaveformCache>();
  auto receiver_lock = std::make_shared<std::mutex>();
  for (int i = 0; i < 3; ++i)
    jobs.start("image-worker", s.scope, [copy = s.clone_for_worker(), receiver_lock](const base::CancelToken& token) {
      image_worker(copy, token, *receiver_lock);
    });
  return s;
}

void ApiSession::end() const {
  scope.cancel();
  if (images) images->close();
}

bool ApiSession::request_image(std::string key) const {
  return images && images->try_send(ImageJob{std::move(key)}) == base::SendStatus::ok;
}

void image_worker(const ApiSession& session, const base::CancelToken& token, std::mutex& receiver_lock) {
  while (true) {
    std::optional<ImageJob> job;
    {
      // One worker waits on the queue at a time; the fetches run in parallel.
      std::lock_guard lock(receiver_lock);
      job = session.images->recv(token);
    }
    if (!job) return;
    auto outcome = fetch_image(session.server(), job->key);
    if (token.cancelled()) return;
    session.jobs->post(app::AppEvent::Image{std::move(job->key), std::move(outcome)});
  }
}

std::optional<ApiSession> ApiSession::restore(app::Jobs& jobs) {
  auto account = accounts::active_account();
  if (!account) return std::nullopt;
  ApiSession s = for_account(jobs, *account);
  s.align_slot = align::spawn_worker(s);
  return s;
}

bool ApiSession::submit_word_sync(RecordId track_id, std::string media_path, std::vector<align::AlignLine> lines,
                                  std::optional<std::uint64_t> duration_ms) const {
  return align::submit_job(align_slot,
                           align::AlignJob{duration_ms, std::move(media_path), std::move(lines), std::nullopt, track_id});
}

bool ApiSession::submit_word_refine(RecordId track_id, std::string media_path, std::vector<align::AlignLine> lines,
                                    std::optional<std::uint64_t> duration_ms, std::uint64_t line,
                                    WordTimesTable times) const {
  return align::submit_job(align_slot, align::AlignJob{duration_ms, std::move(media_path), std::move(lines),
                                                       align::Redo{std::move(times), line}, track_id});
}

void ApiSession::spawn_login(app::Jobs& jobs, std::string username, std::string password, std::string server) {
  jobs.start("sign-in", [&jobs, username = std::move(username), password = std::move(password),
                         server = std::move(server)](const base::CancelToken&) {
    jobs.post(app::AppEvent::LoginDone{accounts::login_to_server(username, password, server)});
  });
}

// ---- library ----

void ApiSession::spawn_movies_fetch() const {
  run(*this, [](const ServerAuth& a) { return app::AppEvent::Movies{get<std::vector<MovieEntry>>(a, "/api/movies")}; });
}
void ApiSession::spawn_shows_fetch() const {
  run(*this, [](const ServerAuth& a) { return app::AppEvent::Shows{get<std::vector<ShowEntry>>(a, "/api/shows")}; });
}
void ApiSession::spawn_episodes_fetch(RecordId show_id) const {
  run(*this, [show_id](const ServerAuth& a) {
    return app::AppEvent::Episodes{get<std::vector<EpisodeEntry>>(a, fmt::format("/api/shows/{}/episodes", show_id)),
                                   show_id};
  });
}
void ApiSession::spawn_albums_fetch() const {
  run(*this, [](const ServerAuth& a) { return app::AppEvent::Albums{get<std::vector<AlbumEntry>>(a, "/api/albums")}; });
}
void ApiSession::spawn_album_fetch(RecordId album_id) const {
  run(*this, [album_id](const ServerAuth& a) {
    return app::AppEvent::Album{get<AlbumDetail>(a, fmt::format("/api/albums/{}", album_id)), album_id};
  });
}
void ApiSession::spawn_artists_fetch() const {
  run(*this,
      [](const ServerAuth& a) { return app::AppEvent::Artists{get<std::vector<ArtistEntry>>(a, "/api/artists")}; });
}
void ApiSession::spawn_artist_albums_fetch(RecordId artist_id) const {
  run(*this, [artist_id](const ServerAuth& a) {
    return app::AppEvent::ArtistAlbums{get<std::vector<AlbumEntry>>(a, fmt::format("/api/albums?artist={}", artist_id)),
                                       artist_id};
  });
}
void ApiSession::spawn_lyrics_fetch(RecordId track_id) const {
  run(*this, [track_id](const ServerAuth& a) {
    return app::AppEvent::Lyrics{get_lyrics(a, fmt::format("/api/tracks/{}/lyrics", track_id)), track_id};
  });
}
void ApiSession::spawn_word_times_upload(RecordId track_id, WordTimesTable times) const {
  run(*this, [track_id, times = std::move(times)](const ServerAuth& a) {
    WordTimesBody body{times, "manual-v1"};
    auto sent = send_word_times(a, fmt::format("/api/tracks/{}/word-times", track_id), body);
    app::Outcome<WordTimesTable> outcome = times;
    if (!sent) outcome = std::unexpected(sent.error());
    return app::AppEvent::WordTimesSaved{std::move(outcome), track_id};
  });
}
void ApiSession::spawn_word_times_reset(RecordId track_id) const {
  run(*this, [track_id](const ServerAuth& a) {
    auto deleted = send_no_reply(a, fmt::format("/api/tracks/{}/word-times", track_id));
    if (!deleted)
      return app::AppEvent::Lyrics{base::fail("word-times reset failed: {}", deleted.error().text()), track_id};
    return app::AppEvent::Lyrics{get_lyrics(a, fmt::format("/api/tracks/{}/lyrics", track_id)), track_id};
  });
}
void ApiSession::spawn_continue_watching_fetch() const {
  run(*this, [](const ServerAuth& a) {
    return app::AppEvent::ContinueWatching{
        get<std::vector<ContinueWatchingItem>>(a, "/api/activity/continue-watching")};
  });
}
void ApiSession::spawn_credits_fetch(std::string media_type, RecordId media_id) const {
  run(*this, [media_type = std::move(media_type), media_id](const ServerAuth& a) {
    return app::AppEvent::Credits{
        get<std::vector<CreditEntry>>(a, fmt::format("/api/credits?media_type={}&media_id={}", media_type, media_id)),
        media_type, media_id};
  });
}
void ApiSession::spawn_cast_search(std::string name) const {
  run(*this, [name = std::move(name)](const ServerAuth& a) {
    return app::AppEvent::Person{name, get<PersonResult>(a, "/api/cast?name=" + encode(name))};
  });
}
void ApiSession::spawn_library_search(std::string query) const {
  run(*this, [query = std::move(query)](const ServerAuth& a) {
    return app::AppEvent::LibrarySearch{get<std::vector<LibrarySearchHit>>(a, "/api/library/search?q=" + encode(query)),
                                        query};
  });
}

// ---- discover and statistics ----

std::string stats_path(std::string_view query) {
  return query.empty() ? std::string("/api/stats") : fmt::format("/api/stats?{}", query);
}

void ApiSession::spawn_stats_fetch(std::string query) const {
  run(*this, [query = std::move(query)](const ServerAuth& a) {
    return app::AppEvent::Stats{get<ZuvStats>(a, stats_path(query))};
  });
}
void ApiSession::spawn_for_you_fetch() const {
  run(*this, [](const ServerAuth& a) { return app::AppEvent::ForYou{get<ForYouResponse>(a, "/api/discover/for-you")}; });
}
void ApiSession::spawn_discover_title_fetch(std::string type, std::uint32_t tmdb_id) const {
  run(*this, [type = std::move(type), tmdb_id](const ServerAuth& a) {
    return app::AppEvent::DiscoverTitle{
        get<DiscoverEntry>(a, fmt::format("/api/discover/title?type={}&tmdb_id={}", type, tmdb_id))};
  });
}
void ApiSession::spawn_library_stats_fetch() const {
  run(*this, [](const ServerAuth& a) {
    return app::AppEvent::LibraryStats{get<DiscoverStats>(a, "/api/discover/library-stats")};
  });
}
void ApiSession::spawn_me_fetch() const {
  run(*this, [](const ServerAuth& a) { return app::AppEvent::Me{get<MeResponse>(a, "/api/me")}; });
}

// ---- matching and corrections ----

void ApiSession::spawn_tmdb_search(std::string query, std::string type) const {
  run(*this, [query = std::move(query), type = std::move(type)](const ServerAuth& a) {
    return app::AppEvent::TmdbResults{
        get<std::vector<TmdbSearchResult>>(a, fmt::format("/api/tmdb/search?query={}&type={}", encode(query), type)),
        query};
  });
}
void ApiSession::spawn_musicbrainz_search(std::string query) const {
  run(*this, [query = std::move(query)](const ServerAuth& a) {
    return app::AppEvent::MusicBrainzResults{
        get<std::vector<MbSearchResult>>(a, "/api/musicbrainz/search?query=" + encode(query)), query};
  });
}

namespace {
template <class T, class B>
app::Outcome<app::FixMatchRecord> fix_match(const ServerAuth& a, const std::string& path, const B& body) {
  auto r = send_json<T>(a, "POST", path, body);
  if (!r) return std::unexpected(r.error());
  return app::FixMatchRecord(std::move(*r));
}
}  // namespace

void ApiSession::spawn_movie_fix_match(RecordId movie_id, std::uint32_t tmdb_id) const {
  run(*this, [movie_id, tmdb_id](const ServerAuth& a) {
    return app::AppEvent::FixMatchDone{
        fix_match<MovieEntry>(a, fmt::format("/api/movies/{}/fix-match", movie_id), TmdbMatchBody{tmdb_id})};
  });
}
void ApiSession::spawn_show_fix_match(RecordId show_id, std::uint32_t tmdb_id) const {
  run(*this, [show_id, tmdb_id](const ServerAuth& a) {
    return app::AppEvent::FixMatchDone{
        fix_match<ShowEntry>(a, fmt::format("/api/shows/{}/fix-match", show_id), TmdbMatchBody{tmdb_id})};
  });
}
void ApiSession::spawn_album_fix_match(RecordId album_id, std::string mbid) const {
  run(*this, [album_id, mbid = std::move(mbid)](const ServerAuth& a) {
    return app::AppEvent::FixMatchDone{
        fix_match<AlbumDetail>(a, fmt::format("/api/albums/{}/fix-match", album_id), MbidMatchBody{mbid})};
  });
}
void ApiSession::spawn_refresh_episodes(RecordId show_id) const {
  run(*this, [show_id](const ServerAuth& a) {
    auto text = detail::request_text(a, "POST", fmt::format("/api/shows/{}/refresh-episodes", show_id),
                                     std::string(empty_object_body));
    app::Outcome<RefreshEpisodesResult> outcome =
        text ? detail::decode_reply<RefreshEpisodesResult>(*text)
             : app::Outcome<RefreshEpisodesResult>(std::unexpected(text.error()));
    return app::AppEvent::EpisodesRefreshed{std::move(outcome), show_id};
  });
}
void ApiSession::spawn_reassign_episode(RecordId movie_id, std::uint32_t tmdb_id, std::uint32_t season,
                                        std::uint32_t episode) const {
  run(*this, [=](const ServerAuth& a) {
    return app::AppEvent::EpisodeReassigned{
        send_json<ReassignResult>(a, "POST", fmt::format("/api/movies/{}/reassign-episode", movie_id),
                                  ReassignEpisodeBody{tmdb_id, season, episode}),
        movie_id};
  });
}

// ---- import lookups ----

void ApiSession::spawn_import_resolve(std::string link) const {
  run(*this, [link = std::move(link)](const ServerAuth& a) {
    return app::AppEvent::ImportResolved{link, get<ImportPreview>(a, "/api/import/resolve?url=" + encode(link))};
  });
}
void ApiSession::spawn_import_titles(std::string kind, std::string query) const {
  run(*this, [kind = std::move(kind), query = std::move(query)](const ServerAuth& a) {
    return app::AppEvent::ImportTitles{
        get<std::vector<TitleSuggestion>>(a, fmt::format("/api/import/titles?kind={}&q={}", kind, encode(query))),
        query, kind};
  });
}

// ---- administration ----

void ApiSession::spawn_admin_users_fetch() const {
  run(*this,
      [](const ServerAuth& a) { return app::AppEvent::AdminUsers{get<std::vector<UserEntry>>(a, "/api/admin/users")}; });
}
void ApiSession::spawn_register_user(std::string username, std::string password) const {
  run(*this, [body = RegisterRequest{std::move(username), std::move(password)}](const ServerAuth& a) {
    auto r = send_json<JsonValue>(a, "POST", "/api/admin/register", body);
    app::Outcome<void> outcome;
    if (!r) outcome = std::unexpected(r.error());
    return app::AppEvent::UserAdminDone{std::move(outcome)};
  });
}
void ApiSession::spawn_user_update(RecordId user_id, UpdateUserRequest changes) const {
  run(*this, [user_id, changes = std::move(changes)](const ServerAuth& a) {
    return app::AppEvent::UserAdminDone{
        drop_value(send_json_text(a, "PUT", fmt::format("/api/admin/users/{}", user_id), changes))};
  });
}
void ApiSession::spawn_user_delete(RecordId user_id) const {
  run(*this, [user_id](const ServerAuth& a) {
    return app::AppEvent::UserAdminDone{send_no_reply(a, fmt::format("/api/admin/users/{}", user_id))};
  });
}
void ApiSession::spawn_admin_media_fetch() const {
  run(*this, [](const ServerAuth& a) { return app::AppEvent::AdminMedia{get<AdminMediaList>(a, "/api/admin/media")}; });
}
void ApiSession::spawn_admin_media_action(std::string kind, RecordId id) const {
  // The path is built here, on the calling thread.
  run(*this, [path = fmt::format("/api/admin/{}s/{}", kind, id)](const ServerAuth& a) {
    return app::AppEvent::MediaAdminDone{send_no_reply(a, path)};
  });
}
void ApiSession::spawn_reingest(RecordId movie_id) const {
  run(*this, [movie_id](const ServerAuth& a) {
    return app::AppEvent::MediaAdminDone{
        drop_value(post_expect_ok(a, fmt::format("/api/admin/movies/{}/reingest", movie_id), std::string()))};
  });
}

// ---- long-running calls ----

void ApiSession::spawn_upload(std::string path, std::string filename, bool force, std::uint64_t sent,
                              std::shared_ptr<std::atomic<bool>> cancel, bool resumed) const {
  UploadRequest request{std::move(path), std::move(filename), force, sent, resumed};
  detail::start_call(*this, "upload", [copy = clone_for_worker(), request = std::move(request),
                                      cancel = std::move(cancel)]() {
    // Once cancelled, the upload is the App's no more: nothing is posted.
    auto cancelled = [&] { return (cancel && cancel->load()) || base::current_job_cancelled(); };
    // Only the latest progress counts: a full queue never holds the upload up.
    const std::string key = "upload:" + request.filename;
    auto progress = [&](std::uint64_t done, std::uint64_t length) {
      if (!cancelled()) copy.jobs->post_latest(key, app::AppEvent::UploadProgress{request.filename, done, length});
    };
    auto outcome = send_upload_chunks(copy.server(), request, progress, cancel.get());
    if (cancelled()) return std::optional<app::AppEvent>();
    return std::optional<app::AppEvent>(app::AppEvent::UploadDone{request.filename, std::move(outcome)});
  });
}

void ApiSession::spawn_bulk_sync(BulkSyncRequest request) const {
  detail::start_call(*this, "bulk-sync", [copy = clone_for_worker(), request = std::move(request)]() {
    auto sink = [&](const std::string& name, JsonValue value) {
      return copy.jobs->post(app::AppEvent::BulkSyncEvent{name, std::move(value)});
    };
    auto outcome = read_bulk_sync_events(copy.server(), request, sink);
    return std::optional<app::AppEvent>(app::AppEvent::BulkSyncDone{std::move(outcome)});
  });
}

}  // namespace api
