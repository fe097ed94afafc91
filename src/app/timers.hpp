#pragma once
// Every timer of the application, in seconds on the tick's clock. The tick
// fires them; App::next_wake declares each one that is armed, so the frame
// loop sleeps exactly until the earliest.
namespace app::timers {

inline constexpr float search_debounce_s = 0.2f;
inline constexpr float identify_debounce_s = 0.3f;
inline constexpr float link_debounce_s = 0.4f;
inline constexpr float suggest_debounce_s = 0.3f;
inline constexpr float library_reload_after_s = 8.0f;
inline constexpr float discover_period_s = 2.0f;
inline constexpr float seek_badge_s = 1.5f;
inline constexpr float chrome_idle_s = 4.0f;
inline constexpr float stats_refresh_s = 1.0f;
// Past a deadline that must be passed strictly, or raced by the clock's rounding.
inline constexpr float wake_margin_s = 0.01f;

}  // namespace app::timers
