// The library search page: the query field and the hits grouped by media type.
#include "app/pages/search/page.hpp"
#include "ui/element/composite.hpp"
#include "ui/element/id.hpp"
#include "views/cards.hpp"

namespace views {

namespace {
// Kinds without a page of their own share the label "other". Their hits are still listed, but
// open_search_hit does nothing for them.
std::string_view group_label(std::string_view media_type) {
  if (media_type == "movie") return "movies";
  if (media_type == "tv") return "shows";
  if (media_type == "music") return "albums";
  return "other";
}
app::Msg search(app::SearchMsg m) { return app::Msg(std::move(m)); }
}  // namespace

// Builds the field, then one body chosen by the state of the results, and puts the key handlers on
// the whole column. It changes nothing itself: keys, clicks and typing come back as messages to
// SearchPage::update.
El search_page(FrameArena& arena, const app::SearchPage& page, const api::ImageCache& images, const Theme& theme) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading(arena, theme, "Search"));
  col.append_child(El::text_input(arena, page.search_query, on_text<app::search_msg::Query>())
                       .id(std::string_view("search-input"))
                       .placeholder("search movies, shows, albums…")
                       .autofocus()
                       .width(Length::fill(1)));
  const auto& results = page.search_results;
  El body = El::column(arena);
  // The order of these tests matters: value() is dereferenced further down without a null check,
  // once the states without a value are ruled out.
  if (results.not_requested()) {
    body = muted_text(arena, theme, "type to search the library");
  } else if (results.loading()) {
    body = status_line(arena, theme, "searching");
  } else if (const auto* error = results.error()) {
    body = ui::element::two_line_text_owned<app::Msg>(arena, theme, "search failed", *error);
  } else if (results.value()->empty()) {
    body = ui::element::two_line_text<app::Msg>(arena, theme, "no results", "nothing in the library matches");
  } else {
    auto list = El::column(arena);
    std::optional<std::string_view> group;
    const auto& hits = *results.value();
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const auto& hit = hits[i];
      const std::string_view label = group_label(hit.media_type);
      // A heading is drawn where the label differs from the row before; nothing is sorted here.
      // Movie, movie, tv gives two headings, while movie, tv, movie gives three.
      if (group != label) {
        auto head = El::text(arena, label).height(Length::fixed(1));
        head.bold = true;
        // Here group still holds the previous label, so the first heading gets no space above it
        // and later ones get 1.
        auto wrap = El::column(arena).with([&](El& e) { e.padding = {group ? 1.0f : 0.0f, 0, 0, 0}; });
        wrap.append_child(std::move(head));
        list.append_child(std::move(wrap));
        group = label;
      }
      auto row = El::row(arena).with([&](El& e) {
        e.padding = {0, 1, 0, 1};
        e.gap = 1;
        e.cross_align = ui::element::align_center;
        e.radius = theme.control_radius;
        // Headings are not counted: i is the position in the flat list of hits, the same numbering
        // that Move and OpenAt use.
        if (i == page.search_selection) {
          e.background = theme.surface;
          e.border_color = theme.accent;
          e.reveal = true;  // the list follows the arrow keys
        }
      });
      row.set_id(ui::element::key_id(std::string_view("hit"), i));
      PosterSpec spec;
      // Without a path the image stays unset, but the placeholder is still added with the same
      // size.
      if (!hit.poster_path.empty()) spec.image = poster_state(images, hit.poster_path);
      spec.fixed_height = true;
      spec.width = 4;
      spec.height_or_aspect = 2;
      row.append_child(poster_placeholder(spec, arena, theme));
      auto text = El::column(arena).width(Length::fill(1));
      auto title = El::text(arena, hit.title).height(Length::fixed(1));
      title.bold = true;
      text.append_child(std::move(title));
      auto second = El::text(arena, hit.media_type == "music" ? hit.artist : hit.release_date).height(Length::fixed(1));
      second.text_color = theme.muted_text;
      text.append_child(std::move(second));
      row.append_child(std::move(text));
      list.append_child(std::move(row).on_click(search(app::search_msg::OpenAt{i})));
    }
    body = El::scroll(arena, std::move(list)).id(std::string_view("search-results"));
  }
  // Set after the choice above, since each branch replaces the whole element and a height set
  // earlier would be lost with it.
  body.set_height(Length::fill(1));
  col.append_child(std::move(body));
  using namespace ui::element::key;
  return std::move(col)
      .on_named_key(up, 0, search(app::search_msg::Move{-1}))
      .on_named_key(down, 0, search(app::search_msg::Move{1}))
      .on_named_key(enter, 0, search(app::search_msg::OpenSelected{}));
}

}  // namespace views
