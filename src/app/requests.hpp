#pragma once
// What a worker result answers, and the one rule that decides whether the UI
// still wants it. Each server call, import, probe and picture is asked for
// through the ledger, which gives it a number; its result carries that
// request and the sign-in it was made under, and the App applies a result
// only while it answers the newest request of its kind for its item, nothing
// done since has superseded it (a delete, a fix, a refresh, a removal from the
// image cache, a cancel), and the sign-in that asked is the account signed in
// now (a new sign-in as the same user on the same server keeps it). Any other
// result is dropped as a result for a closed page is: what it brought is
// released, its files deleted (app/worker_events.cpp).
//
// Lives on the UI thread only; workers never touch it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace app {

// The kinds of request. How a kind keeps its newest (`scope_of`):
//  - one at a time: a newer request of the kind supersedes an older one,
//    whatever it asks about (a list, a page's record, a search, an import);
//  - one per item: only a newer request about the same item does (a
//    picture's key, a track's lyrics, a title's cast under its media type);
//  - each on its own: a change the person made is answered whatever else was
//    asked since (a fix, a user's change, saved word times); only a new
//    account's sign-in or a supersede of the kind drops it.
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
};

enum class AskScope : std::uint8_t { one_at_a_time, per_item, each };

constexpr AskScope scope_of(Ask kind) {
  switch (kind) {
    case Ask::credits:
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
    default: return AskScope::one_at_a_time;
  }
}

// The request a result answers: its kind, what it asks about (a show's id,
// a query, a picture's key, a dialog's opening; empty when nothing more), and
// its own number (0: not numbered, as a track's one waveform job: only its
// sign-in is checked). A result of kind `none` is applied as it comes.
struct Request {
  Ask kind = Ask::none;
  std::string item;
  std::uint64_t number = 0;
  bool operator==(const Request&) const = default;
};

class Requests {
public:
  // A new request of that kind about `item`; from now on it is the newest.
  Request ask(Ask kind, std::string item = {});
  // Something changed since: what is on its way for that kind (and item,
  // where the kind keeps one per item) is dropped when it comes.
  void supersede(Ask kind, std::string_view item = {});
  // Every request of the kind on its way, whatever its item, is dropped.
  void supersede_all(Ask kind);

  // A session of the run (its serial) signed in on that server as that user.
  // True when that is another account than the one signed in before: every
  // result of an earlier sign-in is dropped from now on.
  bool signed_in(std::uint64_t serial, std::string_view server, std::string_view user);

  // Whether the result of `request`, made under the session `from_session`
  // (0: no session's call), is still wanted.
  [[nodiscard]] bool answers(const Request& request, std::uint64_t from_session) const;

private:
  // The ledger's key of a request: its kind, and its item where the kind keeps one per item.
  static std::string key_of(Ask kind, std::string_view item);

  std::uint64_t last_number_ = 0;
  // The newest request of each kind (and item), by number.
  std::map<std::string, std::uint64_t, std::less<>> newest_;
  // Requests numbered below a kind's floor were superseded as a whole.
  std::map<Ask, std::uint64_t> floor_;
  // The account of each session of the run, and the one signed in now.
  std::map<std::uint64_t, std::uint64_t> account_of_;
  std::uint64_t account_ = 0;
  std::string server_, user_;
};

}  // namespace app
