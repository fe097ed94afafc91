#pragma once
// What a page may use of the shell. A page's update and event handlers get a
// `PageContext` instead of the whole App: the session, the clock, toasts,
// navigation and the image cache; its view gets the `ViewFacts` it draws with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "app/loadable.hpp"
#include "app/msg.hpp"
#include "base/error.hpp"
#include "base/instant.hpp"
#include "ui/element/toast.hpp"

namespace api {
struct Account;
class ImageCache;
struct PendingUpload;
}  // namespace api

namespace app {

class App;
class Jobs;
struct EncodeJob;
struct PlayRequest;
struct Session;
struct UploadJobsView;
struct UploadRate;
using api::RecordId;
using ToastKind = ui::element::toast::ToastKind;

// Where a page's frame step (its `tick(t, ctx)`) runs in the App's tick, whose
// steps keep a fixed order: right after the worker events (the search's
// debounce, before the library reload and the poster step), or after the
// player's step (the music, the administration timers and the identify
// search, in the list's order, before the media controls and the toasts).
enum class TickAt : std::uint8_t { after_events, after_player };

// Where a page's layer (its `layer(…)`) stands in the screen's stack: under
// the dialogs (the title page of a pick), or over them (a person's page,
// which covers the screen like a page of its own).
enum class LayerAt : std::uint8_t { under_dialogs, over_dialogs };

// A movie, show or album whose page is open.
struct ShownTitle {
  RecordId id = 0;
  std::string title;
};

class PageContext {
public:
  explicit PageContext(App& app) : app_(&app) {}

  // Null while signed out.
  [[nodiscard]] const Session* session() const;
  // True once the server said the signed-in user administers it.
  [[nodiscard]] bool administers() const;
  [[nodiscard]] Jobs* jobs() const;
  [[nodiscard]] base::Instant now() const;
  // The next epoch of whatever plays (a video or a track): a late result of
  // an earlier one carries an older epoch.
  [[nodiscard]] std::uint64_t new_epoch() const;
  void toast(ToastKind kind, std::string text) const;
  // After a sign-in: the saved account's session replaces any other, with
  // its first loads and the upload queue.
  void start_session(const api::Account& account) const;

  // Opens a page as its tab does.
  void navigate(Page page) const;
  // Shows a page's tab as it stands, without what opening it does (its own
  // title, which the page opens next).
  void show(Page page) const;
  // The movie, show or album with this library id, when its page's list holds it.
  void open_library_item(Page list, RecordId id) const;
  // True while the list of that page (movies, shows, music's albums) is on its way.
  [[nodiscard]] bool list_loading(Page list) const;
  // The shell's lists as they stand: what the user is part way through, the
  // movies and the shows.
  [[nodiscard]] const Loadable<std::vector<api::ContinueWatchingItem>>& continue_watching() const;
  [[nodiscard]] const Loadable<std::vector<api::MovieEntry>>& movies() const;
  [[nodiscard]] const Loadable<std::vector<api::ShowEntry>>& shows() const;
  // A title chosen outside its page (a pick): a movie or show opens on its
  // page when its list holds it (the list is asked for when it never was),
  // false while it does not; an album opens on the music page at once.
  bool open_title(Page list, RecordId id) const;
  // What waits for a page's list to open (a search hit): the list arrived
  // (it opens when it waited for this one), or something else was opened
  // (it is dropped).
  void list_arrived(Page list) const;
  void navigated() const;

  // Starts playing a movie or an episode.
  void play(PlayRequest request) const;
  // Plays the movie with this library id from `start_ms`; false while the
  // movie list does not hold it (the list is asked for when it never was).
  bool play_movie(RecordId id, std::int64_t start_ms) const;
  // Plays that episode of the show from `start_ms` once the show's episodes
  // have arrived.
  void play_episode_when_listed(RecordId show_id, RecordId episode_id, std::int64_t start_ms) const;
  // Starts playing an episode; its show's episodes (`list`) come next.
  void play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms,
                    std::vector<api::EpisodeEntry> list) const;
  // Where continue watching left the title of that media type ("movie",
  // "episode"); 0 when it is not there.
  [[nodiscard]] std::int64_t saved_position(std::string_view type, RecordId id) const;

  // The movie, show or album open on its page (page::movies, shows or music),
  // once its record is loaded.
  [[nodiscard]] std::optional<ShownTitle> shown_title(Page list) const;
  // A title matched again: its lists and its open page take the new record.
  void rematched(const api::MovieEntry& movie) const;
  void rematched(const api::ShowEntry& show) const;
  void rematched(const api::AlbumDetail& album) const;
  // A movie moved under a show: it leaves the movies, and the shows load again.
  void became_episode(RecordId movie_id) const;

  // The movies' and shows' lists changed on the server: they are asked for
  // again when next shown.
  void library_changed() const;

  // The App's upload queue and encode, which the upload form hands its file
  // to: queues (or replaces) an upload and starts the queue; retries a paused
  // one; cancels one, the running one too; starts an encode that uploads its
  // output (and removes its sources when told); cancels the running encode,
  // false when none ran; the files the queue and the encode still read.
  void queue_upload(const api::PendingUpload& entry) const;
  void retry_upload(std::string_view filename) const;
  void cancel_upload(std::string_view filename) const;
  void start_encode(std::string source, std::string ingest, bool force, bool remove_source = false,
                    std::optional<std::string> second = std::nullopt) const;
  bool cancel_encode() const;
  [[nodiscard]] std::vector<std::string> upload_files() const;

  // Asks for one picture; false when the queue was full.
  bool want_image(std::string key) const;
  // Asks for the pictures the pages show now (after a list arrived).
  void want_shown_images() const;
  // Forgets a picture that changed on the server: it is asked for again
  // when next shown.
  void forget_image(const std::string& key) const;
  [[nodiscard]] std::string image_base() const;

  // True when the failure was an expired sign-in and has been handled as one:
  // the result is then dropped.
  template <class T>
  bool expired(const base::Result<T>& outcome) const {
    return !outcome && session_expired(outcome.error());
  }
  bool session_expired(const base::Error& error) const;

private:
  App* app_;
};

// What the shell tells a page's view: the room it has and the shell facts
// pages draw with.
struct ViewFacts {
  // The App's upload queue, the upload under way and its rate, and the running encode.
  [[nodiscard]] UploadJobsView upload_jobs() const;
  float width = 0;  // the page's content
  float window_width = 0, window_height = 0;
  float margin = 0;  // the screen's side margin
  const api::ImageCache& images;
  // The shell's lists: where the titles were left, the movies and the shows.
  const Loadable<std::vector<api::ContinueWatchingItem>>& continue_watching;
  const Loadable<std::vector<api::MovieEntry>>& movies;
  const Loadable<std::vector<api::ShowEntry>>& shows;
  std::string image_base;
  base::Instant now{};
  bool tv_mode = false;
  bool windowed = false;
  bool administers = false;  // the signed-in user administers the server
  // The App's upload queue, the upload under way and its rate, and the
  // running encode, which the upload section shows (set by the shell's view).
  const std::vector<api::PendingUpload>* upload_queue = nullptr;
  const std::optional<std::string>* current_upload = nullptr;
  const UploadRate* upload_progress = nullptr;
  const std::optional<EncodeJob>* encode_job = nullptr;
};

}  // namespace app
