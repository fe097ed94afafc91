// The frame hooks: the only way time passes in the application. Worker
// results are taken, debounces fire, toasts expire, and the runtime learns
// when it must run again although nothing happened.
#include <algorithm>
#include <chrono>

#include "app/compose.hpp"
#include "app/timers.hpp"
#include "ui/runtime/runtime.hpp"

namespace app {

namespace {
using namespace timers;
inline constexpr float toast_redraw_s = 1.0f / 15.0f;
}  // namespace

void App::set_frame_flag(const ui::runtime::FrameFacts& facts) {
  view_timing.window_focused = facts.focused;
  if (jobs && facts.wake != loop_wake) {
    loop_wake = facts.wake;
    jobs->set_waker(loop_wake);
  }
}

bool App::tick(base::Instant t) {
  now = t;
  bool noted = false;

  // The statistics overlay line, rebuilt while the window has the focus.
  if (view_timing.window_focused && ui::stats::overlay_line(usage_stats) && stats_modal_open) ++change_counter;

  // Worker events, and the posts made on this thread, in the order they were
  // posted: those waiting now; later ones wake the next step.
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
    discover_due = discover_images();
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

std::optional<base::Instant> App::next_wake() const {
  std::optional<base::Instant> earliest;
  auto consider = [&](base::Instant at) { earliest = earliest ? std::min(*earliest, at) : at; };
  // The debounces, each at its own time.
  if (auto at = compose::wake_at(*this)) consider(*at);
  // The library reload after an upload, and posters still to ask for.
  if (library_reload_armed) consider(library_reload_at);
  if (discover_due && !playback.player) consider(discover_stepped_at + discover_period_s + wake_margin_s);
  // The video's next picture, its seek badge while it shows, and its controls,
  // which hide while it plays.
  if (auto at = playback.wake_at(now)) consider(*at);
  if (stats_modal_open) consider(now + stats_refresh_s);
  // Playback's frame period while a track opens or plays (which also ends there).
  if (const std::optional<float> period = playback.frame_period()) consider(audio_redrawn_at + *period);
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
