#pragma once
// Deciding which characters become a text run: a line cut with an ellipsis,
// a run cut to a horizontal window, the window of a one-line field around
// its caret; and the ease-out of animated rectangles.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/instant.hpp"
#include "gfx/font/font_id.hpp"
#include "gfx/geometry.hpp"

namespace ui::runtime::lower {

using gfx::Rect;
using gfx::font::FontId;

inline constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// The text, or its longest fitting prefix followed by "…" (a hard cut when not
// even one cell fits beside the ellipsis). Only the x extents of box and clip
// count.
std::string fit_with_ellipsis(std::string_view text, Rect box, Rect clip, FontId face, float size);
// The part of a run starting at x that lies within [left, right] (a character
// straddling the left edge is dropped), and where it starts.
std::pair<std::string, float> clip_run(std::string_view text, float x, float left, float right, FontId face,
                                       float size);
// 0, then the running sum of the characters' widths: n + 1 values.
std::vector<float> prefix_widths(std::span<const char32_t> chars, FontId face);
// (first, end) of the characters of a one-line field to show.
std::pair<std::size_t, std::size_t> visible_window(std::span<const float> prefix, std::size_t caret, std::size_t n,
                                                   float available, FontId face);

// A rectangle easing from `from` to `to` since `start` (none: it stands at `to`).
struct RectAnimation {
  Rect from;
  Rect to;
  std::optional<base::Instant> start;
};
// from + (to − from) × (1 − (1 − p)³), p = clamp((t − start) / d, 0, 1); `to`
// when d ≤ 0 or without a start.
Rect rect_at(const RectAnimation& a, base::Instant t, float d);

// Intersection; disjoint rectangles give a zero size at the larger origin.
Rect intersect(Rect a, Rect b);

}  // namespace ui::runtime::lower
