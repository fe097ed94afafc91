// The video player screen: opening, failed, or the playing video with its
// subtitles, seek badge, seeking marker and the chrome of controls.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/playback/player.hpp"
#include "ui-components/fonts.hpp"
#include "ui-components/widgets.hpp"
#include "ui/layout/text.hpp"
#include "views/helpers.hpp"
#include "views/shared.hpp"

namespace views::player {

namespace {

using app::Msg;
using app::PlayerMsg;
namespace pm = app::player_msg;

// Builds the element tree of the video player screen for one frame from a const screen state and
// the current time; nothing here changes playback. The entry point picks a view by the state's
// variant: opening, failed or playing. The playing view stacks full-size layers over the picture,
// and the chrome it adds is one such layer. Input leaves as messages attached to the elements,
// through clicks, key bindings and pointer callbacks. The size helpers for the bottom controls and
// the subtitle box serve both the drawing and the two height functions at the end, so the two
// sides agree only while they share them.
constexpr const char* back_icon = "M15 19l-7-7 7-7";
constexpr const char* play_icon = "M5 3l14 9-14 9V3z";
constexpr const char* pause_icon = "M6 4h4v16H6zM14 4h4v16h-4z";
constexpr const char* back10_icon = "M1 4v6h6M3.51 15a9 9 0 1 0 2.13-9.36L1 10";
constexpr const char* fwd10_icon = "M23 4v6h-6M20.49 15a9 9 0 1 1-2.12-9.36L23 10";
constexpr const char* next_icon = "M5 4l10 8-10 8V4zM19 5v14";
constexpr const char* failed_icon = "M12 2A10 10 0 1012 22 10 10 0 0012 2zM15 9l-6 6M9 9l6 6";
constexpr const char* retry_icon = "M21 12a9 9 0 11-9-9c2.52 0 4.93 1 6.74 2.74L21 8M21 3v5h-6";

constexpr ui::element::Color black{0, 0, 0, 1};
ui::element::Color shade(float a) { return {0, 0, 0, a}; }
// Behind the seek bar, the time and the key hints, which sit on the picture:
// dark enough that the muted time and hints read at 4.5:1 over a white frame.
constexpr float bottom_bar_shade = 0.9f;

// The colour goes into text_color, the same field that tints plain text, so an icon and its label
// match when given the same colour.
El icon(FrameArena& arena, std::string_view path, float stroke, float w, float h, ui::element::Color color) {
  auto e = El::svg_icon(arena, path, stroke).width(Length::fixed(w)).height(Length::fixed(h));
  e.text_color = color;
  return e;
}

// Fixed at a height of one line. Text that may run over several lines, such as the failure message
// or a subtitle, is built with El::wrapped_text instead.
El text(FrameArena& arena, std::string_view s, ui::element::Color color) {
  auto e = El::text(arena, s).height(Length::fixed(1));
  e.text_color = color;
  return e;
}

El centred_column(FrameArena& arena) {
  return El::column(arena).with([](El& e) {
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
  });
}

El spinner(FrameArena& arena, const Theme& theme, float w, float h) {
  return ui::spinner::view_with_colors<Msg>(arena, theme.surface, theme.accent)
      .width(Length::fixed(w))
      .height(Length::fixed(h));
}

// Turns raw pointer events over the picture into messages. Kind 2 becomes a Tap carrying the
// horizontal place as a fraction of the width, so x 20 on a width of 80 gives 0.25; a width of
// zero gives 0 instead of a division by zero. Kind 0 answers with Noop rather than nothing, and
// kinds not listed yield no message.
ui::element::ValueCallback<Msg> video_pointer(float width, bool chrome_visible, base::Instant shown_at,
                                              base::Instant now) {
  // Throttles hovers. While the chrome is hidden each one is reported, but once it is visible a
  // hover counts only when more than 1.0 has passed since shown_at, so a moving pointer does not
  // send a message for every event.
  const bool hover_ok = !chrome_visible || now - shown_at > 1.0f;
  // Captures copies, because the callback runs after this function has returned and its parameters
  // are gone.
  return ui::element::share([width, hover_ok](const ui::element::PointerValue& v) -> std::optional<Msg> {
    if (v.kind == 2) return Msg(pm::Tap{width > 0 ? v.x / width : 0});
    if (v.kind == 3) return hover_ok ? std::optional<Msg>(Msg(pm::Hover{})) : std::nullopt;
    if (v.kind == 0) return Msg(pm::Noop{});
    return std::nullopt;
  });
}

}  // namespace

// The caller passes the id because a screen can hold more than one way back: the failed view has
// "player-back" in its top bar and "player-back-2" beside Retry.
El back_button(FrameArena& arena, const Theme& theme, std::string_view id) {
  auto row = El::row(arena).with([](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 0.5f;
    e.cross_align = ui::element::align_center;
  });
  row.append_child(icon(arena, back_icon, 1.2f, 1, 1, theme.text));
  row.append_child(text(arena, "Back", theme.text));
  return std::move(row).id(id).on_click(Msg(pm::Close{}));
}

// Used by the opening and failed views; the playing view draws its own bar inside the chrome, so
// the id "player-back" occurs once in either case. The height of the content passed in is
// overwritten, so that it takes what the one-line bar leaves.
El with_top_bar(FrameArena& arena, const Theme& theme, El content) {
  auto col = El::column(arena).width(Length::fill(1));
  auto bar = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.padding = {0, 1, 0, 1}; });
  bar.append_child(back_button(arena, theme, "player-back"));
  col.append_child(std::move(bar));
  content.set_height(Length::fill(1));
  col.append_child(std::move(content));
  return col;
}

// Unlike the back button, this one has a filled, rounded background, so it reads as a button in
// the middle of a page. The message is taken by value and moved into the click handler.
El text_icon_button(FrameArena& arena, const Theme& theme, std::string_view id, std::string_view label,
                    std::string_view path, PlayerMsg msg) {
  auto row = El::row(arena).with([&](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 0.5f;
    e.cross_align = ui::element::align_center;
    e.background = theme.control;
    e.radius = theme.control_radius;
  });
  row.append_child(icon(arena, path, 1.2f, 1, 1, theme.text));
  row.append_child(text(arena, label, theme.text));
  return std::move(row).id(id).on_click(Msg(std::move(msg)));
}

// The keyboard map of the player. It is attached to the root of the overlay, which makes it work
// in the opening and failed states too, and again to the chrome column. The arrow keys step by the
// same 10'000 as the two skip buttons, so change both together.
El key_bindings(El e) {
  using ui::element::KeyChord;
  namespace key = ui::element::key;
  return std::move(e)
      .on_named_key(key::escape, 0, Msg(pm::Close{}))
      .on_key(KeyChord::character(U' '), Msg(pm::TogglePause{}))
      .on_named_key(key::left, 0, Msg(pm::SeekBy{-10'000}))
      .on_named_key(key::right, 0, Msg(pm::SeekBy{10'000}))
      .on_key(KeyChord::character(U'f'), Msg(pm::ToggleChrome{}))
      .on_key(KeyChord::character(U'c'), Msg(pm::ToggleSubtitles{}))
      .on_key(KeyChord::character(U'n'), Msg(pm::PlayNext{}))
      .on_key(KeyChord::ctrl(U'q'), Msg(app::shell_msg::Quit{}));
}

// Has only a play icon, since both places in this file that add it do so while playback is paused.
// The message is the same TogglePause as the space key and the control row send.
El center_toggle(FrameArena& arena, const Theme& theme) {
  auto box = centred_column(arena).width(Length::fixed(7)).height(Length::fixed(4)).with([](El& e) {
    e.background = shade(0.55f);
    e.radius = 1;
  });
  box.append_child(icon(arena, play_icon, 4, 5, 2, theme.accent));
  return std::move(box).id("player-center-toggle").on_click(Msg(pm::TogglePause{}));
}

// Draws played part, knob and remainder side by side. The fraction is expected within 0 to 1; the
// caller caps it.
El seek_bar(FrameArena& arena, const Theme& theme, float width, float fraction) {
  auto row = El::row(arena).width(Length::fixed(width)).with([](El& e) { e.cross_align = ui::element::align_center; });
  // The knob's 0.7 is taken off before scaling, so the knob stays inside the bar at both ends.
  // With width 74 and fraction 0.5 the played part is 36.65 and the knob's centre lies at 37, the
  // exact middle. The max keeps a bar narrower than the knob from getting a negative width.
  auto played = El::empty(&arena).width(Length::fixed(std::max(width - 0.7f, 0.0f) * fraction)).height(Length::fixed(0.25f));
  played.background = theme.accent;
  played.radius = 0.125f;
  auto knob = El::empty(&arena).width(Length::fixed(0.7f)).height(Length::fixed(0.7f));
  knob.background = theme.accent;
  knob.radius = 0.35f;
  auto rest = El::empty(&arena).width(Length::fill(1)).height(Length::fixed(0.25f));
  rest.background = theme.surface;
  rest.radius = 0.125f;
  row.append_child(std::move(played));
  row.append_child(std::move(knob));
  row.append_child(std::move(rest));
  return row;
}

// On touch the click belongs to a box 4 wide and as high as the control row, which gives a finger
// more room than the icon does. Otherwise the icon itself is the target and the height argument
// goes unused.
El transport_button(FrameArena& arena, const Theme& theme, std::string_view id, std::string_view path, PlayerMsg msg,
                    float height) {
  if (is_touch()) {
    auto box = centred_column(arena).width(Length::fixed(4)).height(Length::fixed(height)).with(
        [&](El& e) { e.radius = theme.control_radius; });
    box.append_child(icon(arena, path, 2.4f, 3.4f, 1, theme.text));
    return std::move(box).id(id).on_click(Msg(std::move(msg)));
  }
  return icon(arena, path, 1.8f, 1.5f, 1, theme.text).id(id).on_click(Msg(std::move(msg)));
}

namespace {

// The elapsed time is printed without decimals, so 3.4 shows as "3s elapsed".
El opening_view(FrameArena& arena, const Theme& theme, const app::PlayerScreen::Opening& s) {
  auto col = centred_column(arena).width(Length::fill(1)).with([](El& e) { e.gap = 1; });
  col.append_child(spinner(arena, theme, 4, 2));
  auto title = text(arena, s.title, theme.text);
  title.bold = true;
  col.append_child(std::move(title));
  col.append_child(text(arena, s.stage_text, theme.accent));
  col.append_child(text(arena, fmt::format("{:.0f}s elapsed", s.elapsed), theme.muted_text));
  return with_top_bar(arena, theme, std::move(col));
}

El failed_view(FrameArena& arena, const Theme& theme, const app::PlayerScreen::Failed& s) {
  auto col = centred_column(arena).width(Length::fill(1)).with([](El& e) { e.gap = 1; });
  col.append_child(icon(arena, failed_icon, 1.2f, 1.5f, 1, theme.error));
  auto title = text(arena, s.title, theme.text);
  title.bold = true;
  col.append_child(std::move(title));
  auto msg = El::wrapped_text(arena, s.message).width(Length::fixed(60));
  msg.text_color = theme.muted_text;
  col.append_child(std::move(msg));
  // Without a retry the page offers no buttons of its own, and the top bar's Back is the way out
  // by pointer.
  if (s.retry) {
    auto row = El::row(arena).with([](El& e) { e.gap = 2; });
    row.append_child(text_icon_button(arena, theme, "player-retry", "Retry", retry_icon, pm::Retry{}));
    row.append_child(text_icon_button(arena, theme, "player-back-2", "Back", back_icon, pm::Close{}));
    col.append_child(std::move(row));
  }
  return with_top_bar(arena, theme, std::move(col));
}

// Leaves 4 free on each side, matching the side padding of the subtitle layer, within 20 to 80:
// width 60 gives 52, width 24 gives 20 and width 120 gives 80.
float subtitle_box_width(float w) { return std::clamp(w - 8, 20.0f, 80.0f); }
// With the chrome up, 5 clears its tallest bottom part: padding 1, a control row of 1.5 and a
// touch seek block of 2.5. If one of those grows, this has to grow as well, or the subtitles slide
// behind the controls.
float subtitle_padding_below(bool chrome_visible) { return chrome_visible ? 5.0f : 2.0f; }

El layer(FrameArena& arena, float w, float h) {
  return El::column(arena).width(Length::fixed(w)).height(Length::fixed(h));
}

// Shared by the chrome and bottom_chrome_height, so the reported height follows what is drawn.
float seek_block_height() { return is_touch() ? 2.5f : 2.0f; }
// The row is 1.5 high on touch and also in windows narrower than 60, the same limit below which
// the key hints are dropped.
float control_row_height(float w) { return is_touch() ? 1.5f : (w < 60 ? 1.5f : 1.0f); }

// Lays out the controls as one full-size column: top bar, a middle that takes the free height,
// then the seek bar and the control row. Called only while the chrome is visible, and so the hover
// throttle here needs no test for that.
El chrome(FrameArena& arena, const Theme& theme, const app::PlayerScreen::Playing& s, float w, float h,
         base::Instant now) {
  const bool hover_ok = now - s.last_activity_at > 1.0f;
  auto col = layer(arena, w, h).with([](El& e) { e.padding = {1, 2, 1, 2}; });
  const std::string play_state = s.paused ? "paused" : "playing";
  // The decoder, or how far it falls behind, then the play state.
  const std::string status = s.status_line ? *s.status_line + " · " + play_state : play_state;
  // Top bar.
  auto top = El::row(arena).height(Length::fixed(1)).with([](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 2;
    e.background = shade(0.6f);
  });
  top.append_child(back_button(arena, theme, "player-back"));
  // Cuts the title so that the status still fits in the bar: 22 is held back for the rest of the
  // row. At width 80 with the status "playing" (7), 51 remain. In a narrow window the title keeps
  // at least 8.
  const auto n = static_cast<std::size_t>(std::floor(std::max(w - 22 - static_cast<float>(status.size()), 8.0f)));
  top.append_child(text(arena, ellipsize(s.title, n), theme.text).id("player-title"));
  top.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fixed(1)));
  auto state_row = El::row(arena).with([](El& e) {
    e.gap = 0.5f;
    e.cross_align = ui::element::align_center;
  });
  // This icon tells the current state, so it is the pause sign while paused. The button in the
  // control row does the reverse and shows what a press will do.
  state_row.append_child(icon(arena, s.paused ? pause_icon : play_icon, 1.2f, 1, 1, theme.accent));
  state_row.append_child(text(arena, status, theme.accent).id("player-status"));
  top.append_child(std::move(state_row));
  col.append_child(std::move(top));
  // Middle.
  auto middle = centred_column(arena).width(Length::fill(1)).height(Length::fill(1));
  if (s.paused) middle.append_child(center_toggle(arena, theme));
  else middle.append_child(El::empty(&arena).width(Length::fixed(1)).height(Length::fill(1)));
  // The middle lies over the picture, so it needs the picture's pointer handling itself. Its width
  // is w less the column's side padding of 2 and 2; passing the full w would make the tap
  // fractions too small.
  col.append_child(std::move(middle).on_value(video_pointer(w - 4, true, s.last_activity_at, now)));
  // Seek bar.
  auto bottom = El::column(arena).width(Length::fill(1)).with([](El& e) { e.background = shade(bottom_bar_shade); });
  // Takes off the column's side padding (2 and 2) and the block's own (1 and 1). The pointer
  // handler divides by the same number, so a change to either padding must be carried over here,
  // or clicks and knob drift apart.
  const float bar_w = std::max(w - 6, 1.0f);
  auto bar_block = centred_column(arena).height(Length::fixed(seek_block_height())).with([](El& e) {
    e.padding = {0, 1, 0, 1};
  });
  // Only a known, non-zero duration gives a bar that can be used; it also guards the division.
  // Otherwise the bar is drawn at zero with neither id nor handler. A position past the end is
  // capped at a full bar.
  if (s.duration_ms && *s.duration_ms > 0) {
    const float f = std::min(static_cast<float>(s.position_ms) / static_cast<float>(*s.duration_ms), 1.0f);
    const std::uint64_t dur = *s.duration_ms;
    auto bar = seek_bar(arena, theme, bar_w, f).id("player-seek-bar");
    bar = std::move(bar).on_value(
        ui::element::share([dur, bar_w, hover_ok](const ui::element::PointerValue& v) -> std::optional<Msg> {
          if (v.kind == 0 || v.kind == 1) {
            // Clamping lets a pointer beyond either end mean the start or the end. With a duration
            // of 600000 and a bar 74 wide, x 37 gives 0.5 and a seek to 300000. The sum is done in
            // double because a float cannot hold every millisecond beyond 16777216, about 4.7
            // hours.
            const double frac = std::clamp(static_cast<double>(v.x) / bar_w, 0.0, 1.0);
            return Msg(pm::SeekTo{static_cast<std::int64_t>(static_cast<double>(dur) * frac)});
          }
          if (v.kind == 3 && hover_ok) return Msg(pm::Hover{});
          return std::nullopt;
        }));
    bar_block.append_child(std::move(bar));
  } else {
    bar_block.append_child(seek_bar(arena, theme, bar_w, 0));
  }
  bottom.append_child(std::move(bar_block));
  // Controls.
  const float row_h = control_row_height(w);
  auto controls = El::row(arena).height(Length::fixed(row_h)).with([](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 1;
    e.cross_align = ui::element::align_center;
  });
  controls.append_child(transport_button(arena, theme, "player-back10", back10_icon, pm::SeekBy{-10'000}, row_h));
  controls.append_child(
      transport_button(arena, theme, "player-toggle", s.paused ? play_icon : pause_icon, pm::TogglePause{}, row_h));
  controls.append_child(transport_button(arena, theme, "player-fwd10", fwd10_icon, pm::SeekBy{10'000}, row_h));
  // The button is left out when nothing follows, and the "n next" hint below depends on the same
  // flag.
  if (s.has_next) controls.append_child(transport_button(arena, theme, "player-next", next_icon, pm::PlayNext{}, row_h));
  // An unknown duration shows as "--:--", while a duration of zero is formatted as a time even
  // though the bar above is then inert.
  const std::string time_text =
      format_clock_ms(static_cast<std::int64_t>(s.position_ms)) + " / " +
      (s.duration_ms ? format_clock_ms(static_cast<std::int64_t>(*s.duration_ms)) : std::string("--:--"));
  controls.append_child(text(arena, time_text, theme.muted_text).id("player-time"));
  controls.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fixed(1)));
  // The hints shrink with the window: none below 60, two keys from 60 up to 70, and the full list
  // from there on.
  if (w >= 60) {
    const char* hint = w < 70       ? "space pause · esc back"
                       : s.has_next ? "space pause · arrow keys seek · n next · f chrome · c subs · esc back"
                                    : "space pause · arrow keys seek · f chrome · c subs · esc back";
    controls.append_child(text(arena, hint, theme.muted_text).id("player-hint"));
  }
  bottom.append_child(std::move(controls));
  col.append_child(std::move(bottom));
  // Covers the whole column, including the bars and the padding around the middle. It answers only
  // hovers, so this handler never turns a press beside a button into a tap on the video.
  col = std::move(col).on_value(ui::element::share([hover_ok](const ui::element::PointerValue& v) -> std::optional<Msg> {
    if (v.kind == 3 && hover_ok) return Msg(pm::Hover{});
    return std::nullopt;
  }));
  return key_bindings(std::move(col));
}

// Appends the layers from back to front: picture, subtitles, seek badge, centre button or chrome,
// seeking marker. The order matters, since the chrome has to lie over the picture it darkens.
El playing_view(FrameArena& arena, const Theme& theme, const app::PlayerScreen::Playing& s, float w, float h,
                base::Instant now) {
  auto stack = El::stack(arena).width(Length::fixed(w)).height(Length::fixed(h));
  // Video.
  auto video = layer(arena, w, h);
  if (s.bitmap) {
    video.append_child(El::image(*s.bitmap, &arena).width(Length::fill(1)).height(Length::fill(1)));
  } else {
    // With no picture yet, the plain layer is replaced by a centred one holding an ellipsis. The
    // id and the pointer handler are added after this choice, so both variants respond to taps and
    // hovers.
    video = centred_column(arena).width(Length::fixed(w)).height(Length::fixed(h));
    video.append_child(text(arena, "…", theme.muted_text));
  }
  stack.append_child(std::move(video).id("player-video").on_value(video_pointer(w, s.chrome_visible, s.last_activity_at, now)));
  // Subtitles.
  if (s.cue) {
    // Fills the screen only to place the box at the bottom centre. It is non_blocking because the
    // pointer input over that area belongs to the picture beneath.
    auto l = layer(arena, w, h).with([&](El& e) {
      e.main_align = ui::element::align_end;
      e.cross_align = ui::element::align_center;
      e.padding = {0, 4, subtitle_padding_below(s.chrome_visible), 4};
      e.non_blocking = true;
    });
    auto box = El::column(arena).width(Length::fixed(subtitle_box_width(w))).with([](El& e) {
      e.padding = {0, 1, 0, 1};
      e.background = shade(0.7f);
      e.cross_align = ui::element::align_center;
    });
    auto t = El::wrapped_text(arena, *s.cue);
    t.text_color = theme.text;
    t.bold = true;
    box.append_child(std::move(t));
    l.append_child(std::move(box).id("player-subtitle"));
    stack.append_child(std::move(l));
  }
  // Seek badge.
  if (s.seek_indicator_ms) {
    // The badge is not built any more once its age passes 1.2, even if the indicator is still set
    // in the state.
    const auto t = static_cast<float>(now - s.seek_indicator_at);
    if (t <= 1.2f) {
      const bool back = *s.seek_indicator_ms < 0;
      auto badge = El::row(arena).with([](El& e) {
        e.padding = {1, 2, 1, 2};
        e.gap = 0.5f;
        e.cross_align = ui::element::align_center;
        e.background = shade(0.7f);
      });
      badge.append_child(icon(arena, back ? back10_icon : fwd10_icon, 1.6f, 1.4f, 1, theme.accent));
      // The sign is printed separately, so the number is made positive first: -10000 gives "-10s".
      // The division drops fractions, which turns 1500 into "+1s".
      const auto secs = (back ? -*s.seek_indicator_ms : *s.seek_indicator_ms) / 1000;
      auto label = text(arena, fmt::format("{}{}s", back ? "-" : "+", secs), theme.accent);
      label.bold = true;
      badge.append_child(std::move(label));
      auto l = centred_column(arena).width(Length::fixed(w)).height(Length::fixed(h)).with(
          [](El& e) { e.non_blocking = true; });
      l.append_child(std::move(badge));
      // Fully opaque up to an age of 0.7, then fading in a straight line: 0.5 at 0.95 and 0 at
      // 1.2, where the test above stops drawing it. The clamp is needed because the formula
      // exceeds 1 before the fade starts.
      stack.append_child(std::move(l).opacity(std::clamp(1 - (t - 0.7f) / 0.5f, 0.0f, 1.0f)));
    }
  }
  // Centre button or chrome.
  if (!s.chrome_visible && s.paused) {
    auto l = centred_column(arena).width(Length::fixed(w)).height(Length::fixed(h)).with(
        [](El& e) { e.non_blocking = true; });
    l.append_child(center_toggle(arena, theme));
    stack.append_child(std::move(l));
  } else if (s.chrome_visible) {
    stack.append_child(chrome(arena, theme, s, w, h, now));
  }
  // Seeking marker.
  if (s.seeking) {
    // Sits in the top right corner. The top padding of 2 equals the chrome's padding of 1 plus its
    // one-line top bar, so the marker starts just beneath that bar.
    auto l = layer(arena, w, h).with([](El& e) {
      e.padding = {2, 2, 0, 0};
      e.cross_align = ui::element::align_end;
      e.non_blocking = true;
    });
    auto row = El::row(arena).with([](El& e) {
      e.padding = {0, 1, 0, 1};
      e.gap = 0.5f;
      e.cross_align = ui::element::align_center;
      e.background = shade(0.7f);
    });
    row.append_child(spinner(arena, theme, 1.6f, 0.8f));
    row.append_child(text(arena, "seeking…", theme.accent));
    l.append_child(std::move(row));
    stack.append_child(std::move(l));
  }
  return stack;
}

}  // namespace

// Only the playing state needs the size and the time. The last branch takes whatever is neither
// Opening nor Failed, so a further state in the variant needs a branch of its own here. The key
// bindings go on the root, outside the choice, and therefore hold in each state.
El overlay(FrameArena& arena, const Theme& theme, const app::PlayerScreen& screen, float w, float h,
           base::Instant now) {
  El content = std::visit(
      [&](const auto& s) -> El {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, app::PlayerScreen::Opening>) return opening_view(arena, theme, s);
        else if constexpr (std::is_same_v<S, app::PlayerScreen::Failed>) return failed_view(arena, theme, s);
        else return playing_view(arena, theme, s, w, h, now);
      },
      screen.v);
  content.set_height(Length::fill(1));
  auto root = El::column(arena).width(Length::fill(1)).height(Length::fill(1));
  root.background = black;
  root.append_child(std::move(content));
  return key_bindings(std::move(root));
}

// Height of the seek block and the control row together, without the chrome's bottom padding of 1.
// On touch it is 4; elsewhere it is 3, or 3.5 when narrower than 60.
float bottom_chrome_height(float width) { return seek_block_height() + control_row_height(width); }

// Works out the space the subtitle takes from the bottom edge, by repeating what the playing view
// draws. At width 80 the box is 72 and the text wraps at 70; two lines with the chrome visible
// give 5 + 2 = 7. Without a cue it is 0.
float subtitle_height(const app::PlayerScreen::Playing& s, float width) {
  if (!s.cue) return 0;
  const auto face = ui::layout::text::resolve_bold(ui::fonts::ui_font_id().value_or(0), true).first;
  // The 2 is the box's side padding, and the face is the bold one because the cue is drawn bold.
  // Measuring with another width or face could give a different number of lines than the screen
  // shows. A cue that wraps to no lines still counts as one.
  const auto lines = ui::layout::text::wrap_lines(*s.cue, subtitle_box_width(width) - 2, face);
  return subtitle_padding_below(s.chrome_visible) + static_cast<float>(std::max<std::size_t>(lines->size(), 1));
}

}  // namespace views::player
