// The discover page: the user's taste and up to five rows of picks; and the
// title page of a pick that is not in the library.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/client/requests.hpp"
#include "app/context.hpp"
#include "app/pages/discover/page.hpp"
#include "base/utf8.hpp"
#include "state/library.hpp"
#include "ui/element/composite.hpp"
#include "ui/element/id.hpp"
#include "ui/layout/text.hpp"
#include "views/cards.hpp"

namespace views {

namespace {

// Turns the discover page's state into element trees and changes none of it; input goes back as a
// DiscoverMsg wrapped in app::Msg. discover_page takes the row kinds to draw from state::discover,
// makes a carousel of each, and gives its cards Open messages carrying the row kind and the pick's
// place in its list. title_page builds the panel for one title, or returns nullopt when none was
// requested. Both rule out not requested, loading and failed before they dereference the value, so
// those checks have to come first.
app::Msg discover(app::DiscoverMsg m) { return app::Msg(std::move(m)); }

// The age is a whole-number division, and the limits keep the larger units from starting at 1: 59
// days gives "59d ago", 60 gives "2mo ago", 729 gives "24mo ago" and 730 gives "2y ago". Three
// plays, the last 75 days ago, read "3× · 2mo ago".
std::string rewatch_subtitle(std::uint32_t times, std::uint32_t days) {
  std::string age;
  if (days <= 1) age = "yesterday";
  else if (days < 60) age = fmt::format("{}d ago", days);
  else if (days < 730) age = fmt::format("{}mo ago", days / 30);
  else age = fmt::format("{}y ago", days / 365);
  return fmt::format("{}× · {}", times, age);
}

// Indexed by row kind, not by position on the page. The order has to match the choice of list in
// discover_page, where kind 3 is the rewatch row.
constexpr std::string_view row_titles[5] = {"New movies for you", "New shows for you", "New music for you",
                                            "Worth a rewatch", "Unwatched in your library"};

}  // namespace

El discover_card(FrameArena& arena, const api::ImageCache& images, const Theme& theme, const RowCard& item,
                 float poster_height, float card_width, bool selected) {
  auto c = El::column(arena).width(Length::fixed(card_width)).with([&](El& e) {
    e.background = theme.card;
    e.border_color = selected ? theme.accent : theme.surface;
    e.radius = theme.control_radius;
  });
  // The id comes from the title and the reason, not from the card's position, so it stays with a
  // pick that moves within its row.
  c.set_id(ui::element::key_id(std::string_view("discover-card"), std::string_view(item.title),
                               std::string_view(item.subtitle)));
  std::optional<std::string_view> poster;
  if (item.poster) poster = *item.poster;
  c.append_child(poster_image(arena, images, theme, poster, poster_height));
  // A terminal draws the card's bottom line on a row of its own, below the reason.
  const float bottom = ui::layout::text::cell_metrics_on() ? 1.0f : 0.0f;
  auto info = El::column(arena).with([&](El& e) { e.padding = {0, 1, bottom, 1}; });
  // The text area is the card less one cell of padding on each side: a width of 20 leaves 18. The
  // floor of 4 also keeps a very narrow card from casting a negative float to an unsigned size.
  auto title = El::text(arena, ellipsize(item.title, static_cast<std::size_t>(std::max(card_width - 2, 4.0f))))
                   .height(Length::fixed(1));
  title.bold = true;
  info.append_child(std::move(title));
  // The reason in full, on up to two lines.
  auto reason = El::wrapped_text(arena, item.subtitle).width(Length::fixed(card_width - 2)).height(Length::fixed(2));
  reason.text_color = theme.muted_text;
  info.append_child(std::move(reason));
  c.append_child(std::move(info));
  return std::move(c).on_click(item.action);
}

El discover_page(FrameArena& arena, const app::DiscoverPage& page, const app::ViewFacts& facts, const Theme& theme) {
  const auto& fy = page.for_you;
  El content = El::column(arena);
  if (fy.loading() || fy.not_requested()) {
    content = status_line(arena, theme, "loading");
  } else if (const auto* error = fy.error()) {
    content = ui::element::two_line_text_owned<app::Msg>(arena, theme, "failed to load", *error);
  } else {
    const auto& r = *fy.value();
    static constexpr std::uint8_t all_kinds[] = {0, 1, 2, 3, 4};
    const auto rows = state::discover::visible_row_kinds(&r, all_kinds);
    // Returns before the scroll element is built, so this screen has none of the key handlers that
    // the loading and error screens get below.
    if (rows.empty() && r.facets.empty())
      return ui::element::two_line_text<app::Msg>(arena, theme, "nothing to discover yet",
                                                  "watch some movies, shows, or music and your taste profile appears here");
    content = El::column(arena).with([](El& e) { e.gap = 1; });
    if (!r.facets.empty()) {
      auto taste = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 1; });
      auto label = El::text(arena, "Your taste:").width(Length::fixed(12)).height(Length::fixed(1));
      label.bold = true;
      label.text_color = theme.accent;
      taste.append_child(std::move(label));
      const auto labels = state::discover::facet_labels(r.facets);
      auto text = El::text(arena, ellipsize(fmt::format("{}", fmt::join(labels, " · ")), 100)).height(Length::fixed(1));
      text.text_color = theme.muted_text;
      taste.append_child(std::move(text));
      content.append_child(std::move(taste));
    }
    // discover_focus counts positions among the rows drawn, so it is clamped to their number:
    // focus 4 with three rows gives 2. The empty case is apart because size() - 1 would wrap
    // around.
    const std::size_t focused = rows.empty() ? 0 : std::min<std::size_t>(page.discover_focus, rows.size() - 1);
    for (std::size_t pos = 0; pos < rows.size(); ++pos) {
      // pos is the place on the page and k the row kind. With kinds {0, 3} drawn, the second row
      // has pos 1 and k 3: focus compares pos, while titles, selection, scroll requests and
      // messages go by k.
      const std::uint8_t k = rows[pos];
      CarouselRow spec;
      spec.key = "discover-row";
      spec.key_index = k;
      spec.title = row_titles[k];
      auto pick = [&](const api::ForYouPick& p, std::size_t i) {
        spec.cards.push_back({p.title, p.reason, p.poster, std::nullopt, discover(app::discover_msg::Open{k, i})});
      };
      // For kind 3 this falls through to the unwatched list, but the branch below reads r.rewatch
      // instead, whose records have play counts in place of a reason.
      const auto& list = k == 0 ? r.new_movies : k == 1 ? r.new_shows : k == 2 ? r.new_music : r.unwatched;
      if (k == 3) {
        for (std::size_t i = 0; i < r.rewatch.size(); ++i) {
          const auto& p = r.rewatch[i];
          spec.cards.push_back({p.title, rewatch_subtitle(p.times_watched, p.days_since), p.poster, std::nullopt,
                                discover(app::discover_msg::Open{k, i})});
        }
      } else {
        for (std::size_t i = 0; i < list.size(); ++i) pick(list[i], i);
      }
      spec.focus = page.discover_selection[k];
      spec.focused_row = pos == focused;
      if (auto s = page.discover_scroll[k]) spec.scroll_to = *s;
      // The callbacks capture nothing and get the row as an argument, so they stay valid after
      // this iteration's locals are gone.
      spec.select = [](std::uint8_t row, std::size_t i) { return discover(app::discover_msg::Select{row, i}); };
      spec.blur = [](std::uint8_t row) { return discover(app::discover_msg::Blur{row}); };
      spec.row = k;
      spec.make_card = discover_card;
      content.append_child(carousel(arena, facts.images, facts.tv_mode, theme, facts.width, std::move(spec)));
    }
  }
  using namespace ui::element::key;
  // Move holds a row step, then an item step: left and right change the second, up and down the
  // first.
  return El::scroll(arena, std::move(content))
      .id(std::string_view("discover-scroll"))
      .height(Length::fill(1))
      .on_named_key(left, 0, discover(app::discover_msg::Move{0, -1}))
      .on_named_key(right, 0, discover(app::discover_msg::Move{0, 1}))
      .on_named_key(up, 0, discover(app::discover_msg::Move{-1, 0}))
      .on_named_key(down, 0, discover(app::discover_msg::Move{1, 0}))
      .on_named_key(enter, 0, discover(app::discover_msg::Activate{}));
}

std::optional<El> title_page(FrameArena& arena, const app::DiscoverPage& page, const app::ViewFacts& facts,
                             const Theme& theme) {
  const auto& t = page.discover_title;
  const float window_width = facts.window_width, window_height = facts.window_height;
  if (t.not_requested()) return std::nullopt;
  const float margin = window_width < 60 ? 1.0f : 2.0f;
  // Both margins come off the window: 80 cells leave a panel of 76, and 50 leave 48.
  const float width = window_width - 2 * margin;  // the panel's
  const float top = facts.windowed ? 2.5f : 1.0f;
  const app::Msg close = discover(app::discover_msg::CloseTitle{});
  El content = El::column(arena);
  if (t.loading()) {
    content = status_line(arena, theme, "loading title");
  } else if (const auto* error = t.error()) {
    content = ui::element::two_line_text_owned<app::Msg>(arena, theme, "title failed to load", *error);
  } else {
    const auto& d = *t.value();
    content = El::column(arena).with([](El& e) { e.gap = 1; });
    auto head = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 1; });
    auto name = El::text(arena, d.title);
    name.bold = true;
    head.append_child(std::move(name));
    head.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
    head.append_child(El::button(arena, "Close", close));
    content.append_child(std::move(head));

    // Only the details the title has are collected, so the join leaves no stray separators.
    std::vector<std::string> details;
    if (d.release_date && !d.release_date->empty()) {
      const std::string& rd = *d.release_date;
      // "2019-07-04" is cut to "2019". Text of four bytes or fewer stays whole, as does text where
      // byte 4 falls inside a UTF-8 character, which a cut would split.
      const bool cut = rd.size() > 4 && base::utf8::is_boundary(rd, 4);
      details.push_back(cut ? rd.substr(0, 4) : rd);
    }
    if (d.duration_ms) details.push_back(format_minutes_ms(*d.duration_ms));
    if (d.rating) details.push_back(fmt::format("★ {:.1f}", *d.rating));
    if (!d.genres.empty()) details.push_back(fmt::format("{}", fmt::join(d.genres, ", ")));
    auto f = El::text(arena, fmt::format("{}", fmt::join(details, "  ·  "))).height(Length::fixed(1));
    f.text_color = theme.muted_text;
    content.append_child(std::move(f));

    const CardSize size = card_size(facts.tv_mode, width);
    // Tests the panel's width, not the window's: a window of 62 has the wide margin of 2 but a
    // panel of 58, so the poster goes above the text.
    auto body = width < 60 ? El::column(arena) : El::row(arena);
    body.gap = width < 60 ? 1 : 2;
    auto poster = El::column(arena).width(Length::fixed(size.width));
    std::optional<std::string> key;
    if (d.poster_path) key = api::tmdb_image_url(facts.image_base, api::PosterWidth::w342, *d.poster_path);
    poster.append_child(poster_image(arena, facts.images, theme, key, size.poster));
    body.append_child(std::move(poster));
    auto info = El::column(arena).width(Length::fill(1)).with([](El& e) { e.gap = 1; });
    if (!d.summary.empty()) info.append_child(El::wrapped_text(arena, d.summary));
    if (d.director) {
      auto dir = El::text(arena, "Directed by " + *d.director).height(Length::fixed(1));
      dir.text_color = theme.muted_text;
      info.append_child(std::move(dir));
    }
    if (!d.cast_list.empty()) {
      // A panel of 76 allows 54 characters of cast; one of 48 would allow 26 and gets the minimum
      // of 40. The test against 22 keeps the subtraction from going negative before the unsigned
      // cast.
      const std::size_t limit = std::max<std::size_t>(40, width > 22 ? static_cast<std::size_t>(width) - 22 : 0);
      auto cast = El::text(arena, ellipsize(fmt::format("{}", fmt::join(d.cast_list, ", ")), limit)).height(Length::fixed(1));
      cast.text_color = theme.muted_text;
      info.append_child(std::move(cast));
    }
    body.append_child(std::move(info));
    content.append_child(std::move(body));
    auto hint = El::text(arena, "not in your library yet — import it from the admin page (link import or upload)")
                    .height(Length::fixed(1));
    hint.text_color = theme.amber;
    content.append_child(std::move(hint));
  }
  auto scroll = El::scroll(arena, std::move(content)).id(std::string_view("discover-title")).height(Length::fill(1));
  // A windowed height of 40 gives 40 - 2.5 - 1 = 36.5 rows, and a small window still gets 10.
  // Escape is bound here, outside the content, so it closes the page while loading and after a
  // failure too, when there is no Close button.
  auto panel = El::column(arena)
                   .width(Length::fixed(width))
                   .height(Length::fixed(std::max(window_height - top - 1, 10.0f)))
                   .with([&](El& e) { e.background = theme.background; })
                   .on_named_key(ui::element::key::escape, 0, close);
  panel.append_child(std::move(scroll));
  auto placed = El::column(arena).with([&](El& e) { e.padding = {top, margin, 0, margin}; });
  placed.append_child(std::move(panel));
  return placed;
}

}  // namespace views
