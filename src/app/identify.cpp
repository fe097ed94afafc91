// The identify dialog: opening it on a movie, a show or an album, its
// debounced searches of the film and music databases, confirming a candidate
// (or moving a movie under a show as an episode), and the server's answers.
#include <algorithm>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/timers.hpp"
#include "app/text.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"

namespace app {

namespace {

using base::Overload;

using timers::identify_debounce_s;
// Counted in characters, not bytes, and applied to typed text only: the title a dialog opens with
// is not cut.
inline constexpr std::size_t query_limit_chars = 120;

// Counts the bytes that start a UTF-8 character by skipping continuation bytes (10xxxxxx), so
// "né", three bytes long, gives 2.
std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first n characters of UTF-8 text.
std::string first_chars(std::string text, std::size_t n) {
  // The cut falls on the first byte of character n + 1, so no multi-byte sequence is split. With n
  // = 1 and "éa", the start byte at 0 raises seen to 1, byte 1 is skipped, and the start byte at 2
  // resizes the text to 2 bytes: "é".
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == n) {
      text.resize(i);
      break;
    }
  }
  return text;
}

// Gives access to the list's own storage for editing in place, or null in any state but Loaded.
// The pointer must not be kept across a change of the list's state.
template <class T>
std::vector<T>* loaded(Loadable<std::vector<T>>& list) {
  auto* l = std::get_if<typename Loadable<std::vector<T>>::Loaded>(&list.state);
  return l ? &l->value : nullptr;
}

// Overwrites matching entries where they stand, so order and selected rows stay valid. An entry
// the list does not hold is not added, and a list that is not loaded is left alone.
template <class T>
void replace_by_id(Loadable<std::vector<T>>& list, const T& entry) {
  if (auto* v = loaded(list))
    for (auto& e : *v)
      if (e.id == entry.id) e = entry;
}

// The candidates of a film or music database search, each with its poster.
template <class Result>
Outcome<std::vector<IdentifyCandidate>> candidates(Outcome<std::vector<Result>> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return state::images::poster_sources(std::move(*outcome));
}

}  // namespace

// An empty `identify` means the dialog is closed, so the handlers that touch it check it first.
// Typing only arms a search, which identify_tick sends; confirming goes through fix_match.
void App::update_identify(IdentifyMsg msg) {
  std::visit(Overload{
                 [&](identify_msg::FixMovie&) {
                   if (movie_detail) search_identify(0, movie_detail->movie.id, movie_detail->movie.title);
                 },
                 [&](identify_msg::FixShow&) {
                   if (show_page) search_identify(1, show_page->show_id, show_page->show.title);
                 },
                 [&](identify_msg::FixAlbum&) {
                   // The title to search for comes from the album's detail, so nothing opens until
                   // that has loaded.
                   if (!album_page) return;
                   if (const auto* d = album_page->detail.value()) search_identify(2, album_page->album_id, d->album.title);
                 },
                 [&](identify_msg::Close&) { identify.reset(); },
                 [&](identify_msg::Query& m) {
                   if (!identify) return;
                   identify->query = first_chars(std::move(m.text), query_limit_chars);
                   identify->selection = 0;
                   // Each edit moves the start of the wait, so one search goes out after a pause
                   // in typing rather than one per key. The candidates already listed stay until
                   // then.
                   identify->query_armed = true;
                   identify->query_edited_at = now;
                 },
                 [&](identify_msg::Move& m) {
                   if (!identify) return;
                   const auto* list = identify->candidates.value();
                   // A list that is not loaded counts as having no rows.
                   identify->selection = state::clamp_offset(identify->selection, m.delta, list ? list->size() : 0);
                 },
                 [&](identify_msg::ConfirmSelected&) { fix_match(identify ? identify->selection : 0); },
                 [&](identify_msg::ConfirmAt& m) { fix_match(m.index); },
                 [&](identify_msg::SeasonText& m) {
                   if (identify && identify->episode_step) identify->episode_step->season = std::move(m.text);
                 },
                 [&](identify_msg::EpisodeText& m) {
                   if (identify && identify->episode_step) identify->episode_step->episode = std::move(m.text);
                 },
                 [&](identify_msg::Reassign&) {
                   // The busy flag keeps a second reassignment from being sent while the first is
                   // under way.
                   if (!identify || identify->busy || !identify->episode_step) return;
                   const auto& step = *identify->episode_step;
                   auto parsed = state::identify::parse_season_episode(step);
                   // Text that does not parse leaves the form open as typed, so it can be
                   // corrected and sent again.
                   if (!parsed) {
                     push_toast(ToastKind::Error, parsed.error().text());
                     return;
                   }
                   identify->busy = true;
                   if (session)
                     session->spawn_reassign_episode(identify->item_id, static_cast<std::uint32_t>(step.number),
                                                     parsed->first, parsed->second);
                 },
                 [&](identify_msg::Back&) {
                   // Only the form goes: the candidates and the selection are kept, and fix_match
                   // accepts a choice again.
                   if (identify) identify->episode_step.reset();
                 },
             },
             msg.v);
}

// Opens the dialog for administrators only, replacing one already open, and sends the first search
// at once without the debounce. The kind is 0 for a movie, 1 for a show and 2 for an album; it
// selects the database here and the call made in fix_match.
void App::search_identify(std::uint8_t kind, RecordId item_id, std::string title) {
  if (is_admin != IsAdmin::yes) return;
  IdentifyDialog d;
  d.candidates.set_loading();
  d.query = title;
  d.title = std::move(title);
  d.item_id = item_id;
  d.kind = kind;
  identify = std::move(d);
  // Only the copy that is sent is trimmed; the field keeps its text as it is.
  const std::string query(trim_unicode(identify->query));
  // Too short to search: an empty list rather than a spinner that never ends.
  if (char_count(query) < 2) {
    identify->candidates.set(std::vector<IdentifyCandidate>{});
    return;
  }
  if (!session) return;
  if (kind == 2) session->spawn_musicbrainz_search(query);
  else session->spawn_tmdb_search(query, std::string(state::identify::search_type(kind)));
}

// Sends the search armed by the last edit, at the first step at or after that edit's time plus the
// debounce. An edit made while a fix is under way stays armed until the dialog is no longer busy.
void App::identify_tick(float t) {
  if (!identify || identify->busy || !identify->query_armed || t < identify->query_edited_at + identify_debounce_s)
    return;
  // Disarmed before anything else, so that one edit leads to one search and not to one per frame.
  identify->query_armed = false;
  ++change_counter;
  const std::string query(trim_unicode(identify->query));
  // Characters decide here, not bytes: " é " trims to two bytes but one character, and so empties
  // the list without a request.
  if (char_count(query) < 2) {
    identify->candidates.set(std::vector<IdentifyCandidate>{});
    return;
  }
  if (!session) return;
  identify->candidates.set_loading();
  if (identify->kind == 2) session->spawn_musicbrainz_search(query);
  else session->spawn_tmdb_search(query, std::string(state::identify::search_type(identify->kind)));
}

// Takes an answer only if the dialog is open and its text still matches the query sent, spaces at
// the ends aside. A late answer for "alie" is dropped once the field reads "alien".
void App::apply_identify_results(std::string_view query, Outcome<std::vector<IdentifyCandidate>> outcome) {
  if (!identify || trim_unicode(query) != trim_unicode(identify->query)) return;
  if (outcome) {
    const std::string base = image_base();
    // The posters are requested before the outcome is moved into the dialog below.
    for (const auto& c : *outcome) {
      if (const auto* t = std::get_if<api::TmdbSearchResult>(&c)) {
        if (t->poster_path) want_image(api::tmdb_image_url(base, api::PosterWidth::w92, *t->poster_path));
      } else if (const auto* m = std::get_if<api::MbSearchResult>(&c); m && !m->cover_url.empty()) {
        want_image(m->cover_url);
      }
    }
  }
  identify->candidates.set(std::move(outcome));
  // The old row number referred to the previous candidates.
  identify->selection = 0;
}

// Sends the chosen candidate as the item's new match. The index is checked against the present
// list, because the list can change between drawing a row and confirming it.
void App::fix_match(Index index) {
  if (!identify || identify->busy || identify->episode_step) return;
  const auto* list = identify->candidates.value();
  if (!list || index >= list->size()) return;
  const IdentifyCandidate& candidate = (*list)[index];
  const auto* tmdb = std::get_if<api::TmdbSearchResult>(&candidate);
  // A series chosen for a movie cannot be applied as a movie match, so this opens the season and
  // episode form and sends nothing yet; the Reassign message carries it on.
  if (identify->kind == 0 && tmdb && tmdb->media_type == "tv") {
    identify->episode_step = state::identify::reassign_form(tmdb->title, tmdb->tmdb_id);
    return;
  }
  identify->busy = true;
  if (!session) return;
  const auto* mb = std::get_if<api::MbSearchResult>(&candidate);
  // Each call needs a candidate from the database that fits the kind. When none fits, no answer
  // will come to clear the busy flag, so the last branch clears it.
  if (identify->kind == 0 && tmdb) session->spawn_movie_fix_match(identify->item_id, tmdb->tmdb_id);
  else if (identify->kind == 1 && tmdb) session->spawn_show_fix_match(identify->item_id, tmdb->tmdb_id);
  else if (identify->kind == 2 && mb) session->spawn_album_fix_match(identify->item_id, mb->mbid);
  else identify->busy = false;
}

void App::handle_identify_event(AppEvent::TmdbResults& e) {
  apply_identify_results(e.query, candidates(std::move(e.outcome)));
}

void App::handle_identify_event(AppEvent::MusicBrainzResults& e) {
  apply_identify_results(e.query, candidates(std::move(e.outcome)));
}

// On failure the dialog stays open and usable for another choice. On success it closes, and the
// entry in the answer replaces the copies held by the lists and by the open page, which are
// separate and must both change.
void App::handle_identify_event(AppEvent::FixMatchDone& e) {
  if (!e.outcome) {
    if (identify) identify->busy = false;
    push_toast(ToastKind::Error, "fix match failed: " + e.outcome.error().text());
    return;
  }
  identify.reset();
  std::visit(Overload{
                 [&](const api::MovieEntry& m) {
                   push_toast(ToastKind::Success, fmt::format("matched {} ({})", m.title, m.year));
                   replace_by_id(movies, m);
                   if (movie_detail && movie_detail->movie.id == m.id) {
                     movie_detail->movie = m;
                     // The credits shown belonged to the former match, so they go back to loading
                     // until the fetch below answers.
                     movie_detail->credits.set_loading();
                   }
                   if (session) session->spawn_credits_fetch("movie", m.id);
                 },
                 [&](const api::ShowEntry& s) {
                   push_toast(ToastKind::Success, fmt::format("matched {}", s.title));
                   replace_by_id(shows, s);
                   if (show_page && show_page->show_id == s.id) {
                     show_page->show = s;
                     show_page->credits.set_loading();
                     // The episodes stay loading until the refresh requested below ends; the
                     // EpisodesRefreshed handler then fetches the list, whether the refresh
                     // succeeded or not.
                     show_page->episodes.set_loading();
                   }
                   if (session) {
                     session->spawn_credits_fetch("tv", s.id);
                     session->spawn_refresh_episodes(s.id);
                   }
                 },
                 [&](const api::AlbumDetail& d) {
                   push_toast(ToastKind::Success, fmt::format("matched {} — {}", d.album.artist, d.album.title));
                   replace_by_id(albums, d.album);
                   if (artist_page) replace_by_id(artist_page->albums, d.album);
                   // The answer already holds the full album detail, so no further fetch is needed
                   // here.
                   if (album_page && album_page->album_id == d.album.id) album_page->detail.set(d);
                 },
             },
             *e.outcome);
}

void App::handle_identify_event(AppEvent::EpisodesRefreshed& e) {
  const bool page_open = show_page && show_page->show_id == e.show_id;
  if (!e.outcome) {
    push_toast(ToastKind::Error, "episode refresh failed: " + e.outcome.error().text());
    // The fix that asked for the refresh left the list loading: load it as it is.
    if (page_open && show_page->episodes.loading() && session) session->spawn_episodes_fetch(e.show_id);
    return;
  }
  const auto& r = *e.outcome;
  // A partial failure is still reported as a success, with the number of failures and the first of
  // them as an example.
  if (r.failed.empty())
    push_toast(ToastKind::Success, fmt::format("episode metadata refreshed ({} updated)", r.updated));
  else
    push_toast(ToastKind::Success, fmt::format("episode metadata refreshed: {} updated, {} failed (e.g. {})",
                                               r.updated, r.failed.size(), r.failed.front()));
  if (page_open) {
    // Thumbnails are stored by path, so the old pictures are removed to let new ones load. The
    // paths come from the current list, which is why this precedes setting it to loading.
    if (const auto* list = show_page->episodes.value())
      for (const auto& ep : *list) images.remove(api::episode_thumb_path(ep));
    show_page->episodes.set_loading();
    if (session) session->spawn_episodes_fetch(e.show_id);
  }
}

// The movie is now an episode of a show, so it has to leave the movie list, and its page closes if
// it is the one open.
void App::handle_identify_event(AppEvent::EpisodeReassigned& e) {
  if (!e.outcome) {
    if (identify) identify->busy = false;
    push_toast(ToastKind::Error, "reassign failed: " + e.outcome.error().text());
    return;
  }
  identify.reset();
  if (movie_detail && movie_detail->movie.id == e.movie_id) movie_detail.reset();
  if (auto* list = loaded(movies)) {
    std::erase_if(*list, [&](const api::MovieEntry& m) { return m.id == e.movie_id; });
    // Keeps the selection on an existing row: with row 4 selected of 5, removing one leaves 4 and
    // the selection becomes 3. The empty case is separate because size() - 1 would wrap around.
    selected_movie = list->empty() ? 0 : std::min<Index>(selected_movie, list->size() - 1);
  } else {
    selected_movie = 0;
  }
  // The whole show list is reset rather than patched, since the answer is not a show entry that
  // could replace one by id.
  shows = {};
  const auto& r = *e.outcome;
  push_toast(ToastKind::Success, fmt::format("reassigned as {} S{:02}E{:02}", r.show_title, r.season, r.episode));
}

}  // namespace app
