/*
 * Reads back the text a finished scene shows inside a selection of cells, with the rectangles to
 * highlight. The selection is put in reading order and cut to the viewport and the optional clip,
 * then the scene is resolved into positioned characters and opaque areas. Characters covered by a
 * later item are dropped; the rest are gathered row by row, sorted by x and joined with spaces for
 * the gaps.
 */
#include "ui/runtime/selection/selection.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gfx/scene/resolve.hpp"
#include "gfx/scene/visible_text.hpp"
#include "ui/runtime/editing/editing.hpp"

namespace ui::runtime::lower {

namespace {

// The edge is exclusive, so 5.0 gives cell 4 and 5.2 gives cell 5; zero, negative and NaN edges
// give 0.
std::uint64_t last_index(float far_edge) {
  const double e = std::ceil(static_cast<double>(far_edge)) - 1.0;
  return e > 0 ? base::saturate_cast<std::uint64_t>(e) : 0;
}

std::uint64_t first_index(float edge) { return base::saturate_cast<std::uint64_t>(std::max(edge, 0.0f)); }

void trim_end(std::vector<char32_t>& line) {
  while (!line.empty() && base::utf8::is_white_space(line.back())) line.pop_back();
}

}  // namespace

SelectionText extract_selection(const gfx::scene::Scene& scene, std::uint64_t width, std::uint64_t height,
                                const TextSelection& selection) {
  std::uint64_t sc = selection.start_col, sr = selection.start_row, ec = selection.end_col, er = selection.end_row;
  if (er < sr || (er == sr && ec < sc)) {
    std::swap(sc, ec);
    std::swap(sr, er);
  }
  // Both tests also guard the subtractions below: past them width and height are at least 1, so
  // neither can wrap.
  if (width == 0 || sr >= height) return {};
  std::uint64_t first_col = 0, last_col = width - 1, first_row = 0, last_row = height - 1;
  if (selection.clip) {
    const auto& c = *selection.clip;
    first_col = first_index(c.x);
    last_col = std::min(last_index(c.x + c.w), width - 1);
    first_row = first_index(c.y);
    last_row = std::min(last_index(c.y + c.h), height - 1);
    if (er < first_row) return {};
  }
  if (last_row < sr || last_col < first_col) return {};

  gfx::scene::VisibleTextSink sink(height);
  gfx::scene::resolve(scene, gfx::Rect{0, 0, static_cast<float>(width), static_cast<float>(height)}, 0.2f, sink);
  std::vector<gfx::scene::VisibleChar> glyphs;
  glyphs.reserve(sink.chars.size());
  for (const auto& g : sink.chars) {
    const float cx = (g.x0 + g.x1) * 0.5f, cy = g.y + 0.5f;
    // A glyph is hidden when its centre lies in an opaque area with a higher item number; an area
    // of the same item hides nothing.
    const bool hidden = std::any_of(sink.opaque.begin(), sink.opaque.end(), [&](const gfx::scene::OpaqueArea& o) {
      return o.item > g.item && cx >= o.rect.x && cx < o.rect.x + o.rect.w && cy >= o.rect.y &&
             cy < o.rect.y + o.rect.h;
    });
    if (!hidden) glyphs.push_back(g);
  }

  sc = std::min(sc, width - 1);
  ec = std::min(ec, width - 1);
  SelectionText out;
  std::vector<char32_t> joined;
  bool first_line = true;
  std::vector<gfx::scene::VisibleChar> row;
  for (std::uint64_t r = std::max(sr, first_row); r <= std::min(last_row, er); ++r) {
    // The break is added before the row can be skipped or turn out empty, so rows without text
    // stay as empty lines.
    if (!first_line) joined.push_back(U'\n');
    first_line = false;
    // From column 5 of row 2 to column 3 of row 4, row 2 runs from 5 to the right edge, row 3 is
    // whole and row 4 runs from 0 to 3.
    std::uint64_t from = r == sr ? sc : 0;
    std::uint64_t to = r == er ? ec : width - 1;
    from = std::clamp(from, first_col, last_col);
    to = std::clamp(to, first_col, last_col);
    if (to < from) continue;
    const float lo = static_cast<float>(from), hi = static_cast<float>(to + 1);
    row.clear();
    for (const auto& g : glyphs)
      if (g.row == r && g.x1 > lo && g.x0 < hi) row.push_back(g);
    std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) {
      // Total order of floats: NaN last.
      if (std::isnan(a.x0) || std::isnan(b.x0)) return !std::isnan(a.x0) && std::isnan(b.x0);
      return a.x0 < b.x0;
    });
    std::vector<char32_t> line;
    double cursor = static_cast<double>(from);
    for (const auto& g : row) {
      // Cells without a glyph become spaces: with the cursor at 5, a glyph at 8 adds three.
      const double gap = std::round(std::floor(static_cast<double>(g.x0)) - cursor);
      if (gap > 0) line.insert(line.end(), base::saturate_cast<std::size_t>(gap), U' ');
      line.push_back(static_cast<char32_t>(g.ch));
      cursor = std::max(cursor, static_cast<double>(g.x1));
    }
    trim_end(line);
    joined.insert(joined.end(), line.begin(), line.end());
    // Trailing spaces get no highlight, and a row of nothing but spaces gets no rectangle.
    auto last = std::find_if(row.rbegin(), row.rend(), [](const auto& g) { return g.ch != U' '; });
    if (last != row.rend()) {
      float top = row.front().y, bottom = row.front().y + 1;
      for (const auto& g : row) {
        top = std::min(top, g.y);
        bottom = std::max(bottom, g.y + 1);
      }
      out.rects.push_back(gfx::Rect{row.front().x0, top, last->x1 - row.front().x0, bottom - top});
    }
  }
  const bool blank = std::all_of(joined.begin(), joined.end(), [](char32_t c) { return base::utf8::is_white_space(c); });
  if (blank) return {};
  out.text = base::utf8::encode(joined.data(), joined.size());
  return out;
}

}  // namespace ui::runtime::lower
