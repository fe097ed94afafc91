#pragma once
// Every timer of the application, in seconds after the instant it was armed
// at (doubles, so that a debounce of 0.3 s fires 0.3 s on, not a float's
// 12 ns later). The tick fires them at the first step at or past their time;
// the frame loop steps at least four times a second.
namespace app::timers {

inline constexpr double search_debounce_s = 0.2;
inline constexpr double identify_debounce_s = 0.3;
inline constexpr double link_debounce_s = 0.4;
inline constexpr double suggest_debounce_s = 0.3;
inline constexpr double library_reload_after_s = 8.0;
inline constexpr double discover_period_s = 2.0;
inline constexpr double seek_badge_s = 1.5;
inline constexpr double chrome_idle_s = 4.0;

}  // namespace app::timers
