// The person page: a photo or the name's initial, the person's roles and the
// titles the server knows for the name, those outside the library marked.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/client/requests.hpp"
#include "api/session/images.hpp"
#include "app/pages/person/page.hpp"
#include "state/library.hpp"
#include "ui/element/composite.hpp"
#include "views/cards.hpp"

namespace views {

El person_page(FrameArena& arena, const app::PersonPage& p, const api::ImageCache& images, std::string_view base,
                const Theme& theme) {
  // Null while the search is under way and after it failed; the heading and the header row are
  // drawn in those cases too.
  const auto* result = p.result.value();
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading(arena, theme, p.name));

  auto header = El::row(arena).with([](El& e) {
    e.gap = 2;
    e.cross_align = ui::element::align_center;
  });
  const gfx::bitmap::Bitmap* photo = nullptr;
  // The address has to be built as in `person_loaded`, with the same base and width, or the lookup
  // would miss the picture requested there.
  if (result && result->profile_path)
    if (const auto* s = images.get(api::tmdb_image_url(base, api::PosterWidth::w185, *result->profile_path)))
      photo = s->ready();
  // A picture not yet ready counts as missing. Photo and initial take the same 5 by 2.5 space, so
  // the header keeps its layout when the photo arrives.
  if (photo)
    header.append_child(El::image(*photo, &arena).width(Length::fixed(5)).height(Length::fixed(2.5f)));
  else
    header.append_child(initial_tile(arena, theme, p.name, 5, 2.5f));
  std::string summary;
  if (result) {
    std::vector<std::string> roles;
    // Each title brings its own role, so the same role can come up many times; the list is reduced
    // to distinct ones before it is joined. Three titles with the roles Actor, Director and Actor
    // name two roles but still count as "3 titles".
    for (const auto& t : result->titles) roles.push_back(t.role);
    state::sort_unique_texts(roles);
    summary = fmt::format("{} · {} titles", fmt::join(roles, ", "), result->titles.size());
  }
  auto s = El::text(arena, summary).height(Length::fixed(1));
  s.text_color = theme.muted_text;
  header.append_child(std::move(s));
  col.append_child(std::move(header));

  El section = El::column(arena);
  // The order of these branches matters: `result` is read without a null check further down, which
  // holds only once the loading, unrequested and failed states have been ruled out.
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
        // Only the look depends on the selection; the click below carries the row's own index.
        if (i == p.selection) {
          e.background = theme.surface;
          e.border_color = theme.accent;
        }
      });
      // The id joins the title's number with its media type, so a movie and a show with the same
      // number get different row ids.
      row.set_id(ui::element::key_id(std::string_view("person-title"), t.id, std::string_view(t.media_type)));
      const gfx::bitmap::Bitmap* thumb = nullptr;
      // `person_loaded` asks for the first 12 posters only, so a later row shows its poster just
      // when the cache has it for another reason.
      if (auto key = api::person_title_poster(t, base))
        if (const auto* st = images.get(*key)) thumb = st->ready();
      if (thumb)
        row.append_child(El::image(*thumb, &arena).width(Length::fixed(3)).height(Length::fixed(2)));
      else
        row.append_child(El::column(arena).width(Length::fixed(3)).height(Length::fixed(2)).with(
            [&](El& e) { e.background = theme.surface; }));
      auto text = El::column(arena).width(Length::fill(1));
      auto title = El::text(arena, ellipsize(t.title, 50)).height(Length::fixed(1));
      title.bold = true;
      text.append_child(std::move(title));
      // The role comes first and empty parts are left out, so no separator stands alone. A full
      // line reads like "Actor · Captain · 1999 · not in library", cut by the limit of 60. The
      // views point into `t`, which outlives them.
      std::vector<std::string_view> parts{t.role};
      if (!t.character.empty()) parts.push_back(t.character);
      if (!t.year.empty()) parts.push_back(t.year);
      if (!t.folder_name) parts.push_back("not in library");
      auto line = El::text(arena, ellipsize(fmt::format("{}", fmt::join(parts, " · ")), 60)).height(Length::fixed(1));
      line.text_color = theme.muted_text;
      text.append_child(std::move(line));
      row.append_child(std::move(text));
      // A row outside the library gets no click handler. Enter can still reach it through the
      // selection, and `open_title` turns it down there.
      if (t.folder_name) row = std::move(row).on_click(app::Msg(app::PersonMsg(app::person_msg::OpenAt{i})));
      rows.append_child(std::move(row));
    }
    section = El::scroll(arena, std::move(rows)).id(std::string_view("person-titles"));
  }
  // Set after the branches so that the status texts and the list alike take the height left under
  // the header.
  section.set_height(Length::fill(1));
  col.append_child(std::move(section));
  using namespace ui::element::key;
  auto person = [](app::PersonMsg m) { return app::Msg(std::move(m)); };
  // The keys hang on the whole column, so Escape closes the page even while the titles load or
  // after they failed. The arrows send steps of one and leave the bounds to `update_person`.
  return std::move(col)
      .height(Length::fill(1))
      .on_named_key(escape, 0, person(app::person_msg::Close{}))
      .on_named_key(up, 0, person(app::person_msg::Move{-1}))
      .on_named_key(down, 0, person(app::person_msg::Move{1}))
      .on_named_key(enter, 0, person(app::person_msg::OpenSelected{}));
}

El person_cover(FrameArena& arena, const app::PersonPage& person, const api::ImageCache& images,
                std::string_view image_base, const Theme& theme, float margin) {
  // The cover fills both directions and paints the theme's background, so the page beneath does
  // not show through. `margin` goes to the two sides only; the other two paddings are fixed.
  auto cover = El::column(arena).width(Length::fill(1)).height(Length::fill(1)).with([&](El& e) {
    e.padding = {0.5f, margin, 1.0f, margin};
    e.background = theme.background;
  });
  cover.append_child(person_page(arena, person, images, image_base, theme));
  return cover;
}

}  // namespace views
