#pragma once
// The application record: every piece of interface state, created once by the
// program entry and then owned by the UI runtime on the UI thread. Worker
// results reach it only through the event channel.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/session/images.hpp"
#include "app/session.hpp"
#include "app/events.hpp"
#include "app/is_admin.hpp"
#include "app/jobs.hpp"
#include "app/library/lists.hpp"
#include "app/loadable.hpp"
#include "app/msg.hpp"
#include "app/playback/playback.hpp"
#include "app/slots.hpp"
#include "app/uploads/uploads.hpp"
#include "state/library.hpp"
#include "gfx/input/input.hpp"
#include "ui/element/arena.hpp"
#include "ui/element/element.hpp"
#include "ui/element/toast.hpp"
#include "ui/element/window_action.hpp"
#include "ui-components/stats/usage.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::runtime {
struct FrameFacts;
}

namespace app {

using ToastKind = ui::element::toast::ToastKind;

// A title chosen (a search hit) while its page's list was on its way: it
// opens when that list arrives, unless the user went elsewhere meanwhile.
struct WaitingTitle {
  Page tab;  // movies, shows or music
  RecordId id = 0;
  LibraryList list = LibraryList::movies;  // the one it waits for
};

// True when the failure is an expired sign-in (the server's 401).
bool expired_sign_in(const base::Error& error);

// The signed-in session. The App alone sets and ends it (`begin_session`,
// `drop_session`), so that every sign-in passes the ledger's account check;
// the rest of the program uses it as an optional session.
class SignedIn {
public:
  SignedIn() = default;
  SignedIn(SignedIn&&) noexcept = default;
  SignedIn(const SignedIn&) = delete;
  SignedIn& operator=(const SignedIn&) = delete;
  ~SignedIn() = default;

  [[nodiscard]] bool has_value() const noexcept { return session_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  Session* operator->() noexcept { return &*session_; }
  const Session* operator->() const noexcept { return &*session_; }
  Session& operator*() noexcept { return *session_; }
  const Session& operator*() const noexcept { return *session_; }
  // The session taken out as it is, without ending it (a test that holds
  // back what a step would ask); it comes back through `begin_session` alone.
  [[nodiscard]] std::optional<Session> take() noexcept { return std::exchange(session_, std::nullopt); }

private:
  friend class App;
  // A whole one is never assigned in from outside: it would pass the ledger's
  // account check (the App's own move assigns it with the rest of the App).
  SignedIn& operator=(SignedIn&&) noexcept = default;

  std::optional<Session> session_;
};

class App;
class TitleTaken;
namespace compose {
// Hands a title that changed on the server to the library and to the pages
// (app/app_context.cpp).
TitleTaken title_changed(App& app, const TitleChange& change);
}  // namespace compose

// A title change the library and the pages have taken, which only
// `compose::title_changed` makes: the records of that title on their way are
// superseded with it in hand (`App::supersede_what_changed`), so that a page
// that waits for one already holds the change when the hand-over asks it
// (the refresh of a show asked, an album's new record in place).
class TitleTaken {
public:
  [[nodiscard]] const TitleChange& change() const noexcept { return *change_; }

private:
  friend TitleTaken compose::title_changed(App& app, const TitleChange& change);
  explicit TitleTaken(const TitleChange& change) : change_(&change) {}
  const TitleChange* change_;
};

// What the view hook measures, beside the process statistics.
struct ViewTiming {
  float view_ms_average = 0;  // milliseconds per view build
  bool window_focused = true;
};

// The pages of its list of parts (app/parts.hpp) are the App's page
// members, each under its own name (`stats_page`), through their slots.
class App : public PageSlots<AppParts> {
public:
  using Msg = app::Msg;

  // The one owner of background work: every job starts and posts through it.
  // Shared with the program entry, which learns from it whether a job was
  // still running when the App went.
  std::shared_ptr<Jobs> jobs;

  SignedIn session;
  // The ledger of what the UI asked its workers for (app/requests.hpp),
  // shared with each session, which numbers its calls through it.
  std::shared_ptr<Requests> requests = std::make_shared<Requests>();
  // The request the worker event being handled answers; null outside one.
  const Request* answering = nullptr;

  Page page = page::home;
  bool tv_mode = false;
  bool windowed = false;
  std::uint8_t theme = 0;  // 0 dark, 1 light
  bool stats_modal_open = false;
  std::uint64_t change_counter = 0;
  base::Instant now{};  // of the frame step under way

  // The library's lists, which the pages read.
  Library library;

  // Page state.
  // Dropped by any navigation.
  std::optional<WaitingTitle> waiting_title;
  // What waits for a list to open or play (a search hit, a continue card's
  // episode) is dropped by any other navigation or play.
  void drop_waiting();

  // Posters and pictures, and the film database's image service address
  // (empty: the signed-in server, which stands in for it).
  api::ImageCache images;
  std::string image_service_base;

  // Playback: the video player, the music with its queue and panels, and the media controls.
  Playback playback;

  // Shell.
  ui::element::toast::ToastStack toasts;
  std::vector<ui::WindowAction> window_actions;  // queued by UI messages, taken every frame
  base::Instant discover_stepped_at{};
  base::Instant audio_redrawn_at{};
  bool library_reload_armed = false;
  base::Instant library_reload_at{};
  IsAdmin is_admin = IsAdmin::unknown;
  // When the user's own record was last asked for, on the App's clock.
  std::optional<base::Instant> me_asked_at;
  // The upload queue and the encode (app/uploads/).
  Uploads uploads;
  ui::stats::UsageStats usage_stats;
  ViewTiming view_timing;

  App();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // The record with its defaults: the event channel of 256, nothing signed in.
  static App default_();
  // The record for one run: the saved session restored, or the sign-in form.
  static App new_(bool tv_mode, bool windowed);

  void initial_fetches();
  // The user's own record, which says whether the user administers; while
  // that is unknown it is asked for again as a page shows, as a failed list
  // is (at most once per failed_list_retry_s).
  void ask_me();
  void ask_me_again();
  // A session signed in becomes the App's: it numbers its calls through the
  // ledger, and a sign-in as another account than before drops every late
  // result of the earlier one and starts the App afresh.
  void begin_session(Session signed_in);
  // Every list, page, picture, waiting title and what plays goes back to its
  // state at the program's start; what the profile keeps (the upload queue,
  // the settings) stays, and so does this device's own work in the pages
  // that say so.
  void start_afresh();
  // Ends the signed-in session and its own workers; the calls it made run on.
  // Images still waiting in its queue, and those its token was refused for,
  // become absent again, so the poster step after the next sign-in asks for
  // them; the one each image worker fetches arrives as usual. The upload that
  // ran in it is resumed by the queue after the next sign-in.
  void drop_session();

  // UI messages; true asks the run to end.
  bool update(Msg msg);
  void set_page(Page page);
  // A visit to the page: the lists it shows are asked for as it says
  // (`ShownList::at_visit`).
  void visit_lists(Page page);
  // The page shown again (its `shown` hook): the lists it shows that failed
  // are asked for again (at most once per failed_list_retry_s); after a new
  // sign-in, those the ended session left on their way or failed, but for
  // the lists the session's start asks for itself.
  void ask_shown_lists_again(Page page, bool signed_in_now);

  // Worker events, routed by type: every event has one handler, below or in
  // the router. An event that no longer answers what the UI asked for is
  // dropped (`drop_result`).
  void handle_event(AppEvent event);
  // What a dropped result brought is released; the files a download brought are deleted.
  void drop_result(AppEvent& event);
  // The user's rights (src/app/worker_events.cpp).
  void handle_job_event(AppEvent::Me& e);
  // The library's lists and casts (src/app/library_msgs.cpp).
  void handle_library_event(AppEvent::ContinueWatching& e);
  void handle_library_event(AppEvent::Movies& e);
  void handle_library_event(AppEvent::Shows& e);
  void handle_library_event(AppEvent::Albums& e);
  void handle_library_event(AppEvent::Artists& e);
  void handle_library_event(AppEvent::Credits& e);

  // Frame hooks.
  void set_frame_flag(const ui::runtime::FrameFacts& facts);
  bool tick(base::Instant t);
  std::vector<gfx::input::WindowRequest> window_requests();
  [[nodiscard]] std::optional<base::Instant> next_wake() const;
  ui::Element<Msg> view_timed(ui::FrameArena& arena, float width, float height, const ui::runtime::Theme& theme);
  [[nodiscard]] ui::Element<Msg> view(ui::FrameArena& arena, float width, float height,
                                      const ui::runtime::Theme& theme) const;

  // The library (src/app/library_msgs.cpp).
  // A list of the library arrived: the pictures the pages show now are
  // asked for, and the title waiting for that list opens.
  void list_arrived(LibraryList list);
  // Makes the server calls the library asks for, while signed in.
  void call_library(const LibraryCalls& calls);
  // The lists changed on the server since they were asked for: a reply on
  // its way is dropped when it comes, and the list is asked for again while
  // its page shows it, or forgotten until it does.
  void lists_changed(std::initializer_list<LibraryList> lists);
  // The library's lists that the page shown shows and that are not
  // requested are asked for.
  void ask_shown_lists();
  // A title changed on the server, taken by the library and the pages: what
  // was asked for before would bring the old title back, so the lists and
  // the records of that title on their way are superseded (each that is
  // still waited for is asked again), and the lists shown that went back to
  // not requested are asked for.
  void supersede_what_changed(const TitleTaken& taken);

  // Something changed since it was asked for (a delete, a fix, a refresh):
  // what is on its way of that kind (about that item, for a kind kept per
  // item, made by its maker in app/items.hpp) is dropped when it comes, and
  // whoever waits for it asks again or lets go (`request_ended`).
  void supersede(WholeKind kind);
  void supersede(ItemKind kind, std::string_view item);
  void supersede_all(Ask kind);
  // A request on its way that will not be answered (src/app/request_ended.cpp):
  // whoever waits for it asks again for what is still shown or open, or goes
  // back to the state it had before it asked. Nothing to do while a newer
  // request of its kind and item is on its way: its answer is the one awaited.
  void request_ended(const Request& request);

  // Posters and pictures (src/app/images.cpp).
  // Both return whether an image is left to ask for (the queue was full).
  bool discover_images();
  bool want_image(std::string key);
  // A picture that changed on the server: it is asked for again when next
  // shown, and a fetch of it on its way is dropped.
  void forget_image(const std::string& key);
  [[nodiscard]] std::string image_base() const;
  // What a call of the upload module uses of the App: the jobs, the session,
  // the frame's instant and the toasts.
  UploadsEnv uploads_env();

  void push_toast(ToastKind kind, std::string text);
  // An expired sign-in: the session ends, and the sign-in form comes back
  // (src/app/worker_events.cpp).
  void expire_session();

  // Playback's play requests, the media commands the desktop's controls post
  // (packed in two numbers) and its frame step, each handed over with a
  // context whose effects apply once it returns (playback_shell.cpp); its
  // messages, the media commands of the UI and its worker events go to it
  // from update.cpp and worker_events.cpp.
  void open_player(PlayRequest request);
  void play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms, std::vector<api::EpisodeEntry> list);
  void close_player();
  void handle_media_command(std::uint64_t a, std::uint32_t b);
  bool playback_tick();

private:
  bool update_shell(ShellMsg msg);
  bool handle_session_expiry(const base::Error& error);
};

}  // namespace app
