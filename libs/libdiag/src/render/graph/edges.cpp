/*
 * Draws the edges of a laid-out graph as lines with corners, arrowheads and labels. For each edge
 * the two boxes are looked up and passed to the router for the layout's axis, which chooses a
 * route from their relative position: straight or bent between close boxes, or a detour past
 * everything in the way. Strokes go through a pen that drops cells outside the canvas. Labels are
 * only collected while routing and are written after the last edge, so no later line can cut
 * through them.
 */
#include "libdiag/render/graph/edges.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "parser/text.hpp"

namespace libdiag::render::graph {

namespace {

// Route arithmetic may step below zero (a run "up to x - 1" with x = 0 is
// empty); it is done in a wide signed type and clipped when written.
using I = __int128;

// Subtraction that stops at zero, used where a cell next to a box could fall off the top or left
// side.
I sat_i(I a, I b) { return a > b ? a - b : 0; }

struct Box {
  I x, y, w, h;
  // Halves round down, so widths 4 and 5 at x = 10 both give column 12.
  [[nodiscard]] I cx() const { return x + w / 2; }
  [[nodiscard]] I cy() const { return y + h / 2; }
};

struct EdgeLabelPlacement {
  I col, row;
  std::string text;
};

// Takes signed coordinates and clips them, so a negative value never reaches the casts to
// unsigned. It keeps a reference, so the canvas must outlive it.
class Pen {
 public:
  explicit Pen(Canvas& c) : c_(c) {}

  void put(I col, I row, char32_t ch) {
    if (col < 0 || row < 0 || col >= static_cast<I>(c_.width()) || row >= static_cast<I>(c_.height())) return;
    c_.put_char(static_cast<std::uint64_t>(col), static_cast<std::uint64_t>(row), ch);
  }
  void corner(I col, I row, char32_t ch) {
    if (col < 0 || row < 0 || col >= static_cast<I>(c_.width()) || row >= static_cast<I>(c_.height())) return;
    c_.put_corner(static_cast<std::uint64_t>(col), static_cast<std::uint64_t>(row), ch);
  }
  // Inclusive runs; nothing when the end lies before the start.
  void h(I row, I c1, I c2) {
    // `put` would drop outside cells anyway; clamping first keeps the loop no longer than the
    // canvas is wide.
    c1 = std::max<I>(c1, 0);
    c2 = std::min<I>(c2, static_cast<I>(c_.width()) - 1);
    for (I c = c1; c <= c2; ++c) put(c, row, glyph::horizontal);
  }
  void v(I col, I r1, I r2) {
    r1 = std::max<I>(r1, 0);
    r2 = std::min<I>(r2, static_cast<I>(c_.height()) - 1);
    for (I r = r1; r <= r2; ++r) put(col, r, glyph::vertical);
  }

 private:
  Canvas& c_;
};

// Index of the last axis entry not greater than `v`; the axis must be in ascending order. With
// entries 0, 12 and 30, the value 15 gives 1 and 30 gives 2. A value before the first entry gives
// 0.
I rank_at(const std::vector<std::uint64_t>& axis, I v) {
  const auto it = std::upper_bound(axis.begin(), axis.end(), v, [](I value, std::uint64_t e) {
    return value < static_cast<I>(e);
  });
  return it == axis.begin() ? 0 : static_cast<I>(it - axis.begin()) - 1;
}

std::string shorten(const std::string& label, I n) {
  if (n <= 0) return {};
  // `n` counts characters. The byte size is never less than the character count, so taking the
  // minimum cuts nothing extra and keeps the cast in range.
  return std::string(parser::take_chars(label, static_cast<std::size_t>(std::min<I>(n, label.size()))));
}

I chars(const std::string& s) { return static_cast<I>(parser::char_count(s)); }

struct Router {
  Pen pen;
  const GraphLayout& layout;
  std::vector<EdgeLabelPlacement> labels;

  // An absent label adds nothing, whereas the overload taking a plain string always adds an entry.
  void label(I col, I row, const std::optional<std::string>& text) {
    if (text) labels.push_back({col, row, *text});
  }
  void label(I col, I row, std::string text) { labels.push_back({col, row, std::move(text)}); }

  // The range is half-open: `end` is the first column that no longer counts.
  I below(I first, I end) const {
    return clear_row_below(layout, static_cast<std::uint64_t>(std::max<I>(first, 0)),
                           static_cast<std::uint64_t>(std::max<I>(end, 0)));
  }
  I right_of(I first, I end) const {
    return clear_column_right(layout, static_cast<std::uint64_t>(std::max<I>(first, 0)),
                              static_cast<std::uint64_t>(std::max<I>(end, 0)));
  }
  // Does no range check, so callers asking for the rank after the current one compare it with the
  // number of ranks first.
  I col_x(I i) const { return static_cast<I>(layout.column_x[static_cast<std::size_t>(i)]); }
  I row_y(I i) const { return static_cast<I>(layout.row_y[static_cast<std::size_t>(i)]); }

  void horizontal(const Box& s, const Box& t, bool sa, bool ta, const std::optional<std::string>& text);
  void vertical(const Box& s, const Box& t, bool sa, bool ta, const std::optional<std::string>& text);
};

// Routes one edge when ranks are columns; `sa` and `ta` ask for an arrowhead at the source and at
// the target. The cases are tried in order and each returns, so the code after the backward case
// can rely on the target not starting left of the source.
void Router::horizontal(const Box& s, const Box& t, bool sa, bool ta, const std::optional<std::string>& text) {
  const I nc = static_cast<I>(layout.column_x.size());
  // Tests whether the column ranges overlap; boxes that merely touch side by side do not count.
  if (t.x < s.x + s.w && s.x < t.x + t.w && t.y != s.y) {
    // Stacked: one box above the other.
    const bool down = t.y > s.y;
    // `a` and `b` are the border rows that face each other. With the source at y = 0, height 3,
    // and the target at y = 6, they are 2 and 6: the line fills rows 3 to 5 and the label goes on
    // row 4.
    const I a = down ? s.y + s.h - 1 : s.y;
    const I b = down ? t.y : t.y + t.h - 1;
    const I sc = s.cx(), tc = t.cx();
    if (sc == tc) {
      pen.v(sc, std::min(a, b) + 1, std::max(a, b) - 1);
    } else {
      // When the centres differ, the sideways run lies directly against the source, and the rest
      // of the way is covered in the target's column.
      const I j = down ? s.y + s.h : sat_i(s.y, 1);
      pen.h(j, std::min(sc, tc) + 1, std::max(sc, tc) - 1);
      if (down) {
        pen.corner(sc, j, tc > sc ? glyph::bottom_left : glyph::bottom_right);
        pen.corner(tc, j, tc > sc ? glyph::top_right : glyph::top_left);
        pen.v(tc, j + 1, t.y - 1);
      } else {
        pen.corner(sc, j, tc > sc ? glyph::top_left : glyph::top_right);
        pen.corner(tc, j, tc > sc ? glyph::bottom_right : glyph::bottom_left);
        pen.v(tc, t.y + t.h, j - 1);
      }
    }
    // Arrowheads come after the lines because they replace the line cell next to the box.
    if (sa) pen.put(sc, down ? s.y + s.h : sat_i(s.y, 1), down ? U'^' : U'v');
    if (ta) pen.put(tc, down ? sat_i(t.y, 1) : t.y + t.h, down ? U'v' : U'^');
    label(std::max(sc, tc) + 2, (a + b) / 2, text);
    return;
  }
  // The line leaves under the source's left border and returns under the target's right border, so
  // the run spans only the gap between them. With the target at x = 0, width 8, and the source at
  // x = 14, the corners are at 7 and 14 and the run fills 8 to 13.
  if (t.x < s.x) {
    // Backward: below every box between the two.
    const I row = below(t.x, std::max(s.x + s.w, t.x + t.w));
    const I rt = t.x + t.w - 1;
    // An arrowhead takes the first cell under the box, so the vertical line then starts one row
    // lower.
    if (sa) {
      pen.put(s.x, s.y + s.h, U'^');
      pen.v(s.x, s.y + s.h + 1, row - 1);
    } else {
      pen.v(s.x, s.y + s.h, row - 1);
    }
    if (ta) {
      pen.put(rt, t.y + t.h, U'^');
      pen.v(rt, t.y + t.h + 1, row - 1);
    } else {
      pen.v(rt, t.y + t.h, row - 1);
    }
    pen.h(row, t.x + t.w, s.x - 1);
    pen.put(s.x, row, glyph::bottom_right);
    pen.put(rt, row, glyph::bottom_left);
    label(t.x + t.w + 1, row, text);
    return;
  }
  const I sm = s.cy(), tm = t.cy();
  if (rank_at(layout.column_x, t.x) <= rank_at(layout.column_x, s.x) + 1) {
    // Adjacent ranks.
    if (sm == tm) {
      // Each arrowhead shortens the line by one cell. If the source ends before column 10 and the
      // target starts at 16, two arrowheads sit at 10 and 15 and the line fills 11 to 14.
      pen.h(sm, s.x + s.w + (sa ? 1 : 0), sat_i(t.x, 1 + (ta ? 1 : 0)));
      // The length limit keeps the label off both end cells: in a gap from column 10 to 15 it
      // starts at 11 and gets at most four characters.
      if (text) label(s.x + s.w + 1, sm, shorten(*text, sat_i(sat_i(t.x, 1), s.x + s.w + 1)));
    } else {
      // Bends two columns before the target's rank, leaving a cell for the arrowhead, but never
      // inside the source box. Using the rank's start instead of the box's own x lets edges into
      // one rank bend in the same column.
      const I jx = std::max(sat_i(col_x(rank_at(layout.column_x, t.x)), 2), s.x + s.w);
      pen.h(sm, s.x + s.w, jx - 1);
      pen.v(jx, std::min(sm, tm) + 1, std::max(sm, tm) - 1);
      pen.h(tm, jx + 1, sat_i(t.x, 1 + (ta ? 1 : 0)));
      if (tm > sm) {
        pen.corner(jx, sm, glyph::top_right);
        pen.corner(jx, tm, glyph::bottom_left);
      } else {
        pen.corner(jx, sm, glyph::bottom_right);
        pen.corner(jx, tm, glyph::top_left);
      }
      if (text) {
        // The label goes on the side of the first segment towards which the line bends, and is cut
        // so that it ends before the bend column.
        label(s.x + s.w + 1, tm > sm ? sm + 1 : sat_i(sm, 1), shorten(*text, sat_i(jx, s.x + s.w + 1)));
      }
    }
    if (sa) pen.put(s.x + s.w, sm, U'<');
    if (ta && t.x > 0) pen.put(t.x - 1, tm, U'>');
    return;
  }
  // Long: out of the source's gap, below everything between, up into the target's gap.
  const I fr = rank_at(layout.column_x, s.x), tr = rank_at(layout.column_x, t.x);
  // The first bend lies in the gap before the next rank, or right against the source when there is
  // no next rank to look up.
  const I x1 = fr + 1 < nc ? std::max(sat_i(col_x(fr + 1), 2), s.x + s.w) : s.x + s.w;
  const I x2 = sat_i(col_x(tr), 2);
  const I row = below(s.x, t.x + t.w);
  pen.h(sm, s.x + s.w, x1 - 1);
  if (sa) pen.put(s.x + s.w, sm, U'<');
  // The detour row lies below both boxes, so the line always goes down at `x1` and up at `x2`, and
  // the corner shapes need no test of direction.
  pen.corner(x1, sm, glyph::top_right);
  pen.v(x1, sm + 1, row - 1);
  pen.corner(x1, row, glyph::bottom_left);
  pen.h(row, x1 + 1, x2 - 1);
  pen.corner(x2, row, glyph::bottom_right);
  pen.v(x2, tm + 1, row - 1);
  pen.corner(x2, tm, glyph::top_left);
  pen.h(tm, x2 + 1, t.x - 1);
  if (ta && t.x > 0) pen.put(t.x - 1, tm, U'>');
  label(x1 + 2, row, text);
}

// The counterpart of `horizontal` for ranks stacked as rows. Here the layout may also be reversed,
// so a forward edge can run upwards and both directions need their own arithmetic.
void Router::vertical(const Box& s, const Box& t, bool sa, bool ta, const std::optional<std::string>& text) {
  const I nr = static_cast<I>(layout.row_y.size());
  const I sm = s.cy(), tm = t.cy();
  if (t.y < s.y + s.h && s.y < t.y + t.h && t.x != s.x) {
    // Side by side on one rank.
    const bool right = t.x > s.x;
    const I a = right ? s.x + s.w - 1 : s.x;
    const I b = right ? t.x : t.x + t.w - 1;
    if (sm == tm) {
      pen.h(sm, std::min(a, b) + 1, std::max(a, b) - 1);
    } else {
      // The vertical run lies in the column touching the source, and the remaining distance is
      // covered on the target's centre row.
      const I j = right ? s.x + s.w : sat_i(s.x, 1);
      pen.v(j, std::min(sm, tm) + 1, std::max(sm, tm) - 1);
      if (right) {
        pen.corner(j, sm, tm > sm ? glyph::top_right : glyph::bottom_right);
        pen.corner(j, tm, tm > sm ? glyph::bottom_left : glyph::top_left);
        pen.h(tm, j + 1, t.x - 1);
      } else {
        pen.corner(j, sm, tm > sm ? glyph::top_left : glyph::bottom_left);
        pen.corner(j, tm, tm > sm ? glyph::bottom_right : glyph::top_right);
        pen.h(tm, t.x + t.w, j - 1);
      }
    }
    if (sa) pen.put(right ? s.x + s.w : sat_i(s.x, 1), sm, right ? U'<' : U'>');
    if (ta) pen.put(right ? sat_i(t.x, 1) : t.x + t.w, tm, right ? U'>' : U'<');
    // The label is placed under the taller-reaching box, not on the line, where the gap may be too
    // narrow for it.
    label(std::min(a, b) + 2, std::max(s.y + s.h, t.y + t.h), text);
    return;
  }
  // In a reversed layout the target normally lies higher, so an edge that goes down is the
  // backward one.
  if (layout.reversed ? s.y < t.y : s.y > t.y) {
    // Backward: right of every box between the two.
    const I col = right_of(std::min(s.y, t.y), std::max(s.y + s.h, t.y + t.h));
    if (sa) {
      pen.put(s.x + s.w, sm, U'<');
      pen.h(sm, s.x + s.w + 1, col - 1);
    } else {
      pen.h(sm, s.x + s.w, col - 1);
    }
    if (ta) {
      pen.put(t.x + t.w, tm, U'<');
      pen.h(tm, t.x + t.w + 1, col - 1);
    } else {
      pen.h(tm, t.x + t.w, col - 1);
    }
    pen.v(col, std::min(sm, tm) + 1, std::max(sm, tm) - 1);
    pen.put(col, std::min(sm, tm), glyph::top_right);
    pen.put(col, std::max(sm, tm), glyph::bottom_right);
    // Ends the label one blank cell before the vertical line: with `col` at 30 and five characters
    // it covers 24 to 28.
    if (text) label(sat_i(col, chars(*text) + 1), (sm + tm) / 2, *text);
    return;
  }
  const bool down = s.y < t.y;
  const I sc = s.cx(), tc = t.cx();
  const I rs = rank_at(layout.row_y, s.y), rt = rank_at(layout.row_y, t.y);
  // Compared both ways because the target's rank number is the smaller one when the edge runs
  // upwards.
  if (rt - rs <= 1 && rs - rt <= 1) {
    // Adjacent ranks.
    const I a = down ? s.y + s.h - 1 : s.y;
    const I b = down ? t.y : t.y + t.h - 1;
    if (sc == tc) {
      pen.v(sc, std::min(a, b) + 1, std::max(a, b) - 1);
      label(sc + 2, (a + b) / 2, text);
    } else {
      I jr;
      // Going down, the bend lies two rows above the target's rank, leaving a cell for the
      // arrowhead, but not inside the source box.
      if (down) jr = std::max(sat_i(row_y(rt), 2), s.y + s.h);
      else jr = rt + 1 < nr ? std::min(sat_i(row_y(rt + 1), 2), sat_i(s.y, 1)) : sat_i(s.y, 1);
      if (down) pen.v(sc, s.y + s.h, jr - 1);
      else pen.v(sc, jr + 1, sat_i(s.y, 1));
      pen.h(jr, std::min(sc, tc) + 1, std::max(sc, tc) - 1);
      if (down) {
        pen.corner(sc, jr, tc > sc ? glyph::bottom_left : glyph::bottom_right);
        pen.corner(tc, jr, tc > sc ? glyph::top_right : glyph::top_left);
        pen.v(tc, jr + 1, t.y - 1);
      } else {
        pen.corner(sc, jr, tc > sc ? glyph::top_left : glyph::top_right);
        pen.corner(tc, jr, tc > sc ? glyph::bottom_right : glyph::bottom_left);
        pen.v(tc, t.y + t.h, jr - 1);
      }
      label(std::min(sc, tc) + 2, jr, text);
    }
    if (sa) pen.put(sc, down ? s.y + s.h : sat_i(s.y, 1), down ? U'^' : U'v');
    if (ta) pen.put(tc, down ? sat_i(t.y, 1) : t.y + t.h, down ? U'v' : U'^');
    return;
  }
  // Long: out of the gap next to the source's rank, right past everything between, back in.
  const I col = right_of(std::min(s.y, t.y), std::max(s.y + s.h, t.y + t.h));
  // The row on which the detour comes back to the target; declared outside the branches because
  // the label is placed on it.
  I y2;
  if (down) {
    // With rank rows 0, 8 and 16, a source of height 3 at row 0 and a target at row 16, `y1` is 6
    // and `y2` is 14: right along row 6, down the clear column through rows 7 to 13, back along
    // row 14, then into the target through row 15.
    const I y1 = rs + 1 < nr ? std::max(sat_i(row_y(rs + 1), 2), s.y + s.h) : s.y + s.h;
    y2 = sat_i(row_y(rt), 2);
    pen.v(sc, s.y + s.h, y1 - 1);
    if (sa) pen.put(sc, s.y + s.h, U'^');
    pen.corner(sc, y1, glyph::bottom_left);
    pen.h(y1, sc + 1, col - 1);
    pen.corner(col, y1, glyph::top_right);
    pen.v(col, y1 + 1, y2 - 1);
    pen.corner(col, y2, glyph::bottom_right);
    pen.h(y2, tc + 1, col - 1);
    pen.corner(tc, y2, glyph::top_left);
    pen.v(tc, y2 + 1, t.y - 1);
    // Settles the last cell before the target, as an arrowhead or as a plain stroke.
    pen.put(tc, sat_i(t.y, 1), ta ? U'v' : glyph::vertical);
  } else {
    // The same detour upwards: it leaves through the gap above the source's rank and returns
    // through the gap below the target's, or directly under the target box when no rank follows.
    const I y1 = sat_i(row_y(rs), 2);
    y2 = rt + 1 < nr ? sat_i(row_y(rt + 1), 2) : t.y + t.h;
    pen.v(sc, y1 + 1, s.y - 1);
    if (sa) pen.put(sc, sat_i(s.y, 1), U'v');
    pen.corner(sc, y1, glyph::top_left);
    pen.h(y1, sc + 1, col - 1);
    pen.corner(col, y1, glyph::bottom_right);
    pen.v(col, y2 + 1, y1 - 1);
    pen.corner(col, y2, glyph::top_right);
    pen.h(y2, tc + 1, col - 1);
    pen.corner(tc, y2, glyph::bottom_left);
    pen.v(tc, t.y + t.h, y2 - 1);
    pen.put(tc, t.y + t.h, ta ? U'^' : glyph::vertical);
  }
  if (text) label(sat_i(col, chars(*text) + 1), y2, *text);
}

}  // namespace

std::optional<EdgeEnds> edge_endpoints(const GraphLayout& layout, const GraphEdge& edge) {
  const auto sp = layout.positions.find(edge.from);
  const auto sb = layout.boxes.find(edge.from);
  const auto tp = layout.positions.find(edge.to);
  const auto tb = layout.boxes.find(edge.to);
  // Positions and boxes are separate maps, so an edge counts as drawable only when both of its
  // nodes appear in both. The result points into the layout's boxes and must not outlive them.
  if (sp == layout.positions.end() || sb == layout.boxes.end() || tp == layout.positions.end() ||
      tb == layout.boxes.end()) {
    return std::nullopt;
  }
  return EdgeEnds{sp->second, &sb->second, tp->second, &tb->second};
}

std::uint64_t clear_row_below(const GraphLayout& layout, std::uint64_t first, std::uint64_t end) {
  std::uint64_t lowest = 0;
  for (const auto& [name, p] : layout.positions) {
    const auto b = layout.boxes.find(name);
    if (b == layout.boxes.end()) continue;
    // Only boxes overlapping the half-open column range count. A box at y = 4 with height 3 ends
    // before row 7, so the result is 8 and row 7 stays free between box and line.
    if (p.x < end && first < p.x + b->second.width) lowest = std::max(lowest, p.y + b->second.height);
  }
  return lowest + 1;
}

std::uint64_t clear_column_right(const GraphLayout& layout, std::uint64_t first, std::uint64_t end) {
  std::uint64_t rightmost = 0;
  for (const auto& [name, p] : layout.positions) {
    const auto b = layout.boxes.find(name);
    if (b == layout.boxes.end()) continue;
    // The same test turned sideways: boxes overlapping the row range push the column right, with
    // one free column left beside them.
    if (p.y < end && first < p.y + b->second.height) rightmost = std::max(rightmost, p.x + b->second.width);
  }
  return rightmost + 1;
}

void route_edges(Canvas& canvas, const GraphLayout& layout, GraphDirection direction) {
  Router router{Pen(canvas), layout, {}};
  // Left and right layouts share one routine because it reads the direction from the box
  // positions.
  const bool horizontal = direction == GraphDirection::right || direction == GraphDirection::left;
  for (const auto& edge : layout.graph.edges) {
    const auto ends = edge_endpoints(layout, edge);
    // An edge with an end that was not placed is skipped, label included.
    if (!ends) continue;
    const Box s{ends->source_pos.x, ends->source_pos.y, ends->source_box->width, ends->source_box->height};
    const Box t{ends->target_pos.x, ends->target_pos.y, ends->target_box->width, ends->target_box->height};
    const bool sa = edge.kind == EdgeKind::backward || edge.kind == EdgeKind::both;
    const bool ta = edge.kind == EdgeKind::forward || edge.kind == EdgeKind::both;
    if (horizontal) router.horizontal(s, t, sa, ta, edge.label);
    else router.vertical(s, t, sa, ta, edge.label);
  }
  for (const auto& l : router.labels) {
    // The negative tests must come before the casts, which would turn a negative coordinate into a
    // huge unsigned one.
    if (l.col < 0 || l.row < 0 || l.col >= static_cast<I>(canvas.width()) ||
        l.row >= static_cast<I>(canvas.height())) {
      continue;
    }
    canvas.put_text(static_cast<std::uint64_t>(l.col), static_cast<std::uint64_t>(l.row), l.text);
  }
}

}  // namespace libdiag::render::graph
