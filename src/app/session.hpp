#pragma once
// The signed-in session as the program runs it: the api session, whose
// workers report through the program's job owner, and the program's server
// calls. Each call copies the session into a job of the owner, runs one api
// call and posts its outcome as the program's event; the UI thread never
// waits on the network. The calls run on the owner's few pool threads, in the
// order made; the long ones (an upload, a stream, a media open) on threads of
// their own. A call runs on when its session ends, and its event arrives; one
// whose handle is dropped or cancelled (a search the next one superseded, the
// upload of a session that ended) posts nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client/upload.hpp"
#include "api/records/lyrics.hpp"
#include "api/session/session.hpp"
#include "app/answer.hpp"
#include "app/events.hpp"
#include "app/jobs.hpp"

namespace app {

struct Session : api::ApiSession {
  Jobs* jobs = nullptr;  // runs every call and takes its results
  // Which sign-in of the run this is; the events of its calls and workers carry it.
  std::uint64_t serial = 0;
  // The ledger of requests (app/requests.hpp) that numbers each call: the
  // App's once it holds the session (`App::begin_session`), a ledger of the
  // session's own until then (a test's session without an App).
  std::shared_ptr<Requests> requests = std::make_shared<Requests>();

  // A new request of that kind about `item` through the ledger (on the UI
  // thread), whose results go out under this sign-in.
  [[nodiscard]] Answer ask(Ask kind, std::string item) const;
  // Where the results of a call that answers no request go (a media open,
  // subtitles, an upload's reports): only their sign-in is named.
  [[nodiscard]] Answer unasked() const;
  // The account its uploads are queued under, as the sign-in compares it;
  // none for a session of no account (tests).
  [[nodiscard]] std::optional<api::UploadAccount> upload_account() const;

  // The session of the active account in the store, with its alignment worker, or none.
  static std::optional<Session> restore(Jobs& jobs);
  // The session of an account just signed in, with its alignment worker.
  static Session start(Jobs& jobs, const api::Account& account);
  // A session for an account with its image workers (tests and restore).
  static Session for_account(Jobs& jobs, const api::Account& account);
  // A session without an account or workers whose calls and reports go to `jobs` (tests).
  static Session detached(Jobs& jobs);

  // Sign-in: no session exists yet, so it takes the job owner.
  static void spawn_login(Jobs& jobs, std::string username, std::string password, std::string server);

  // Library.
  Request spawn_movies_fetch() const;
  Request spawn_shows_fetch() const;
  Request spawn_episodes_fetch(RecordId show_id) const;
  Request spawn_albums_fetch() const;
  Request spawn_album_fetch(RecordId album_id) const;
  Request spawn_artists_fetch() const;
  Request spawn_artist_albums_fetch(RecordId artist_id) const;
  Request spawn_lyrics_fetch(RecordId track_id) const;
  Request spawn_word_times_upload(RecordId track_id, api::WordTimesTable times) const;
  Request spawn_word_times_reset(RecordId track_id) const;
  Request spawn_continue_watching_fetch() const;
  Request spawn_credits_fetch(std::string media_type, RecordId media_id) const;
  Request spawn_cast_search(std::string name) const;
  [[nodiscard]] base::JobHandle spawn_library_search(std::string query) const;
  // Discover and statistics.
  Request spawn_stats_fetch(std::string query) const;
  Request spawn_for_you_fetch() const;
  Request spawn_discover_title_fetch(std::string type, std::uint32_t tmdb_id) const;
  Request spawn_library_stats_fetch() const;
  Request spawn_me_fetch() const;
  // Matching and corrections: each answer names the identify dialog's
  // opening that asked (the refresh after a show's match excepted).
  [[nodiscard]] base::JobHandle spawn_tmdb_search(std::string query, std::string type, IdentifyOpening dialog) const;
  [[nodiscard]] base::JobHandle spawn_musicbrainz_search(std::string query, IdentifyOpening dialog) const;
  Request spawn_movie_fix_match(RecordId movie_id, std::uint32_t tmdb_id, IdentifyOpening dialog) const;
  Request spawn_show_fix_match(RecordId show_id, std::uint32_t tmdb_id, IdentifyOpening dialog) const;
  Request spawn_album_fix_match(RecordId album_id, std::string mbid, IdentifyOpening dialog) const;
  Request spawn_refresh_episodes(RecordId show_id) const;
  Request spawn_reassign_episode(RecordId movie_id, std::uint32_t tmdb_id, std::uint32_t season, std::uint32_t episode,
                                 IdentifyOpening dialog) const;
  // Import lookups.
  Request spawn_import_resolve(std::string link) const;
  [[nodiscard]] base::JobHandle spawn_import_titles(std::string kind, std::string query) const;
  // Administration.
  Request spawn_admin_users_fetch() const;
  Request spawn_register_user(std::string username, std::string password) const;
  Request spawn_user_update(RecordId user_id, api::UpdateUserRequest changes) const;
  Request spawn_user_delete(RecordId user_id) const;
  Request spawn_admin_media_fetch() const;
  Request spawn_admin_media_action(std::string kind, RecordId id) const;
  Request spawn_reingest(RecordId movie_id) const;
  // Long-running calls that post progress before their result.
  // An upload's reports carry `number`, the queue's name for this upload.
  [[nodiscard]] base::JobHandle spawn_upload(api::UploadRequest request, std::uint64_t number = 0) const;
  Request spawn_bulk_sync(api::BulkSyncRequest request) const;

  // Media opens.
  void spawn_video_open(std::uint64_t epoch, std::string media_path) const;
  void spawn_subtitles_fetch(std::uint64_t epoch, std::string media_path) const;
  void spawn_track_open(std::uint64_t epoch, std::string media_path) const;
  // The track's waveform from the session's cache, or computed by a job that
  // runs to its end, caches its result and posts it; a second request while
  // that job runs starts none and posts nothing of its own.
  void spawn_track_job(RecordId track_id, std::string media_path) const;

  using Call = std::function<std::optional<AppEvent>()>;
  // The call's failure event, made of why its thread was refused.
  using Refused = std::function<AppEvent(base::Error)>;
  // Queues a call of the session named `name` on the owner's pool: `body`
  // runs once the calls queued before it have started, and the event it
  // returns is posted through `answer`, unless the call was cancelled
  // meanwhile. When the pool has no thread and none starts, the event
  // `refused` makes is posted through `answer` instead.
  base::JobHandle queue_call(std::string name, Call body, Answer answer, Refused refused) const;
  // Starts a long call of the session on a thread of its own; the event `body`
  // returns is posted through `answer`. When the thread is refused, the event
  // `refused` makes is posted instead, so the call ends as it would fail.
  base::JobHandle start_call(std::string name, Call body, Answer answer, Refused refused = {}) const;
};

// Computes the waveform, caches a success and posts `AppEvent::TrackPeaks`.
void track_waveform_job(const Session& session, RecordId track_id, const std::string& media_path);

}  // namespace app
