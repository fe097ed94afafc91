// The shows page: the grid of shows, and one show with its facts, cast,
// season tabs and episodes.
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/client/requests.hpp"
#include "app/library/lists.hpp"
#include "app/context.hpp"
#include "app/pages/shows/page.hpp"
#include "state/library.hpp"
#include "ui/element/composite.hpp"
#include "views/cards.hpp"

namespace views {

namespace {

app::Msg shows_msg(app::ShowsMsg m) { return app::Msg(std::move(m)); }

// Finds the unfinished episode behind the Continue button. The result points into the
// continue-watching list held by `facts`, so it is valid only as long as that list is. It is null
// when the list has no value or holds no episode of this show; with several matches the first in
// list order wins. The media type is checked too, so other kinds of entry are passed over.
const api::ContinueWatchingItem* continue_entry(const app::ViewFacts& facts, api::RecordId show_id) {
  const auto* list = facts.library.continue_watching.value();
  if (!list) return nullptr;
  for (const auto& item : *list)
    if (item.media_type == "episode" && item.show_id == show_id) return &item;
  return nullptr;
}

// Builds the tabs and rows below the "Episodes" heading. The states are tested in order, waiting,
// failed, then empty, and the later code relies on that: past these returns `list` is dereferenced
// freely and has at least one episode.
El episodes_body(FrameArena& arena, const app::ViewFacts& facts, const Theme& theme, const app::ShowPage& page) {
  const float width = facts.width;
  const auto& eps = page.episodes;
  if (eps.loading() || eps.not_requested())
    return skeleton_rows(arena, theme, facts.now, {0.6f, 0.8f, 0.7f, 0.75f, 0.5f});
  if (const auto* error = eps.error())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, "episodes failed to load", *error);
  const auto* list = eps.value();
  if (list->empty())
    return ui::element::two_line_text<app::Msg>(arena, theme, "no episodes", "nothing indexed for this show");
  const auto seasons = state::library::season_numbers(list);
  // The stored season can lie past the end of this show's seasons, so it is clamped for drawing:
  // with 3 seasons a stored 4 shows index 2. The subtraction is unsigned and would wrap for zero
  // seasons, which is why the empty list has to return earlier.
  const std::size_t s = std::min<std::size_t>(page.season, seasons.size() - 1);
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  if (seasons.size() >= 2) {
    const auto labels = state::library::season_labels(seasons);
    std::vector<TabItem> tabs;
    // A tab sends its position in `seasons`, not the season's number: if the seasons are 0, 1 and
    // 2, the tab for season 1 sends 1, but if they are 3 and 4, the tab for season 3 sends 0. The
    // labels are copied into the arena because `labels` ends with this block while the elements
    // are returned to the caller.
    for (std::size_t i = 0; i < seasons.size(); ++i)
      tabs.push_back(TabItem{shows_msg(app::shows_msg::SelectSeason{i}), arena.copy(labels[i]), std::nullopt, false});
    auto strip = El::scroll(arena, pill_tabs(arena, theme, "season-tabs", tabs, s, 1.0f))
                     .id(std::string_view("season-tabs-scroll"))
                     .height(Length::fixed(touch_min(1.0f)));
    // The scroll options are set through the element's payload, which must happen before `strip`
    // is moved into the column. `std::get` throws if the payload is not the scroll alternative.
    auto& data = std::get<ui::element::ScrollData<app::Msg>>(strip.payload);
    data.horizontal = true;
    data.hide_scrollbar = true;
    col.append_child(std::move(strip));
  }
  // The chosen season is a run of `count` neighbouring entries beginning at `first`. From here on
  // `i` counts within the season, and `page.episode` and `PlayEpisode` use that same count; only
  // the lookup in the full list adds `first`.
  const auto [first, count] = state::library::season_episodes(list, s);
  // A 16:9 picture in units twice as tall as wide.
  const float thumb_w = width < 60 ? 12.0f : 16.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& ep = (*list)[first + i];
    auto thumb = El::column(arena).width(Length::fixed(thumb_w));
    // Half of 9/16 of the width, since a unit is twice as tall as wide: 16 wide gives 4.5 high, 12
    // wide gives 3.375.
    thumb.append_child(poster_image(arena, facts.images, theme, api::episode_thumb_path(ep), thumb_w * 9 / 32));
    if (const auto* cw = facts.library.continue_watching.value())
      for (const auto& item : *cw)
        if (item.media_type == "episode" && item.media_id == ep.id) {
          // Without a known duration there is nothing to divide by, so no bar is drawn. The search
          // still stops at this entry.
          if (item.duration_ms >= 1) {
            // The watched share, held to 0..1 so that a position past the end cannot make the bar
            // wider than the picture. At 15 of 60 minutes it is 0.25, a bar 4 units long under a
            // 16 unit thumbnail.
            const float f = std::clamp(static_cast<float>(item.position_ms) / static_cast<float>(item.duration_ms), 0.0f, 1.0f);
            auto bar = El::row(arena).height(Length::fixed(0.25f));
            bar.append_child(El::row(arena).width(Length::fixed(thumb_w * f)).height(Length::fixed(0.25f)).with([&](El& e) {
              e.background = theme.accent;
              e.radius = 0.12f;
            }));
            thumb.append_child(std::move(bar));
          }
          break;
        }
    auto text = El::column(arena).width(Length::fill(1)).with([](El& e) { e.gap = 0.5f; });
    auto title_line = El::row(arena).height(Length::fixed(1));
    auto title = El::text(arena, fmt::format("E{:02} · {}", ep.episode, ep.title)).height(Length::fixed(1));
    title.bold = true;
    title_line.append_child(std::move(title));
    // The empty element takes up the spare width and so pushes the air date to the right edge.
    title_line.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
    auto date = El::text(arena, ep.air_date.value_or("")).height(Length::fixed(1));
    date.text_color = theme.muted_text;
    title_line.append_child(std::move(date));
    text.append_child(std::move(title_line));
    if (!ep.summary.empty()) {
      auto sum = El::wrapped_text(arena, ellipsize(ep.summary, 220));
      sum.text_color = theme.muted_text;
      text.append_child(std::move(sum));
    }
    // If `page.episode` is beyond this season's count, no row is focused and none asks to be
    // revealed.
    const bool focused = i == page.episode;
    auto row = El::row(arena).with([&](El& e) {
      e.padding = {0.5f, 1, 0.5f, 1};
      e.gap = 1.5f;
      e.radius = theme.control_radius;
      e.background = focused ? theme.surface : theme.card;
      e.border_color = focused ? theme.accent : theme.surface;
      e.reveal = focused;  // the page follows Up and Down through the episodes
    });
    // The id comes from the episode's record rather than its row number, so row 0 of one season is
    // not mistaken for row 0 of another when the tab changes.
    row.set_id(ui::element::key_id(std::string_view("episode"), ep.id));
    row.append_child(std::move(thumb));
    row.append_child(std::move(text));
    col.append_child(std::move(row).on_click(shows_msg(app::shows_msg::PlayEpisode{i})));
  }
  return col;
}

// Stacks heading, facts, poster with summary, cast and episodes in one column, then wraps it in a
// scroll element that also takes the keys. Optional parts are left out entirely when they have no
// content, because an empty child would still cost a gap in the column.
El show_detail(FrameArena& arena, const app::ShowPage& page, const app::ViewFacts& facts, const Theme& theme) {
  const float width = facts.width;
  const auto& show = page.show;
  std::vector<std::string> about;
  if (show.rating) about.push_back(fmt::format("★ {:.1f}", *show.rating));
  if (show.genres && !show.genres->empty()) about.push_back(fmt::format("{}", fmt::join(*show.genres, ", ")));

  std::vector<El> buttons;
  if (const auto* e = continue_entry(facts, page.show_id)) {
    std::string label = "Continue";
    // Both numbers are needed for the long label: season 2, episode 5 reads "Continue S02E05". If
    // either is missing the button stays a plain "Continue".
    if (e->season && e->episode) label = fmt::format("Continue S{:02}E{:02}", *e->season, *e->episode);
    buttons.push_back(El::button(arena, label, shows_msg(app::shows_msg::Continue{})).id(std::string_view("continue-show")));
  }
  if (facts.administers) {
    buttons.push_back(El::button(arena, "Refresh episodes", shows_msg(app::shows_msg::RefreshEpisodes{}))
                          .id(std::string_view("refresh-episodes")));
    buttons.push_back(El::button(arena, "Fix match", app::Msg(app::IdentifyMsg(app::identify_msg::FixShow{})))
                          .id(std::string_view("fix-match")));
  }
  const CardSize size = card_size(facts.tv_mode, width);
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading_with(arena, theme, show.title, std::move(buttons)));
  if (!about.empty()) {
    auto f = El::text(arena, fmt::format("{}", fmt::join(about, "  ·  "))).height(Length::fixed(1));
    f.text_color = theme.muted_text;
    col.append_child(std::move(f));
  }
  // Below 60 units the summary goes under the poster instead of beside it, the same limit at which
  // the episode thumbnails shrink.
  auto body = width < 60 ? El::column(arena) : El::row(arena);
  body.gap = width < 60 ? 1 : 2;
  auto poster = El::column(arena).width(Length::fixed(size.width));
  poster.append_child(poster_image(arena, facts.images, theme, api::show_poster_path(show), size.poster));
  body.append_child(std::move(poster));
  auto info = El::column(arena).width(Length::fill(1));
  if (show.summary && !show.summary->empty()) info.append_child(El::wrapped_text(arena, *show.summary));
  body.append_child(std::move(info));
  col.append_child(std::move(body));
  if (auto cast = cast_section(arena, facts.images, facts.image_base, theme,
                               facts.library.cast(app::show_cast_kind, page.show_id), width))
    col.append_child(std::move(*cast));
  col.append_child(titled_section(arena, theme, "Episodes", episodes_body(arena, facts, theme, page)));

  using namespace ui::element::key;
  // This runs in every load state, also when the episodes have no value, so a count of zero is
  // handled before subtracting. The clamp has to match the one in `episodes_body`, or Left and
  // Right would step from a different season than the highlighted tab.
  const auto seasons = state::library::season_numbers(page.episodes.value()).size();
  const std::size_t s = seasons == 0 ? 0 : std::min<std::size_t>(page.season, seasons - 1);
  // Up and Down send a relative step, while Left and Right send the wanted season itself. Left on
  // the first season sends 0 again. Right on the last of 3 seasons sends 3, an index the clamp
  // above would bring back to 2.
  auto detail = El::scroll(arena, std::move(col))
                    .id(std::string_view("show-detail"))
                    .height(Length::fill(1))
                    .on_named_key(up, 0, shows_msg(app::shows_msg::MoveEpisode{-1}))
                    .on_named_key(down, 0, shows_msg(app::shows_msg::MoveEpisode{1}))
                    .on_named_key(enter, 0, shows_msg(app::shows_msg::PlaySelectedEpisode{}));
  // Left and Right pick a season only where there are tabs to pick from.
  if (seasons >= 2)
    detail = std::move(detail)
                 .on_named_key(left, 0, shows_msg(app::shows_msg::SelectSeason{s == 0 ? 0 : s - 1}))
                 .on_named_key(right, 0, shows_msg(app::shows_msg::SelectSeason{s + 1}));
  return detail;
}

}  // namespace

// An open show takes precedence over everything else here, so its page is drawn even while the
// list of shows is loading or has failed. `shows.value()` is dereferenced only after the waiting
// and error states have returned.
El shows_page(FrameArena& arena, const app::ShowsPage& page, const app::ViewFacts& facts, const Theme& theme) {
  if (page.show_page) return show_detail(arena, *page.show_page, facts, theme);
  const float width = facts.width;
  const auto& shows = facts.library.shows;
  if (shows.loading() || shows.not_requested()) return status_line(arena, theme, "loading shows");
  if (const auto* error = shows.error())
    return ui::element::two_line_text_owned<app::Msg>(arena, theme, "shows failed to load", *error);
  const auto& list = *shows.value();
  if (list.empty()) return ui::element::two_line_text<app::Msg>(arena, theme, "no shows", "the library is empty");
  const CardSize size = card_size(facts.tv_mode, width);
  // The number of whole cards that fit, at least 1 so that Up and Down still move on a very narrow
  // page: width 100 with cards 18 wide gives 5. It is signed because Up sends it negated. The keys
  // keep to one column only while `card_grid` puts the same number of cards in a row.
  const auto columns = static_cast<std::int32_t>(std::max(1.0f, std::floor(width / size.width)));
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(section_heading(arena, theme, fmt::format("Shows ({})", list.size())));
  CardGrid grid{"shows-grid", list.size(), page.selected_show, page.shows_viewport,
                [](app::GridViewport v) { return shows_msg(app::shows_msg::Scrolled{v}); }};
  // `i` is a position in the full list, the same index that `selected_show` holds and `Open`
  // sends.
  col.append_child(card_grid(arena, size, width, grid, [&](std::size_t i) {
    const auto& s = list[i];
    // Only the first genre fits the card's second line; a show without genres gets an empty one.
    const std::string genre = s.genres && !s.genres->empty() ? s.genres->front() : std::string();
    return card(arena, facts.images, theme, api::show_poster_path(s), s.title, genre, size.poster, size.width,
                i == page.selected_show, shows_msg(app::shows_msg::Open{i}));
  }));
  using namespace ui::element::key;
  return std::move(col)
      .on_named_key(left, 0, shows_msg(app::shows_msg::Move{-1}))
      .on_named_key(right, 0, shows_msg(app::shows_msg::Move{1}))
      .on_named_key(up, 0, shows_msg(app::shows_msg::Move{-columns}))
      .on_named_key(down, 0, shows_msg(app::shows_msg::Move{columns}))
      .on_named_key(enter, 0, shows_msg(app::shows_msg::OpenSelected{}));
}

}  // namespace views
