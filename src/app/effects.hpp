#pragma once
// What a page asks of the shell. A page's update, its event handlers and its
// hooks append effects through their context (`ctx.emit(effect::Play{…})`),
// and the shell applies them once the page has returned, in the order they
// were asked for: a page reaches another page, the player, the upload queue
// or the session only this way, so no page runs while another's handler is
// still on the stack.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/accounts/records.hpp"
#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "app/library/lists.hpp"
#include "app/msg.hpp"
#include "app/play_request.hpp"
#include "app/requests.hpp"
#include "ui/element/toast.hpp"

namespace app {

using api::RecordId;
using ToastKind = ui::element::toast::ToastKind;

namespace effect {

struct Toast {
  ToastKind kind = ToastKind::Info;
  std::string text;
};
// Opens a page as its tab does.
struct Navigate {
  Page page;
};
// Shows a page's tab as it stands, without what opening it does (its own
// title, which the page opens next).
struct Show {
  Page page;
};
// Something was opened on a page: a title that waits for its list (a search
// hit) is dropped, as any navigation drops it.
struct Navigated {};
// What else happens when a title is not in its page's list.
using Otherwise = std::variant<std::monostate, Navigate, Toast>;
// The movie, show or album with this library id opens on the page of that
// tab when its list holds it. With `wait_for_list`, while that list is on its
// way, it opens when the list arrives if that page is still shown; a loaded
// list that lacks it (it was added on the server since) is asked for again,
// and one that still lacks it opens nothing. Meanwhile the page shows its
// list: what was open on it closes.
struct OpenItem {
  Page tab;
  RecordId id = 0;
  std::optional<LibraryList> wait_for_list;
};
// A title chosen outside its page (a pick): a movie or show opens on its
// page when its list holds it (the list is asked for when it never was); an
// album opens on the music page at once.
struct OpenTitle {
  Page tab;
  RecordId id = 0;
  Otherwise otherwise;
};
// What the user is part way through plays from where it was left on the page
// of that tab: a movie when its list holds it, an episode once its show's
// episodes have arrived.
struct Resume {
  Page tab;
  api::ContinueWatchingItem item;
  Otherwise otherwise;
};
// The pictures the pages show now are asked for (after a list arrived).
struct WantShownImages {};
// Starts playing a movie or an episode.
struct Play {
  PlayRequest request;
};
// Starts playing an episode; its show's episodes (`list`) come next.
struct PlayEpisode {
  api::EpisodeEntry episode;
  std::int64_t start_ms = 0;
  std::vector<api::EpisodeEntry> list;
};
// The music queue becomes these tracks, and the one at `at` plays.
struct PlayTracks {
  std::vector<QueueEntry> queue;
  Index at = 0;
};
// A track started by the music's own controls rather than by a page: one of
// the queue, Next or Previous, a paused track played on (from its panels or
// the media keys). What waits to open or play goes, as for any other play; the
// next track at the end of one is not a play the person started.
struct PlayedTrack {};
// Tracks join the music queue: after the playing one (`next`), or at its end.
struct QueueTracks {
  std::vector<QueueEntry> entries;
  bool next = false;
};
// A list of the library the page shows is asked for, `when` says when.
struct LoadList {
  LibraryList list = LibraryList::movies;
  ListAsk when = ListAsk::first;
};
// The cast of a title the page opened ("movie", "tv").
struct LoadCast {
  std::string media_type;
  RecordId id = 0;
};
// A title changed on the server (matched again, or a movie that became an
// episode): the library's lists and the page open on it take the change, and
// a list of that title asked for before it is dropped when it comes.
struct TitleChanged {
  TitleChange change;
};
// The movies' and shows' lists changed on the server: they are asked for
// again when next shown, and the lists asked for before (what the user is
// part way through among them) are dropped when they come.
struct LibraryChanged {};
// The shell's upload queue and encode, which the upload form hands its file
// to: queues (or replaces) an upload and starts the queue; retries a paused
// one; cancels one, the running one too; starts an encode that uploads its
// output (and removes its sources when told), which, given a name to wait
// under, waits for its turn while another runs; cancels the running encode;
// drops a waiting one with the files it was to remove.
struct QueueUpload {
  api::PendingUpload entry;
};
// A queue action names the entry's file name and account (none: the
// account signed in); an encode, the account its output is queued for.
struct RetryUpload {
  std::string filename;
  std::optional<api::UploadAccount> account = std::nullopt;
};
struct CancelUpload {
  std::string filename;
  std::optional<api::UploadAccount> account = std::nullopt;
};
struct StartEncode {
  std::string source;
  std::string ingest;
  bool force = false;
  bool remove_source = false;
  std::optional<std::string> second;
  std::optional<std::string> wait_as;
  std::optional<api::UploadAccount> account = std::nullopt;
};
struct CancelEncode {};
struct CancelWaitingEncode {
  std::string source;
};
// After a sign-in: the saved account's session replaces any other, with its
// first loads and the upload queue.
struct StartSession {
  api::Account account;
};
// A result failed as an expired sign-in: the session ends and the sign-in
// form comes back.
struct SessionExpired {};
// A request a page superseded while it was on its way: whoever waits for it
// asks again or lets go (`App::request_ended`).
struct RequestEnded {
  Request request;
};

}  // namespace effect

using Effect =
    std::variant<effect::Toast, effect::Navigate, effect::Show, effect::Navigated, effect::OpenItem, effect::OpenTitle,
                 effect::Resume, effect::WantShownImages, effect::Play, effect::PlayEpisode, effect::PlayTracks,
                 effect::PlayedTrack, effect::QueueTracks, effect::LoadList, effect::LoadCast, effect::TitleChanged, effect::LibraryChanged, effect::QueueUpload,
                 effect::RetryUpload, effect::CancelUpload, effect::StartEncode, effect::CancelEncode,
                 effect::CancelWaitingEncode, effect::StartSession, effect::SessionExpired,
                 effect::RequestEnded>;
using Effects = std::vector<Effect>;

}  // namespace app
