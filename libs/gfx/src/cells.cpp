#include "gfx/cells.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gfx/bitmap.hpp"
#include "gfx/font/font.hpp"
#include "gfx/raster/fill.hpp"

namespace gfx::cells {

namespace {

using scene::Color;
using scene::Rect;

std::int64_t floor_i(float v) { return base::saturate_cast<std::int64_t>(std::floor(v)); }
std::int64_t ceil_i(float v) { return base::saturate_cast<std::int64_t>(std::ceil(v)); }

// min/max where a bound that is not a number yields to the other operand.
float max_num(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float min_num(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

Color mix(const Color& base, const Color& top, float w) {
  return Color{base.r * (1 - w) + top.r * w, base.g * (1 - w) + top.g * w, base.b * (1 - w) + top.b * w, 1.0f};
}

bool in_grid(const GridRef& g, std::int64_t c, std::int64_t r) {
  return c >= 0 && r >= 0 && c < static_cast<std::int64_t>(g.cols) && r < static_cast<std::int64_t>(g.rows);
}

bool in_spans(const raster::ClipSpans* spans, std::int64_t c, std::int64_t r) {
  return !spans || spans->contains(static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f);
}

// Calls f(first, end) for the columns of [a, b) in row r: one run without
// clip paths, else one per span the range meets.
template <class F>
void visit_columns(const GridRef& g, const raster::ClipSpans* spans, std::int64_t r, float a, float b, F&& f) {
  const std::int64_t cols = g.cols;
  if (!spans) {
    f(std::max<std::int64_t>(floor_i(a), 0), std::min(ceil_i(b), cols));
    return;
  }
  const auto* row = spans->row(static_cast<std::int32_t>(r));
  if (!row) return;
  for (const raster::Span& s : *row) {
    const float p = max_num(a, s.x0), q = min_num(b, s.x1);
    if (!(p < q)) continue;
    f(std::max<std::int64_t>(floor_i(p), 0), std::min(ceil_i(q), cols));
  }
}

Rect intersect(const Rect& a, const Rect& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return Rect{x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

void draw_text(const scene::item::Text& it, const Rect& clip, const raster::ClipSpans* spans, GridRef g) {
  std::int64_t c = floor_i(it.x);
  const std::int64_t r = floor_i(it.y);
  auto passes = [&](std::int64_t col) {
    const float cf = static_cast<float>(col), rf = static_cast<float>(r);
    return cf < clip.x + clip.w && cf + 1 > clip.x && rf < clip.y + clip.h && rf + 1 > clip.y && in_grid(g, col, r) &&
           in_spans(spans, col, r);
  };
  base::utf8::for_each(it.text, [&](char32_t ch) {
    const std::uint32_t width = font::cell_width(ch);
    if (passes(c)) {
      Cell& cell = g.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
      cell.ch = ch;
      cell.size = it.size;
      cell.font = it.font;
      cell.bold = it.bold;
      cell.italic = it.italic;
      cell.underline = it.underline;
      cell.style4 = it.extra;
      if (it.color.a >= 1) cell.fg = it.color;
      else cell.fg = mix(cell.bg, it.color, std::max(it.color.a, 0.0f));
    }
    if (width == 2 && passes(c + 1)) g.at(static_cast<std::uint32_t>(c + 1), static_cast<std::uint32_t>(r)).ch = 0;
    c += width;
  });
}

void draw_image(const scene::item::Image& it, const Rect& clip, const raster::ClipSpans* spans, GridRef g) {
  const Rect area = intersect(it.rect, clip);
  if (!(area.w > 0 && area.h > 0) || !(it.rect.w > 0 && it.rect.h > 0) || !it.bitmap) return;
  const std::int64_t r0 = std::max<std::int64_t>(floor_i(area.y), 0), r1 = std::min<std::int64_t>(ceil_i(area.y + area.h), g.rows);
  const std::int64_t c0 = std::max<std::int64_t>(floor_i(area.x), 0), c1 = std::min<std::int64_t>(ceil_i(area.x + area.w), g.cols);
  auto weight = [&](std::uint8_t a) { return std::min(1.0f, std::max(0.0f, static_cast<float>(a) / 255.0f * it.opacity)); };
  // A sample point outside the drawn area leaves its half of the cell alone:
  // the bitmap's edge texels would otherwise bleed into a row or column that
  // the image only grazes, under a title drawn right below it.
  auto inside = [](float p, float lo, float len) { return p >= lo && p < lo + len; };
  for (std::int64_t r = r0; r < r1; ++r)
    for (std::int64_t c = c0; c < c1; ++c) {
      if (!in_spans(spans, c, r)) continue;
      const float cx = static_cast<float>(c) + 0.5f;
      const float ry_up = static_cast<float>(r) + 0.25f, ry_lo = static_cast<float>(r) + 0.75f;
      const bool has_up = inside(ry_up, area.y, area.h), has_lo = inside(ry_lo, area.y, area.h);
      if (!inside(cx, area.x, area.w) || !(has_up || has_lo)) continue;
      const float u = (cx - it.rect.x) / it.rect.w;
      const auto up = it.bitmap->sample(u, (ry_up - it.rect.y) / it.rect.h);
      const auto lo = it.bitmap->sample(u, (ry_lo - it.rect.y) / it.rect.h);
      Cell& cell = g.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
      const Color B = cell.bg;
      auto colour = [](const std::array<std::uint8_t, 4>& s) {
        return Color{s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f, 1.0f};
      };
      cell.ch = 0x2580;
      cell.fg = has_up ? mix(B, colour(up), weight(up[3])) : B;
      cell.bg = has_lo ? mix(B, colour(lo), weight(lo[3])) : B;
      cell.size = 1.0f;
      cell.font = 0;
      cell.bold = cell.italic = cell.underline = cell.style4 = 0;
    }
}

}  // namespace

void fill_rect(GridRef g, Rect rect, Color colour, const raster::ClipSpans* spans) {
  // A bar thinner than a row takes the one row that holds its middle, not
  // the two rows it straddles (the second is often an outline or a line of text).
  const bool thin = rect.h > 0 && rect.h < 1;
  const std::int64_t r0 = std::max<std::int64_t>(floor_i(thin ? rect.y + rect.h * 0.5f : rect.y), 0);
  const std::int64_t r1 = std::min<std::int64_t>(thin ? r0 + 1 : ceil_i(rect.y + rect.h), g.rows);
  const float a = std::max(rect.x, 0.0f);
  const float b = std::min(rect.x + rect.w, static_cast<float>(g.cols));
  for (std::int64_t r = r0; r < r1; ++r) {
    auto apply = [&](std::int64_t c0, std::int64_t c1) {
      for (std::int64_t c = c0; c < c1; ++c) {
        Cell& cell = g.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
        if (colour.a >= 1) {
          cell.bg = Color{colour.r, colour.g, colour.b, 1.0f};
          cell.ch = U' ';
          cell.size = 1.0f;
          cell.font = 0;
          cell.bold = cell.italic = cell.underline = cell.style4 = 0;
        } else {
          const float w = std::max(colour.a, 0.0f);
          cell.fg = mix(cell.fg, colour, w);
          cell.bg = mix(cell.bg, colour, w);
        }
      }
    };
    if (spans) {
      visit_columns(g, spans, r, a, b, apply);
    } else {
      apply(std::max<std::int64_t>(floor_i(a), 0), std::min<std::int64_t>(ceil_i(b), g.cols));
    }
  }
}

void fill_span(GridRef g, std::int32_t row, float start, float end, Color colour, const raster::ClipSpans* spans) {
  if (row < 0 || static_cast<std::uint32_t>(row) >= g.rows) return;
  const float w = std::min(1.0f, std::max(colour.a, 0.0f));
  auto apply = [&](std::int64_t c0, std::int64_t c1) {
    for (std::int64_t c = c0; c < c1; ++c) {
      Cell& cell = g.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(row));
      cell.bg = mix(cell.bg, colour, w);
    }
  };
  visit_columns(g, spans, row, start, end, apply);
}

void stroke_rect(GridRef g, Rect rect, Color colour, bool rounded, Rect clip, const raster::ClipSpans* spans) {
  const std::int64_t L = floor_i(rect.x), R = ceil_i(rect.x + rect.w) - 1;
  const std::int64_t T = floor_i(rect.y), B = ceil_i(rect.y + rect.h) - 1;
  auto put = [&](std::int64_t c, std::int64_t r, std::uint32_t ch) {
    const float cf = static_cast<float>(c), rf = static_cast<float>(r);
    // A cell the clip meets at all takes its part of the line, as a text's
    // cell does: a card whose top edge lies in a row's lower half, in a
    // strip clipped just there, keeps its top line.
    if (!(cf < clip.x + clip.w && cf + 1 > clip.x && rf < clip.y + clip.h && rf + 1 > clip.y)) return;
    if (!in_grid(g, c, r) || !in_spans(spans, c, r)) return;
    Cell& cell = g.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
    cell.ch = ch;
    cell.fg = colour;
  };
  if (!(L < R)) return;
  if (B - T < 2) {
    // No row lies between a top and a bottom line: they would run through
    // the text inside (a field, a selected row) or the row below. Such an
    // outline keeps its two sides, on the rows its text takes, when there
    // is a column between them (a tick box has none).
    if (R - L < 2) return;
    const std::int64_t n = std::max<std::int64_t>(1, floor_i(rect.h + 0.25f));
    for (std::int64_t r = T; r < T + n && r <= B; ++r) {
      put(L, r, 0x2502);
      put(R, r, 0x2502);
    }
    return;
  }
  // Only the part that can reach the grid is walked.
  const std::int64_t cmin = std::max<std::int64_t>(L + 1, 0), cmax = std::min<std::int64_t>(R - 1, g.cols);
  for (std::int64_t c = cmin; c <= cmax; ++c) {
    put(c, T, 0x2500);
    put(c, B, 0x2500);
  }
  const std::int64_t rmin = std::max<std::int64_t>(T + 1, 0), rmax = std::min<std::int64_t>(B - 1, g.rows);
  for (std::int64_t r = rmin; r <= rmax; ++r) {
    put(L, r, 0x2502);
    put(R, r, 0x2502);
  }
  put(L, T, rounded ? 0x256D : 0x250C);
  put(R, T, rounded ? 0x256E : 0x2510);
  put(L, B, rounded ? 0x2570 : 0x2514);
  put(R, B, rounded ? 0x256F : 0x2518);
}

void draw_item(const scene::DrawItem& item, const scene::ClipEntry& clip, GridRef g) {
  raster::ClipSpans mask;
  const raster::ClipSpans* spans = nullptr;
  if (!clip.masks.empty()) {
    mask = raster::clip_mask(clip.masks, 1.0f, 1.0f, clip.rect);
    spans = &mask;
  }
  const Rect& cr = clip.rect;
  std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        // Fully transparent (faded out, or a stand-in kept for layout): its
        // characters would replace what lies beneath, unseen in the
        // background's colour but there in the terminal's text.
        if constexpr (std::is_same_v<T, scene::item::Image>) {
          if (it.opacity <= 0) return;
        } else {
          if (it.color.a <= 0) return;
        }
        if constexpr (std::is_same_v<T, scene::item::FillRect>) {
          if (it.rect.w < 0.35f && it.rect.h <= 1.5f) {
            // A caret or thin bar: a left one-eighth block over an empty cell,
            // or over an outline's line where a focused field two rows high
            // has its text on its border row.
            const std::int64_t c = floor_i(it.rect.x), r = floor_i(it.rect.y);
            const float cf = static_cast<float>(c), rf = static_cast<float>(r);
            if (cf >= cr.x && cf < cr.x + cr.w && rf >= cr.y && rf < cr.y + cr.h && in_grid(g, c, r) &&
                in_spans(spans, c, r)) {
              Cell& cell = g.at(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
              if (cell.ch == U' ' || (cell.ch >= 0x2500 && cell.ch <= 0x257F)) {
                cell.ch = 0x258F;
                cell.fg = it.color;
              }
            }
          } else {
            fill_rect(g, intersect(it.rect, cr), it.color, spans);
          }
        } else if constexpr (std::is_same_v<T, scene::item::StrokeRect>) {
          stroke_rect(g, it.rect, it.color, it.radius > 0, cr, spans);
        } else if constexpr (std::is_same_v<T, scene::item::Text>) {
          draw_text(it, cr, spans, g);
        } else if constexpr (std::is_same_v<T, scene::item::Polygons>) {
          raster::fill_centres(it.polygons, it.even_odd != 0, cr, [&](std::int32_t y, float x0, float x1) {
            fill_span(g, y, x0, x1, it.color, spans);
          });
        } else if constexpr (std::is_same_v<T, scene::item::Image>) {
          draw_image(it, cr, spans, g);
        } else if constexpr (std::is_same_v<T, scene::item::Shadow>) {
          const float e = std::min(it.blur * 0.25f, 1.0f);
          const Rect moved{it.rect.x + it.dx - e, it.rect.y + it.dy - e, it.rect.w + 2 * e, it.rect.h + 2 * e};
          fill_rect(g, intersect(moved, cr), it.color, spans);
        }
      },
      item);
}

namespace {
bool is_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

std::string to_text(const CellGrid& grid, std::uint32_t cols) {
  std::string out;
  for (std::size_t start = 0; start < grid.size(); start += cols) {
    const std::size_t end = std::min(grid.size(), start + cols);
    std::size_t last = end;
    while (last > start && (grid[last - 1].ch == 0 || is_space(grid[last - 1].ch))) --last;
    for (std::size_t i = start; i < last; ++i)
      if (grid[i].ch != 0) base::utf8::append(out, grid[i].ch > 0x10FFFF ? 0xFFFD : grid[i].ch);
    out += '\n';
  }
  return out;
}

}  // namespace gfx::cells
