// The movies page: the grid of every movie, and one movie's detail with its
// facts, play buttons and cast.
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.hpp"
#include "state/library.hpp"
#include "ui/element/composite.hpp"
#include "views/library.hpp"

namespace views {

namespace {

app::Msg movies_msg(app::MoviesMsg m) { return app::Msg(std::move(m)); }

// Joins the known facts with a dot between them, leaving out missing ones without a stray
// separator. A 2010 movie with rating 8.1, genres Drama and Crime and no duration reads "2010  ·
// ★ 8.1  ·  Drama, Crime". The year is put in unconditionally.
std::string facts_line(const api::MovieEntry& m) {
  std::vector<std::string> facts{fmt::format("{}", m.year)};
  if (m.duration_ms) facts.push_back(format_minutes_ms(*m.duration_ms));
  if (m.rating) facts.push_back(fmt::format("★ {:.1f}", *m.rating));
  if (!m.genres.empty()) facts.push_back(fmt::format("{}", fmt::join(m.genres, ", ")));
  return fmt::format("{}", fmt::join(facts, "  ·  "));
}

// Needs app.movie_detail to be set, which movies_page checks before calling. The resume position
// is not part of the detail: it is looked up in the continue-watching list.
El movie_detail(FrameArena& arena, const app::App& app, const Theme& theme, float width) {
  const auto& detail = *app.movie_detail;
  const auto& m = detail.movie;
  // 0 means there is nothing to resume, which also covers a list that has no value yet. The media
  // type is compared along with the id because that list holds episodes too.
  std::int64_t resume = 0;
  if (const auto* list = app.continue_watching.value())
    for (const auto& item : *list)
      if (item.media_type == "movie" && item.media_id == m.id) {
        resume = item.position_ms;
        break;
      }
  std::vector<El> buttons;
  // Both labels send the same Play message; the position found above only changes the text and is
  // not passed on.
  buttons.push_back(El::button(arena, resume > 0 ? "Resume " + format_clock_ms(resume) : std::string("Play"),
                               movies_msg(app::movies_msg::Play{}))
                        .id(std::string_view("play-movie")));
  // Offered only next to "Resume", since plain "Play" has no saved position to skip.
  if (resume > 0)
    buttons.push_back(El::button(arena, "Start over", movies_msg(app::movies_msg::PlayFromStart{}))
                          .id(std::string_view("play-from-start")));
  // Only the exact value 1 shows the button.
  if (app.is_admin == 1)
    buttons.push_back(El::button(arena, "Fix match", app::Msg(app::IdentifyMsg(app::identify_msg::FixMovie{})))
                          .id(std::string_view("fix-match")));

  const CardSize size = card_size(app, width);
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading_with(arena, theme, m.title, std::move(buttons)));
  auto facts = El::text(arena, facts_line(m)).height(Length::fixed(1));
  facts.text_color = theme.muted_text;
  col.append_child(std::move(facts));

  // Below 60 units of width the poster stands above the text, otherwise beside it. The poster
  // column has a fixed width and the info column fills what is left.
  auto body = width < 60 ? El::column(arena) : El::row(arena);
  body.gap = width < 60 ? 1 : 2;
  auto poster = El::column(arena).width(Length::fixed(size.width));
  poster.append_child(poster_image(arena, app, theme, api::movie_poster_path(m), size.poster));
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
  // cast_section may return nothing, and then no gap or heading is left behind.
  if (auto cast = cast_section(arena, app, theme, detail.credits, width)) col.append_child(std::move(*cast));

  // Enter sends what the first button sends, so it resumes or plays just as a click there would.
  return El::scroll(arena, std::move(col))
      .id(std::string_view("movie-detail"))
      .height(Length::fill(1))
      .on_named_key(ui::element::key::enter, 0, movies_msg(app::movies_msg::Play{}));
}

}  // namespace

// An open detail takes precedence over the grid, even while the movie list is loading or has
// failed. After that the states are handled one by one, so value() is dereferenced only once
// loading, not requested and error have returned.
El movies_page(FrameArena& arena, const app::App& app, const Theme& theme, float width) {
  if (app.movie_detail) return movie_detail(arena, app, theme, width);
  const auto& movies = app.movies;
  if (movies.loading() || movies.not_requested()) return status_line(arena, theme, "loading movies");
  if (const auto* error = movies.error())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, "movies failed to load", *error);
  const auto& list = *movies.value();
  if (list.empty()) return ui::element::two_line_text<app::Msg>(arena, theme, "no movies", "the library is empty");

  const CardSize size = card_size(app, width);
  // How many cards fit side by side, and so how far up and down must jump: a width of 100 with
  // cards 14 wide gives floor(7.14) = 7. The floor of 1 keeps those keys moving in a window
  // narrower than a card, and the signed type allows -columns below.
  const auto columns = static_cast<std::int32_t>(std::max(1.0f, std::floor(width / size.width)));
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading(arena, theme, fmt::format("Movies ({})", list.size())));
  // The selected card stays in view as the keys move it; the wheel can still scroll away.
  CardGrid grid{"movies-grid", list.size(), app.selected_movie, app.movies_viewport,
                [](app::GridViewport v) { return movies_msg(app::movies_msg::Scrolled{v}); }};
  // The grid's index is the index in the movie list, so the same number picks the movie, marks the
  // selection and goes into the Open message.
  col.append_child(card_grid(arena, size, width, grid, [&](std::size_t i) {
    const auto& m = list[i];
    return card(arena, app, theme, api::movie_poster_path(m), m.title, fmt::format("{}", m.year), size.poster,
                size.width, i == app.selected_movie, movies_msg(app::movies_msg::Open{i}));
  }));
  using namespace ui::element::key;
  return std::move(col)
      .on_named_key(left, 0, movies_msg(app::movies_msg::Move{-1}))
      .on_named_key(right, 0, movies_msg(app::movies_msg::Move{1}))
      .on_named_key(up, 0, movies_msg(app::movies_msg::Move{-columns}))
      .on_named_key(down, 0, movies_msg(app::movies_msg::Move{columns}))
      .on_named_key(enter, 0, movies_msg(app::movies_msg::OpenSelected{}));
}

// Shows the name as soon as a person is open and fills in photo, roles and titles when the result
// arrives. With no person open it returns an empty column.
El person_page(FrameArena& arena, const app::App& app, const Theme& theme) {
  if (!app.person_page) return El::column(arena);
  const auto& p = *app.person_page;
  // Null until the filmography has loaded, so the header code below tests it before each use.
  const auto* result = p.result.value();
  const std::string base = app.image_base();
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading(arena, theme, p.name));

  auto header = El::row(arena).with([](El& e) {
    e.gap = 2;
    e.cross_align = ui::element::align_center;
  });
  // A photo needs a loaded result, a profile path and an image that is ready. If one is missing, a
  // tile of the same 5 × 2.5 size takes its place, so the header does not shift when the photo
  // appears.
  const gfx::bitmap::Bitmap* photo = nullptr;
  if (result && result->profile_path)
    if (const auto* s = app.images.get(api::tmdb_image_url(base, api::PosterWidth::w185, *result->profile_path)))
      photo = s->ready();
  if (photo)
    header.append_child(El::image(*photo, &arena).width(Length::fixed(5)).height(Length::fixed(2.5f)));
  else
    header.append_child(initial_tile(arena, theme, p.name, 5, 2.5f));
  std::string summary;
  if (result) {
    // One role is collected per title, so repeats are expected before the list is reduced. The
    // count comes from the titles, not the roles: three titles with two different roles still say
    // "3 titles".
    std::vector<std::string> roles;
    for (const auto& t : result->titles) roles.push_back(t.role);
    state::sort_unique_texts(roles);
    summary = fmt::format("{} · {} titles", fmt::join(roles, ", "), result->titles.size());
  }
  auto s = El::text(arena, summary).height(Length::fixed(1));
  s.text_color = theme.muted_text;
  header.append_child(std::move(s));
  col.append_child(std::move(header));

  El section = El::column(arena);
  // The order matters: the last two branches dereference result without a check and rely on the
  // first two having caught the states without a value.
  if (p.result.loading() || p.result.not_requested()) {
    section = status_line(arena, theme, "loading filmography");
  } else if (const auto* error = p.result.error()) {
    section = ui::element::two_line_text_owned<app::Msg>(arena, theme, "filmography failed to load", *error);
  } else if (result->titles.empty()) {
    section = ui::element::two_line_text<app::Msg>(arena, theme, "no titles", "nothing found for this person");
  } else {
    auto rows = El::column(arena);
    for (std::size_t i = 0; i < result->titles.size(); ++i) {
      const auto& t = result->titles[i];
      auto row = El::row(arena).height(Length::fixed(2.5f)).with([&](El& e) {
        e.padding = {0, 1, 0, 1};
        e.gap = 1;
        e.cross_align = ui::element::align_center;
        if (i == p.selection) {
          e.background = theme.surface;
          e.border_color = theme.accent;
        }
      });
      // The media type belongs in the id because a movie and a show can carry the same number.
      row.set_id(ui::element::key_id(std::string_view("person-title"), t.id, std::string_view(t.media_type)));
      const gfx::bitmap::Bitmap* thumb = nullptr;
      // A title may have no poster key, or its image may not be ready; both lead to a plain block
      // of the same 3 × 2 size, which keeps the texts aligned.
      if (auto key = api::person_title_poster(t, base))
        if (const auto* st = app.images.get(*key)) thumb = st->ready();
      if (thumb)
        row.append_child(El::image(*thumb, &arena).width(Length::fixed(3)).height(Length::fixed(2)));
      else
        row.append_child(El::column(arena).width(Length::fixed(3)).height(Length::fixed(2)).with(
            [&](El& e) { e.background = theme.surface; }));
      auto text = El::column(arena).width(Length::fill(1));
      auto title = El::text(arena, ellipsize(t.title, 50)).height(Length::fixed(1));
      title.bold = true;
      text.append_child(std::move(title));
      // Starts with the role and adds only what is known, for example "Actor · Captain · 2004 ·
      // not in library". The views point into the title, which outlives the join below.
      std::vector<std::string_view> parts{t.role};
      if (!t.character.empty()) parts.push_back(t.character);
      if (!t.year.empty()) parts.push_back(t.year);
      if (!t.folder_name) parts.push_back("not in library");
      auto line = El::text(arena, ellipsize(fmt::format("{}", fmt::join(parts, " · ")), 60)).height(Length::fixed(1));
      line.text_color = theme.muted_text;
      text.append_child(std::move(line));
      row.append_child(std::move(text));
      // A title without a folder is not in the library, so its row gets no click action.
      if (t.folder_name) row = std::move(row).on_click(app::Msg(app::PersonMsg(app::person_msg::OpenAt{i})));
      rows.append_child(std::move(row));
    }
    section = El::scroll(arena, std::move(rows)).id(std::string_view("person-titles"));
  }
  // Set after the branches so that the status, error and list variants all take the height left
  // under the header.
  section.set_height(Length::fill(1));
  col.append_child(std::move(section));
  using namespace ui::element::key;
  auto person = [](app::PersonMsg m) { return app::Msg(std::move(m)); };
  // The keys are on the outer column rather than on the list, so Escape also closes the page while
  // it is loading or after a failure.
  return std::move(col)
      .height(Length::fill(1))
      .on_named_key(escape, 0, person(app::person_msg::Close{}))
      .on_named_key(up, 0, person(app::person_msg::Move{-1}))
      .on_named_key(down, 0, person(app::person_msg::Move{1}))
      .on_named_key(enter, 0, person(app::person_msg::OpenSelected{}));
}

}  // namespace views
