// Media cards, poster frames, the rows of cards and the cast grid: what every
// library page builds its items from. Images are only looked up here, never
// requested.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "views/cards.hpp"

#include "api/client/requests.hpp"
#include "api/session/images.hpp"
#include "api/text.hpp"
#include "ui/element/composite.hpp"
#include "ui/element/id.hpp"
#include "ui/layout/text.hpp"
#include "views/finder.hpp"

namespace views {

// TV mode is tested first and ignores the width. Otherwise a width below 60 gets the small set,
// and 60 itself already gets the regular one.
CardSize card_size(bool tv_mode, float available) {
  if (tv_mode) return {30, 22, 3};
  if (available < 60) return {13.5f, 10, 1};
  return {18, 13, 1.5f};
}

namespace {
// A count of rows from a position in layout units; NaN and negatives give 0.
std::size_t row_at(float y, float pitch) {
  // Divides in double, with the pitch held to at least 1 so that a zero pitch cannot divide by
  // zero. A y of 40 at pitch 18 gives row 2.
  const double r = std::floor(static_cast<double>(y) / static_cast<double>(std::max(pitch, 1.0f)));
  // Written as a negated comparison because NaN fails r > 0 and so lands here too.
  if (!(r > 0)) return 0;
  // Converting a double too large for the integer type is undefined, so huge positions are capped
  // before the cast.
  if (r >= 1e15) return static_cast<std::size_t>(1e15);
  return static_cast<std::size_t>(r);
}
}  // namespace

// Returns the half-open range of rows worth building. With 10 rows at pitch 18, offset 40 and
// height 30, rows 2 to 3 are visible, the margin widens that to 1 to 4, and the result is {1, 5}.
GridRows grid_rows_in_view(std::size_t rows, float pitch, const std::optional<app::GridViewport>& viewport,
                           std::size_t selected_row) {
  constexpr std::size_t margin = 1, unknown_margin = 8;
  std::size_t first = 0, last = 0;  // last inclusive
  if (viewport) {
    // A NaN offset counts as the top. For the height, fmax drops a NaN in favour of 0.
    const float offset = std::isnan(viewport->offset) ? 0.0f : viewport->offset;
    first = row_at(offset, pitch);
    last = row_at(offset + std::fmax(viewport->height, 0.0f), pitch);
    first = first > margin ? first - margin : 0;
    last += margin;
  } else {
    // Before the box has reported its size, 8 rows on either side of the selection are taken. Row
    // 12 gives 4 to 20, if there are that many.
    first = selected_row > unknown_margin ? selected_row - unknown_margin : 0;
    last = selected_row + unknown_margin;
  }
  // Clips the range to the rows that exist. Past the end, first is pulled down to end, so the
  // range comes out empty and never reversed.
  const std::size_t end = std::min(rows, last + 1);
  return {std::min(first, end), end};
}

// Works out where the scroll box will stand after the selection has moved, since the stored
// viewport was measured for the earlier row. Without this, the band could be built around the old
// position and miss the rows about to be shown.
std::optional<app::GridViewport> followed_viewport(std::optional<app::GridViewport> viewport, std::size_t rows,
                                                  float pitch, float card_height, float gap, std::size_t selected_row) {
  // With the same row selected, the stored offset stands, so scrolling away from the selection is
  // respected.
  if (!viewport || viewport->selected_row == selected_row) return viewport;
  // The scroll box's reveal of the row, kept within the content's extent.
  const float start = static_cast<float>(selected_row) * pitch;
  // Moves only as far as needed. With pitch 18, card height 16.5, view 40 and offset 0, row 3
  // starts at 54 and ends at 70.5, so the offset becomes 30.5.
  const float view = viewport->height;
  float at = viewport->offset;
  if (start < at)
    at = start;
  else if (start + card_height > view + at)
    at = start + card_height - view;
  // No gap follows the last row, hence the subtraction. The floor of 0 covers content shorter than
  // the view and keeps the clamp's bounds in order.
  const float most = std::max(static_cast<float>(rows) * pitch - gap - view, 0.0f);
  viewport->offset = std::clamp(at, 0.0f, most);
  viewport->selected_row = selected_row;
  return viewport;
}

// Builds cards only for the rows near the view and fills the rest with spacers of the same height,
// so the scroll extent is that of the full grid. make_card is called with indexes below
// grid.count.
El card_grid(FrameArena& arena, const CardSize& size, float width, const CardGrid& grid,
             const std::function<El(std::size_t)>& make_card) {
  // At least one column, however narrow the page. The band is counted in rows of this many cards,
  // so it has to agree with the rows column_from_rows makes.
  const auto columns = static_cast<std::size_t>(std::max(1.0f, std::floor(width / size.width)));
  // Rounds up, so 11 cards in 5 columns take 3 rows.
  const std::size_t rows = (grid.count + columns - 1) / columns;
  // The 3.5 is the text block in card(): two lines of 1, a gap of 0.5, and padding of 0.5 above
  // and below. A change there has to be made here too.
  const float card_height = size.poster + 3.5f;
  const float pitch = card_height + size.gap;
  // Clamps a selection past the end to the last card. The empty grid is handled apart, as count -
  // 1 would wrap around.
  const std::size_t selected_row = std::min(grid.selected, grid.count == 0 ? 0 : grid.count - 1) / columns;
  const GridRows band = grid_rows_in_view(rows, pitch, followed_viewport(grid.viewport, rows, pitch, card_height,
                                                                          size.gap, selected_row),
                                          selected_row);

  std::vector<El> cards;
  // The last row may be only partly filled, so the end is also held to the card count.
  const std::size_t end = std::min(grid.count, band.end * columns);
  // The inner min keeps the unsigned subtraction from wrapping when the band starts beyond the
  // last card.
  cards.reserve(end - std::min(end, band.first * columns));
  for (std::size_t i = band.first * columns; i < end; ++i) cards.push_back(make_card(i));
  auto built = ui::element::column_from_rows<app::Msg>(arena, width, size.width, size.gap, cards);
  // Fixes each built row to the height that pitch assumes; a taller card would otherwise shift the
  // rows after it.
  if (auto* list = built.children_list())
    for (auto& row : *list) row.set_height(Length::fixed(card_height));

  // Spacers for the rows above and below; the column's gap follows or precedes each.
  auto spacer = [&](std::size_t n) {
    // n rows hold n - 1 gaps, and the column adds the last one. Three rows at pitch 18 with gap
    // 1.5 give 52.5. Needs n of at least 1, which both callers check.
    return El::empty(&arena).width(Length::fixed(0)).height(Length::fixed(static_cast<float>(n) * pitch - size.gap));
  };
  auto content = El::column(arena).with([&](El& e) { e.gap = size.gap; });
  if (band.first > 0) content.append_child(spacer(band.first));
  if (band.end > band.first) content.append_child(std::move(built));
  if (band.end < rows) content.append_child(spacer(rows - band.end));

  // Runs when the box reports its viewport, after this function has returned, so it captures by
  // value. The selected row is stored with the offset because followed_viewport compares against
  // it.
  auto report = [rows, pitch, band, selected_row, known = grid.viewport.has_value(),
                 scrolled = grid.scrolled](const ui::element::ScrollViewport& v) -> std::optional<app::Msg> {
    const app::GridViewport now{v.offset_y, v.box_h, selected_row};
    // Stays silent while the same rows would be built, so small scrolls cause no message. The
    // first report always goes out, as no viewport is known yet.
    if (known && grid_rows_in_view(rows, pitch, now, selected_row) == band) return std::nullopt;
    return scrolled(now);
  };
  auto box = El::scroll(arena, std::move(content))
                 .id(grid.id)
                 .height(Length::fill(1))
                 .scroll_to(ui::element::ScrollRequest{2, 0, static_cast<float>(selected_row) * pitch, 1, card_height});
  // report calls scrolled without a test, so it is attached only when there is one.
  if (grid.scrolled) box = std::move(box).on_viewport(ui::element::share(std::move(report)));
  return box;
}

// Maps a cache lookup to what the frame draws. No key, an empty cache and an unknown key all give
// None; an entry that is neither ready nor pending counts as failed.
decltype(PosterSpec::image) poster_state(const api::ImageCache& images, std::optional<std::string_view> key) {
  if (!key || images.empty()) return PosterSpec::None{};
  const api::ImageState* s = images.get(*key);
  if (s == nullptr) return PosterSpec::None{};
  if (const auto* b = s->ready()) return PosterSpec::Ready{*b};
  if (s->pending()) return PosterSpec::Loading{};
  return PosterSpec::Failed{};
}

El card(FrameArena& arena, const api::ImageCache& images, const Theme& theme, std::optional<std::string_view> key,
        std::string_view title, std::string_view subtitle, float poster_height, float card_width, bool selected,
        std::optional<app::Msg> click) {
  // Takes off the side padding of 1 on each side, so a card 18 wide has room for 16 characters.
  // The floor of 4 covers very narrow cards.
  const auto limit = static_cast<std::size_t>(std::max(card_width - 2.0f, 4.0f));
  PosterSpec spec;
  spec.image = poster_state(images, key);
  spec.fixed_height = true;
  spec.width = card_width;
  spec.height_or_aspect = poster_height;

  auto c = El::column(arena).width(Length::fixed(card_width)).with([&](El& e) {
    e.background = theme.card;
    e.border_color = selected ? theme.accent : theme.surface;
    e.radius = theme.control_radius;
  });
  // The id comes from the texts and not from a position, so a card keeps it when its place in the
  // row changes.
  c.set_id(ui::element::key_id(std::string_view("card"), title, subtitle));
  c.append_child(poster_placeholder(spec, arena, theme));
  auto info = El::column(arena).with([](El& e) {
    e.padding = {0.5f, 1, 0.5f, 1};
    e.gap = 0.5f;
  });
  auto title_row = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 1; });
  auto t = El::text(arena, ellipsize(title, limit)).width(Length::fill(1));
  t.bold = true;
  title_row.append_child(std::move(t));
  info.append_child(std::move(title_row));
  auto sub = El::text(arena, ellipsize(subtitle, limit)).height(Length::fixed(1));
  sub.text_color = theme.muted_text;
  info.append_child(std::move(sub));
  c.append_child(std::move(info));
  if (click) c = std::move(c).on_click(std::move(*click));
  return c;
}

El poster_image(FrameArena& arena, const api::ImageCache& images, const Theme& theme,
                std::optional<std::string_view> key, float height) {
  PosterSpec spec;
  spec.image = poster_state(images, key);
  spec.fixed_height = true;
  spec.width = 1;
  spec.height_or_aspect = height;
  auto frame = poster_placeholder(spec, arena, theme);
  frame.set_width(Length::fill(1));
  return frame;
}

namespace {
// The first UTF-8 character of a text (empty for an empty text).
std::string_view first_char(std::string_view s) {
  // Cuts on a character boundary, so a name beginning with "É" gives both of its bytes and not
  // half a character.
  return s.substr(0, base::utf8::next_boundary(s, 0));
}
}  // namespace

El initial_tile(FrameArena& arena, const Theme& theme, std::string_view name, float w, float h) {
  auto tile = El::column(arena).width(Length::fixed(w)).height(Length::fixed(h)).with([&](El& e) {
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
    e.background = theme.surface;
    e.radius = theme.control_radius;
  });
  auto t = El::text(arena, first_char(name));
  t.text_color = theme.muted_text;
  tile.append_child(std::move(t));
  return tile;
}

namespace {

El cast_cell(FrameArena& arena, const api::ImageCache& images, std::string_view image_base, const Theme& theme,
             std::size_t limit, const api::CreditEntry& credit) {
  auto row = El::row(arena).with([&](El& e) {
    e.padding = {0.5f, 0.5f, 0.5f, 0.5f};
    e.gap = 1;
    e.cross_align = ui::element::align_center;
    e.background = theme.card;
    e.radius = theme.control_radius;
  });
  // Stays null without a profile path, without a cache entry, or while the image is not ready. The
  // initial tile then takes the same 5 by 2.5 space, so the text does not move when the portrait
  // arrives.
  const gfx::bitmap::Bitmap* portrait = nullptr;
  if (credit.profile_path)
    if (const auto* s = images.get(api::tmdb_image_url(image_base, api::PosterWidth::w185, *credit.profile_path)))
      portrait = s->ready();
  if (portrait) {
    row.append_child(El::image(*portrait, &arena).width(Length::fixed(5)).height(Length::fixed(2.5f)));
  } else {
    row.append_child(initial_tile(arena, theme, credit.person_name, 5, 2.5f));
  }
  auto text = El::column(arena).width(Length::fill(1));
  auto name = El::text(arena, ellipsize(credit.person_name, limit)).height(Length::fixed(1));
  name.bold = true;
  text.append_child(std::move(name));
  // A missing character name still makes a line of height 1, which keeps the cells equally tall.
  auto role = El::text(arena, ellipsize(credit.character.value_or(""), limit)).height(Length::fixed(1));
  role.text_color = theme.muted_text;
  text.append_child(std::move(role));
  row.append_child(std::move(text));
  row.set_id(ui::element::key_id(std::string_view("cast"), credit.person_name));
  return std::move(row).on_click(app::Msg(app::PersonMsg(app::person_msg::Open{credit.person_name})));
}

}  // namespace

// Gives nothing until the credits are loaded, and nothing if they name no actor, so the caller
// shows no empty heading.
std::optional<El> cast_section(FrameArena& arena, const api::ImageCache& images, std::string_view image_base,
                               const Theme& theme, const app::Loadable<std::vector<api::CreditEntry>>& credits,
                               float width) {
  const auto* list = credits.value();
  if (!list) return std::nullopt;
  std::vector<const api::CreditEntry*> actors;
  for (const auto& c : *list) {
    // Takes the first 20 actors in the order of the list; other roles do not count toward the
    // limit.
    if (actors.size() == 20) break;
    if (c.role == "actor") actors.push_back(&c);
  }
  if (actors.empty()) return std::nullopt;
  const auto columns = static_cast<std::size_t>(std::max(1.0f, std::floor(width / 18.0f)));
  const float cols = static_cast<float>(columns);
  // Shares out the width after the gaps, then takes off the portrait's 5 and 2 for padding and
  // gap. A width of 100 gives 5 columns of 19.2 and a limit of 12.
  const auto limit = static_cast<std::size_t>(std::floor(std::max((width - (cols - 1)) / cols - 5.0f - 2.0f, 6.0f)));

  auto section = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  auto caption = El::text(arena, "Cast").height(Length::fixed(1));
  caption.text_color = theme.muted_text;
  section.append_child(std::move(caption));
  auto grid = El::column(arena).with([](El& e) { e.gap = 1; });
  for (std::size_t i = 0; i < actors.size(); i += columns) {
    auto row = El::row(arena).with([](El& e) { e.gap = 1; });
    for (std::size_t j = 0; j < columns; ++j) {
      if (i + j < actors.size()) {
        auto cell = cast_cell(arena, images, image_base, theme, limit, *actors[i + j]);
        cell.set_width(Length::fill(1));
        row.append_child(std::move(cell));
      } else {
        // Empty cells fill up the last row so that its cards are as wide as those above. Seven
        // actors in 5 columns need 3 of them.
        row.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fixed(0)));
      }
    }
    grid.append_child(std::move(row));
  }
  section.append_child(std::move(grid));
  return section;
}

namespace {

El progress_under(FrameArena& arena, const Theme& theme, float progress) {
  const float p = std::clamp(progress, 0.0f, 1.0f);
  // A terminal draws the card's bottom line on the row of its edge: the bar
  // keeps a whole row away from it there.
  const bool cells = ui::layout::text::cell_metrics_on();
  auto outer = El::row(arena).width(Length::fill(1)).height(Length::fixed(cells ? 1.35f : 0.75f)).with([&](El& e) {
    e.padding = {cells ? 1.0f : 0.4f, 1, 0, 1};
  });
  auto track = El::row(arena).width(Length::fill(1)).height(Length::fixed(0.35f)).with([&](El& e) {
    e.background = theme.surface;
    e.radius = 0.175f;
  });
  // The two fill weights split the track: 0.25 against 0.75 colours a quarter. The minimum of 0.03
  // keeps a sliver visible at the very start.
  track.append_child(El::row(arena).width(Length::fill(std::max(p, 0.03f))).height(Length::fixed(0.35f)).with([&](El& e) {
    e.background = theme.accent;
    e.radius = 0.175f;
  }));
  track.append_child(El::empty(&arena).width(Length::fill(1 - p)).height(Length::fill(1)));
  outer.append_child(std::move(track));
  return outer;
}

}  // namespace

// Draws a titled row of cards in one of two forms: wrapped into rows when compact, otherwise a
// single strip that scrolls sideways with page buttons. spec is taken by value because its actions
// are moved out.
El carousel(FrameArena& arena, const api::ImageCache& images, bool tv_mode, const Theme& theme, float width,
            CarouselRow spec) {
  const CardSize size = card_size(tv_mode, width);
  auto& items = spec.cards;
  const std::size_t n = items.size();
  // The focus used from here on is the index returned by this call, not spec.focus, so the
  // highlight and the page buttons work from the same number.
  const CarouselPage paging = carousel_page_count(n, width, size.width, size.gap, spec.focus, 60, is_touch());
  const std::size_t focus = paging.index, per_page = paging.per_page, pages = paging.pages, page = paging.page;
  const bool compact = paging.compact;

  std::vector<El> cards;
  for (std::size_t i = 0; i < n; ++i) {
    auto& item = items[i];
    auto col = El::column(arena);
    const bool selected = spec.focused_row && i == focus;
    // Only the built-in card is given item.action. A make_card function receives the item and has
    // to attach the click itself.
    col.append_child(spec.make_card ? spec.make_card(arena, images, theme, item, size.poster, size.width, selected)
                                    : card(arena, images, theme, item.poster, item.title, item.subtitle, size.poster,
                                           size.width, selected, std::move(item.action)));
    if (item.progress) col.append_child(progress_under(arena, theme, *item.progress));
    col.set_width(Length::fixed(size.width));
    col.reveal = selected;  // the page follows the arrow keys from row to row
    cards.push_back(std::move(col));
  }

  El content = El::column(arena);
  if (compact) {
    content.gap = size.gap;
    // The step is per_page, which must be at least 1 for this loop to advance.
    for (std::size_t i = 0; i < n; i += per_page) {
      auto r = El::row(arena).with([&](El& e) { e.gap = size.gap; });
      for (std::size_t j = i; j < std::min(n, i + per_page); ++j) r.append_child(std::move(cards[j]));
      content.append_child(std::move(r));
    }
  } else {
    auto strip = El::row(arena).with([&](El& e) { e.gap = size.gap; });
    for (auto& c : cards) strip.append_child(std::move(c));
    auto scroller = El::scroll(arena, std::move(strip));
    scroller.set_id(ui::element::key_id(spec.key, spec.key_index, spec.title));
    auto& data = std::get<ui::element::ScrollData<app::Msg>>(scroller.payload);
    data.horizontal = true;
    data.hide_scrollbar = true;
    // An index past the last card is ignored. Card 4 at width 18 and gap 1.5 starts at 78. The
    // blur handler is attached only along with such a request.
    if (auto k = spec.scroll_to; k && *k < n) {
      // Copied out of spec because the callback outlives this call.
      auto blur = spec.blur;
      const std::uint8_t row = spec.row;
      scroller = std::move(scroller)
                     .scroll_to(ui::element::ScrollRequest{2, static_cast<float>(*k) * (size.width + size.gap), 0,
                                                           size.width, 1})
                     .on_value(ui::element::share([blur, row](const ui::element::PointerValue& v) -> std::optional<app::Msg> {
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
  if (!compact && pages >= 2 && spec.select != nullptr) {
    auto buttons = El::row(arena).height(Length::fixed(1)).with([](El& e) {
      e.gap = 0.5f;
      e.cross_align = ui::element::align_center;
    });
    std::optional<app::Msg> prev, next;
    // Moves the focus by a whole page and stops at the ends. With 5 per page, focus 7 and 11
    // cards, prev goes to 2 and next to 10. On the first or last page the message stays empty, so
    // that button does nothing.
    if (page > 0) prev = spec.select(spec.row, focus >= per_page ? focus - per_page : 0);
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

}  // namespace views
