// The movies page: the grid of every movie, and one movie's detail with its
// facts, play buttons and cast.
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/client/requests.hpp"
#include "app/library/lists.hpp"
#include "app/context.hpp"
#include "app/pages/movies/page.hpp"
#include "ui/element/composite.hpp"
#include "views/cards.hpp"

namespace views {

namespace {

// Builds the page's elements from its state and the view facts and changes neither; buttons, cards
// and keys carry messages that the slot's update handles later. movies_page is the way in: an open
// movie wins over everything else, so its detail shows whatever state the list is in. Otherwise
// the list's own state picks a loading, error or empty notice, or the grid. This helper wraps a
// page message into the App's message type, which the elements expect.
app::Msg movies_msg(app::MoviesMsg m) { return app::Msg(std::move(m)); }

// The year is always there and the other facts are left out when missing, so no stray separator
// appears. A movie of 1999 rated 7.5 with no duration and two genres gives "1999  ·  ★ 7.5  ·
// Drama, Crime".
std::string facts_line(const api::MovieEntry& m) {
  std::vector<std::string> facts{fmt::format("{}", m.year)};
  if (m.duration_ms) facts.push_back(format_minutes_ms(*m.duration_ms));
  if (m.rating) facts.push_back(fmt::format("★ {:.1f}", *m.rating));
  if (!m.genres.empty()) facts.push_back(fmt::format("{}", fmt::join(m.genres, ", ")));
  return fmt::format("{}", fmt::join(facts, "  ·  "));
}

El movie_detail(FrameArena& arena, const app::MovieDetail& detail, const app::ViewFacts& facts,
                const Theme& theme) {
  const float width = facts.width;
  const auto& m = detail.movie;
  // The same lookup that the Play message makes when it is handled, so the time on the button
  // matches where playback starts. Zero means no saved place: the label is then "Play" and "Start
  // over" is not offered.
  const std::int64_t resume = facts.library.saved_position("movie", m.id);
  std::vector<El> buttons;
  buttons.push_back(El::button(arena, resume > 0 ? "Resume " + format_clock_ms(resume) : std::string("Play"),
                               movies_msg(app::movies_msg::Play{}))
                        .id(std::string_view("play-movie")));
  if (resume > 0)
    buttons.push_back(El::button(arena, "Start over", movies_msg(app::movies_msg::PlayFromStart{}))
                          .id(std::string_view("play-from-start")));
  if (facts.administers)
    buttons.push_back(El::button(arena, "Fix match", app::Msg(app::IdentifyMsg(app::identify_msg::FixMovie{})))
                          .id(std::string_view("fix-match")));

  const CardSize size = card_size(facts.tv_mode, width);
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading_with(arena, theme, m.title, std::move(buttons)));
  auto line = El::text(arena, facts_line(m)).height(Length::fixed(1));
  line.text_color = theme.muted_text;
  col.append_child(std::move(line));

  // Below a width of 60 the poster sits above the text with a gap of 1; from 60 up they stand side
  // by side with a gap of 2.
  auto body = width < 60 ? El::column(arena) : El::row(arena);
  body.gap = width < 60 ? 1 : 2;
  auto poster = El::column(arena).width(Length::fixed(size.width));
  poster.append_child(poster_image(arena, facts.images, theme, api::movie_poster_path(m), size.poster));
  body.append_child(std::move(poster));
  auto info = El::column(arena).width(Length::fill(1)).with([](El& e) { e.gap = 1; });
  if (!m.summary.empty()) info.append_child(El::wrapped_text(arena, m.summary));
  if (m.director) {
    auto d = El::text(arena, "Directed by " + *m.director).height(Length::fixed(1));
    d.text_color = theme.muted_text;
    info.append_child(std::move(d));
  }
  body.append_child(std::move(info));
  col.append_child(std::move(body));
  // The section is optional, and without one nothing is appended, not even an empty row.
  if (auto cast = cast_section(arena, facts.images, facts.image_base, theme,
                               facts.library.cast(app::movie_cast_kind, m.id), width))
    col.append_child(std::move(*cast));

  // Enter anywhere on the detail sends the same message as the first button, so it also resumes
  // from the saved position.
  return El::scroll(arena, std::move(col))
      .id(std::string_view("movie-detail"))
      .height(Length::fill(1))
      .on_named_key(ui::element::key::enter, 0, movies_msg(app::movies_msg::Play{}));
}

}  // namespace

El movies_page(FrameArena& arena, const app::MoviesPage& page, const app::ViewFacts& facts, const Theme& theme) {
  if (page.movie_detail) return movie_detail(arena, *page.movie_detail, facts, theme);
  const float width = facts.width;
  const auto& movies = facts.library.movies;
  // A list nobody has asked for yet reads as loading, not as empty or failed.
  if (movies.loading() || movies.not_requested()) return status_line(arena, theme, "loading movies");
  if (const auto* error = movies.error())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, "movies failed to load", *error);
  // Loading, unrequested and failed lists have returned above, so a value is present; keep those
  // checks ahead of this dereference.
  const auto& list = *movies.value();
  if (list.empty()) return ui::element::two_line_text<app::Msg>(arena, theme, "no movies", "the library is empty");

  const CardSize size = card_size(facts.tv_mode, width);
  // A width of 100 with cards 18 wide gives 5 columns. A width below one card would floor to 0 and
  // is raised to 1, so Up and Down still move. The type is signed because Up negates it.
  const auto columns = static_cast<std::int32_t>(std::max(1.0f, std::floor(width / size.width)));
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading(arena, theme, fmt::format("Movies ({})", list.size())));
  // The selected card stays in view as the keys move it; the wheel can still scroll away.
  CardGrid grid{"movies-grid", list.size(), page.selected_movie, page.movies_viewport,
                [](app::GridViewport v) { return movies_msg(app::movies_msg::Scrolled{v}); }};
  // The position in the grid is the index in the library's list, which is what Open and the
  // selection carry; sorting or filtering here alone would open the wrong movie.
  col.append_child(card_grid(arena, size, width, grid, [&](std::size_t i) {
    const auto& m = list[i];
    return card(arena, facts.images, theme, api::movie_poster_path(m), m.title, fmt::format("{}", m.year),
                size.poster, size.width, i == page.selected_movie, movies_msg(app::movies_msg::Open{i}));
  }));
  using namespace ui::element::key;
  // Up and Down move by a whole row, so `columns` has to agree with the layout card_grid makes, or
  // the selection drifts sideways. The update clamps the result: with 5 columns and 10 movies,
  // Down from index 7 aims at 12 and lands on 9.
  return std::move(col)
      .on_named_key(left, 0, movies_msg(app::movies_msg::Move{-1}))
      .on_named_key(right, 0, movies_msg(app::movies_msg::Move{1}))
      .on_named_key(up, 0, movies_msg(app::movies_msg::Move{-columns}))
      .on_named_key(down, 0, movies_msg(app::movies_msg::Move{columns}))
      .on_named_key(enter, 0, movies_msg(app::movies_msg::OpenSelected{}));
}

}  // namespace views
