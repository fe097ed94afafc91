// The floating music panel with the play queue (or the lyrics), and where
// the music views sit on the library screen: Playback's views over every page.
#include <algorithm>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/playback/music_views.hpp"
#include "views/helpers.hpp"

namespace views::music {

namespace {

namespace mm = app::playback_msg;

// Builds the music elements that lie over the library pages: the mini player bar, the visualizer
// and a floating panel with either the queue or the lyrics. The Playback methods at the end hand
// their own state to the view functions, which only read it and answer input with messages. Which
// parts appear depends on the overlay mode, on whether the queue has entries and on whether any
// audio is loaded; a part that does not apply is returned as nullopt and skipped by its caller.
constexpr std::string_view close_icon = "M18 6L6 18M6 6l12 12";

// Takes the free space in both directions, so it works in a row, where it pushes the close button
// to the far end, and in a column, where it pushes the panel down.
El spacer(FrameArena& arena) { return El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)); }

}  // namespace

El queue_content(FrameArena& arena, const app::Playback& music, const Theme& theme) {
  using namespace ui::element::key;
  auto rows = El::column(arena);
  for (std::size_t i = 0; i < music.music_queue.size(); ++i) {
    const auto& e = music.music_queue[i];
    auto row = list_row(arena, theme, ellipsize(fmt::format("{:>2}. {} \u2014 {}", i + 1, e.title, e.artist), 70),
                        e.duration_ms ? format_clock_ms(static_cast<std::int64_t>(*e.duration_ms)) : std::string());
    // The messages carry the row's index, not the track's id, so they are right only for the queue
    // as it stood when the row was built.
    row.append_child(views::icon_button(arena, theme, close_icon, app::Msg(mm::RemoveFromQueue{i}), 1.0f, std::string_view("qrm"), i));
    // The index is part of the key because a track may be queued twice; with the id alone both
    // rows would have the same key.
    row.set_id(ui::element::key_id(std::string_view("queue"), e.id, i));
    // The playing entry and the selected one are tracked separately: the first gets a background,
    // the second a border, and a row that is both shows both.
    if (i == music.queue_index) row.background = theme.surface;
    if (i == music.queue_selection) {
      row.border_color = theme.accent;
      row.reveal = true;  // the list follows the arrow keys
    }
    rows.append_child(std::move(row).on_click(app::Msg(mm::PlayQueueAt{i})));
  }
  auto list = El::scroll(arena, std::move(rows)).id(std::string_view("queue-list")).height(Length::fill(1));

  auto header = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 2; });
  auto heading = El::text(arena, fmt::format("queue \u2014 {} tracks", music.music_queue.size()));
  heading.bold = true;
  header.append_child(std::move(heading));
  header.append_child(spacer(arena));
  // Closing sends the Overlay message with the mode that is already open; the panel's escape key
  // does likewise.
  header.append_child(icon_button(arena, close_icon, app::Msg(mm::Overlay{panel::queue}), "queue-close"));

  auto content = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  content.append_child(std::move(header));
  content.append_child(std::move(list));
  // Delete acts on the selection as it was when this element was built, while enter leaves it to
  // the handler to look up the selected entry.
  return std::move(content)
      .on_named_key(up, 0, app::Msg(mm::MoveQueue{-1}))
      .on_named_key(down, 0, app::Msg(mm::MoveQueue{1}))
      .on_named_key(enter, 0, app::Msg(mm::PlayQueueSelected{}))
      .on_named_key(del, 0, app::Msg(mm::RemoveFromQueue{music.queue_selection}));
}

namespace {

constexpr float panel_margin_below = 2.5f;  // keeps the mini player's row free

// Karaoke is excluded because it covers the page instead of floating over it. An empty queue or no
// audio also hides the panel, even if its mode is still set.
bool panel_shown(const app::Playback& music) {
  const std::uint8_t mode = music.music_overlay;
  return mode != panel::none && mode != panel::karaoke && !music.music_queue.empty() &&
         !std::holds_alternative<app::MusicAudio::None>(music.audio.v);
}

// A little over half the window, within 14 to 30: height 40 gives 22, height 20 gives 14 and
// height 60 gives 30.
float panel_height(float height) { return std::clamp(0.55f * height, 14.0f, 30.0f); }

}  // namespace

std::optional<El> side_panel(FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float width,
                             float height) {
  const std::uint8_t mode = music.music_overlay;
  if (!panel_shown(music)) return std::nullopt;
  // Width for the content: the outer margin comes off first, 2 in windows narrower than 60 and
  // otherwise 4, then the frame's side padding of 2. Width 100 gives 94 and width 50 gives 46,
  // never less than 20. The frame adds the padding back.
  const float inner = std::max(width - (width < 60 ? 2.0f : 4.0f) - 2.0f, 20.0f);
  El content =
      mode == panel::lyrics ? lyrics_panel(arena, music, admin, theme, inner) : queue_content(arena, music, theme);
  content.set_height(Length::fill(1));

  auto frame = El::column(arena)
                   .width(Length::fixed(inner + 2))
                   .height(Length::fixed(panel_height(height)))
                   .with([&](El& e) {
                     e.padding = {0.5f, 1, 0.5f, 1};
                     e.background = theme.background;
                     e.border_color = theme.accent;
                     e.radius = theme.control_radius;
                   });
  frame.append_child(std::move(content));
  // These keys sit on the frame, so they are the same for queue and lyrics. The one that resyncs
  // is added below for lyrics alone.
  frame = std::move(frame)
              .id(std::string_view("music-panel"))
              .on_named_key(ui::element::key::escape, 0, app::Msg(mm::Overlay{mode}))
              .on_char(U'[', app::Msg(mm::SeekBy{-10000}))
              .on_char(U']', app::Msg(mm::SeekBy{10000}))
              .on_char(U' ', app::Msg(mm::TogglePause{}));
  if (mode == panel::lyrics) frame = std::move(frame).on_char(U'r', app::Msg(mm::ResyncFromCurrentLine{}));

  auto outer = El::column(arena).width(Length::fill(1)).height(Length::fill(1)).with([](El& e) {
    e.cross_align = ui::element::align_center;
  });
  // The flexible spacer above and the fixed strip below hold the frame near the bottom edge.
  outer.append_child(spacer(arena));
  outer.append_child(std::move(frame));
  outer.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fixed(panel_margin_below)));
  return outer;
}

std::optional<El> page_bar(FrameArena& arena, const app::Playback& music, const Theme& theme) {
  // No bar under the karaoke view, nor while no track is loaded: a track
  // opening, playing or failed has one, which says which of these it is.
  if (music.music_overlay == panel::karaoke || music.music_queue.empty() ||
      std::holds_alternative<app::MusicAudio::None>(music.audio.v))
    return std::nullopt;
  // The floating panel keeps the bar's row free above the bottom edge; the bar
  // takes clicks while the panel is open, so its icons switch or close it.
  auto bar = mini_player(arena, music, theme).width(Length::fill(1));
  bar.non_blocking = true;
  // The holder copies the bar's height, which has to be read before the bar is moved into it on
  // the next line.
  auto holder = El::stack(arena).width(Length::fill(1)).height(bar.height());
  holder.append_child(std::move(bar));
  return holder;
}

// The visualizer is appended first so that the panel comes after it in the stack. Each is left out
// when its builder returns nothing.
void push_overlays(El& stack, FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float width,
                   float height) {
  if (auto v = visualizer(arena, music, theme)) stack.append_child(std::move(*v));
  if (auto p = side_panel(arena, music, admin, theme, width, height)) stack.append_child(std::move(*p));
}

}  // namespace views::music

namespace app {

// True for the same mode in which both the bar and the floating panel are withheld.
bool Playback::covers_page() const { return music_overlay == views::music::panel::karaoke; }

std::optional<ui::Element<Msg>> Playback::bar(ui::FrameArena& arena, const ui::runtime::Theme& theme) const {
  return views::music::page_bar(arena, *this, theme);
}

void Playback::overlays(ui::Element<Msg>& stack, ui::FrameArena& arena, const ui::runtime::Theme& theme,
                        const ViewFacts& facts) const {
  views::music::push_overlays(stack, arena, *this, facts.administers, theme, facts.window_width, facts.window_height);
}

}  // namespace app
