// The mini player: the playing track, its time and the transport buttons.
#include <fmt/format.h>

#include "app/playback/music_views.hpp"
#include "media/audio/player.hpp"
#include "ui-components/fonts.hpp"
#include "views/helpers.hpp"

namespace views::music {

namespace {

namespace mm = app::playback_msg;

constexpr std::string_view play_icon = "M5 3l14 9-14 9V3z";
constexpr std::string_view pause_icon = "M6 4h4v16H6zM14 4h4v16h-4z";

}  // namespace

El icon_button(FrameArena& arena, std::string_view path, app::Msg click, std::string_view id) {
  if (ui::density::is_touch()) {
    auto icon = El::svg_icon(arena, path, 2.0f).width(Length::fixed(2.4f)).height(Length::fixed(1));
    auto col = El::column(arena).width(Length::fixed(3)).height(Length::fixed(1.5f)).with([](El& e) {
      e.main_align = ui::element::align_center;
      e.cross_align = ui::element::align_center;
    });
    col.append_child(std::move(icon));
    return std::move(col).id(id).on_click(std::move(click));
  }
  return El::svg_icon(arena, path, 1.8f)
      .width(Length::fixed(1.5f))
      .height(Length::fixed(1))
      .id(id)
      .on_click(std::move(click));
}

El mini_player(FrameArena& arena, const app::Playback& music, const Theme& theme) {
  const app::QueueEntry* entry = music.current_entry();
  // Everything below reads the entry, so without one the caller gets an empty column in place of
  // the bar.
  if (!entry) return El::column(arena);

  auto title = El::text(arena, ellipsize(fmt::format("{} \u2014 {}", entry->artist, entry->title), 48))
                   .height(Length::fixed(1))
                   .id(std::string_view("mp-title"))
                   .on_click(app::Msg(mm::Overlay{panel::lyrics}));
  title.bold = true;

  // These defaults stand for a state the visit doesn't handle: with None the entry can still be
  // current, for example after Next on the last track, and the bar then shows the title with an
  // empty time.
  std::string time;
  std::optional<gfx::scene::Color> time_color = theme.muted_text;
  bool paused = false;
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, app::MusicAudio::Opening>) {
          time = "opening\u2026";
        } else if constexpr (std::is_same_v<S, app::MusicAudio::Playing>) {
          const auto& p = *state.player;
          paused = p.is_paused();
          // The opened player's own length replaces the one from the queue entry. When neither is
          // known the total reads "--:--" while the position still runs.
          std::optional<std::uint64_t> duration = entry->duration_ms;
          if (p.duration) duration = p.duration->as_millis();
          time = format_clock_ms(static_cast<std::int64_t>(p.position().as_millis())) + " / " +
                 (duration ? format_clock_ms(static_cast<std::int64_t>(*duration)) : std::string("--:--"));
        } else if constexpr (std::is_same_v<S, app::MusicAudio::Failed>) {
          time = ellipsize(state.error, 40);
          time_color = theme.error;
        }
      },
      music.audio.v);
  auto time_text = El::text(arena, time).height(Length::fixed(1));
  time_text.text_color = time_color;

  auto bar = El::row(arena).height(Length::fixed(ui::density::touch_min(1.0f))).with([&](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 2;
    e.cross_align = ui::element::align_center;
    e.background = theme.card;
    e.radius = theme.control_radius;
  });
  bar.append_child(std::move(title));
  // This empty element takes all the spare width, which keeps the title at the left and pushes the
  // time and the buttons to the right.
  bar.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  bar.append_child(std::move(time_text));
  struct Button {
    std::string_view id, path;
    app::PlaybackMsg message;
  };
  // The toggle's icon depends on `paused`, which becomes true only for a paused player. While a
  // track opens, or after it failed, the button therefore shows the pause icon.
  const Button buttons[] = {
      {"mp-prev", "M19 20L9 12l10-8v16zM5 19V5", mm::Previous{}},
      {"mp-toggle", paused ? play_icon : pause_icon, mm::TogglePause{}},
      {"mp-next", "M5 4l10 8-10 8V4zM19 5v14", mm::Next{}},
      {"mp-stop", "M7 7h10v10H7z", mm::Stop{}},
      {"mp-lyrics", "M2 3h6a4 4 0 014 4v14a3 3 0 00-3-3H2zM22 3h-6a4 4 0 00-4 4v14a3 3 0 013-3h7z",
       mm::Overlay{panel::lyrics}},
      {"mp-karaoke", "M12 2a3 3 0 013 3v6a3 3 0 01-6 0V5a3 3 0 013-3zM19 11a7 7 0 01-14 0M12 18v4",
       mm::Overlay{panel::karaoke}},
      {"mp-queue", "M4 6h16M4 12h16M4 18h16", mm::Overlay{panel::queue}},
  };
  for (const auto& b : buttons) bar.append_child(icon_button(arena, b.path, app::Msg(b.message), b.id));
  // The keys belong to the bar, so they are bound only while there is a current entry. Each step
  // is 10000 ms; Playback::update stops a backward step at the start of the track.
  return std::move(bar)
      .on_char(U'[', app::Msg(mm::SeekBy{-10000}))
      .on_char(U']', app::Msg(mm::SeekBy{10000}));
}

}  // namespace views::music
