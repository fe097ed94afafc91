#pragma once
// The worker event: what every background job posts to the UI thread, one
// alternative per kind of result: the shell's own, below, the library's
// (app/library/events.hpp), and those of each part of the App
// (app/parts.hpp), which live in the part's folder
// (app/pages/stats/events.hpp) and are named here through it
// (`AppEvent::Stats`). The App routes it by type, so an alternative without
// a handler does not compile. Payloads that own media objects hold them
// through shared pointers so this header does not pull in the media pipeline.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "api/records/lyrics.hpp"
#include "api/records/people.hpp"
#include "app/event_list.hpp"
#include "app/pages/events_headers.hpp"  // generated: every page's and module's events.hpp
#include "app/parts.hpp"
#include "app/requests.hpp"
#include "gfx/bitmap.hpp"

namespace app {

// The events the shell handles itself: the pictures, the media controls, the
// user's rights, the upload queue and the encode, and the expired token's
// clean-up.
struct ShellEvents {
  struct Me {
    Outcome<api::MeResponse> outcome;
  };
  // The upload module's (app/uploads/events.hpp).
  using UploadProgress = UploadsEvents::UploadProgress;
  using UploadDone = UploadsEvents::UploadDone;
  using TranscodeProgress = UploadsEvents::TranscodeProgress;
  using TranscodeDone = UploadsEvents::TranscodeDone;
  struct MediaControl {  // a media command packed as `media_command_pair` does
    std::uint64_t value = 0;
    std::uint32_t code = 0;
  };
  struct Image {
    std::string key;
    Outcome<gfx::bitmap::Bitmap> outcome;
  };
#if defined(ROUTE_CHECK_EVENT_UNLISTED)
  // An event the build check adds and names nowhere else: it must not build.
  struct Unlisted {};
  using List = EventList<Me, UploadProgress, UploadDone, MediaControl, Image, TranscodeProgress, TranscodeDone,
                         Unlisted>;
#else
  using List = EventList<Me, UploadProgress, UploadDone, MediaControl, Image,
                         TranscodeProgress, TranscodeDone>;
#endif
};

namespace detail {
// The events of a part: its family's `Events`, or none (a type of its own
// for each part, so that each base of the event is distinct).
template <class F>
struct EventsOf {
  using List = EventList<>;
};
template <class F>
  requires requires { typename F::Events; }
struct EventsOf<F> : F::Events {};

template <class... L>
struct JoinEvents;
template <class... E>
struct JoinEvents<EventList<E...>> {
  using Variant = std::variant<E...>;
};
template <class... A, class... B, class... Rest>
struct JoinEvents<EventList<A...>, EventList<B...>, Rest...> : JoinEvents<EventList<A..., B...>, Rest...> {};

template <class P>
struct PartsEvents;
// Every part's events by name, and all of them in the list's order.
template <class... F>
struct PartsEvents<Parts<F...>> : EventsOf<F>... {
  using Variant = typename JoinEvents<ShellEvents::List, LibraryEvents::List, typename EventsOf<F>::List...>::Variant;
};
}  // namespace detail

// Each event is named through the part it comes from: `AppEvent::Image` is
// the shell's, `AppEvent::Movies` the library's, `AppEvent::Stats` the
// statistics page's.
struct AppEvent : ShellEvents, LibraryEvents, detail::PartsEvents<AppParts> {
  using Variant = detail::PartsEvents<AppParts>::Variant;
  Variant value;

  // GCC 12 takes the empty side of a moved payload's outcome for uninitialized.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  template <class T>
  AppEvent(T v) : value(std::move(v)) {}  // NOLINT: every payload converts implicitly
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  // Moving and destroying visit all payloads; compiled once in events.cpp.
  AppEvent(AppEvent&&) noexcept;
  AppEvent& operator=(AppEvent&&) noexcept;
  ~AppEvent();

  // What it answers (app/requests.hpp), and the serial of the session whose
  // call posted it (0: no session's call): together they say whether the UI
  // still wants it. Named by the job's `Answer` (app/answer.hpp) alone.
  [[nodiscard]] const Request& request() const noexcept { return request_; }
  [[nodiscard]] std::uint64_t from_session() const noexcept { return from_session_; }

private:
  friend class Answer;
  Request request_;
  std::uint64_t from_session_ = 0;
};

}  // namespace app
