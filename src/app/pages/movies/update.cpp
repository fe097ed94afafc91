// The movies page's messages, the play request of a movie, and what its open
// movie does when the movie changed on the server.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "api/client/requests.hpp"
#include "app/images.hpp"
#include "app/library/lists.hpp"
#include "app/pages/movies/slot.hpp"
#include "app/play_request.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"
#include "views/element.hpp"
#include "views/format.hpp"

namespace app {

// Turns the page's messages into changes of its state and into effects emitted through the
// context, which stand for playback, loading and tab switches. Open and OpenSelected, and through
// them open_item and open_title, end in open_movie_detail, which copies the record out of the
// library's list and asks for its cast. The two play messages and resume share movie_play_request
// and differ only in the start position. The selection is an index into the library's list while
// the open movie is a copy, so title_changed has to bring each back in line with the library.
PlayRequest movie_play_request(const api::MovieEntry& movie, std::int64_t start_ms) {
  PlayRequest r;
  r.kind = PlayKind::movie;
  r.media_id = static_cast<std::uint64_t>(movie.id);
  r.duration_ms = movie.duration_ms;
  r.title = movie.title;
  r.media_path = fmt::format("movies/{}/{}", movie.folder_name, movie.video_file);
  // Of "en.srt", "vtt", "de.vtt" and "fr.vtt" in folder M0 this picks "movies/M0/de.vtt"; with
  // "en.srt" alone the path stays empty.
  r.subtitles_path = views::subtitle_path(fmt::format("movies/{}", movie.folder_name), movie.subtitles);
  r.subtitle_delay_ms = movie.subtitle_delay_ms;
  r.resume_ms = start_ms;
  return r;
}

void MoviesSlot::update(MoviesMsg msg, const PageContext& ctx) {
  MoviesPage& p = movies_page;
  base::route(msg.v, base::Overload{
                         [&](movies_msg::Move& m) {
                           const auto* list = ctx.library().movies.value();
                           // A list without a value counts as size 0. With two movies, a delta of
                           // 5 from index 0 stops at 1 and a delta of -5 stops at 0.
                           p.selected_movie = state::clamp_offset(p.selected_movie, m.delta, list ? list->size() : 0);
                         },
                         [&](movies_msg::Open& m) {
                           p.selected_movie = m.index;
                           open_movie_detail(m.index, ctx);
                         },
                         [&](movies_msg::OpenSelected&) { open_movie_detail(p.selected_movie, ctx); },
                         [&](movies_msg::Play&) {
                           if (!p.movie_detail) return;
                           const api::MovieEntry& movie = p.movie_detail->movie;
                           // The lookup takes the kind as well as the id, so an episode that
                           // shares the movie's id does not lend it its position.
                           ctx.emit(effect::Play{movie_play_request(movie, ctx.library().saved_position("movie", movie.id))});
                         },
                         [&](movies_msg::PlayFromStart&) {
                           if (p.movie_detail) ctx.emit(effect::Play{movie_play_request(p.movie_detail->movie, 0)});
                         },
                         [&](movies_msg::Scrolled& m) { p.movies_viewport = m.viewport; },
                     });
}

void MoviesSlot::open_movie_detail(Index index, const PageContext& ctx) {
  const auto* list = ctx.library().movies.value();
  // Without a list, or with an index past its end, the movie already open stays open and no cast
  // is requested.
  if (!list || index >= list->size()) return;
  // The assignment yields the optional member itself, so `open` refers to the stored copy and not
  // to the list's record.
  const auto& open = movies_page.movie_detail = MovieDetail{(*list)[index]};
  ctx.emit(effect::LoadCast{std::string(movie_cast_kind), open->movie.id});
}

void MoviesSlot::open_item(RecordId id, const PageContext& ctx) {
  if (auto i = index_of(ctx.library().movies, id)) update(movies_msg::Open{*i}, ctx);
}

std::optional<Index> MoviesSlot::listed(RecordId id, const PageContext& ctx) {
  // The request needs a session, but the lookup below runs either way on whatever the library
  // holds now.
  if (ctx.session()) ctx.emit(effect::LoadList{LibraryList::movies, ListAsk::first});
  return index_of(ctx.library().movies, id);
}

bool MoviesSlot::open_title(RecordId id, const PageContext& ctx) {
  const auto index = listed(id, ctx);
  if (!index) return false;
  ctx.emit(effect::Show{tab});
  update(movies_msg::Open{*index}, ctx);
  return true;
}

bool MoviesSlot::resume(const api::ContinueWatchingItem& item, const PageContext& ctx) {
  const auto index = listed(item.media_id, ctx);
  if (!index) return false;
  // The index was found in this same list, so its value can be dereferenced. The start comes from
  // the item passed in, not from saved_position.
  ctx.emit(effect::Play{movie_play_request((*ctx.library().movies.value())[*index], item.position_ms)});
  return true;
}

std::optional<ShownTitle> MoviesSlot::shown_title() const {
  if (const auto& open = movies_page.movie_detail) return ShownTitle{open->movie.id, open->movie.title};
  return std::nullopt;
}

void MoviesSlot::title_changed(const TitleChange& change, const PageContext& ctx) {
  MoviesPage& p = movies_page;
  auto& detail = p.movie_detail;
  if (const auto* movie = std::get_if<api::MovieEntry>(&change)) {
    if (detail && detail->movie.id == movie->id) detail->movie = *movie;
  } else if (const auto* moved = std::get_if<MovedUnderShow>(&change)) {
    if (detail && detail->movie.id == moved->movie_id) detail.reset();
    const auto* list = ctx.library().movies.value();
    // The library has already dropped the movie here: selection 4 in a list now 4 long becomes 3.
    // The empty case is split off because size() - 1 would wrap around on an unsigned zero.
    p.selected_movie = list && !list->empty() ? std::min<Index>(p.selected_movie, list->size() - 1) : 0;
  }
}

void MoviesSlot::image_keys(const Library& library, std::vector<std::string>& keys) const {
  if (const auto* list = library.movies.value())
    window_keys(keys, *list, movies_page.selected_movie, grid_image_radius,
                [](const api::MovieEntry& m) { return api::movie_poster_path(m); });
}

ui::Element<Msg> MoviesSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                  const ViewFacts& facts) const {
  return views::movies_page(arena, movies_page, facts, theme);
}

}  // namespace app
