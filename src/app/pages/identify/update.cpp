// The identify dialog: opening it on a movie, a show or an album, its
// debounced searches of the film and music databases, confirming a candidate
// (or moving a movie under a show as an episode), and the server's answers.
#include <fmt/format.h>

#include "app/pages/identify/slot.hpp"
#include "app/session.hpp"
#include "app/text.hpp"
#include "app/timers.hpp"
#include "base/overload.hpp"
#include "base/utf8.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"
#include "state/text.hpp"
#include "ui/element/element.hpp"

namespace app {

namespace {

using base::Overload;
using timers::identify_debounce_s;

inline constexpr std::size_t query_limit_chars = 120;

// The candidates of a film or music database search, each with its poster.
template <class Result>
Outcome<std::vector<IdentifyCandidate>> candidates(Outcome<std::vector<Result>> outcome) {
  // An error passes through unchanged, so a failed search reaches `apply_identify_results` by the
  // same path as a good one.
  if (!outcome) return std::unexpected(outcome.error());
  return state::images::poster_sources(std::move(*outcome));
}

// Asks the film or music database for the query, in place of the search
// under way (of this opening or an earlier one), which `under_way` holds;
// false when it is too short to search.
bool search(const IdentifyDialog& dialog, std::string_view query, base::JobHandle& under_way,
            const PageContext& ctx) {
  // The length is counted in characters, not bytes: "é" takes two bytes in UTF-8 but is one
  // character, so it is not searched.
  if (base::utf8::count(query) < 2) return false;
  // Without a session nothing is sent and the result is still true: it tells only that the query
  // is long enough.
  if (const Session* session = ctx.session()) {
    const IdentifyKind kind = dialog.kind;
    // The opening travels with the request and comes back with the answer, which is how
    // `apply_identify_results` tells whose answer it is.
    under_way = kind == IdentifyKind::album
                    ? session->spawn_musicbrainz_search(std::string(query), dialog.opening())
                    : session->spawn_tmdb_search(std::string(query), std::string(state::identify::search_type(kind)),
                                                 dialog.opening());
  }
  return true;
}

}  // namespace

void IdentifySlot::update(IdentifyMsg msg, const PageContext& ctx) {
  // When the page shows no title, the message does nothing.
  auto open = [&](IdentifyKind kind, Page list) {
    if (auto shown = ctx.shown_title(list)) search_identify(kind, shown->id, std::move(shown->title), ctx);
  };
  std::visit(Overload{
                 [&](identify_msg::FixMovie&) { open(IdentifyKind::movie, page::movies); },
                 [&](identify_msg::FixShow&) { open(IdentifyKind::show, page::shows); },
                 [&](identify_msg::FixAlbum&) { open(IdentifyKind::album, page::music); },
                 [&](identify_msg::Close&) { close(); },
                 [&](identify_msg::Query& m) {
                   // Without an open dialog there is no query to edit, so the message is dropped.
                   if (!identify) return;
                   identify->query = std::string(state::text::first_chars(m.text, query_limit_chars));
                   identify->selection = 0;
                   // Each edit sets the time anew, so a word typed quickly leads to one search, a
                   // debounce after its last letter. `tick` does the searching.
                   identify->query_armed = true;
                   identify->query_edited_at = ctx.now();
                 },
                 [&](identify_msg::Move& m) {
                   if (!identify) return;
                   // While the list is loading or has failed there is no value, and the move is
                   // clamped against a length of 0.
                   const auto* list = identify->candidates.value();
                   identify->selection = state::clamp_offset(identify->selection, m.delta, list ? list->size() : 0);
                 },
                 [&](identify_msg::ConfirmSelected&) { fix_match(identify ? identify->selection : 0, ctx); },
                 [&](identify_msg::ConfirmAt& m) { fix_match(m.index, ctx); },
                 [&](identify_msg::SeasonText& m) {
                   // The text is kept as typed and read as a number only on `Reassign`, so a
                   // half-typed value raises no error.
                   if (identify && identify->episode_step) identify->episode_step->season = std::move(m.text);
                 },
                 [&](identify_msg::EpisodeText& m) {
                   if (identify && identify->episode_step) identify->episode_step->episode = std::move(m.text);
                 },
                 [&](identify_msg::Reassign&) {
                   // `busy` keeps a second Enter from sending the same reassignment twice while
                   // the first is under way.
                   if (!identify || identify->busy || !identify->episode_step) return;
                   const auto& step = *identify->episode_step;
                   auto parsed = state::identify::parse_season_episode(step);
                   // A refused form stays open with its texts and `busy` still false, so it can be
                   // corrected and sent again. A season of 0 ends here.
                   if (!parsed) {
                     ctx.toast(ToastKind::Error, parsed.error().text());
                     return;
                   }
                   identify->busy = true;
                   if (const Session* session = ctx.session())
                     session->spawn_reassign_episode(identify->item_id, static_cast<std::uint32_t>(step.number),
                                                     parsed->first, parsed->second, identify->opening());
                 },
                 [&](identify_msg::Back&) {
                   // The candidates and the selection were not touched by the episode step, so
                   // dropping the form brings back the same list.
                   if (identify) identify->episode_step.reset();
                 },
             },
             msg.v);
}

void IdentifySlot::close() { identify.reset(); }

bool IdentifySlot::close_layer() {
  // Read before `close`, which empties the optional.
  const bool open = identify.has_value();
  close();
  return open;
}

void IdentifySlot::search_identify(IdentifyKind kind, RecordId item_id, std::string title, const PageContext& ctx) {
  // For anyone but an administrator no dialog opens at all.
  if (!ctx.administers()) return;
  IdentifyDialog d;
  d.candidates.set_loading();
  // The title is copied here and moved on the next line; the other order would leave the query
  // without it.
  d.query = title;
  d.title = std::move(title);
  d.item_id = item_id;
  d.kind = kind;
  // The count outlives the dialog. Opening a movie, closing it and opening it again gives numbers
  // 1 and 2, so a late answer to opening 1 does not pass for one to opening 2.
  d.opening_number = ++identify_openings;
  // The dialog must be in place before the search below, which reads its kind and opening. This
  // first search goes out at once, as `query_armed` is false and no debounce applies.
  identify = std::move(d);
  // Too short to search: an empty list rather than a spinner that never ends.
  if (!search(*identify, trim_unicode(identify->query), identify_search, ctx))
    identify->candidates.set(std::vector<IdentifyCandidate>{});
}

bool IdentifySlot::tick(base::Instant t, const PageContext& ctx) {
  // A due time exists only while a dialog is open, so `identify` can be used below without another
  // check.
  const auto due = wake_at();
  if (!due || t < *due) return false;
  // Disarmed before any return below, so one edit fires once.
  identify->query_armed = false;
  const std::string_view query = trim_unicode(identify->query);
  if (base::utf8::count(query) < 2) {
    // No newer search replaces the one under way: it runs on, and its answer
    // is for another query.
    identify->candidates.set(std::vector<IdentifyCandidate>{});
    return true;
  }
  // Checked before the list is set to loading: with no search sent, no answer would come to end
  // the spinner.
  if (!ctx.session()) return true;
  identify->candidates.set_loading();
  search(*identify, query, identify_search, ctx);
  return true;
}

std::optional<base::Instant> IdentifySlot::wake_at() const {
  // While a fix is under way the debounce rests but stays armed. If the fix fails, `busy` clears
  // and the edited query is searched then, its time having already passed.
  if (!identify || identify->busy || !identify->query_armed) return std::nullopt;
  return identify->query_edited_at + identify_debounce_s;
}

void IdentifySlot::apply_identify_results(const IdentifyOpening& dialog, std::string_view query,
                                          Outcome<std::vector<IdentifyCandidate>> outcome, const PageContext& ctx) {
  // The opening alone is not enough: an answer for "night" may arrive after the text became "night
  // shift", and is dropped. Both sides are trimmed because the dialog keeps the spaces typed,
  // while the search was sent without them.
  if (!asked_by_open_dialog(dialog) || trim_unicode(query) != trim_unicode(identify->query)) return;
  if (outcome) {
    // The pictures are asked for before the outcome is moved into the dialog below.
    const std::string base = ctx.image_base();
    for (const auto& c : *outcome) {
      // A film result holds only a poster path, which needs the image base and a width; a music
      // result carries its whole address.
      if (const auto* t = std::get_if<api::TmdbSearchResult>(&c)) {
        if (t->poster_path) ctx.want_image(api::tmdb_image_url(base, api::PosterWidth::w92, *t->poster_path));
      } else if (const auto* m = std::get_if<api::MbSearchResult>(&c); m && !m->cover_url.empty()) {
        ctx.want_image(m->cover_url);
      }
    }
  }
  // An error is stored too, so a failed search replaces the spinner inside the dialog.
  identify->candidates.set(std::move(outcome));
  identify->selection = 0;
}

void IdentifySlot::fix_match(Index index, const PageContext& ctx) {
  // During the episode step the list takes no confirmation; `Reassign` sends that form instead.
  if (!identify || identify->busy || identify->episode_step) return;
  const auto* list = identify->candidates.value();
  // The index may be 0 for an empty list, or come from a message that names a row no longer there.
  if (!list || index >= list->size()) return;
  const IdentifyCandidate& candidate = (*list)[index];
  const auto* tmdb = std::get_if<api::TmdbSearchResult>(&candidate);
  const IdentifyKind kind = identify->kind;
  // A movie matched to a TV result cannot be fixed directly, so the form opens and nothing is sent
  // yet. `busy` stays false, or `Reassign` would refuse.
  if (kind == IdentifyKind::movie && tmdb && tmdb->media_type == "tv") {
    identify->episode_step = state::identify::reassign_form(tmdb->title, tmdb->tmdb_id);
    return;
  }
  identify->busy = true;
  const Session* session = ctx.session();
  if (!session) return;
  const auto* mb = std::get_if<api::MbSearchResult>(&candidate);
  const IdentifyOpening opening = identify->opening();
  // The dialog's kind and the candidate's type must agree. If they don't, nothing is sent, and the
  // last branch clears `busy` because no answer will do it.
  if (kind == IdentifyKind::movie && tmdb) session->spawn_movie_fix_match(identify->item_id, tmdb->tmdb_id, opening);
  else if (kind == IdentifyKind::show && tmdb) session->spawn_show_fix_match(identify->item_id, tmdb->tmdb_id, opening);
  else if (kind == IdentifyKind::album && mb) session->spawn_album_fix_match(identify->item_id, mb->mbid, opening);
  else identify->busy = false;
}

void IdentifySlot::handle(AppEvent::TmdbResults& e, const PageContext& ctx) {
  apply_identify_results(e.dialog, e.query, candidates(std::move(e.outcome)), ctx);
}

void IdentifySlot::handle(AppEvent::MusicBrainzResults& e, const PageContext& ctx) {
  apply_identify_results(e.dialog, e.query, candidates(std::move(e.outcome)), ctx);
}

bool IdentifySlot::asked_by_open_dialog(const IdentifyOpening& dialog) const {
  return identify && identify->opening() == dialog;
}

void IdentifySlot::handle(AppEvent::FixMatchDone& e, const PageContext& ctx) {
  if (!e.outcome) {
    // Only the dialog that asked is released for another try; the toast appears even if it was
    // closed meanwhile.
    if (asked_by_open_dialog(e.dialog)) identify->busy = false;
    ctx.toast(ToastKind::Error, "fix match failed: " + e.outcome.error().text());
    return;
  }
  // The user may have closed this dialog and opened another while the server worked; that one
  // stays open. The toast and `TitleChanged` follow either way, since the match was made.
  if (asked_by_open_dialog(e.dialog)) close();
  std::visit(Overload{
                 [&](const api::MovieEntry& m) {
                   ctx.toast(ToastKind::Success, fmt::format("matched {} ({})", m.title, m.year));
                   ctx.emit(effect::TitleChanged{m});
                 },
                 [&](const api::ShowEntry& s) {
                   ctx.toast(ToastKind::Success, fmt::format("matched {}", s.title));
                   ctx.emit(effect::TitleChanged{s});
                 },
                 [&](const api::AlbumDetail& d) {
                   ctx.toast(ToastKind::Success, fmt::format("matched {} — {}", d.album.artist, d.album.title));
                   ctx.emit(effect::TitleChanged{d});
                 },
             },
             *e.outcome);
}

void IdentifySlot::handle(AppEvent::EpisodeReassigned& e, const PageContext& ctx) {
  if (!e.outcome) {
    if (asked_by_open_dialog(e.dialog)) identify->busy = false;
    ctx.toast(ToastKind::Error, "reassign failed: " + e.outcome.error().text());
    return;
  }
  if (asked_by_open_dialog(e.dialog)) close();
  // The movie's id comes from the event, as the dialog that held it may be closed by now.
  ctx.emit(effect::TitleChanged{MovedUnderShow{e.movie_id}});
  const auto& r = *e.outcome;
  // Numbers are padded to two digits: season 3, episode 7 reads S03E07.
  ctx.toast(ToastKind::Success, fmt::format("reassigned as {} S{:02}E{:02}", r.show_title, r.season, r.episode));
}

std::optional<ui::Element<Msg>> IdentifySlot::layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                     const ViewFacts& facts) const {
  if (!identify) return std::nullopt;
  return views::identify_dialog(arena, *identify, facts.images, facts.image_base, theme, facts.window_width,
                                facts.window_height);
}

}  // namespace app
