/*
 * Turns an element tree into a tree of boxes. layout is the way in for the root and for each
 * child: it asks the memo, then hands over to layout_element, which picks the routine for the
 * element's kind, and that routine calls layout again for the children. Sizes come from two
 * read-only walks, intrinsic_size without a width limit and measure at a given width, and both add
 * padding through finish. The sizing rules appear in the measuring and in the placing code, so a
 * change to one usually needs the same change in the other.
 */
#pragma once
// The layout pass: every element of the tree gets a rectangle. Containers
// size their children by measuring (a natural size, or a size at an available
// width), then place them; each placed child is laid out in its rectangle.
// Units are cells: a text line is 1 high, a cell-font character 1 wide. With
// `snap` (terminal frames) centring offsets are rounded down to whole cells.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/element/panic.hpp"
#include "ui/layout/memo.hpp"
#include "ui/layout/text.hpp"

namespace ui::layout {

using element::ElementKind;
using element::Length;

// The scroll offset to apply to a scroll view: (element, viewport, content
// width, content height) → (x, y).
template <class M>
using ScrollOffsetProvider = std::function<std::pair<float, float>(const Element<M>&, Rect, float, float)>;

// The same, for a view holding an element marked `reveal`: the last arguments
// are that element's rectangle relative to the content's origin and its id.
template <class M>
using RevealOffsetProvider =
    std::function<std::pair<float, float>(const Element<M>&, Rect, float, float, Rect, std::optional<std::uint64_t>)>;

// What stays the same for the whole pass; it is handed down by const reference, so nested scroll
// views use the same providers and the same memo.
template <class M>
struct LayoutContext {
  ScrollOffsetProvider<M> scroll_offset;  // empty: every offset is (0, 0)
  bool snap = false;
  // Null turns caching off, and each element is then laid out afresh.
  LayoutMemo* memo = nullptr;
  RevealOffsetProvider<M> reveal_offset;  // empty: `reveal` marks are ignored
};

using Size = std::pair<float, float>;

namespace detail {

// max and min that ignore a NaN operand.
inline float fmax(float a, float b) { return std::fmax(a, b); }
inline float fmin(float a, float b) { return std::fmin(a, b); }

// Half the free space, never negative: content larger than its room starts at the near edge
// instead of sticking out on both sides. With 5 free the offset is 2.5, or 2 when snapping; with
// -3 free it is 0.
inline float centre(float free, bool snap) {
  float o = fmax(free * 0.5f, 0.0f);
  return snap ? std::floor(o) : o;
}

// Bold is resolved first and italic is then applied to the face that gave, so the order matters
// for text that is both.
template <class M>
text::FontId text_face(const Element<M>& e) {
  const auto [b, sb] = text::resolve_bold(e.font.value_or(0), e.bold);
  return text::resolve_italic(b, e.italic).first;
}

// Gives an empty span for an element without a child list, so callers can loop without a null
// check.
template <class M>
std::span<const Element<M>> kids(const Element<M>& e) {
  if (auto* c = e.children_list()) return {c->begin(), c->size()};
  return {};
}

// Looks for a mark on the element or below it, through scroll content as well. layout_scroll asks
// this first, because finding the marked box costs a layout at offset zero.
template <class M>
bool has_reveal(const Element<M>& e) {
  if (e.reveal) return true;
  if (const auto* s = std::get_if<element::ScrollData<M>>(&e.payload)) return s->content && has_reveal(*s->content);
  for (const auto& c : kids(e))
    if (has_reveal(c)) return true;
  return false;
}

// The rectangle is in the same coordinates as the boxes that were searched; layout_scroll makes it
// relative to the content.
struct Revealed {
  Rect rect;
  std::optional<std::uint64_t> id;
};

// The box and id of the first element marked `reveal`, walking the element
// and its laid-out boxes together.
template <class M>
std::optional<Revealed> revealed_box(const Element<M>& e, const LayoutBox& box) {
  // Tested before the children, so a marked parent wins over a marked descendant.
  if (e.reveal) return Revealed{box.rect, e.id()};
  // A scroll view's box has its content as its only child, and no child at all when there is no
  // content.
  if (const auto* s = std::get_if<element::ScrollData<M>>(&e.payload))
    return s->content && !box.children.empty() ? revealed_box(*s->content, box.children[0]) : std::nullopt;
  const auto cs = kids(e);
  // Elements and boxes are paired by index, which relies on the layout routines keeping boxes in
  // child order; the shorter count bounds the walk.
  const std::size_t n = std::min(cs.size(), box.children.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto r = revealed_box(cs[i], box.children[i])) return r;
  return std::nullopt;
}

// An outline takes a whole row or column of cells in a terminal; a box that
// leaves room inside its outline (half a unit or more) leaves a whole cell
// there, so its content never lands on the outline's line.
// A box of a fixed size keeps its padding along an axis where its content has
// no room to give; a child that fills along it has (a panel whose body fills
// it), and a panel standing on a whole row would otherwise lose its first row
// of content to its top line.
template <class M>
std::array<float, 4> padding(const Element<M>& e) {
  // The order is top, right, bottom, left, so even indices are vertical and odd ones horizontal.
  std::array<float, 4> p = e.padding;
  if (!e.border_color || !text::cell_metrics_on()) return p;
  const auto gives = [&](bool vertical) {
    const auto cs = kids(e);
    return std::any_of(cs.begin(), cs.end(),
                       [&](const Element<M>& c) { return (vertical ? c.height() : c.width()).kind == Length::Fill; });
  };
  // An axis may take the larger padding when its size is not fixed, or when some child fills along
  // it and can give up the space.
  const bool free_h = e.height().kind != Length::Fixed || gives(true),
             free_w = e.width().kind != Length::Fixed || gives(false);
  // Only padding from 0.5 up to 1 is raised: 0.5 becomes 1, while 0.25 and 1.5 stay as they are.
  for (std::size_t i = 0; i < 4; ++i)
    if ((i % 2 == 0 ? free_h : free_w) && p[i] >= 0.5f) p[i] = fmax(p[i], 1.0f);
  return p;
}

// Adds padding around a content size to get the outer size. A fixed length already includes the
// padding: content 10 wide with 1 on either side gives 12, but a fixed width of 8 gives 8. A fill
// length is reported at its content size here; the parent stretches it when placing.
template <class M>
Size finish(const Element<M>& e, float cw, float ch) {
  const Length w = e.width(), h = e.height();
  const auto pad = padding(e);
  const float rw = w.kind == Length::Fixed ? w.value : cw + pad[1] + pad[3];
  const float rh = h.kind == Length::Fixed ? h.value : ch + pad[0] + pad[2];
  return {rw, rh};
}

}  // namespace detail

template <class M>
Size intrinsic_size(const Element<M>& e);
template <class M>
Size measure(const Element<M>& e, float available);

namespace detail {

// The natural size of the content alone, as if width were unlimited; intrinsic_size adds the
// padding afterwards.
template <class M>
Size intrinsic_content(const Element<M>& e) {
  const float scale = e.text_scale.value_or(1.0f);
  switch (e.kind_index()) {
    case ElementKind::Column: {
      auto ch = kids(e);
      // There is one gap fewer than there are children. The empty case is kept apart because it
      // would otherwise count as minus one gap. Heights 1, 2 and 1 with a gap of 1 give 6.
      float w = 0, h = ch.empty() ? 0.0f : (static_cast<float>(ch.size()) - 1) * e.gap;
      for (const auto& c : ch) {
        const auto s = intrinsic_size(c);
        w = fmax(w, s.first);
        h += s.second;
      }
      return {w, h};
    }
    case ElementKind::Row:
    // A wrap counts as one unbroken line here, because breaking needs a width.
    case ElementKind::Wrap: {
      auto ch = kids(e);
      float w = ch.empty() ? 0.0f : (static_cast<float>(ch.size()) - 1) * e.gap, h = 0;
      for (const auto& c : ch) {
        const auto s = intrinsic_size(c);
        w += s.first;
        h = fmax(h, s.second);
      }
      return {w, h};
    }
    case ElementKind::Stack: {
      float w = 0, h = 0;
      for (const auto& c : kids(e)) {
        const auto s = intrinsic_size(c);
        w = fmax(w, s.first);
        h = fmax(h, s.second);
      }
      return {w, h};
    }
    case ElementKind::Text: {
      const auto& t = std::get<element::TextData>(e.payload);
      return text::measure(t.text, text_face(e), scale);
    }
    case ElementKind::RichText: {
      float w = 0;
      const auto& spans = std::get<element::RichTextData>(e.payload).spans;
      const auto font = e.font.value_or(0);
      // Each span can change the face, so widths are summed span by span and the scale is applied
      // once to the sum.
      for (const auto& s : spans) {
        const auto [b, sb] = text::resolve_bold(font, e.bold || s.bold);
        const auto face = text::resolve_italic(b, e.italic || s.italic).first;
        w += text::width(s.text, face);
      }
      return {scale * w, 1.0f};
    }
    case ElementKind::Button:
    case ElementKind::Toggle: {
      const auto& b = std::get<element::ButtonData<M>>(e.payload);
      // The label is rounded up to a whole unit before the surround is added: a label 5.3 wide
      // gives 10 for a button and 8.5 for a toggle.
      const float lw = std::ceil(text::width(b.label, e.font.value_or(0)));
      return {lw + (e.kind_index() == ElementKind::Button ? 4.0f : 2.5f), 1.0f};
    }
    case ElementKind::TextInput:
      return {20.0f, std::get<element::TextInputData<M>>(e.payload).multi_line ? 5.0f : 2.0f};
    case ElementKind::Scroll: {
      const auto& s = std::get<element::ScrollData<M>>(e.payload);
      // The natural size is that of the whole content, not of a viewport.
      return s.content ? intrinsic_size(*s.content) : Size{0, 0};
    }
    case ElementKind::Canvas:
      return {20.0f, 10.0f};
    case ElementKind::Image: {
      const auto& b = std::get<element::ImageData>(e.payload).bitmap;
      // One unit stands for 8 bitmap pixels across and 16 down, so 320 by 160 pixels become 40 by
      // 10.
      return {static_cast<float>(b.w()) * 0.125f, static_cast<float>(b.h()) * 0.0625f};
    }
    case ElementKind::Icon:
      return {4.0f, 2.0f};
    case ElementKind::Empty:
      return {0, 0};
  }
  return {0, 0};
}

// Widths of a row's children at an available content width: fixed, fit
// (shrunk together when the row overflows) or fill.
template <class M>
void row_widths(const Element<M>& e, float avail, std::vector<float>& out) {
  auto ch = kids(e);
  // Resizes and clears the caller's vector, so the entries of fill children are zero until the
  // second loop.
  out.assign(ch.size(), 0.0f);
  float used = ch.empty() ? 0.0f : (static_cast<float>(ch.size()) - 1) * e.gap;
  float fit_total = 0, weight = 0;
  for (std::size_t i = 0; i < ch.size(); ++i) {
    const Length w = ch[i].width();
    if (w.kind == Length::Fixed) {
      out[i] = w.value;
      used += w.value;
    } else if (w.kind == Length::Fill) {
      // Fill children add only their weight; they share what is left once the others are counted.
      weight += w.value;
    } else {
      out[i] = intrinsic_size(ch[i]).first;
      used += out[i];
      fit_total += out[i];
    }
  }
  // The overflow is taken from the fit children alone, in proportion to their widths. With 20
  // available, a fixed 8 and fits of 10 and 6, used is 24 and k is (16 + 20 - 24) / 16 = 0.75,
  // giving 7.5 and 4.5. layout_flex uses the same formula, so heights are measured at the widths
  // that are later placed.
  const float k = used > avail && fit_total > 0 ? fmax((fit_total + avail - used) / fit_total, 0.0f) : 1.0f;
  // Zero when the row overflows, which leaves its fill children no width. With 30 available and 18
  // used, weights 1 and 2 get 4 and 8.
  const float free = fmax(avail - used, 0.0f);
  for (std::size_t i = 0; i < ch.size(); ++i) {
    const Length w = ch[i].width();
    if (w.kind == Length::Fill)
      out[i] = weight > 0 ? w.value * free / weight : 0.0f;
    else if (w.kind != Length::Fixed)
      out[i] *= k;
  }
}

// A fixed width is returned at once, which saves walking the subtree for the same answer. A fill
// child counts at its content width.
template <class M>
float natural_width(const Element<M>& c) {
  return c.width().kind == Length::Fixed ? c.width().value : intrinsic_size(c).first;
}

}  // namespace detail

namespace wrap {

// Greedy lines of child indices at the available width.
template <class M>
std::vector<std::vector<std::size_t>> break_lines(std::span<const Element<M>> children, float available, float gap) {
  std::vector<std::vector<std::size_t>> lines;
  std::vector<std::size_t> cur;
  float run = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const float w = detail::natural_width(children[i]);
    // The first child of a line is taken whatever its width, so no line is empty and an overlong
    // child gets a line of its own. With 10 available and a gap of 1, widths 4, 5 and 3 give 4 + 1
    // + 5 = 10 on one line and 3 on the next. The small margin absorbs rounding in the sums.
    if (cur.empty() || run + gap + w <= available + 0.001f) {
      run = cur.empty() ? w : run + gap + w;
      cur.push_back(i);
    } else {
      lines.push_back(std::move(cur));
      cur = {i};
      run = w;
    }
  }
  // The last line is still open when the loop ends; with no children there is no line at all.
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

// Widths follow the order of the line, not the child index, and are not limited to the available
// width.
template <class M>
std::vector<float> line_widths(const std::vector<std::size_t>& line, std::span<const Element<M>> children) {
  std::vector<float> out;
  out.reserve(line.size());
  for (std::size_t i : line) out.push_back(detail::natural_width(children[i]));
  return out;
}

}  // namespace wrap

// The outer size with no limit on width. It calls itself through intrinsic_content for each child,
// so its cost grows with the subtree.
template <class M>
Size intrinsic_size(const Element<M>& e) {
  const auto [w, h] = detail::intrinsic_content(e);
  return detail::finish(e, w, h);
}

// The outer size when the element is given this much width, found without placing anything. The
// width matters for wrapped text and for wraps, whose height depends on where the lines break.
template <class M>
Size measure(const Element<M>& e, float available) {
  using namespace detail;
  const Length lw = e.width();
  const auto pad = padding(e);
  // The width left for content. A fixed width replaces what the parent offers: fixed 12 with
  // padding 1 on both sides leaves 10 even if 40 are available.
  const float acw = fmax((lw.kind == Length::Fixed ? lw.value : available) - pad[1] - pad[3], 0.0f);
  float cw = 0, ch = 0;
  auto child_h = [](const Element<M>& c, float at) {
    return c.height().kind == Length::Fixed ? c.height().value : measure(c, at).second;
  };
  switch (e.kind_index()) {
    case ElementKind::Column: {
      auto cs = kids(e);
      ch = cs.empty() ? 0.0f : (static_cast<float>(cs.size()) - 1) * e.gap;
      for (const auto& c : cs) {
        const auto s = measure(c, acw);
        cw = fmax(cw, s.first);
        ch += c.height().kind == Length::Fixed ? c.height().value : s.second;
      }
      break;
    }
    case ElementKind::Row: {
      auto cs = kids(e);
      std::vector<float> ws;
      // Widths have to be settled first, because a child's height can depend on the width it ends
      // up with.
      row_widths(e, acw, ws);
      cw = cs.empty() ? 0.0f : (static_cast<float>(cs.size()) - 1) * e.gap;
      for (std::size_t i = 0; i < cs.size(); ++i) {
        cw += ws[i];
        ch = fmax(ch, child_h(cs[i], ws[i]));
      }
      break;
    }
    case ElementKind::Wrap: {
      auto cs = kids(e);
      const auto lines = wrap::break_lines(cs, acw, e.gap);
      for (const auto& line : lines) {
        float lw_ = (static_cast<float>(line.size()) - 1) * e.gap, lh = 0;
        for (std::size_t i : line) {
          // Limits an overlong child to the content width, so it cannot widen the measured size
          // and its text is measured as wrapped.
          const float w = fmin(natural_width(cs[i]), acw);
          lw_ += w;
          lh = fmax(lh, child_h(cs[i], w));
        }
        cw = fmax(cw, lw_);
        ch += lh;
      }
      // The same gap separates lines and the children within a line.
      if (!lines.empty()) ch += (static_cast<float>(lines.size()) - 1) * e.gap;
      break;
    }
    case ElementKind::Stack: {
      for (const auto& c : kids(e)) {
        const auto s = measure(c, acw);
        cw = fmax(cw, s.first);
        ch = fmax(ch, s.second);
      }
      break;
    }
    case ElementKind::Text: {
      const auto& t = std::get<element::TextData>(e.payload);
      // Text that may not wrap keeps its natural size even when it is wider than the space.
      if (!t.wrap) {
        std::tie(cw, ch) = intrinsic_content(e);
        break;
      }
      const float scale = e.text_scale.value_or(1.0f);
      const auto face = text_face(e);
      const auto [w, n] = text::measure(t.text, face, scale);
      if (w <= acw + 0.001f) {
        cw = w;
        ch = n;
      } else {
        // Wrapped text claims the full content width, even if its longest line turns out shorter.
        cw = acw;
        // The wrap width is converted to unscaled units: with 20 available and a scale of 2, lines
        // break at 10. The height is the number of lines.
        ch = static_cast<float>(text::wrap_lines(t.text, acw / scale, face)->size());
      }
      break;
    }
    case ElementKind::Scroll: {
      const auto& s = std::get<element::ScrollData<M>>(e.payload);
      if (s.content) std::tie(cw, ch) = measure(*s.content, acw);
      break;
    }
    // The remaining kinds have a size that does not depend on the width offered.
    default:
      std::tie(cw, ch) = intrinsic_content(e);
      break;
  }
  return finish(e, cw, ch);
}

// Declared ahead because the container routines below call it for their children. They go through
// this rather than layout_element so that each child gets its turn at the memo.
template <class M>
LayoutBox layout(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect);
template <class M>
LayoutBox layout_element(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect);

// Rows (horizontal main axis) and columns (vertical).
template <class M>
LayoutBox layout_flex(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect, bool vertical) {
  using namespace detail;
  auto cs = kids(e);
  const auto pad = padding(e);
  const float W = fmax(0.0f, rect.w - (pad[1] + pad[3]));
  const float H = fmax(0.0f, rect.h - (pad[0] + pad[2]));
  const float main_avail = vertical ? H : W;
  const float cross_avail = vertical ? W : H;
  const std::size_t n = cs.size();

  // Lengths along the main axis for children sized by content; the entries of fixed and fill
  // children stay 0 and are not read.
  std::vector<float> sizes(n, 0.0f);
  // A column measures a content-height child at W once, for both axes.
  std::vector<float> widths_at_w(vertical ? n : 0, -1.0f);
  float used = n == 0 ? 0.0f : (static_cast<float>(n) - 1) * e.gap;
  float fill = 0, content_total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Length m = vertical ? cs[i].height() : cs[i].width();
    if (m.kind == Length::Fixed) {
      used += m.value;
    } else if (m.kind == Length::Fill) {
      fill += m.value;
    } else {
      if (vertical) {
        const Size at_w = measure(cs[i], W);
        sizes[i] = at_w.second;
        widths_at_w[i] = at_w.first;
      } else {
        // A row asks for the natural width only; the height has to wait until shrinking has
        // settled the final width.
        sizes[i] = intrinsic_size(cs[i]).first;
      }
      used += sizes[i];
      content_total += sizes[i];
    }
  }
  float k = 1;
  // Only a row shrinks its content children, by the same rule as row_widths. In a column that is
  // too tall they keep their heights and run past the end.
  if (!vertical && used > W && content_total > 0) k = fmax(0.0f, (W - used + content_total) / content_total);
  const float free = fmax(0.0f, main_avail - used);
  float offset = 0;
  // Fill children take up all the free space, so alignment only has an effect when there are none
  // with a positive weight.
  if (!(fill > 0)) {
    if (e.main_align == element::align_start)
      offset = 0;
    else if (e.main_align == element::align_end)
      offset = free;
    else
      offset = centre(free, ctx.snap);
  }
  float p = (vertical ? pad[0] + rect.y : pad[3] + rect.x) + offset;
  const float q = vertical ? pad[3] + rect.x : pad[0] + rect.y;

  LayoutBox box;
  box.rect = rect;
  box.content_w = rect.w;
  box.content_h = rect.h;
  box.children.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = cs[i];
    const Length ml = vertical ? c.height() : c.width();
    const Length cl = vertical ? c.width() : c.height();
    float m;
    if (ml.kind == Length::Fill)
      m = fill > 0 ? ml.value * free / fill : 0.0f;
    else if (ml.kind == Length::Fixed)
      m = ml.value;
    else
      m = sizes[i] * k;
    float cross;
    if (cl.kind == Length::Fixed) {
      cross = std::min(cl.value, cross_avail);
      if (cross != cross) cross = cl.value;
    } else if (cl.kind == Length::Fill) {
      cross = cross_avail;
    } else {
      const auto ck = c.kind_index();
      // With start alignment, containers and scroll views are stretched across the full cross
      // axis, while other kinds keep their measured size. Centre and end alignment need the
      // measured size, or there would be no room to shift.
      if (e.cross_align == element::align_start && (element::is_container(ck) || ck == ElementKind::Scroll)) {
        cross = cross_avail;
      } else {
        // A negative entry marks a child whose height was fixed or fill and so was not measured in
        // the first loop. A row measures at m, the width after shrinking, since wrapped text grows
        // taller as it narrows.
        const float measured = vertical ? (widths_at_w[i] >= 0 ? widths_at_w[i] : measure(c, W).first)
                                        : measure(c, m).second;
        cross = fmin(measured, cross_avail);
      }
    }
    float cpos = q;
    if (e.cross_align == element::align_start) {
    } else if (e.cross_align == element::align_center) {
      cpos = q + centre(cross_avail - cross, ctx.snap);
    } else {
      cpos = q + fmax(0.0f, cross_avail - cross);
    }
    // Main and cross values swap places here; up to this point the code is the same for both
    // directions.
    const Rect r = vertical ? Rect{cpos, p, cross, m} : Rect{p, cpos, m, cross};
    box.children.push_back(layout(ctx, c, r));
    p += m + e.gap;
  }
  return box;
}

// Each child is given the whole rectangle, so children overlap. Their boxes keep the child order,
// which the search for a marked element relies on.
template <class M>
LayoutBox layout_stack(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect) {
  LayoutBox box;
  box.rect = rect;
  box.content_w = rect.w;
  box.content_h = rect.h;
  auto cs = detail::kids(e);
  box.children.reserve(cs.size());
  for (const auto& c : cs) box.children.push_back(layout(ctx, c, rect));
  return box;
}

namespace wrap {

template <class M>
LayoutBox layout_wrap(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect) {
  using namespace detail;
  auto cs = kids(e);
  const auto pad = padding(e);
  const float left = rect.x + pad[3];
  const float top = rect.y + pad[0];
  const float avail = fmax(rect.w - pad[3] - pad[1], 0.0f);
  LayoutBox box;
  box.rect = rect;
  box.content_w = rect.w;
  box.content_h = rect.h;
  // Indexed by child, not by line, so the boxes come out in child order. An empty slot means that
  // line breaking missed a child, which the loop at the end treats as fatal.
  std::vector<std::optional<LayoutBox>> placed(cs.size());
  float y = top;
  for (const auto& line : break_lines(cs, avail, e.gap)) {
    std::vector<float> ws = line_widths(line, cs);
    float sum = 0, weight = 0;
    for (std::size_t j = 0; j < line.size(); ++j) {
      sum += ws[j];
      if (cs[line[j]].width().kind == Length::Fill) weight += cs[line[j]].width().value;
    }
    // Negative when a single child is wider than the line, hence the clamps where it is used.
    const float free = avail - ((static_cast<float>(line.size()) - 1) * e.gap + sum);
    float start = 0;
    if (weight > 0) {
      // A fill child grows from its natural width by its share of the free space, whereas in a row
      // it starts from zero. With 20 available, no gap and two fill children of weight 1 that are
      // 6 and 4 wide, 10 is free and they become 11 and 9.
      for (std::size_t j = 0; j < line.size(); ++j)
        if (cs[line[j]].width().kind == Length::Fill) ws[j] += cs[line[j]].width().value * fmax(free, 0.0f) / weight;
    } else if (e.main_align == element::align_start) {
      start = 0;
    } else if (e.main_align == element::align_end) {
      start = fmax(free, 0.0f);
    } else {
      start = centre(free, ctx.snap);
    }
    std::vector<float> hs(line.size());
    float line_h = 0;
    for (std::size_t j = 0; j < line.size(); ++j) {
      const auto& c = cs[line[j]];
      // Measured after the fill widths are final, because the height may depend on them; the
      // tallest child sets the height of the line.
      hs[j] = c.height().kind == Length::Fixed ? c.height().value : measure(c, ws[j]).second;
      line_h = fmax(line_h, hs[j]);
    }
    float x = left + start;
    for (std::size_t j = 0; j < line.size(); ++j) {
      const auto& c = cs[line[j]];
      const Length hl = c.height();
      float h;
      const auto ck = c.kind_index();
      // With start alignment, a content-height container or scroll view is stretched to the line's
      // height, as layout_flex does across its own axis.
      if (hl.kind == Length::Content && e.cross_align == element::align_start &&
          (element::is_container(ck) || ck == ElementKind::Scroll))
        h = line_h;
      else if (hl.kind == Length::Fixed)
        h = hl.value;
      else if (hl.kind == Length::Fill)
        h = line_h;
      else
        h = hs[j];
      float off = 0;
      if (e.cross_align == element::align_start)
        off = 0;
      else if (e.cross_align == element::align_center)
        off = centre(line_h - h, ctx.snap);
      else
        off = fmax(line_h - h, 0.0f);
      placed[line[j]] = layout(ctx, c, Rect{x, y + off, ws[j], h});
      x += ws[j] + e.gap;
    }
    y += line_h + e.gap;
  }
  box.children.reserve(cs.size());
  for (auto& p : placed) {
    if (!p) panic("every child arranged");
    box.children.push_back(std::move(*p));
  }
  return box;
}

}  // namespace wrap

template <class M>
LayoutBox layout_scroll(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect) {
  const auto& s = std::get<element::ScrollData<M>>(e.payload);
  LayoutBox box;
  box.rect = rect;
  if (!s.content) {
    box.content_w = rect.w;
    box.content_h = rect.h;
    return box;
  }
  const Element<M>& child = *s.content;
  float content_w = rect.w, layout_w = rect.w;
  // A horizontal view reports the content's natural width but lays it out at least as wide as the
  // viewport. With a viewport of 30, content 50 wide gives 50 for both, and content 10 wide gives
  // 10 and 30.
  if (s.horizontal) {
    const float iw = intrinsic_size(child).first;
    content_w = iw;
    layout_w = detail::fmax(iw, rect.w);
  }
  // Measured at the width used for the layout, so that the reported height agrees with the line
  // breaks.
  const float content_h = measure(child, layout_w).second;
  std::pair<float, float> off{0.0f, 0.0f};
  // The reveal provider needs to know where the marked element lies, so the content must be laid
  // out before the offset is known.
  if (ctx.reveal_offset && detail::has_reveal(child)) {
    // Laid out unscrolled to find the marked element, then moved by the offset.
    LayoutBox inner = layout(ctx, child, Rect{rect.x, rect.y, layout_w, detail::fmax(content_h, rect.h)});
    if (auto r = detail::revealed_box(child, inner))
      off = ctx.reveal_offset(e, rect, content_w, content_h,
                              Rect{r->rect.x - rect.x, r->rect.y - rect.y, r->rect.w, r->rect.h}, r->id);
    else if (ctx.scroll_offset)
      off = ctx.scroll_offset(e, rect, content_w, content_h);
    // A positive offset moves the content up and left: an offset of 3 down puts each box 3 higher.
    if (off.first != 0 || off.second != 0) inner.move_by(-off.first, -off.second);
    box.children.push_back(std::move(inner));
    box.content_w = content_w;
    box.content_h = content_h;
    return box;
  }
  // Without a mark the offset is known beforehand, so the content is laid out directly in its
  // scrolled position.
  if (ctx.scroll_offset) off = ctx.scroll_offset(e, rect, content_w, content_h);
  box.children.push_back(
      layout(ctx, child, Rect{rect.x - off.first, rect.y - off.second, layout_w, detail::fmax(content_h, rect.h)}));
  box.content_w = content_w;
  box.content_h = content_h;
  return box;
}

template <class M>
LayoutBox layout_element(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect) {
  const auto k = e.kind_index();
  // The offset comes from the providers and is not among the values the memo is looked up by, so a
  // stored box could come back with an old scroll position.
  if (ctx.memo != nullptr && k == ElementKind::Scroll) ctx.memo->mark_uncacheable();
  switch (k) {
    case ElementKind::Column:
      return layout_flex(ctx, e, rect, true);
    case ElementKind::Row:
      return layout_flex(ctx, e, rect, false);
    case ElementKind::Wrap:
      return wrap::layout_wrap(ctx, e, rect);
    case ElementKind::Stack:
      return layout_stack(ctx, e, rect);
    case ElementKind::Scroll:
      return layout_scroll(ctx, e, rect);
    // Kinds without children to place take the rectangle as it is.
    default: {
      LayoutBox box;
      box.rect = rect;
      box.content_w = rect.w;
      box.content_h = rect.h;
      return box;
    }
  }
}

// The entry for the root and every child: consults the memo for elements that
// carry a subtree key.
template <class M>
LayoutBox layout(const LayoutContext<M>& ctx, const Element<M>& e, Rect rect) {
  const auto key = e.cache_key();
  if (ctx.memo == nullptr || !key) return layout_element(ctx, e, rect);
  // The rectangle and snap are part of the lookup, since both change the resulting boxes.
  if (auto hit = ctx.memo->lookup(*key, rect, ctx.snap)) return std::move(*hit);
  // begin and end must enclose exactly this subtree's layout. Keyed descendants make their own
  // pair inside it, and a scroll view marks the memo in between.
  ctx.memo->begin();
  LayoutBox box = layout_element(ctx, e, rect);
  const std::uint8_t mark = ctx.memo->end();
  // The mark gathered by end goes with the box, so store learns whether a scroll view was met on
  // the way.
  ctx.memo->store(*key, rect, ctx.snap, box, mark);
  return box;
}

}  // namespace ui::layout
