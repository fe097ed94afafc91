#pragma once
// What a worker result answers, and the one rule that decides whether the UI
// still wants it. A server call, import, probe, encode or picture asked for
// through the ledger gets a number; its result carries that request and the
// sign-in it was made under, and the App applies a result only while it
// answers the newest request of its kind for its item, nothing done since has
// superseded it (a delete, a fix, a refresh, a removal from the image cache,
// a cancel), and the sign-in that asked is the account signed in now (a new
// sign-in as the same user on the same server keeps it). Any other result is
// dropped as a result for a closed page is: what it brought is released, its
// files deleted (app/worker_events.cpp).
//
// Nothing waits for a result that will not come: a request superseded while
// on its way is handed to whoever waits for it (`App::request_ended`), which
// asks again for what is still shown or lets go of what is not. A newer
// request of the same kind and item needs no such hand-over: its answer is
// the one awaited. A sign-in as another account starts the App afresh
// (`App::begin_session`), so nothing of the earlier one waits.
//
// A few results are not numbered: a track's one waveform job and its word
// sync (each the track's, stored under its id), and results that answer no
// request (a media open, subtitles, an upload's reports, the file dialog's
// pick): for those only the sign-in is checked. Where a result is applied to a
// page only while what asked is still open, the page keeps its own mark of
// that opening (the identify dialog's `IdentifyOpening`, the lyric editor's
// track, `AdminPage::new_user_sent`): the result itself still counts, as a
// fix does for the library.
//
// Lives on the UI thread only; workers never touch it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// The kinds of request. A new kind names its scope in `scope_of` and who
// waits for it in `App::request_ended` (src/app/request_ended.cpp); both
// switches have no default, and a kind left out of one does not compile.
enum class Ask : std::uint8_t {
  none,  // not an answer to a request: applied as it comes
  // The library's lists and the pages' records.
  continue_watching,
  movies,
  shows,
  albums,
  artists,
  credits,
  episodes,
  album,
  artist_albums,
  person,
  library_search,
  stats,
  for_you,
  discover_title,
  me,
  // Music.
  lyrics,
  peaks,
  word_sync,
  word_times_saved,
  // Matching and corrections.
  tmdb_search,
  musicbrainz_search,
  fix_match,
  refresh_episodes,
  reassign,
  // Imports and the upload form.
  import_resolve,
  import_titles,
  import,
  file_pick,
  codec_probe,
  encode,
  // Administration.
  admin_users,
  admin_media,
  user_admin,
  media_admin,
  library_stats,
  bulk_sync,
  // Pictures.
  image,
#if defined(ROUTE_CHECK_ASK_WITHOUT_SCOPE) || defined(ROUTE_CHECK_ASK_SCOPE_UNNAMED)
  // A kind the build check adds and names nowhere else: it must not build.
  without_scope,
#endif
  // Not a kind: how many there are, so that the check below reaches the last.
  count,
};

// How a kind keeps its newest:
//  - one at a time: a newer request of the kind supersedes an older one,
//    whatever it asks about (a list, the one record a page shows, a search,
//    an import);
//  - one per item: only a newer request about the same item does (a
//    picture's key, a track's lyrics, a title's cast, a show's episodes, an
//    album, an artist's albums), so asks that fill different things never
//    supersede each other;
//  - each on its own: a change the person made is answered whatever else was
//    asked since (a fix, a user's change, saved word times); only a new
//    account's sign-in or a supersede of the kind drops it.
enum class AskScope : std::uint8_t { one_at_a_time, per_item, each };

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
#endif
constexpr AskScope scope_of(Ask kind) {
  switch (kind) {
    case Ask::none:
    case Ask::continue_watching:
    case Ask::movies:
    case Ask::shows:
    case Ask::albums:
    case Ask::artists:
    case Ask::person:
    case Ask::library_search:
    case Ask::stats:
    case Ask::for_you:
    case Ask::discover_title:
    case Ask::me:
    case Ask::tmdb_search:
    case Ask::musicbrainz_search:
    case Ask::import_resolve:
    case Ask::import_titles:
    case Ask::import:
    case Ask::file_pick:
    case Ask::encode:
    case Ask::admin_users:
    case Ask::admin_media:
    case Ask::library_stats:
    case Ask::bulk_sync: return AskScope::one_at_a_time;
    case Ask::credits:
    case Ask::episodes:
    case Ask::album:
    case Ask::artist_albums:
    case Ask::lyrics:
    case Ask::peaks:
    case Ask::word_sync:
    case Ask::codec_probe:
    case Ask::image: return AskScope::per_item;
    case Ask::word_times_saved:
    case Ask::fix_match:
    case Ask::refresh_episodes:
    case Ask::reassign:
    case Ask::user_admin:
    case Ask::media_admin: return AskScope::each;
#if defined(ROUTE_CHECK_ASK_SCOPE_UNNAMED)
    // The switch silenced: the check below must still catch the kind.
    case Ask::without_scope:
#endif
    case Ask::count: break;
  }
  // Not a scope: a kind missing above fails the check below.
  return static_cast<AskScope>(0xff);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace detail {
consteval bool every_kind_has_its_scope() {
  for (int k = 0; k < static_cast<int>(Ask::count); ++k)
    if (static_cast<std::uint8_t>(scope_of(static_cast<Ask>(k))) > static_cast<std::uint8_t>(AskScope::each))
      return false;
  return true;
}
}  // namespace detail
static_assert(detail::every_kind_has_its_scope(), "every kind of request names its scope in scope_of");

// The request a result answers: its kind, what it asks about (a show's id,
// a query, a picture's key, a dialog's opening; empty when nothing more), and
// its own number. Only the ledger makes one (`Requests::ask`), and
// `not_a_request()` the request of a result that answers none, applied as it
// comes but for its sign-in; a few results kept under their track's id are
// not numbered either (`Requests::of_track`). None is made by hand, so no
// call passes the ledger by a number of its own.
class Request {
public:
  // Not a request: see `not_a_request()`.
  Request() = default;

  [[nodiscard]] Ask kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& item() const noexcept { return item_; }
  // 0: not numbered (not a request, or a track's own result).
  [[nodiscard]] std::uint64_t number() const noexcept { return number_; }
  bool operator==(const Request&) const = default;

private:
  friend class Requests;
  Request(Ask kind, std::string item, std::uint64_t number) : kind_(kind), item_(std::move(item)), number_(number) {}

  Ask kind_ = Ask::none;
  std::string item_;
  std::uint64_t number_ = 0;
};

// The request of a result that answers none: only its sign-in counts.
inline Request not_a_request() { return Request{}; }

namespace detail {
// Not constant expressions: a kind named where its scope does not fit fails
// to build, with these names in its errors.
void a_kind_kept_per_item_is_superseded_with_its_item();
void only_a_kind_kept_per_item_is_superseded_by_item();
}  // namespace detail

// A kind named without an item where the whole kind is meant (a change that
// supersedes what is on its way): one kept one at a time or each on its own.
// A kind kept per item does not convert: it is named with its item
// (`ItemKind`), or the change would supersede nothing.
class WholeKind {
public:
  consteval WholeKind(Ask kind) : kind_(kind) {  // NOLINT: a kind converts where it fits
    if (scope_of(kind) == AskScope::per_item) detail::a_kind_kept_per_item_is_superseded_with_its_item();
  }
  [[nodiscard]] constexpr Ask kind() const noexcept { return kind_; }
  constexpr operator Ask() const noexcept { return kind_; }  // NOLINT

private:
  Ask kind_;
};

// A kind kept per item, named with its item.
class ItemKind {
public:
  consteval ItemKind(Ask kind) : kind_(kind) {  // NOLINT: a kind converts where it fits
    if (scope_of(kind) != AskScope::per_item) detail::only_a_kind_kept_per_item_is_superseded_by_item();
  }
  [[nodiscard]] constexpr Ask kind() const noexcept { return kind_; }

private:
  Ask kind_;
};

class Requests {
public:
  // A new request of that kind about `item`; from now on it is the newest,
  // and on its way until its result is handled.
  Request ask(Ask kind, std::string item = {});
  // Its result was handled (applied or dropped): no longer on its way.
  void answered(const Request& request);
  // Something changed since: what is on its way of that kind (about that
  // item, for a kind kept per item) is dropped when it comes. Gives back
  // what was on its way, for whoever waits for it.
  [[nodiscard]] std::vector<Request> supersede(WholeKind kind);
  [[nodiscard]] std::vector<Request> supersede(ItemKind kind, std::string_view item);
  // Every request of the kind on its way, whatever its item, is dropped.
  [[nodiscard]] std::vector<Request> supersede_all(Ask kind);
  // Whether a request of that kind about `item` is on its way and still wanted.
  [[nodiscard]] bool on_its_way(Ask kind, std::string_view item = {}) const;

  // The request of a result kept under its track's id (a track's one
  // waveform job, its word sync): not numbered, only its sign-in is checked.
  template <Ask kind>
    requires(kind == Ask::peaks || kind == Ask::word_sync)
  [[nodiscard]] static Request of_track(std::string item) {
    return Request(kind, std::move(item), 0);
  }
  // What a record shown waited on when the sign-in ended (it is still
  // loading, or the expiry refused it), handed at the next sign-in to
  // whoever waits for it as a request that will not be answered. Not
  // numbered, and never posted: nothing answers it.
  [[nodiscard]] static Request left_waiting(ItemKind kind, std::string item) {
    return Request(kind.kind(), std::move(item), 0);
  }
  // The request of a picture as its image worker reports it back: the key
  // and the number the image cache asked it under.
  [[nodiscard]] static Request of_image(std::string key, std::uint64_t number) {
    return Request(Ask::image, std::move(key), number);
  }

  // A session of the run (its serial) signed in on that server as that user.
  // True when that is another account than the one signed in before: every
  // result of an earlier sign-in is dropped from now on, and nothing of it
  // is on its way any more.
  bool signed_in(std::uint64_t serial, std::string_view server, std::string_view user);

  // Whether the result of `request`, made under the session `from_session`
  // (0: no session's call), is still wanted.
  [[nodiscard]] bool answers(const Request& request, std::uint64_t from_session) const;

private:
  std::vector<Request> supersede_one(Ask kind, std::string_view item);
  // The ledger's key of a request: its kind, and its item where the kind keeps one per item.
  static std::string key_of(Ask kind, std::string_view item);

  struct Newest {
    std::uint64_t number = 0;
    std::string item;
    bool on_its_way = false;
  };

  std::uint64_t last_number_ = 0;
  // The newest request of each kind (and item) kept one at a time or per item.
  std::map<std::string, Newest, std::less<>> newest_;
  // The requests of the kinds answered each on its own that are on their way, by number.
  std::map<std::uint64_t, Request> each_on_its_way_;
  // Requests numbered below a kind's floor were superseded as a whole.
  std::map<Ask, std::uint64_t> floor_;
  // The account of each session of the run, and the one signed in now.
  std::map<std::uint64_t, std::uint64_t> account_of_;
  std::uint64_t account_ = 0;
  std::string server_, user_;
};

}  // namespace app
