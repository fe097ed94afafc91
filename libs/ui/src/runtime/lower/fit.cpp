/*
 * Measures text in cells at scale 1 and compares it with room divided by the font size, to pick
 * the characters that get drawn; it also computes eased rectangles and intersections. The
 * functions keep no state, and zero sizes and NaN inputs have branches of their own.
 */
#include "ui/runtime/lower/fit.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "ui/layout/text.hpp"

namespace ui::runtime::lower {

namespace text = ui::layout::text;

namespace {
constexpr float tiny = 1.1920929e-7f;  // 2^-23
}

std::string fit_with_ellipsis(std::string_view s, Rect box, Rect clip, FontId face, float size) {
  // Example: box 0 to 10, clip 4 to 20 and size 2 overlap by 6, which is room for 3 cells. The
  // negated test also turns a NaN overlap into 0.
  float overlap = std::min(box.x + box.w, clip.x + clip.w) - std::max(box.x, clip.x);
  if (!(overlap > 0)) overlap = 0;
  const float v = overlap / std::max(size, tiny);
  if (text::width(s, face) <= v + 0.001f) return std::string(s);
  const float e = text::width(ellipsis, face);
  if (v < 1 + e) return std::string(s.substr(0, text::fit_prefix(s, v, face)));
  std::string out(s.substr(0, text::fit_prefix(s, v - e, face)));
  out += ellipsis;
  return out;
}

std::pair<std::string, float> clip_run(std::string_view s, float x, float left, float right, FontId face,
                                       float size) {
  const float w = text::width(s, face);
  if (x >= right || left >= x + w * size) return {std::string(), x};
  const float k = 1 / std::max(size, tiny);
  const float r = std::max(left - x, 0.0f) * k;
  // With characters one cell wide at size 1, x = 0 and left = 2.5, two characters fit before the
  // edge; as 2 < 2.5 the third is cut through, so p becomes 3 and the run starts at 3.
  std::size_t p = text::fit_prefix(s, r, face);
  if (p < s.size() && text::width(s.substr(0, p), face) < r) {
    // the character at p straddles the left edge
    p = base::utf8::next_boundary(s, p);
  }
  const float x2 = x + size * text::width(s.substr(0, p), face);
  const std::string_view rest = s.substr(p);
  const std::size_t keep = text::fit_prefix(rest, std::max(right - x2, 0.0f) * k, face);
  return {std::string(rest.substr(0, keep)), x2};
}

std::vector<float> prefix_widths(std::span<const char32_t> chars, FontId face) {
  std::vector<float> out;
  out.reserve(chars.size() + 1);
  float x = 0;
  out.push_back(0);
  for (char32_t c : chars) {
    x += text::char_width(c, face);
    out.push_back(x);
  }
  return out;
}

std::pair<std::size_t, std::size_t> visible_window(std::span<const float> p, std::size_t c, std::size_t n, float a,
                                                   FontId face) {
  const float e = text::width(ellipsis, face);
  std::size_t first = c;
  if (c == 0) {
    first = 0;
  } else {
    // Takes the smallest start from which the text up to the caret fits beside an ellipsis.
    // Example: 20 characters of width 1, c = 15, a = 10 and e = 1 give first = 6, and the loop
    // below extends end to 16. If no start fits, first stays at the caret.
    for (std::size_t i = 0; i < c; ++i) {
      if (p[c] - p[i] <= a - e) {
        first = i;
        break;
      }
    }
  }
  std::size_t end = std::max(first, c);
  while (end < n && p[end + 1] - p[first] <= a + 0.001f) ++end;
  if (end >= n) return {first, std::max({n, first, c})};
  return {first, end};
}

Rect rect_at(const RectAnimation& a, base::Instant t, float d) {
  if (d <= 0 || !a.start) return a.to;
  float p = static_cast<float>((t - *a.start) / d);
  p = std::clamp(p, 0.0f, 1.0f);
  if (p != p) p = 0;
  const float q = 1 - p;
  // Halfway through, q = 0.5 and e = 0.875, so an x moving from 0 to 8 already stands at 7.
  const float e = 1 - q * q * q;
  return Rect{a.from.x + (a.to.x - a.from.x) * e, a.from.y + (a.to.y - a.from.y) * e,
              a.from.w + (a.to.w - a.from.w) * e, a.from.h + (a.to.h - a.from.h) * e};
}

Rect intersect(Rect a, Rect b) {
  auto max_or = [](float u, float v) {
    const float m = std::max(u, v);
    return m != m ? u : (u > v ? u : v);
  };
  auto min_or = [](float u, float v) {
    const float m = std::min(u, v);
    return m != m ? u : (u < v ? u : v);
  };
  // A NaN on either side keeps the value from a, so the order of the arguments matters then.
  // Disjoint spans 0 to 4 and 6 to 9 give x = 6 and a width of -2, raised to 0 below.
  const float x = (a.x != a.x || b.x != b.x) ? a.x : max_or(a.x, b.x);
  const float y = (a.y != a.y || b.y != b.y) ? a.y : max_or(a.y, b.y);
  const float fx = std::isnan(a.x + a.w) || std::isnan(b.x + b.w) ? a.x + a.w : min_or(a.x + a.w, b.x + b.w);
  const float fy = std::isnan(a.y + a.h) || std::isnan(b.y + b.h) ? a.y + a.h : min_or(a.y + a.h, b.y + b.h);
  const float w = fx - x, h = fy - y;
  return Rect{x, y, w != w ? w : std::max(w, 0.0f), h != h ? h : std::max(h, 0.0f)};
}

}  // namespace ui::runtime::lower
