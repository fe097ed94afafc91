// The movies page's messages, the play request of a movie, and the movie
// list and a movie's credits as the server sends them.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "api/client/requests.hpp"
#include "app/images.hpp"
#include "app/pages/movies/slot.hpp"
#include "app/play_request.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"
#include "views/element.hpp"
#include "views/format.hpp"

namespace app {

PlayRequest movie_play_request(const api::MovieEntry& movie, std::int64_t start_ms) {
  PlayRequest r;
  r.kind = PlayKind::movie;
  r.media_id = static_cast<std::uint64_t>(movie.id);
  r.duration_ms = movie.duration_ms;
  r.title = movie.title;
  r.media_path = fmt::format("movies/{}/{}", movie.folder_name, movie.video_file);
  r.subtitles_path = views::subtitle_path(fmt::format("movies/{}", movie.folder_name), movie.subtitles);
  r.subtitle_delay_ms = movie.subtitle_delay_ms;
  r.resume_ms = start_ms;
  return r;
}

void MoviesSlot::update(MoviesMsg msg, const PageContext& ctx) {
  MoviesPage& p = movies_page;
  base::route(msg.v, base::Overload{
                         [&](movies_msg::Move& m) {
                           const auto* list = p.movies.value();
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
                           ctx.emit(effect::Play{movie_play_request(movie, ctx.saved_position("movie", movie.id))});
                         },
                         [&](movies_msg::PlayFromStart&) {
                           if (p.movie_detail) ctx.emit(effect::Play{movie_play_request(p.movie_detail->movie, 0)});
                         },
                         [&](movies_msg::Scrolled& m) { p.movies_viewport = m.viewport; },
                     });
}

void MoviesSlot::open_movie_detail(Index index, const PageContext& ctx) {
  const auto* list = movies_page.movies.value();
  if (!list || index >= list->size()) return;
  MovieDetail detail;
  detail.movie = (*list)[index];
  detail.credits.set_loading();
  auto& open = movies_page.movie_detail = std::move(detail);
  if (const auto* session = ctx.session()) session->spawn_credits_fetch("movie", open->movie.id);
}

void MoviesSlot::opened(const PageContext& ctx) {
  if (movies_page.movies.not_requested()) reload(ctx);
}

void MoviesSlot::shown(Page page, bool, const PageContext& ctx) {
  if ((page == tab || page == page::home) && movies_page.movies.retry_due(ctx.now())) reload(ctx);
}

void MoviesSlot::reload(const PageContext& ctx) {
  movies_page.movies.set_loading(ctx.now());
  if (const auto* session = ctx.session()) session->spawn_movies_fetch();
}

void MoviesSlot::open_item(RecordId id, const PageContext& ctx) {
  if (auto i = index_of(movies_page.movies, id)) update(movies_msg::Open{*i}, ctx);
}

std::optional<Index> MoviesSlot::listed(RecordId id, const PageContext& ctx) {
  if (movies_page.movies.not_requested() && ctx.session()) reload(ctx);
  return index_of(movies_page.movies, id);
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
  ctx.emit(effect::Play{movie_play_request((*movies_page.movies.value())[*index], item.position_ms)});
  return true;
}

std::optional<ShownTitle> MoviesSlot::shown_title() const {
  if (const auto& open = movies_page.movie_detail) return ShownTitle{open->movie.id, open->movie.title};
  return std::nullopt;
}

void MoviesSlot::rematched(const api::MovieEntry& movie, const PageContext& ctx) {
  replace_by_id(movies_page.movies, movie);
  if (auto& detail = movies_page.movie_detail; detail && detail->movie.id == movie.id) {
    detail->movie = movie;
    detail->credits.set_loading();
  }
  if (const auto* session = ctx.session()) session->spawn_credits_fetch("movie", movie.id);
}

void MoviesSlot::became_episode(RecordId movie_id) {
  MoviesPage& p = movies_page;
  if (p.movie_detail && p.movie_detail->movie.id == movie_id) p.movie_detail.reset();
  if (auto* list = p.movies.value()) {
    std::erase_if(*list, [&](const api::MovieEntry& m) { return m.id == movie_id; });
    p.selected_movie = list->empty() ? 0 : std::min<Index>(p.selected_movie, list->size() - 1);
  } else {
    p.selected_movie = 0;
  }
}

void MoviesSlot::image_keys(std::vector<std::string>& keys) const {
  if (const auto* list = movies_page.movies.value())
    window_keys(keys, *list, movies_page.selected_movie, grid_image_radius,
                [](const api::MovieEntry& m) { return api::movie_poster_path(m); });
}

void MoviesSlot::handle(AppEvent::Movies& e, const PageContext& ctx) {
  if (ctx.expired(e.outcome)) return;
  movies_page.movies.set(std::move(e.outcome));
  ctx.emit(effect::WantShownImages{});
  ctx.emit(effect::ListArrived{tab});
}

// The pictures of a movie's cast are wanted whether or not its detail is still open.
void MoviesSlot::credits_loaded(AppEvent::Credits& e, const PageContext& ctx) {
  if (e.outcome)
    for (auto& key : state::library::credit_image_urls(*e.outcome, ctx.image_base())) ctx.want_image(std::move(key));
  auto& detail = movies_page.movie_detail;
  if (detail && detail->movie.id == e.media_id) detail->credits.set(std::move(e.outcome));
}

ui::Element<Msg> MoviesSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                  const ViewFacts& facts) const {
  return views::movies_page(arena, movies_page, facts, theme);
}

}  // namespace app
