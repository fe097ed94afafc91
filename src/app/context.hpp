#pragma once
// What a page may use of the shell. A page's update, event handlers and hooks
// get a `PageContext` instead of the whole App: the session, the clock, the
// library (app/library/lists.hpp) and the image cache to read, and the
// effects it asks for (app/effects.hpp); its view gets the `ViewFacts` it
// draws with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "app/loadable.hpp"
#include "app/msg.hpp"
#include "app/effects.hpp"
#include "app/requests.hpp"
#include "base/error.hpp"
#include "base/instant.hpp"
#include "ui/element/toast.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace app {

class Answer;
class App;
class Jobs;
struct Playback;
struct Session;
class Uploads;

// Where a page's frame step (its `tick(t, ctx)`) runs in the App's tick, whose
// steps keep a fixed order: right after the worker events (the search's
// debounce, before the library reload and the poster step), or after
// Playback's step, the video's and the music's (the administration timers and
// the identify search, in the list's order, before the media controls and
// the toasts).
enum class TickAt : std::uint8_t { after_events, after_player };

// Where a page's layer (its `layer(…)`) stands: in place of the whole screen
// while it has one (the sign-in form), or in the screen's stack under the
// dialogs (the title page of a pick), as a dialog, which holds the keys while
// it shows (the shell's chords do not reach it: the identify dialog), or over
// the dialogs (a person's page, which covers the screen like a page of its own).
enum class LayerAt : std::uint8_t { whole_screen, under_dialogs, dialog, over_dialogs };

// Where Escape steps back within the page shown (its `back()`): before the
// panels over the screen close (a movie's or a show's page, which lies over
// its list), or after them (an album to its artist, an artist to the list).
enum class BackAt : std::uint8_t { before_panels, after_panels };

// Where a page's pictures (its `image_keys`) are asked for: among the lists'
// windows around their selections, before what the user is part way through,
// or among the rows of picks after it.
enum class ImagesAt : std::uint8_t { lists, rows };

// A movie, show or album whose page is open.
struct ShownTitle {
  RecordId id = 0;
  std::string title;
};

class PageContext {
public:
  // Made by the shell for one update, handler or hook, whose effects it
  // applies once that has returned.
  PageContext(App& app, Effects& effects) : app_(&app), effects_(&effects) {}

  // Null while signed out.
  [[nodiscard]] const Session* session() const;
  // True once the server said the signed-in user administers it.
  [[nodiscard]] bool administers() const;
  [[nodiscard]] Jobs* jobs() const;
  [[nodiscard]] base::Instant now() const;

  // Asks the shell for an effect (app/effects.hpp), applied after the
  // page has returned, in the order asked.
  void emit(Effect effect) const { effects_->push_back(std::move(effect)); }
  void toast(ToastKind kind, std::string text) const { emit(effect::Toast{kind, std::move(text)}); }

  // The library's lists as they stand, which the shell changes alone.
  [[nodiscard]] const Library& library() const;
  // The movie, show or album open on the page of that tab, once its record
  // is loaded.
  [[nodiscard]] std::optional<ShownTitle> shown_title(Page tab) const;

  // The shell's upload queue and encode.
  [[nodiscard]] const Uploads& uploads() const;

  // Asks for one picture; false when the queue was full.
  bool want_image(std::string key) const;
  // Forgets a picture that changed on the server: it is asked for again
  // when next shown, and a fetch of it on its way is dropped.
  void forget_image(const std::string& key) const;

  // The request that the worker event being handled answers (app/requests.hpp);
  // null outside an event's handler.
  [[nodiscard]] const Request* answering() const;
  // A new request of that kind through the ledger, for a job of this
  // device's own that the page starts itself (an import, a probe): the job's
  // events carry it.
  [[nodiscard]] Request ask(Ask kind, std::string item) const;
  // A new request of that kind for a job the page starts under the sign-in
  // (the file dialog), whose events say which it is.
  [[nodiscard]] Answer answer(Ask kind, std::string item) const;
  // Something changed since (a delete, a fix, a refresh): what is on its
  // way of that kind (about that item, for a kind kept per item) is dropped
  // when it comes, and whoever waits for it asks again or lets go once the
  // page has returned.
  void supersede(WholeKind kind) const;
  void supersede(ItemKind kind, std::string_view item) const;
  // Whether a request of that kind about `item` is on its way and still wanted.
  [[nodiscard]] bool on_its_way(Ask kind, std::string_view item = {}) const;
  // A record the page shows waited on when the sign-in ended: once the page
  // has returned it is handed over as a request that ended, so the page's
  // `request_ended` asks for it again while it still waits.
  void left_waiting(ItemKind kind, std::string item) const;
  [[nodiscard]] std::string image_base() const;

  // True when the failure was an expired sign-in: the result is then
  // dropped, and the shell ends the session once the page has returned.
  template <class T>
  bool expired(const base::Result<T>& outcome) const {
    return !outcome && session_expired(outcome.error());
  }

private:
  bool session_expired(const base::Error& error) const;
  App* app_;
  Effects* effects_;
};

// What the shell tells a page's view: the room it has and the shell facts
// pages draw with.
struct ViewFacts {
  float width = 0;  // the page's content
  float window_width = 0, window_height = 0;
  float margin = 0;  // the screen's side margin
  const api::ImageCache& images;
  // The shell's upload queue and encode, which the upload section shows.
  const Uploads& uploads;
  const Library& library;
  // What plays (the music page marks the playing track).
  const Playback& playback;
  std::string image_base;
  base::Instant now{};
  bool tv_mode = false;
  bool windowed = false;
  bool administers = false;  // the signed-in user administers the server
};

}  // namespace app
