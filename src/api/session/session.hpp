#pragma once
// The signed-in session and the background calls made through it. Every call
// copies the session into a job of the program's job owner, sends one
// authorised request and posts its outcome through the owner; the UI thread
// never waits on the network. The session's jobs (its calls, its three image
// workers and its alignment worker) end with the session.
#include <cstdint>
#include <atomic>
#include <deque>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/client/requests.hpp"
#include "app/events.hpp"
#include "app/jobs.hpp"
#include "base/channel.hpp"
#include "state/align.hpp"

namespace api {

inline constexpr std::size_t image_queue_capacity = 256;

// One image to fetch: a media path or an absolute web address.
struct ImageJob {
  std::string key;
};
using ImageSender = std::shared_ptr<base::Channel<ImageJob>>;

// Computed track waveforms shared by every copy of one session.
struct WaveformCache {
  std::mutex lock;
  std::deque<RecordId> order;  // oldest first, at most 32
  std::unordered_map<RecordId, std::shared_ptr<const media::audio::PeakEnvelope>> entries;
  std::unordered_set<RecordId> pending;
};

// The word-alignment worker's single-job mailbox; defined with that worker.
struct AlignJobSlot;

struct ApiSession {
  app::Jobs* jobs = nullptr;  // runs every call and takes its results
  base::CancelToken scope;    // cancelled when the session ends: its jobs end with it
  ImageSender images;
  std::string base_url;  // without a trailing "/"
  std::string auth;      // "Bearer <token>"
  std::shared_ptr<WaveformCache> waveforms;
  std::shared_ptr<AlignJobSlot> align_slot;  // null when absent

  // The session of the active account in the store, or none when there is no
  // usable account (no home folder, no file, no active account, empty token).
  static std::optional<ApiSession> restore(app::Jobs& jobs);
  // A session for an account, as restore builds it (tests and restore).
  static ApiSession for_account(app::Jobs& jobs, const Account& account);
  // Ends the session's jobs: the calls under way stop, the image and
  // alignment workers leave. Every copy of the session ends with it.
  void end() const;

  [[nodiscard]] ApiSession clone_for_worker() const { return *this; }
  [[nodiscard]] ServerAuth server() const { return ServerAuth{base_url, auth}; }

  // Hands an image to the three image workers without waiting; false when the
  // queue is full or closed, so the caller can ask again later.
  [[nodiscard]] bool request_image(std::string key) const;

  // Sign-in: no session exists yet, so it takes the job owner.
  static void spawn_login(app::Jobs& jobs, std::string username, std::string password, std::string server);

  // Library.
  void spawn_movies_fetch() const;
  void spawn_shows_fetch() const;
  void spawn_episodes_fetch(RecordId show_id) const;
  void spawn_albums_fetch() const;
  void spawn_album_fetch(RecordId album_id) const;
  void spawn_artists_fetch() const;
  void spawn_artist_albums_fetch(RecordId artist_id) const;
  void spawn_lyrics_fetch(RecordId track_id) const;
  void spawn_word_times_upload(RecordId track_id, WordTimesTable times) const;
  void spawn_word_times_reset(RecordId track_id) const;
  void spawn_continue_watching_fetch() const;
  void spawn_credits_fetch(std::string media_type, RecordId media_id) const;
  void spawn_cast_search(std::string name) const;
  void spawn_library_search(std::string query) const;
  // Discover and statistics.
  void spawn_stats_fetch(std::string query) const;
  void spawn_for_you_fetch() const;
  void spawn_discover_title_fetch(std::string type, std::uint32_t tmdb_id) const;
  void spawn_library_stats_fetch() const;
  void spawn_me_fetch() const;
  // Matching and corrections.
  void spawn_tmdb_search(std::string query, std::string type) const;
  void spawn_musicbrainz_search(std::string query) const;
  void spawn_movie_fix_match(RecordId movie_id, std::uint32_t tmdb_id) const;
  void spawn_show_fix_match(RecordId show_id, std::uint32_t tmdb_id) const;
  void spawn_album_fix_match(RecordId album_id, std::string mbid) const;
  void spawn_refresh_episodes(RecordId show_id) const;
  void spawn_reassign_episode(RecordId movie_id, std::uint32_t tmdb_id, std::uint32_t season,
                              std::uint32_t episode) const;
  // Import lookups.
  void spawn_import_resolve(std::string link) const;
  void spawn_import_titles(std::string kind, std::string query) const;
  // Administration.
  void spawn_admin_users_fetch() const;
  void spawn_register_user(std::string username, std::string password) const;
  void spawn_user_update(RecordId user_id, UpdateUserRequest changes) const;
  void spawn_user_delete(RecordId user_id) const;
  void spawn_admin_media_fetch() const;
  void spawn_admin_media_action(std::string kind, RecordId id) const;
  void spawn_reingest(RecordId movie_id) const;
  // Word alignment: hand a whole-track or one-line job to the session's worker;
  // false when it has none or its slot no longer works.
  bool submit_word_sync(RecordId track_id, std::string media_path, std::vector<state::align::AlignLine> lines,
                        std::optional<std::uint64_t> duration_ms) const;
  bool submit_word_refine(RecordId track_id, std::string media_path, std::vector<state::align::AlignLine> lines,
                          std::optional<std::uint64_t> duration_ms, std::uint64_t line, WordTimesTable times) const;
  // Long-running calls that post progress before their result.
  void spawn_upload(std::string path, std::string filename, bool force, std::uint64_t sent,
                    std::shared_ptr<std::atomic<bool>> cancel = nullptr, bool resumed = false) const;
  void spawn_bulk_sync(BulkSyncRequest request) const;

  // Media open jobs (media_open.cpp).
  void spawn_video_open(std::uint64_t epoch, std::string media_path) const;
  void spawn_subtitles_fetch(std::uint64_t epoch, std::string media_path) const;
  void spawn_track_open(std::uint64_t epoch, std::string media_path) const;
  // The track's waveform from the session's cache, or computed on a worker
  // (waveform.cpp); a second request while one runs posts nothing of its own.
  void spawn_track_job(RecordId track_id, std::string media_path) const;
};

// Opens a movie or episode: the video session, the audio from a second
// stream (absent when it cannot be opened) and the decoder's name. Posts the
// open stages on the way.
// The decode thread and the stream's prefetches are jobs of `jobs`.
base::Result<app::OpenedVideo> open_video(const ServerAuth& server, app::Jobs& jobs, std::uint64_t epoch,
                                          std::string_view media_path);
// Opens a music track for playback; the player is started.
base::Result<std::shared_ptr<media::audio::AudioPlayer>> open_track_stream(const ServerAuth& server,
                                                                           base::JobOwner& jobs,
                                                                           std::string_view media_path);
// The peak envelope of a music track: 4 points per second over at most its first 30 minutes.
base::Result<std::shared_ptr<const media::audio::PeakEnvelope>> track_waveform(const ServerAuth& server,
                                                                               base::JobOwner& jobs,
                                                                               std::string_view media_path);
// Computes the waveform, caches a success and posts `AppEvent::TrackPeaks`.
void track_waveform_job(const ApiSession& session, RecordId track_id, const std::string& media_path);
base::Result<std::vector<state::music::SubtitleCue>> fetch_subtitles(const ServerAuth& server,
                                                                     std::string_view media_path);

// The path of a statistics request: "/api/stats?{query}", or "/api/stats" for an empty query.
std::string stats_path(std::string_view query);

// The body of each image job: takes one image at a time, fetches and decodes
// it, and posts the outcome, until its session ends.
void image_worker(const ApiSession& session, const base::CancelToken& token, std::mutex& receiver_lock);

namespace detail {
// Starts a job of the session named `name` that runs `body` and posts the
// event it returns. A body that throws ends its job without posting.
void start_call(const ApiSession& session, std::string name, std::function<std::optional<app::AppEvent>()> body);
}  // namespace detail

}  // namespace api
