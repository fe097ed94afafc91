// The frame hooks: the only way time passes in the application. Worker
// results are taken, debounces fire, toasts expire, and the runtime learns
// when it must run again although nothing happened.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/compose.hpp"
#include "app/playback/video_player.hpp"
#include "app/timers.hpp"
#include "ui/runtime/runtime.hpp"

namespace app {

namespace {
using namespace timers;
inline constexpr float toast_redraw_s = 1.0f / 15.0f;
inline constexpr double video_second_lead_s = 0.001;
// The controls hide at their idle time and the seek badge goes after 1.2 s
// plus its 0.35 s fade; a frame just after each shows the change.
inline constexpr double chrome_wake_s = 0.05;
inline constexpr double seek_badge_wake_s = 1.2 + 0.35;
}  // namespace

void App::set_frame_flag(const ui::runtime::FrameFacts& facts) {
  view_timing.window_focused = facts.focused;
}

bool App::tick(base::Instant t) {
  now = t;
  bool noted = false;

  // The statistics overlay line, rebuilt while the window has the focus.
  if (view_timing.window_focused && ui::stats::overlay_line(usage_stats) && stats_modal_open) ++change_counter;

  // Worker events, and the posts made on this thread, in the order they were
  // posted: those waiting now; later ones wait for the next step.
  if (jobs)
    for (auto& e : jobs->take_waiting()) handle_event(std::move(e));

  // The pages' timers (the debounces) run at their places in this order: the
  // search's debounce here, the others after Playback's step. Each timer
  // fires at the very time next_wake declares for it. A page that changed is
  // drawn with this frame, which then needs no paced redraw.
  if (compose::tick(*this, t, TickAt::after_events)) noted = true;

  // The library reload a finished upload arms.
  if (library_reload_armed && t >= library_reload_at) {
    library_reload_armed = false;
    call_library(library.reload(now));
    ++change_counter;
  }

  // Poster prefetch, at most every two seconds and never under a player.
  if (t > discover_stepped_at + discover_period_s && !playback.player) {
    discover_stepped_at = t;
    discover_images();
  }

  // The video's step, the music's next track and word times; then the import
  // form's debounces and the identify search.
  if (playback_tick()) noted = true;
  if (compose::tick(*this, t, TickAt::after_player)) noted = true;
  playback.media_controls_tick(now);
  // Toasts. One that expires must leave the screen now, not with the next
  // input: nothing else may redraw an idle page.
  const std::size_t toasts_before = toasts.toasts.size();
  ui::element::toast::tick(toasts, t);
  if (toasts.toasts.size() < toasts_before) noted = true;

  // Redraw pacing.
  if (noted) {
    ++change_counter;
  } else if (const std::optional<float> period = playback.frame_period()) {
    if (t >= audio_redrawn_at + *period) {
      audio_redrawn_at = t;
      ++change_counter;
    }
  } else if (!toasts.toasts.empty() && t >= audio_redrawn_at + toast_redraw_s) {
    audio_redrawn_at = t;
    ++change_counter;
  }
  return false;
}

std::vector<gfx::input::WindowRequest> App::window_requests() {
  std::vector<gfx::input::WindowRequest> out;
  for (const auto action : window_actions)
    if (auto r = ui::element::window_request(action)) out.push_back(*r);
  window_actions.clear();
  // A video that opens or plays keeps the display awake.
  out.push_back(gfx::input::WindowRequest::keep_awake(playback.keeps_awake()));
  return out;
}

// What moves by itself on screen and when it next needs a frame. The window's
// pacing steps the application anyway (every 16.667 ms while active, every
// 250 ms when idle), and this time only holds the next frame back until then,
// so the debounces and the other timers fire at a step near their time.
std::optional<base::Instant> App::next_wake() const {
  std::optional<base::Instant> earliest;
  auto consider = [&](base::Instant at) { earliest = earliest ? std::min(*earliest, at) : at; };
  // A video that plays: its next picture, the next whole second of its
  // position (the time shown), and while they show, the controls' hiding and
  // the seek badge's end.
  if (const VideoPlayer* vp = playback.player ? playback.player->playing() : nullptr; vp && !vp->paused) {
    if (const std::optional<Duration> next = vp->time_to_next_frame())
      consider(now + static_cast<double>(to_ns(*next)) / 1e9);
    const float p = static_cast<float>(static_cast<double>(to_ns(vp->position())) / 1e9);
    consider(now + std::max(static_cast<double>(std::trunc(p) - p + 1.0f), video_second_lead_s));
    if (playback.player->chrome_visible) consider(playback.player->last_activity_at + chrome_idle_s + chrome_wake_s);
    if (playback.player->seek_indicator_ms) consider(playback.player->seek_indicator_at + seek_badge_wake_s);
  }
  // A track that opens or plays: its redraw period.
  if (const std::optional<float> period = playback.frame_period()) consider(audio_redrawn_at + *period);
  // Toasts, redrawn at their own period while they show.
  if (!toasts.toasts.empty()) consider(audio_redrawn_at + toast_redraw_s);
  if (earliest && *earliest < now) earliest = now;
  return earliest;
}

ui::Element<Msg> App::view_timed(ui::FrameArena& arena, float width, float height, const ui::runtime::Theme& theme) {
  const auto start = std::chrono::steady_clock::now();
  auto tree = view(arena, width, height, theme);
  const std::chrono::duration<float, std::milli> took = std::chrono::steady_clock::now() - start;
  const float ms = took.count();
  float& avg = view_timing.view_ms_average;
  avg = avg == 0.0f ? ms : 0.9f * avg + 0.1f * ms;
  return tree;
}

}  // namespace app
