// The statistics page: period and kind tabs, library and activity tiles,
// the most listened artists and a chart of each day's watching and listening.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/msg.hpp"
#include "app/pages/stats/page.hpp"
#include "base/utf8.hpp"
#include "ui/element/composite.hpp"
#include "views/shared.hpp"

namespace views {

namespace {

// Builds the statistics page as an element tree from read-only state: a header with a refresh
// button, a row of filter tabs, and a scrolling body that shows a loading line, an error or the
// loaded figures. The helpers each make one part, tile grids, artist bars or the day chart, sized
// from the width passed down. Nothing here changes state: clicks and keys carry messages, which
// the page's update turns into focus moves, filter changes and fetches. The tab table must
// therefore keep the same order as the choice table in update.cpp.
app::Msg stats(app::StatsMsg m) { return app::Msg(std::move(m)); }

struct StatTile {
  std::string value;
  std::string_view label;
};

// Tabs by focus position: label and the value it writes (period for 0-4, kind for 5-8).
constexpr std::pair<std::string_view, std::uint8_t> tabs[9] = {{"7d", 1},  {"14d", 0},    {"30d", 2},
                                                                {"90d", 3}, {"all", 4},    {"all", 0},
                                                                {"movies", 1}, {"shows", 2}, {"music", 3}};

// The cases must agree with stats::period_query, default included: 0 is the 14-day period in both.
std::string_view period_label(std::uint8_t period) {
  switch (period) {
    case 1: return "last 7 days";
    case 2: return "last 30 days";
    case 3: return "last 90 days";
    case 4: return "all time";
    default: return "last 14 days";
  }
}

// Precision falls as the value grows: 90,000 ms gives "2 min", 5,400,000 ms "1.5 h" and 72,000,000
// ms "20 h". The branch is chosen before rounding, so a value just under an hour reads "60 min".
std::string duration_text(std::int64_t ms) {
  const double h = static_cast<double>(ms) / 3'600'000.0;
  if (h >= 20) return fmt::format("{:.0f} h", h);
  if (h >= 1) return fmt::format("{:.1f} h", h);
  return fmt::format("{} min", static_cast<std::int64_t>(std::round(static_cast<double>(ms) / 60'000.0)));
}

El tile_grid(FrameArena& arena, const Theme& theme, float width, std::vector<StatTile> tiles) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  if (tiles.empty()) return col;
  // Columns per row: two when narrow, otherwise one per tile up to six. At width 80 the eight
  // library tiles make rows of six and two, and the four activity tiles fill a single row.
  const std::size_t c = width < 60 ? 2 : std::min<std::size_t>(tiles.size(), 6);
  for (std::size_t i = 0; i < tiles.size(); i += c) {
    auto row = El::row(arena).with([](El& e) { e.gap = 1; });
    for (std::size_t j = i; j < i + c; ++j) {
      if (j >= tiles.size()) {
        // Empty fillers take the missing places in the last row; without them its tiles would
        // share the whole width and no longer line up with the rows above.
        row.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
        continue;
      }
      auto tile = El::column(arena).width(Length::fill(1)).with([&](El& e) {
        e.padding = {1, 2, 1, 2};
        e.gap = 1;
        e.background = theme.card;
        e.radius = theme.control_radius;
      });
      auto value = El::text(arena, tiles[j].value).height(Length::fixed(1.5f));
      value.bold = true;
      value.text_scale = 1.5f;
      tile.append_child(std::move(value));
      auto label = El::text(arena, tiles[j].label).height(Length::fixed(1));
      label.text_color = theme.muted_text;
      tile.append_child(std::move(label));
      row.append_child(std::move(tile));
    }
    col.append_child(std::move(row));
  }
  return col;
}

El caption(FrameArena& arena, const Theme& theme, std::string_view text) {
  auto t = El::text(arena, text).height(Length::fixed(1));
  t.bold = true;
  t.text_color = theme.text;
  return t;
}

El top_artists(FrameArena& arena, const Theme& theme, float width, const std::vector<api::ArtistListen>& artists) {
  // Half of what is left after the 24-wide track and 18 more, held between 12 and 30: width 80
  // gives 19, and widths up to 66 give 12.
  const auto name_w = static_cast<std::size_t>(std::clamp((width - 24 - 18) * 0.5f, 12.0f, 30.0f));
  std::int64_t top = 0;
  for (const auto& a : artists) top = std::max(top, a.listen_ms);
  // Bars are measured against the most listened artist. The divisor is at least 1, so a list with
  // no listening time does not divide by zero.
  const float d = static_cast<float>(top >= 2 ? top : 1);
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(caption(arena, theme, "top artists"));
  auto rows = El::column(arena);
  for (const auto& a : artists) {
    auto row = El::row(arena).height(Length::fixed(1)).with([](El& e) {
      e.gap = 2;
      e.cross_align = ui::element::align_center;
    });
    row.append_child(El::text(arena, ellipsize(a.name, name_w))
                         .width(Length::fixed(static_cast<float>(name_w)))
                         .height(Length::fixed(1)));
    auto track = El::row(arena).width(Length::fixed(24)).height(Length::fixed(0.6f));
    // With a top of 3,600,000 ms, an artist at 1,200,000 ms fills 8 of the 24 units. The minimum
    // of 0.4 keeps a sliver visible for tiny or zero shares.
    track.append_child(El::row(arena)
                           .width(Length::fixed(std::max(24.0f * static_cast<float>(a.listen_ms) / d, 0.4f)))
                           .height(Length::fixed(0.6f))
                           .with([&](El& e) {
                             e.background = theme.accent;
                             e.radius = theme.control_radius;
                           }));
    row.append_child(std::move(track));
    auto note = El::text(arena, fmt::format("{} · {}", duration_text(a.listen_ms), a.plays)).height(Length::fixed(1));
    note.text_color = theme.muted_text;
    row.append_child(std::move(note));
    rows.append_child(std::move(row));
  }
  col.append_child(std::move(rows));
  return col;
}

El day_chart(FrameArena& arena, const Theme& theme, std::string_view period, const std::vector<api::DayActivity>& days) {
  std::int64_t top = 0;
  for (const auto& d : days) top = std::max(top, d.watch_ms + d.listen_ms);
  // The scale of the chart, at least 1 so that days without activity can still be divided by it.
  const std::int64_t m = top >= 2 ? top : 1;
  // Labels thin out as the days grow: each day up to 14, every second up to 31, every seventh from
  // 32 on.
  const std::size_t step = days.size() < 15 ? 1 : days.size() < 32 ? 2 : 7;
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(caption(arena, theme, fmt::format("per day · {} · peak {}", period, format_clock_ms(m))));
  auto chart = El::column(arena);
  auto bars = El::row(arena).height(Length::fixed(6)).with([](El& e) { e.gap = 0.5f; });
  auto labels = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 0.5f; });
  for (std::size_t j = 0; j < days.size(); ++j) {
    const auto& d = days[j];
    // t is the day's whole share of the peak and l the listening part of it, so t - l is the
    // watching part. With a peak of 4 h, a day of 1 h watched and 1 h listened has t = 0.5 and l =
    // 0.25, which makes two stacked pieces of 1.5 units each.
    const float t = static_cast<float>(d.watch_ms + d.listen_ms) / static_cast<float>(m);
    const float l = static_cast<float>(d.listen_ms) / static_cast<float>(m);
    // Aligned to the end so that the pieces stand on the bottom edge, watching above listening.
    auto day = El::column(arena).width(Length::fill(1)).height(Length::fixed(6)).with([](El& e) {
      e.main_align = ui::element::align_end;
    });
    day.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fixed(std::max(6 * (t - l), 0.0f))).with(
        [&](El& e) { e.background = theme.accent; }));
    // A day with no activity gets a stub 0.2 high in the surface colour, so it still holds a
    // visible place in the chart.
    day.append_child(El::empty(&arena)
                         .width(Length::fill(1))
                         .height(Length::fixed(t > 0 ? 6 * l : std::max(6 * l, 0.2f)))
                         .with([&](El& e) { e.background = t > 0 ? theme.success : theme.surface; }));
    bars.append_child(std::move(day));
    std::string label;
    if (j % step == 0) {
      const std::string& text = d.day;
      // Drops the first five bytes, so "2024-05-17" becomes "05-17". The boundary check keeps the
      // cut from splitting a UTF-8 character; such a text is shown whole, as is one shorter than
      // five bytes. One of exactly five leaves the label empty.
      if (text.size() > 5 && base::utf8::is_boundary(text, 5)) label = text.substr(5);
      else if (text.size() != 5) label = text;
    }
    // Days without a label still add an empty text of equal width, which keeps each label under
    // its own bar.
    auto lt = El::text(arena, label).width(Length::fill(1)).height(Length::fixed(1));
    lt.text_color = theme.muted_text;
    labels.append_child(std::move(lt));
  }
  chart.append_child(std::move(bars));
  chart.append_child(std::move(labels));
  col.append_child(std::move(chart));
  return col;
}

}  // namespace

El stats_page(FrameArena& arena, const app::StatsPage& state, const Theme& theme, float width) {
  auto page = El::column(arena).with([](El& e) { e.gap = 1; });
  auto header = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 1; });
  header.append_child(caption(arena, theme, "stats"));
  header.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  header.append_child(icon_button(arena, theme, "M21 12a9 9 0 11-9-9c2.52 0 4.93 1 6.74 2.74L21 8M21 3v5h-6",
                                  stats(app::stats_msg::Refresh{}), 1.0f, std::string_view("stats-refresh")));
  page.append_child(std::move(header));

  auto tab_row = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 1; });
  for (std::size_t i = 0; i < 9; ++i) {
    // A gap before position 5 sets the period tabs apart from the kind tabs.
    if (i == 5) tab_row.append_child(El::empty(&arena).width(Length::fixed(1)).height(Length::fill(1)));
    // Chosen and focused are separate marks: the text colour shows the filter in force, the
    // background where the arrow keys stand. They differ after an arrow key until Enter applies
    // the focused tab.
    const bool chosen = i < 5 ? tabs[i].second == state.stats_period : tabs[i].second == state.stats_type;
    auto tab = El::text(arena, fmt::format(" {} ", tabs[i].first)).height(Length::fixed(1)).with([&](El& e) {
      e.text_color = chosen ? theme.accent : theme.muted_text;
      e.background = i == state.stats_focus ? theme.surface : theme.card;
    });
    // Sends the position, not the filter value; update looks the value up by that position.
    tab_row.append_child(std::move(tab).on_click(stats(app::stats_msg::Select{i})));
  }
  page.append_child(std::move(tab_row));

  El content = El::column(arena);
  // This order matters: the value is dereferenced in the last branch, reached only once loading,
  // not requested and error are all ruled out.
  if (state.stats.loading() || state.stats.not_requested()) {
    content = status_line(arena, theme, "loading stats");
  } else if (const auto* error = state.stats.error()) {
    content = ui::element::two_line_text_owned<app::Msg>(arena, theme, "stats failed to load", *error);
  } else {
    const auto& s = *state.stats.value();
    const std::string_view period = period_label(state.stats_period);
    content = El::column(arena).with([](El& e) { e.gap = 1.5f; });
    const auto& lib = s.library;
    std::vector<StatTile> library{{fmt::format("{}", lib.movies), "movies"},     {fmt::format("{}", lib.shows), "shows"},
                                  {fmt::format("{}", lib.episodes), "episodes"}, {fmt::format("{}", lib.artists), "artists"},
                                  {fmt::format("{}", lib.albums), "albums"},     {fmt::format("{}", lib.tracks), "tracks"},
                                  {duration_text(lib.movie_ms), "movie hours"},  {duration_text(lib.music_ms), "music hours"}};
    content.append_child(titled_section(arena, theme, "library", tile_grid(arena, theme, width, std::move(library))));
    auto activity = El::column(arena).with([](El& e) { e.gap = 1; });
    activity.append_child(caption(arena, theme, fmt::format("your activity · {}", period)));
    const auto& act = s.activity;
    activity.append_child(tile_grid(arena, theme, width,
                                    {{duration_text(act.watch_ms), "watched"},
                                     {duration_text(act.listen_ms), "listened"},
                                     {fmt::format("{}", act.plays), "plays"},
                                     {fmt::format("{}", act.active_days), "active days"}}));
    content.append_child(std::move(activity));
    // Empty lists leave out their whole section, caption included.
    if (!s.top_artists.empty()) content.append_child(top_artists(arena, theme, width, s.top_artists));
    if (!s.recent_days.empty()) content.append_child(day_chart(arena, theme, period, s.recent_days));
  }
  content.set_width(Length::fill(1));
  // Only the body scrolls; the header and tabs are added to the page outside it and stay in view.
  page.append_child(El::scroll(arena, std::move(content)).id(std::string_view("stats-body")).height(Length::fill(1)));
  using namespace ui::element::key;
  return std::move(page)
      .on_named_key(left, 0, stats(app::stats_msg::MoveFocus{-1}))
      .on_named_key(right, 0, stats(app::stats_msg::MoveFocus{1}))
      .on_named_key(enter, 0, stats(app::stats_msg::Activate{}));
}

}  // namespace views
