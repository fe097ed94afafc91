// The home page: "Continue watching", "Movies" and "Shows" as rows of cards
// that page with the keyboard or their buttons.
#include <algorithm>

#include <fmt/format.h>

#include "api/client/requests.hpp"
#include "app/images.hpp"
#include "app/pages/home/page.hpp"
#include "ui/element/composite.hpp"
#include "views/cards.hpp"

namespace views {

namespace {

// Draws the three home rows from the page's selection state and the library's lists, and sends
// clicks and keys back as HomeMsg values. home_page handles the states of continue watching itself
// and leaves movies and shows to library_row; rows with cards all go through media_row, which
// joins them to the page's state. The row numbers 0, 1 and 2 tie it together: they index the
// page's arrays, travel in Select and Blur, and follow the order on screen.
app::Msg to_msg(app::HomeMsg m) { return app::Msg(std::move(m)); }

El header_row(FrameArena& arena, std::string_view title) {
  auto row = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 2; });
  auto t = El::text(arena, title).height(Length::fixed(1));
  t.bold = true;
  row.append_child(std::move(t));
  // The empty element takes up the width left over, which keeps the title at the left.
  row.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  return row;
}

// What every row of the page builds from.
struct Rows {
  // Mostly references to home_page's arguments, so a Rows is good only during that call.
  FrameArena& arena;
  const app::HomePage& page;
  const api::ImageCache& images;
  bool tv_mode;
  const Theme& theme;
  float width;
};

// row has to be 0 to 2, as it indexes the page's arrays unchecked, and items must be in list
// order, because the selection is a plain index into them.
El media_row(const Rows& r, std::uint8_t row, std::string_view title, std::vector<RowCard> items) {
  CarouselRow spec;
  spec.key = "home-row";
  spec.title = title;
  spec.cards = std::move(items);
  spec.focus = r.page.home_selection[row];
  spec.focused_row = r.page.home_row == row;
  // Without a pending request scroll_to stays unset; a Blur message is what clears the request.
  if (auto k = r.page.home_scroll_requests[row]) spec.scroll_to = *k;
  // The parameter r is the row number and hides the outer Rows; the lambda captures nothing, so it
  // can be kept after this function returns.
  spec.select = [](std::uint8_t r, std::size_t i) { return to_msg(app::home_msg::Select{r, i}); };
  spec.blur = [](std::uint8_t r) { return to_msg(app::home_msg::Blur{r}); };
  spec.row = row;
  return carousel(r.arena, r.images, r.tv_mode, r.theme, r.width, std::move(spec));
}

// Stands in for a carousel when a row has no cards. The row still counts for the up and down keys,
// so the page's current row can be one that shows only this text.
El empty_section(FrameArena& arena, const Theme& theme, std::string_view title, std::string_view text) {
  auto body = El::text(arena, text).height(Length::fixed(1));
  body.text_color = theme.muted_text;
  return labeled_section(arena, title, std::nullopt, std::move(body));
}

El library_row(const Rows& r, const app::HomeLists& lists, std::uint8_t row) {
  std::vector<RowCard> items;
  if (row == 1) {
    if (const auto* list = lists.movies.value())
      for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 12); ++i) {
        const auto& m = (*list)[i];
        // The loop starts at 0 and skips nothing, so i is both the card's place in the row and the
        // movie's index in the library list, which is how open_card reads it. The limit of 12 has
        // to agree with HomeLists::row_lengths, or the selection could stop short of the last card
        // or run past it.
        items.push_back({m.title, fmt::format("{}", m.year), api::movie_poster_path(m), std::nullopt,
                         to_msg(app::home_msg::OpenMovie{i})});
      }
    if (items.empty()) return empty_section(r.arena, r.theme, "Movies", "no movies yet");
    return media_row(r, 1, "Movies", std::move(items));
  }
  if (const auto* list = lists.shows.value())
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 12); ++i) {
      const auto& s = (*list)[i];
      items.push_back({s.title, "", api::show_poster_path(s), std::nullopt, to_msg(app::home_msg::OpenShow{i})});
    }
  if (items.empty()) return empty_section(r.arena, r.theme, "Shows", "no shows yet");
  return media_row(r, 2, "Shows", std::move(items));
}

}  // namespace

El home_page(FrameArena& arena, const app::HomePage& page, const app::HomeLists& lists, const api::ImageCache& images,
             bool tv_mode, const Theme& theme, float width) {
  const Rows rows{arena, page, images, tv_mode, theme, width};
  auto col = El::column(arena).with([](El& e) {
    e.gap = 1;
    e.padding = {0, 1, 0, 0};
  });
  const auto& cw = lists.continue_watching;
  // Takes every state without a value, which is what lets the branches after it dereference
  // cw.value().
  if (cw.loading() || cw.not_requested() || cw.error()) {
    auto c = El::column(arena).with([](El& e) { e.gap = 1; });
    c.append_child(header_row(arena, "Continue watching"));
    if (const auto* error = cw.error())
      c.append_child(ui::element::two_line_text_owned<app::Msg>(arena, theme, "failed to load", *error));
    else
      c.append_child(status_line(arena, theme, "loading"));
    col.append_child(std::move(c));
  } else if (cw.value()->empty()) {
    col.append_child(empty_section(arena, theme, "Continue watching", "nothing in progress"));
  } else {
    std::vector<RowCard> items;
    const auto& list = *cw.value();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& item = list[i];
      std::string title = item.title;
      // All three parts are needed for the episode form: season 1, episode 3 of "Some Show" reads
      // "Some Show S01E03". Otherwise the item's own title stands.
      if (item.show_title && item.season && item.episode)
        title = fmt::format("{} S{:02}E{:02}", *item.show_title, *item.season, *item.episode);
      // The percentage is used twice: 45 becomes the subtitle "45%" and the fraction 0.45.
      items.push_back({std::move(title), fmt::format("{}%", item.progress_percent), app::continue_poster(item),
                       static_cast<float>(item.progress_percent) / 100.0f, to_msg(app::home_msg::OpenContinue{i})});
    }
    col.append_child(media_row(rows, 0, "Continue watching", std::move(items)));
  }
  // Appended in row-number order, so that the down key, which adds one to the row, also moves down
  // the screen.
  col.append_child(library_row(rows, lists, 1));
  col.append_child(library_row(rows, lists, 2));

  using namespace ui::element::key;
  return El::scroll(arena, std::move(col))
      .id(std::string_view("home-scroll"))
      .height(Length::fill(1))
      .on_named_key(left, 0, to_msg(app::home_msg::Move{0, -1}))
      .on_named_key(right, 0, to_msg(app::home_msg::Move{0, 1}))
      .on_named_key(up, 0, to_msg(app::home_msg::Move{-1, 0}))
      .on_named_key(down, 0, to_msg(app::home_msg::Move{1, 0}))
      .on_named_key(enter, 0, to_msg(app::home_msg::Activate{}));
}

}  // namespace views
