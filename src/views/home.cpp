// The home page: "Continue watching", "Movies" and "Shows" as rows of cards
// that page with the keyboard or their buttons.
#include <algorithm>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/images.hpp"
#include "ui/element/composite.hpp"
#include "ui/layout/text.hpp"
#include "views/finder.hpp"
#include "views/library.hpp"

namespace views {

namespace {

app::Msg to_msg(app::HomeMsg m) { return app::Msg(std::move(m)); }

// Puts the bold title at the left of a row one unit high, with an empty element behind it taking
// the leftover width. home_page uses it while there are no cards to show, where carousel would
// otherwise build the heading.
El header_row(FrameArena& arena, std::string_view title) {
  auto row = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 2; });
  auto t = El::text(arena, title).height(Length::fixed(1));
  t.bold = true;
  row.append_child(std::move(t));
  row.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  return row;
}

El progress_under(FrameArena& arena, const Theme& theme, float progress) {
  const float p = std::clamp(progress, 0.0f, 1.0f);
  // A terminal draws the card's bottom line on the row of its edge: the bar
  // keeps a whole row away from it there.
  const bool cells = ui::layout::text::cell_metrics_on();
  // The height is the top padding plus the 0.35 bar: 1 + 0.35 = 1.35 in a terminal, 0.4 + 0.35 =
  // 0.75 elsewhere. Change the padding and the height together, or the bar no longer fits.
  auto outer = El::row(arena).width(Length::fill(1)).height(Length::fixed(cells ? 1.35f : 0.75f)).with([&](El& e) {
    e.padding = {cells ? 1.0f : 0.4f, 1, 0, 1};
  });
  auto track = El::row(arena).width(Length::fill(1)).height(Length::fixed(0.35f)).with([&](El& e) {
    e.background = theme.surface;
    e.radius = 0.175f;
  });
  // The floor of 0.03 keeps a sliver visible for an item that has barely started. At progress 0
  // the weights are 0.03 and 1, so the bar covers about 3% of the track.
  track.append_child(El::row(arena).width(Length::fill(std::max(p, 0.03f))).height(Length::fixed(0.35f)).with([&](El& e) {
    e.background = theme.accent;
    e.radius = 0.175f;
  }));
  track.append_child(El::empty(&arena).width(Length::fill(1 - p)).height(Length::fill(1)));
  outer.append_child(std::move(track));
  return outer;
}

}  // namespace

// Builds every card first, then lays them out either as wrapped rows (compact) or as one
// horizontally scrolling strip, and puts a heading with optional paging buttons on top. The spec
// is taken by value because the cards' actions are moved out of it.
El carousel(FrameArena& arena, const app::App& app, const Theme& theme, float width, CarouselRow spec) {
  const CardSize size = card_size(app, width);
  auto& items = spec.cards;
  const std::size_t n = items.size();
  // From here on the focus is the index returned by the paging, not spec.focus, so the highlight,
  // the page counter and the buttons agree with each other.
  const CarouselPage paging = carousel_page_count(n, width, size.width, size.gap, spec.focus, 60, is_touch());
  const std::size_t focus = paging.index, per_page = paging.per_page, pages = paging.pages, page = paging.page;
  const bool compact = paging.compact;

  std::vector<El> cards;
  for (std::size_t i = 0; i < n; ++i) {
    auto& item = items[i];
    auto col = El::column(arena);
    const bool selected = spec.focused_row && i == focus;
    // A caller's make_card replaces the standard card entirely and gets the whole item. The
    // standard path moves the item's action away, so the action must not be read after this.
    col.append_child(spec.make_card ? spec.make_card(arena, app, theme, item, size.poster, size.width, selected)
                                    : card(arena, app, theme, item.poster, item.title, item.subtitle, size.poster,
                                           size.width, selected, std::move(item.action)));
    // Items without a progress value get no bar at all, which differs from a progress of 0, where
    // the sliver still shows.
    if (item.progress) col.append_child(progress_under(arena, theme, *item.progress));
    col.set_width(Length::fixed(size.width));
    col.reveal = selected;  // the page follows the arrow keys from row to row
    cards.push_back(std::move(col));
  }

  El content = El::column(arena);
  if (compact) {
    content.gap = size.gap;
    // Cuts the cards into rows of per_page: 7 cards at 3 per row give 0 to 2, 3 to 5 and 6 alone.
    // The step relies on per_page being at least 1.
    for (std::size_t i = 0; i < n; i += per_page) {
      auto r = El::row(arena).with([&](El& e) { e.gap = size.gap; });
      for (std::size_t j = i; j < std::min(n, i + per_page); ++j) r.append_child(std::move(cards[j]));
      content.append_child(std::move(r));
    }
  } else {
    auto strip = El::row(arena).with([&](El& e) { e.gap = size.gap; });
    for (auto& c : cards) strip.append_child(std::move(c));
    auto scroller = El::scroll(arena, std::move(strip));
    // The title is part of the id because the home rows share the key "home-row" and would
    // otherwise not be told apart.
    scroller.set_id(ui::element::key_id(spec.key, spec.key_index, spec.title));
    auto& data = std::get<ui::element::ScrollData<app::Msg>>(scroller.payload);
    data.horizontal = true;
    data.hide_scrollbar = true;
    // A request for a card that does not exist is dropped, for instance when the list has become
    // shorter. The offset is the card's left edge in the strip: with cards 12 wide and a gap of 1,
    // card 3 starts at 3 × 13 = 39.
    if (auto k = spec.scroll_to; k && *k < n) {
      // Copied out of spec because the handler can run after this function has returned and spec
      // is gone.
      auto blur = spec.blur;
      const std::uint8_t row = spec.row;
      scroller = std::move(scroller)
                     .scroll_to(ui::element::ScrollRequest{2, static_cast<float>(*k) * (size.width + size.gap), 0,
                                                           size.width, 1})
                     .on_value(ui::element::share([blur, row](const ui::element::PointerValue& v) -> std::optional<app::Msg> {
                       // Other kinds of value, or a row without a blur callback, send no message.
                       if (v.kind != 3 || blur == nullptr) return std::nullopt;
                       return blur(row);
                     }));
    }
    content = std::move(scroller);
  }

  auto section = El::column(arena).with([](El& e) { e.gap = 1; });
  auto head = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 2; });
  auto t = El::text(arena, spec.title).height(Length::fixed(1));
  t.bold = true;
  head.append_child(std::move(t));
  // The compact layout already shows every card, a single page has nowhere to go, and without a
  // select callback the buttons would have no message to send.
  if (!compact && pages >= 2 && spec.select != nullptr) {
    auto buttons = El::row(arena).height(Length::fixed(1)).with([](El& e) {
      e.gap = 0.5f;
      e.cross_align = ui::element::align_center;
    });
    // These stay empty on the first and last page, so the button at that end carries no message.
    std::optional<app::Msg> prev, next;
    // The indices are unsigned, so the comparison keeps the subtraction from wrapping. With 5 per
    // page, focus 7 goes back to 2 and focus 3 would go to 0.
    if (page > 0) prev = spec.select(spec.row, focus >= per_page ? focus - per_page : 0);
    // Stops at the last card: with 11 cards and 5 per page, focus 7 goes to min(12, 10) = 10.
    if (page + 1 < pages) next = spec.select(spec.row, std::min(focus + per_page, n - 1));
    buttons.append_child(icon_button(arena, theme, "M15 19l-7-7 7-7", std::move(prev), 1.0f, spec.key, spec.title,
                                     std::string_view("prev")));
    auto counter = El::text(arena, fmt::format("{}/{}", page + 1, pages)).height(Length::fixed(1));
    counter.text_color = theme.muted_text;
    buttons.append_child(std::move(counter));
    buttons.append_child(icon_button(arena, theme, "M9 5l7 7-7 7", std::move(next), 1.0f, spec.key, spec.title,
                                     std::string_view("next")));
    head.append_child(std::move(buttons));
  }
  head.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  section.append_child(std::move(head));
  section.append_child(std::move(content));
  return section;
}

namespace {

// Connects a carousel to the app's state for one row. The row number indexes both the selections
// and the scroll requests and is compared with home_row: 0 is "Continue watching", 1 "Movies" and
// 2 "Shows".
El media_row(FrameArena& arena, const app::App& app, float width, const Theme& theme, std::uint8_t row,
             std::string_view title, std::vector<RowCard> items) {
  CarouselRow spec;
  spec.key = "home-row";
  spec.title = title;
  spec.cards = std::move(items);
  spec.focus = app.home_selection[row];
  spec.focused_row = app.home_row == row;
  if (auto k = app.home_scroll_requests[row]) spec.scroll_to = *k;
  // The row travels in the message, so these callbacks need no captures and serve all three rows.
  spec.select = [](std::uint8_t r, std::size_t i) { return to_msg(app::home_msg::Select{r, i}); };
  spec.blur = [](std::uint8_t r) { return to_msg(app::home_msg::Blur{r}); };
  spec.row = row;
  return carousel(arena, app, theme, width, std::move(spec));
}

El empty_section(FrameArena& arena, const Theme& theme, std::string_view title, std::string_view text) {
  auto body = El::text(arena, text).height(Length::fixed(1));
  body.text_color = theme.muted_text;
  return labeled_section(arena, title, std::nullopt, std::move(body));
}

// Row 1 is the movies; any other number gives the shows. At most the first 12 entries are taken in
// list order, so the index sent with a click is also the index in the full list. A list without a
// value ends in the same "yet" text as an empty one.
El library_row(FrameArena& arena, const app::App& app, float width, const Theme& theme, std::uint8_t row) {
  std::vector<RowCard> items;
  if (row == 1) {
    if (const auto* list = app.movies_page.movies.value())
      for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 12); ++i) {
        const auto& m = (*list)[i];
        items.push_back({m.title, fmt::format("{}", m.year), api::movie_poster_path(m), std::nullopt,
                         to_msg(app::home_msg::OpenMovie{i})});
      }
    if (items.empty()) return empty_section(arena, theme, "Movies", "no movies yet");
    return media_row(arena, app, width, theme, 1, "Movies", std::move(items));
  }
  if (const auto* list = app.shows.value())
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 12); ++i) {
      const auto& s = (*list)[i];
      items.push_back({s.title, "", api::show_poster_path(s), std::nullopt, to_msg(app::home_msg::OpenShow{i})});
    }
  if (items.empty()) return empty_section(arena, theme, "Shows", "no shows yet");
  return media_row(arena, app, width, theme, 2, "Shows", std::move(items));
}

}  // namespace

El home_page(FrameArena& arena, const app::App& app, const Theme& theme, float width) {
  auto col = El::column(arena).with([](El& e) {
    e.gap = 1;
    e.padding = {0, 1, 0, 0};
  });
  const auto& cw = app.continue_watching;
  // These three states must be ruled out first, because the branches below dereference value()
  // without a check.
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
      // An episode is titled like "Some Show S01E03", but only when show title, season and episode
      // are all present; otherwise the item's own title stays.
      if (item.show_title && item.season && item.episode)
        title = fmt::format("{} S{:02}E{:02}", *item.show_title, *item.season, *item.episode);
      // The percentage is shown as text and also becomes the bar's fraction: 45 gives "45%" and
      // 0.45.
      items.push_back({std::move(title), fmt::format("{}%", item.progress_percent), app::continue_poster(item),
                       static_cast<float>(item.progress_percent) / 100.0f, to_msg(app::home_msg::OpenContinue{i})});
    }
    col.append_child(media_row(arena, app, width, theme, 0, "Continue watching", std::move(items)));
  }
  // Appended in the order of their row numbers, so moving up or down by one row matches what is on
  // screen.
  col.append_child(library_row(arena, app, width, theme, 1));
  col.append_child(library_row(arena, app, width, theme, 2));

  using namespace ui::element::key;
  // Move takes the row step first and the column step second. The keys sit on the scroll around
  // all rows, so they work whichever row has the focus.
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
