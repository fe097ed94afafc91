/*
 * Feeds a batch of events through a short-lived Dispatcher, which updates the shared RuntimeState
 * and appends messages to one output vector in event order. A press is only recorded; later moves
 * decide whether it becomes a drag, and the release turns it into a click, drop, copy request or
 * fling, so gestures can span several calls. The nodes stay fixed during a call, so text edits are
 * carried from event to event in a pending map. Focus messages are worked out once, after the last
 * event. Scroll reports are a separate pass that compares current values with those last reported.
 */
#pragma once
// Input dispatch: turns one frame's input events into messages against the
// laid-out nodes of the last rebuild, and keeps the interaction state (hover,
// the pointer gesture, focus, carets and selections, scroll offsets) in step.
// Pointer lookups go through the hit grid; keys go to the focused element,
// its text editing, its bindings, the bindings of the active layer, or focus
// traversal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gfx/input/input.hpp"
#include "ui/layout/text.hpp"
#include "ui/runtime/clipboard/clipboard.hpp"
#include "ui/runtime/editing/editing.hpp"
#include "ui/runtime/hit.hpp"
#include "ui/runtime/keys/keys.hpp"
#include "ui/runtime/layout_node.hpp"
#include "ui/runtime/lower/fit.hpp"
#include "ui/runtime/state.hpp"

namespace ui::runtime {

using gfx::input::InputEvent;

namespace detail {
// GFX_DEBUG_HOVER, looked up on every call.
bool debug_hover();
// "Vec2 { x: 1.0, y: 2.5 }"
std::string vec2_text(float x, float y);
void trace(const std::string& line);
}  // namespace detail

namespace hit {

// Union of the rectangles of the nodes on `layer` whose all-layers flag is
// `all_layers`, skipping plain nodes that carry no handler at all; none for
// layer 0 without the flag, or when no node qualifies.
template <class M>
std::optional<Rect> layer_bounds(std::span<const LayoutNode<M>> nodes, std::int32_t layer, bool all_layers) {
  if (layer == 0 && !all_layers) return std::nullopt;
  std::optional<Rect> u;
  for (const auto& n : nodes) {
    if (n.layer != layer || (n.on_all_layers != 0) != all_layers) continue;
    if (n.node_kind == node_kind::other) {
      const auto& c = n.callbacks;
      const bool any_message = std::any_of(n.messages.begin(), n.messages.end(), [](const auto& m) { return m.has_value(); });
      const bool any_callback = c.secondary_press || c.text_change || c.event_handler || c.file_drop || c.value ||
                                c.drop || c.wheel || c.scroll_report;
      if (n.key_bindings.empty() && !any_message && !any_callback && n.focusable_registered == 0) continue;
    }
    const Rect& r = n.rect;
    if (!u) {
      u = r;
      continue;
    }
    // Joins by edges, not by sizes: x 2 with width 3 and x 4 with width 5 give edges 2 and 9,
    // hence width 7.
    const float x0 = r.x < u->x ? r.x : u->x, y0 = r.y < u->y ? r.y : u->y;
    const float x1 = r.x + r.w > u->x + u->w ? r.x + r.w : u->x + u->w;
    const float y1 = r.y + r.h > u->y + u->h ? r.y + r.h : u->y + u->h;
    u = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  return u;
}

}  // namespace hit

namespace pointer_scroll {

// How far the view can scroll along each axis: the extent its layout recorded
// (its content less its own viewport). A view cut by an outer view's edge
// shows less than its viewport, but that gives it no room to scroll.
template <class M>
Vec2f room(const LayoutNode<M>& n, const IdMap<Vec2f>& extents) {
  // Nodes with id 0, and views without a recorded extent, use content size less the rectangle,
  // floored at 0: content 30 in a box of 10 leaves 20, content 5 leaves 0.
  if (n.id != 0)
    if (const auto it = extents.find(n.id); it != extents.end()) return it->second;
  return {std::max(n.sizes[0] - n.rect.w, 0.0f), std::max(n.sizes[1] - n.rect.h, 0.0f)};
}
template <class M>
bool can_scroll_x(const LayoutNode<M>& n, const IdMap<Vec2f>& extents) {
  return room(n, extents).first > 0;
}
template <class M>
bool can_scroll_y(const LayoutNode<M>& n, const IdMap<Vec2f>& extents) {
  return room(n, extents).second > 0;
}

// The scroll views under the point, innermost first.
template <class M>
std::vector<std::uint32_t> targets_at(hit::Candidates candidates, std::span<const LayoutNode<M>> nodes, gfx::Vec2 p,
                                      std::int32_t active) {
  std::vector<std::uint32_t> out;
  std::uint32_t i = 0;
  while (candidates.next(i)) {
    // Candidates are indices into the node list, so one beyond the end of this span is skipped
    // instead of read.
    if (i >= nodes.size()) continue;
    const auto& n = nodes[i];
    if (hit::contains(n.rect, p.x, p.y) && keys::is_active(n, active) && n.node_kind == node_kind::scroll)
      out.push_back(i);
  }
  return out;
}

}  // namespace pointer_scroll

// Pending texts of the fields edited during one dispatch call.
using PendingTexts = std::unordered_map<Id, std::vector<char32_t>>;

template <class M>
class Dispatcher {
public:
  using Node = LayoutNode<M>;

  // The active layer is worked out once here and holds for the whole batch. State, nodes, focus
  // order and output are referenced, not copied, so they must outlive the dispatcher.
  Dispatcher(RuntimeState& st, std::span<const Node> nodes, std::span<const FocusEntry> focus_order, std::vector<M>& out)
      : st_(st), nodes_(nodes), focus_order_(focus_order), out_(out), active_(keys::active_layer(nodes)) {
    // Emptied here, so that afterwards the set names just the views scrolled by this batch.
    st_.scrolled_ids.clear();
  }

  void event(const InputEvent& e) {
    using E = InputEvent;
    // Runs before the event is offered to anyone, so Escape clears a text selection even when the
    // focused element's handler takes the key.
    if (const auto* k = e.get<E::Key>(); k && k->key == gfx::input::Key::Escape) st_.text_selection.reset();
    // When the focused handler answers with a message the event ends here; otherwise it goes on to
    // the normal handling below.
    if (e.tag() <= 2 && offer_to_focused(e)) return;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, E::Char>) on_char(v);
          else if constexpr (std::is_same_v<T, E::Key>) on_key(v);
          else if constexpr (std::is_same_v<T, E::Text>) { if (const Node* f = field()) insert_text(*f, v.text); }
          else if constexpr (std::is_same_v<T, E::MouseDown>) press(v.pos);
          else if constexpr (std::is_same_v<T, E::MouseUp>) release(v.pos);
          else if constexpr (std::is_same_v<T, E::MouseMove>) move(v.pos);
          else if constexpr (std::is_same_v<T, E::RightClick>) secondary(v.pos);
          else if constexpr (std::is_same_v<T, E::Scroll>) wheel(v);
          else if constexpr (std::is_same_v<T, E::Pinch>) pinch(e);
          else if constexpr (std::is_same_v<T, E::FileDropped>) file_dropped(v);
          else if constexpr (std::is_same_v<T, E::SetText>) set_text(v);
        },
        e.value);
  }

  [[nodiscard]] std::int32_t active_layer() const noexcept { return active_; }

  // The caret a pointer position selects in a text field.
  std::size_t caret_from_point(const Node& n, gfx::Vec2 p) {
    namespace text = ui::layout::text;
    const std::vector<char32_t> chars = shown_chars(n);
    // Removes the field's inset of 2. A click inside the inset or left of the field is clamped to
    // 0 and so counts as the start of the row.
    const float x = std::max(p.x - n.rect.x - 2, 0.0f);
    const auto font = static_cast<text::FontId>(n.font);
    if (n.multiline == 0) return editing::caret_at_x(chars, n.field_window.first, x, font);
    const float y = std::max(p.y - n.rect.y - 1, 0.0f);
    // For multi-line fields field_window.first counts wrapped rows scrolled off the top: with 3
    // rows hidden and y at 2.4 the target is row 5 of the whole text.
    const auto target = base::saturate_cast<std::uint64_t>(std::floor(y)) + n.field_window.first;
    // edit_key() passes the same width to move_vertical(). The two must agree, or clicks and the
    // Up and Down keys would see different wrapping.
    const float width = std::max(n.rect.w - 4, 1.0f);
    std::uint64_t row = 0;
    std::size_t start = 0;
    // Walks the text by hard line breaks, with row counting the wrapped rows already passed. If
    // the first line wraps to 3 rows, targets 0 to 2 fall in it and target 3 is the first row of
    // the second line.
    while (true) {
      const std::size_t end = editing::line_end(chars, start);
      const std::span<const char32_t> line(chars.data() + start, end - start);
      const auto rows = text::wrap_chars(line, width, font);
      // An empty line wraps to no rows but still takes up one on screen, so it counts as one.
      const std::size_t count = std::max<std::size_t>(rows->size(), 1);
      if (target < row + count) {
        const auto vis = rows->empty() ? std::pair<std::uint32_t, std::uint32_t>{0, 0} : (*rows)[target - row];
        // vis is the row's range within its line; adding start and vis.first turns the caret found
        // in that row into an index into the whole text.
        return start + vis.first + editing::caret_at_x(line.subspan(vis.first, vis.second - vis.first), 0, x, font);
      }
      row += count;
      // A point below the last row puts the caret at the end of the text. Otherwise the next line
      // starts one past the newline at end.
      if (end >= chars.size()) return chars.size();
      start = end + 1;
    }
  }

private:
  using Vec2 = gfx::Vec2;
  using Rect = gfx::Rect;

  // ---- lookups ----

  bool active(const Node& n) const noexcept { return keys::is_active(n, active_); }
  static bool interactive(const Node& n) noexcept {
    return n.callbacks.value || n.messages[slot::click] || n.focusable_registered != 0;
  }

  // Takes the first match in list order and does not check the layer, so a drag can still find its
  // node after the active layer has changed.
  const Node* first_with_id(Id id) const {
    for (const auto& n : nodes_)
      if (n.id == id) return &n;
    return nullptr;
  }
  template <class Pred>
  const Node* first_with_id(Id id, Pred pred) const {
    for (const auto& n : nodes_)
      if (n.id == id && pred(n)) return &n;
    return nullptr;
  }

  // The first active node with the focused id.
  const Node* focused() const {
    if (!st_.focus) return nullptr;
    for (const auto& n : nodes_)
      if (n.id == *st_.focus && active(n)) return &n;
    return nullptr;
  }
  const Node* field() const {
    const Node* f = focused();
    return f != nullptr && f->node_kind == node_kind::text_field ? f : nullptr;
  }

  // Visits the nodes containing p from the top; `f` returns true to stop.
  template <class F>
  void for_candidates(Vec2 p, bool need_active, F f) const {
    auto c = hit::cell_candidates(st_.hit_grid, p.x, p.y);
    std::uint32_t i = 0;
    while (c.next(i)) {
      if (i >= nodes_.size()) continue;
      const Node& n = nodes_[i];
      // The grid cell only narrows the search: a node in the same cell may still miss the point,
      // so its rectangle is tested as well.
      if (!hit::contains(n.rect, p.x, p.y) || (need_active && !active(n))) continue;
      if (f(n)) return;
    }
  }
  template <class Pred>
  const Node* topmost(Vec2 p, Pred pred) const {
    const Node* found = nullptr;
    for_candidates(p, true, [&](const Node& n) {
      if (!pred(n)) return false;
      found = &n;
      return true;
    });
    return found;
  }

  // Position relative to the node's corner, with x halved on a canvas: a point 10 right of a
  // canvas edge reports 5. Value callbacks get phase 0 for a press, 1 for a drag, 2 for the
  // release and 3 for hovering.
  static element::PointerValue value_at(const Node& n, Vec2 p, std::uint8_t phase) {
    float x = p.x - n.rect.x;
    if (n.node_kind == node_kind::canvas) x *= 0.5f;
    return {x, p.y - n.rect.y, phase};
  }

  void emit(const std::optional<M>& m) {
    if (m) out_.push_back(*m);
  }

  // ---- pointer ----

  void press(Vec2 p) {
    st_.pointer = Vec2f{p.x, p.y};
    st_.press.reset();
    st_.drag_target = {};
    st_.text_selection.reset();
    // Only the topmost interactive node is asked, so a plain clickable node on top shields a value
    // region below it. If the callback gives no message, the press goes on as an ordinary one.
    if (const Node* n = topmost(p, interactive); n != nullptr && n->callbacks.value) {
      if (auto m = (*n->callbacks.value)(value_at(*n, p, 0))) {
        // Remembering the id sends later moves and the release to this node, wherever the pointer
        // goes. No PointerPress is stored, so the gesture cannot also end as a click.
        st_.value_drag = n->id;
        if (n->focusable_registered != 0 && n->on_all_layers == 0) st_.focus = n->id;
        out_.push_back(std::move(*m));
        return;
      }
    }
    if (scrollbar_grab(p)) return;
    PointerPress pr;
    if (const Node* t = topmost(p, [](const Node& n) { return n.focusable_registered != 0 || n.messages[slot::click]; })) {
      pr.target = t->id;
      if (t->node_kind == node_kind::text_field) {
        // Drops the old anchor so that drag_field() sets a new one from this press; otherwise the
        // drag would extend the earlier selection.
        st_.selection_anchors.erase(t->id);
        pr.target_is_field = true;
      }
    }
    if (!pr.target_is_field) {
      if (const Node* tn = topmost(p, [](const Node& n) { return n.node_kind == node_kind::text; })) {
        // Records whether the text belongs to all layers. drag_text() hands this and the layer to
        // layer_bounds() to limit the selection to the region where it began.
        pr.text_hit = tn->on_all_layers != 0 ? 1 : 0;
        pr.text_layer = tn->on_all_layers != 0 ? tn->layer : active_;
        pr.text_pressed = true;
      }
    }
    if (const Node* d = topmost(p, [](const Node& n) { return n.drag_payload.has_value(); })) pr.drag_source = d->drag_payload;
    pr.origin = pr.last = Vec2f{p.x, p.y};
    pr.pressed_at = pr.moved_at = st_.now;
    if (const Node* s = topmost(p, [](const Node& n) { return n.node_kind == node_kind::scroll; })) {
      pr.drag_scroll = s->id;
      st_.held_scroll = s->id;
      // Discards the velocity left by an earlier fling, so that the new press starts from rest.
      st_.scroll_velocities.erase(s->id);
    }
    st_.press = std::move(pr);
  }

  // The vertical bar in the last column, else the horizontal bar in the last
  // row, of the topmost scroll view that shows one.
  bool scrollbar_grab(Vec2 p) {
    bool grabbed = false;
    for_candidates(p, true, [&](const Node& n) {
      if (n.node_kind != node_kind::scroll || n.scroll_flag != 0) return false;
      const Vec2f off = st_.offset_of(n.id);
      const Rect& r = n.rect;
      auto grab = [&](float pos, float size, float content, float at, float offset, float min_thumb, std::uint8_t axis) {
        // The thumb takes the same share of the bar as the view takes of its content. With size
        // 10, content 40 and offset 15 it is 2.5 long and starts 15 / 30 * 7.5 = 3.75 along the
        // bar.
        const float thumb = std::max(size * size / content, min_thumb);
        const float top = pos + offset / std::max(content - size, 1.1920929e-7f) * (size - thumb);
        // Keeps the distance from the thumb's start to the pointer, so the thumb does not jump on
        // the first move. A press outside the thumb uses half its length, which centres it under
        // the pointer on the next move. The grab itself does not scroll.
        const float g = at >= top && at < top + thumb ? at - top : thumb * 0.5f;
        st_.scrollbar_drag = ScrollbarDrag{n.id, g, axis};
        grabbed = true;
      };
      if (p.x >= r.x + r.w - 1 && pointer_scroll::can_scroll_y(n, st_.scroll_extents)) {
        grab(r.y, r.h, n.sizes[1], p.y, off.second, 1.0f, 1);
        return true;
      }
      // The horizontal thumb is drawn at least 2 long; grab what is drawn.
      if (p.y >= r.y + r.h - 1 && pointer_scroll::can_scroll_x(n, st_.scroll_extents)) {
        grab(r.x, r.w, n.sizes[0], p.x, off.first, 2.0f, 0);
        return true;
      }
      return false;
    });
    return grabbed;
  }

  void scrollbar_move(Vec2 p) {
    const auto& d = st_.scrollbar_drag;
    const Node* n = first_with_id(d.id);
    if (n == nullptr) return;
    const bool vertical = d.axis == 1;
    const float c = vertical ? p.y : p.x, pos = vertical ? n->rect.y : n->rect.x;
    const float v = vertical ? n->rect.h : n->rect.w, s = vertical ? n->sizes[1] : n->sizes[0];
    const float min_thumb = vertical ? 1.0f : 2.0f;
    // Inverts the thumb formula of scrollbar_grab(), so min_thumb must match the value used there.
    // With size 10, content 40 and a grab of 0.25, a pointer 6.25 along the bar gives 6 / 7.5 =
    // 0.8, hence offset 24.
    const float fraction =
        std::clamp((c - d.grab - pos) / std::max(v - std::max(v * v / s, min_thumb), 1.1920929e-7f), 0.0f, 1.0f);
    const float offset = std::max(s - v, 0.0f) * fraction;
    Vec2f o = st_.offset_of(d.id);
    (vertical ? o.second : o.first) = offset;
    st_.scroll_offsets[d.id] = o;
    // scroll_by() adds to a stored target if there is one, so a leftover target would make the
    // next wheel step start from the place before this drag.
    st_.scroll_targets.erase(d.id);
    st_.scrolled_ids.insert(d.id);
  }

  void move(Vec2 p) {
    st_.pointer = Vec2f{p.x, p.y};
    // The order decides who owns the movement: a value drag, then a scrollbar drag, then a press,
    // and hovering only when none of them is under way.
    if (st_.value_drag) {
      if (const Node* n = first_with_id(*st_.value_drag); n != nullptr && n->callbacks.value)
        emit((*n->callbacks.value)(value_at(*n, p, 1)));
      return;
    }
    if (st_.scrollbar_drag.axis != 2) {
      scrollbar_move(p);
      return;
    }
    if (st_.press) {
      PointerPress& pr = *st_.press;
      // The step since the last move, taken before last is overwritten. Scrolling uses this step,
      // while the drag threshold below measures from the press point.
      const Vec2 d{p.x - pr.last.first, p.y - pr.last.second};
      pr.last = Vec2f{p.x, p.y};
      if (!pr.dragging) {
        const float dx = p.x - pr.origin.first, dy = p.y - pr.origin.second;
        // Movement under 1 on both axes still counts as a click. From a press at 5, a move to 5.6
        // does nothing and a move to 6.2 starts the drag.
        if (!(std::max(std::fabs(dx), std::fabs(dy)) >= 1.0f)) return;
        pr.dragging = true;
        if (pr.drag_source) {
          st_.drag_target = DragTarget{DragTarget::Kind::NoTarget, 0};
        } else if (!pr.target_is_field && !pr.text_pressed) {
          const bool vertical = std::fabs(dy) >= std::fabs(dx);
          const Vec2 o{pr.origin.first, pr.origin.second};
          // Runs once, when the drag starts, and looks at the press point for the topmost view
          // with room along the main direction. A sideways drag can thus pass through an inner
          // vertical list to an outer horizontal view. With no match the view noted at the press
          // stays.
          if (const Node* v = topmost(o, [&](const Node& n) {
                return n.node_kind == node_kind::scroll &&
                       (vertical ? pointer_scroll::can_scroll_y(n, st_.scroll_extents) : pointer_scroll::can_scroll_x(n, st_.scroll_extents));
              }))
            pr.drag_scroll = v->id;
        }
      }
      // A draggable payload wins over a text field, a field over selectable text, and text over
      // scrolling.
      if (pr.drag_source) {
        drag_over(p, *pr.drag_source);
      } else if (pr.target_is_field) {
        drag_field(p, pr);
      } else if (pr.text_pressed) {
        drag_text(p, pr);
      } else {
        drag_scroll(d, pr);
      }
      return;
    }
    hover(p);
  }

  void drag_over(Vec2 p, std::uint64_t payload) {
    const Node* cand = topmost(p, [](const Node& n) { return static_cast<bool>(n.callbacks.drop); });
    std::optional<Id> current;
    if (st_.drag_target.kind == DragTarget::Kind::Over) current = st_.drag_target.target;
    const std::optional<Id> next = cand != nullptr ? std::optional<Id>(cand->id) : std::nullopt;
    // Drop callbacks hear of a change only: code 1 to the target left, then code 0 to the one
    // entered. Moving from A to B sends A 1 and B 0, and further moves inside B send nothing.
    if (next != current) {
      if (current)
        if (const Node* old = first_with_id(*current, [](const Node& n) { return static_cast<bool>(n.callbacks.drop); }))
          emit((*old->callbacks.drop)(payload, 1));
      if (cand != nullptr) emit((*cand->callbacks.drop)(payload, 0));
    }
    st_.drag_target = cand != nullptr ? DragTarget{DragTarget::Kind::Over, cand->id}
                                      : DragTarget{DragTarget::Kind::NoTarget, 0};
    st_.hover = next;
  }

  void drag_field(Vec2 p, const PointerPress& pr) {
    if (!pr.target) return;
    const Node* n = first_with_id(*pr.target);
    st_.focus = *pr.target;
    if (n == nullptr) return;
    // press() removed the anchor, so the first drag step sets it from the press point and later
    // steps move only the caret. The selection then runs from where the drag began.
    if (!st_.selection_anchors.contains(n->id))
      st_.selection_anchors[n->id] = caret_from_point(*n, Vec2{pr.origin.first, pr.origin.second});
    st_.carets[n->id] = caret_from_point(*n, p);
  }

  void drag_text(Vec2 p, const PointerPress& pr) {
    std::optional<Rect> bounds;
    // The clip is the bounds of the layer where the press began, cut down to the scroll view under
    // it, so the selection does not reach into neighbouring areas.
    if (pr.text_hit != 2) bounds = hit::layer_bounds(nodes_, pr.text_layer, pr.text_hit == 1);
    if (pr.drag_scroll)
      if (const Node* v = first_with_id(*pr.drag_scroll)) bounds = bounds ? lower::intersect(*bounds, v->rect) : v->rect;
    // Converts a coordinate to a whole cell: 3.7 gives 3, and anything left of or above the window
    // gives 0.
    auto cell = [](float v) { return base::saturate_cast<std::uint64_t>(std::floor(std::max(v, 0.0f))); };
    TextSelection sel;
    // The start stays fixed through the drag. press() cleared any earlier selection, so the first
    // step takes the start from the press point.
    if (st_.text_selection) {
      sel.start_col = st_.text_selection->start_col;
      sel.start_row = st_.text_selection->start_row;
    } else {
      sel.start_col = cell(pr.origin.first);
      sel.start_row = cell(pr.origin.second);
    }
    sel.end_col = cell(p.x);
    sel.end_row = cell(p.y);
    sel.clip = bounds;
    st_.text_selection = sel;
  }

  void drag_scroll(Vec2 d, PointerPress& pr) {
    if (!pr.drag_scroll) return;
    const auto dt = static_cast<float>(st_.now - pr.moved_at);
    // Very short intervals are skipped because dividing by them would give huge speeds. moved_at
    // then stays put, so the interval grows until it is long enough.
    if (dt > 0.001f) {
      // A running average, 0.6 old and 0.4 new, negated because the content follows the pointer.
      // Steps of -5 taking 0.05 each are a speed of 100, so from 0 the velocity becomes 40, then
      // 64.
      pr.velocity = Vec2f{0.6f * pr.velocity.first - 0.4f * d.x / dt, 0.6f * pr.velocity.second - 0.4f * d.y / dt};
      pr.moved_at = st_.now;
    }
    const Id id = *pr.drag_scroll;
    // move() may have chosen another view when the drag began, so the hold and the cleared
    // velocity have to follow it.
    if (st_.held_scroll != id) {
      st_.held_scroll = id;
      st_.scroll_velocities.erase(id);
    }
    if (const Node* n = first_with_id(id, [](const Node& x) { return x.node_kind == node_kind::scroll; }))
      drag_scroll_by(*n, -d.x, -d.y);
  }

  void hover(Vec2 p) {
    const Node* h = topmost(p, interactive);
    st_.hover = h != nullptr ? std::optional<Id>(h->id) : std::nullopt;
    // Looked up apart from the hover target, so a value region lying under a clickable node still
    // receives hover positions while the upper node is the one marked as hovered.
    const Node* v = topmost(p, [](const Node& n) { return static_cast<bool>(n.callbacks.value); });
    bool produced = false;
    if (v != nullptr) {
      if (auto m = (*v->callbacks.value)(value_at(*v, p, 3))) {
        out_.push_back(std::move(*m));
        produced = true;
      }
    }
    if (!detail::debug_hover()) return;
    if (v != nullptr) {
      detail::trace(fmt::format("hover: dispatch -> region {} msg={}", v->id, produced));
    } else {
      const auto regions = hit::collect_regions(nodes_);
      detail::trace(fmt::format("hover: dispatch -> NO region at {} (top layer {}, {} regions, hoverable: {})",
                                detail::vec2_text(p.x, p.y), active_, nodes_.size(), hit::regions_text(regions)));
    }
  }

  // Ends whichever gesture is under way. The scrollbar drag is cleared unconditionally; a value
  // drag gets its final callback and returns, and otherwise the stored press decides the outcome.
  void release(Vec2 p) {
    st_.pointer = Vec2f{p.x, p.y};
    st_.scrollbar_drag = ScrollbarDrag{};
    if (st_.value_drag) {
      const Id id = *st_.value_drag;
      st_.value_drag.reset();
      st_.press.reset();
      if (const Node* n = first_with_id(id); n != nullptr && n->callbacks.value)
        emit((*n->callbacks.value)(value_at(*n, p, 2)));
      return;
    }
    std::optional<PointerPress> taken = std::move(st_.press);
    // Moving from an optional leaves it engaged, so this reset is what actually ends the press.
    st_.press.reset();
    st_.held_scroll.reset();
    if (!taken) return;
    const PointerPress& pr = *taken;
    if (!pr.dragging) {
      click(p, pr);
      return;
    }
    if (pr.drag_source) {
      if (st_.drag_target.kind == DragTarget::Kind::Over)
        if (const Node* n = first_with_id(st_.drag_target.target,
                                          [](const Node& x) { return static_cast<bool>(x.callbacks.drop); }))
          emit((*n->callbacks.drop)(*pr.drag_source, hit::contains(n->rect, p.x, p.y) ? 2 : 1));
      st_.drag_target = {};
      return;
    }
    if (pr.target_is_field) {
      if (pr.target)
        if (const Node* n = first_with_id(*pr.target)) st_.carets[n->id] = caret_from_point(*n, p);
      return;
    }
    if (pr.text_pressed && st_.text_selection) {
      // Only asks for the copy through the state; the clipboard is not touched here.
      st_.copy_requested = 1;
      return;
    }
    fling(pr);
  }

  void click(Vec2 p, const PointerPress& pr) {
    const Node* t = nullptr;
    // The release must still lie inside the pressed node, which is found again by id because a
    // rebuild may have replaced the nodes since the press.
    if (pr.target)
      for (const auto& n : nodes_)
        if (n.id == *pr.target && hit::contains(n.rect, p.x, p.y)) {
          t = &n;
          break;
        }
    if (t != nullptr) {
      if (t->focusable_registered != 0 && t->on_all_layers == 0) st_.focus = t->id;
      if (t->node_kind == node_kind::text_field) {
        st_.carets[t->id] = caret_from_point(*t, p);
        // Counted for text fields and for elements with an event handler, including when the
        // element already had the focus.
        ++st_.text_activations;
      } else if (t->callbacks.event_handler) {
        ++st_.text_activations;
      }
      emit(t->messages[slot::click]);
      return;
    }
    // Reached when the click landed on no pressed target. The last such node in the active layer
    // that does not contain the point gets its outside message, and no other node does.
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it)
      if (it->layer == active_ && !hit::contains(it->rect, p.x, p.y) && it->messages[slot::click_outside]) {
        emit(it->messages[slot::click_outside]);
        return;
      }
  }

  void fling(const PointerPress& pr) {
    if (!pr.drag_scroll) return;
    const Node* n = first_with_id(*pr.drag_scroll, [](const Node& x) { return x.node_kind == node_kind::scroll; });
    if (n == nullptr) return;
    Vec2f v = pr.velocity;
    // An axis without room is cleared first, so sideways speed in a purely vertical list cannot
    // start a fling.
    if (!pointer_scroll::can_scroll_x(*n, st_.scroll_extents)) v.first = 0;
    if (!pointer_scroll::can_scroll_y(*n, st_.scroll_extents)) v.second = 0;
    // Needs a speed of at least 2 on one axis and a velocity sample no older than 0.1. A pointer
    // that rests before the release therefore leaves the view where it is.
    if (std::max(std::fabs(v.first), std::fabs(v.second)) >= 2.0f && st_.now - pr.moved_at <= 0.1f)
      st_.scroll_velocities[n->id] = v;
    else
      st_.scroll_velocities.erase(n->id);
  }

  void secondary(Vec2 p) {
    st_.pointer = Vec2f{p.x, p.y};
    for_candidates(p, true, [&](const Node& n) {
      if (n.callbacks.secondary_press) {
        const auto v = value_at(n, p, 0);
        // A callback that gives no message does not end the search: the same node's right-click
        // message is tried next, then the nodes beneath it.
        if (auto m = (*n.callbacks.secondary_press)(v.x, v.y)) {
          out_.push_back(std::move(*m));
          return true;
        }
      }
      if (n.messages[slot::right_click]) {
        emit(n.messages[slot::right_click]);
        return true;
      }
      return false;
    });
  }

  void pinch(const InputEvent& e) {
    // The search uses the last recorded pointer position. Before any pointer event there is none,
    // and the pinch is dropped.
    if (!st_.pointer) return;
    for_candidates(Vec2{st_.pointer->first, st_.pointer->second}, true, [&](const Node& n) {
      if (!n.callbacks.event_handler) return false;
      if (auto m = (*n.callbacks.event_handler)(e)) {
        out_.push_back(std::move(*m));
        return true;
      }
      return false;
    });
  }

  void file_dropped(const InputEvent::FileDropped& f) {
    const std::string path = f.text();
    // Uses no position: the nodes are asked from the end of the list backwards, and the first
    // active one whose callback gives a message takes the file.
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
      if (!active(*it) || !it->callbacks.file_drop) continue;
      if (auto m = (*it->callbacks.file_drop)(path)) {
        out_.push_back(std::move(*m));
        return;
      }
    }
  }

  // ---- scrolling ----

  void scroll_by(const Node& n, float dx, float dy) {
    const auto [mx, my] = pointer_scroll::room(n, st_.scroll_extents);
    auto it = st_.scroll_targets.find(n.id);
    // Builds on the pending target if there is one, so quick steps add up although the offset lags
    // behind. With offset 0 and target 3, a step of 3 gives 6, not 3.
    const Vec2f base = it != st_.scroll_targets.end() ? it->second : st_.offset_of(n.id);
    st_.scroll_targets[n.id] = Vec2f{std::min(mx, std::max(0.0f, base.first + dx)), std::min(my, std::max(0.0f, base.second + dy))};
    st_.scrolled_ids.insert(n.id);
  }

  void drag_scroll_by(const Node& n, float dx, float dy) {
    const Vec2f o = st_.offset_of(n.id);
    auto axis = [](float off, float m, float d) {
      if (m <= 0) return 0.0f;
      float v;
      // Beyond an end, movement counts at 0.35. With a limit of 10, offset 9 and step 3 reach 12,
      // pulled back to 10.7; another step of 3 then gives 11.75. The overshoot stops 4 past either
      // end.
      if (off < 0 || off > m) {
        v = off + 0.35f * d;
      } else {
        v = off + d;
        if (v < 0) v *= 0.35f;
        else if (v > m) v = m + 0.35f * (v - m);
      }
      return std::clamp(v, -4.0f, m + 4.0f);
    };
    st_.scroll_offsets[n.id] = Vec2f{axis(o.first, std::max(n.sizes[0] - n.rect.w, 0.0f), dx),
                                     axis(o.second, std::max(n.sizes[1] - n.rect.h, 0.0f), dy)};
    // The drag has set the offset directly, so an older wheel target must not serve as the base of
    // the next wheel step.
    st_.scroll_targets.erase(n.id);
    st_.scrolled_ids.insert(n.id);
  }

  void wheel(const InputEvent::Scroll& w) {
    const Vec2 p = w.pos;
    const float dx = w.delta.x, dy = w.delta.y;
    if (const Node* n = topmost(p, [](const Node& x) { return static_cast<bool>(x.callbacks.wheel); })) {
      const auto v = value_at(*n, p, 0);
      // Only the topmost node with a wheel callback is asked. If it gives no message, the event
      // goes on to the scroll views.
      if (auto m = (*n->callbacks.wheel)(element::WheelInput{v.x, v.y, dx, dy, w.pixels})) {
        out_.push_back(std::move(*m));
        return;
      }
    }
    // Within 0.25 of the last wheel event the same view keeps scrolling, even if the pointer has
    // left it or it has reached its end. Each event renews the time, so one long gesture does not
    // spill into an outer view.
    if (st_.wheel_latch && st_.now - st_.wheel_latch->second <= 0.25f) {
      const Id id = st_.wheel_latch->first;
      for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it)
        if (it->id == id && active(*it) && it->node_kind == node_kind::scroll) {
          st_.wheel_latch->second = st_.now;
          scroll_by(*it, dx, dy);
          st_.swipe_state = 2;
          return;
        }
    }
    const auto targets = pointer_scroll::targets_at(hit::cell_candidates(st_.hit_grid, p.x, p.y), nodes_, p, active_);
    auto first = [&](auto pred) -> const Node* {
      for (std::uint32_t i : targets)
        if (pred(nodes_[i])) return &nodes_[i];
      return nullptr;
    };
    auto scroll_latched = [&](const Node& n) {
      st_.wheel_latch = std::pair<Id, Instant>{n.id, st_.now};
      scroll_by(n, dx, dy);
      st_.swipe_state = 2;
    };
    if (std::fabs(dy) >= std::fabs(dx)) {
      // Targets run from innermost to outermost, so an inner view without vertical room passes the
      // wheel to an outer one that has some.
      const Node* pick = first([this](const Node& n) { return pointer_scroll::can_scroll_y(n, st_.scroll_extents); });
      if (pick == nullptr && dx != 0) pick = first([this](const Node& n) { return pointer_scroll::can_scroll_x(n, st_.scroll_extents); });
      // With no view able to move, the innermost still takes the latch, and its target is clamped
      // to the available room.
      if (pick == nullptr && !targets.empty()) pick = &nodes_[targets.front()];
      if (pick != nullptr) scroll_latched(*pick);
      st_.swipe_state = 2;
      return;
    }
    if (const Node* pick = first([this](const Node& n) { return pointer_scroll::can_scroll_x(n, st_.scroll_extents); })) {
      scroll_latched(*pick);
      return;
    }
    swipe(dx, dy, w.pixels);
  }

  // A horizontal touchpad swipe over nothing that scrolls sideways acts as
  // Alt+Left or Alt+Right, once per gesture.
  void swipe(float dx, float dy, std::uint8_t pixels) {
    // Only pixel-based input at least twice as wide as it is high counts as a swipe. Anything else
    // sets state 2, which makes the next swipe event start a new total.
    if (!(std::fabs(dx) >= 2 * std::fabs(dy)) || pixels != 1) {
      st_.swipe_state = 2;
      return;
    }
    // State 0 means still collecting and 1 means already fired. After state 2, or a pause over
    // 0.25, the total restarts from this step.
    const bool fresh = st_.swipe_state == 2 || st_.now - st_.swipe_time > 0.25f;
    const float total = fresh ? dx : st_.swipe_total + dx;
    const bool fired = !fresh && st_.swipe_state == 1;
    if (!fired) {
      st_.swipe_state = 0;
      // Steps of 6, 5 and 4 add up to 6, 11 and 15, so the third one fires. If no binding answers,
      // the state stays 0 and the next step tries again.
      if (std::fabs(total) >= 14.0f) {
        const auto key = total < 0 ? gfx::input::Key::Left : gfx::input::Key::Right;
        if (const M* m = keys::dispatch_binding<M>(focused(), keys::named_chord(keys::chord_kind::alt_named, key, 0),
                                                   nodes_, active_)) {
          out_.push_back(*m);
          st_.swipe_state = 1;
        }
      }
    }
    st_.swipe_total = total;
    // Updated after firing too, so the tail of the same gesture stays in state 1 and does not fire
    // a second time.
    st_.swipe_time = st_.now;
  }

  // ---- keys ----

  // The focused element's event handler sees key and text events first; Ctrl+V
  // outside a text field is offered as the clipboard's text.
  bool offer_to_focused(const InputEvent& e) {
    const Node* f = focused();
    if (f == nullptr || !f->callbacks.event_handler) return false;
    const auto& handler = *f->callbacks.event_handler;
    if (const auto* c = e.get<InputEvent::Char>();
        c != nullptr && c->mods.ctrl && !c->mods.alt && (c->ch == U'v' || c->ch == U'V') &&
        f->node_kind != node_kind::text_field) {
      // If the clipboard has no text, or the handler gives no message for it, the original Ctrl+V
      // event is offered below.
      if (auto text = clipboard::get_text()) {
        if (auto m = handler(InputEvent(InputEvent::Text{std::move(*text)}))) {
          out_.push_back(std::move(*m));
          return true;
        }
      }
    }
    if (auto m = handler(e)) {
      out_.push_back(std::move(*m));
      return true;
    }
    return false;
  }

  void binding(const element::KeyChord& chord) {
    if (const M* m = keys::dispatch_binding<M>(focused(), chord, nodes_, active_)) out_.push_back(*m);
  }

  void on_char(const InputEvent::Char& c) {
    const Node* f = focused();
    const Node* fld = f != nullptr && f->node_kind == node_kind::text_field ? f : nullptr;
    element::KeyChord chord;
    if (c.mods.ctrl) {
      // A Ctrl letter the field does not use, or cannot act on, continues as a chord, so bindings
      // can still answer it.
      if (fld != nullptr && shortcut(*fld, c.ch)) return;
      chord = element::KeyChord::ctrl(c.ch);
    } else if (c.mods.alt) {
      chord = element::KeyChord::alt(c.ch);
    } else {
      if (fld != nullptr) {
        // Unmodified characters end at a focused text field, even control characters that type()
        // ignores, so bindings on plain characters do not fire while someone is typing.
        type(*fld, c.ch);
        return;
      }
      // Space activates the focused clickable element, ahead of any binding for that character.
      if (f != nullptr && f->messages[slot::click] && c.ch == U' ') {
        emit(f->messages[slot::click]);
        return;
      }
      chord = element::KeyChord::character(c.ch);
    }
    binding(chord);
  }

  void on_key(const InputEvent::Key& k) {
    using gfx::input::Key;
    const Node* f = focused();
    const Node* fld = f != nullptr && f->node_kind == node_kind::text_field ? f : nullptr;
    const bool shift = k.mods.shift;
    // Backward traversal is handled before editing and bindings, so these cannot claim Shift+Tab.
    // Plain Tab comes last and can be claimed.
    if (k.key == Key::Tab && shift) {
      keys::cycle_focus(st_.focus, focus_order_, active_, -1);
      return;
    }
    if (k.mods.ctrl) {
      // The result is ignored: named keys with Ctrl do not go on to bindings, unlike the Alt case
      // below, where an unused key does.
      if (fld != nullptr) word_edit(*fld, k.key, shift);
      return;
    }
    if (k.mods.alt) {
      if (fld != nullptr && word_edit(*fld, k.key, shift)) return;
      binding(keys::named_chord(keys::chord_kind::alt_named, k.key, k.number));
      return;
    }
    // edit_key() returns false when it has no use for the key, such as Backspace at the start or
    // Enter in a single-line field. The key then goes on to the bindings.
    if (fld != nullptr && edit_key(*fld, k.key, shift)) return;
    const auto shifted = keys::named_chord(keys::chord_kind::shift_named, k.key, k.number);
    const auto plain = keys::named_chord(keys::chord_kind::named, k.key, k.number);
    if (f != nullptr) {
      // A shifted binding is preferred, with the plain one as fallback, so Shift+F-style keys
      // still work where only the plain key is bound. The focused node's own bindings come before
      // the layer's.
      const M* m = shift ? keys::node_binding(*f, shifted) : nullptr;
      if (m == nullptr) m = keys::node_binding(*f, plain);
      if (m != nullptr) {
        out_.push_back(*m);
        return;
      }
      if (k.key == Key::Enter && f->messages[slot::click]) {
        emit(f->messages[slot::click]);
        return;
      }
      // Escape gives up focus only in a field whose lowest flag bit is set, and only after the
      // node's own bindings had their chance. A layer binding then does not see the key.
      if (k.key == Key::Escape && fld != nullptr && (fld->handler_flags[0] & 1) != 0) {
        st_.focus.reset();
        return;
      }
    }
    const M* g = shift ? keys::find_global_binding(nodes_, active_, shifted) : nullptr;
    if (g == nullptr) g = keys::find_global_binding(nodes_, active_, plain);
    if (g != nullptr) {
      out_.push_back(*g);
      return;
    }
    if (k.key == Key::Tab)
      keys::cycle_focus(st_.focus, focus_order_, active_, 1);
    else if (k.key == Key::Down && fld == nullptr)
      keys::cycle_focus(st_.focus, focus_order_, active_, 1);
    else if (k.key == Key::Up && fld == nullptr)
      keys::cycle_focus(st_.focus, focus_order_, active_, -1);
  }

  // ---- text editing ----

  // The field's characters as the pointer sees them (a masked field shows
  // its mask).
  std::vector<char32_t> shown_chars(const Node& n) {
    std::vector<char32_t> chars = current(n);
    // One mask character replaces each real one, so the length is unchanged and a caret found in
    // the masked text is valid in the real text.
    if (n.mask != element::no_mask) std::fill(chars.begin(), chars.end(), static_cast<char32_t>(n.mask));
    return chars;
  }

  std::vector<char32_t> current(const Node& n) const {
    // The node still holds the text of the last rebuild. If it says x and a, then b arrive in one
    // batch, b must be added to the pending xa, not to x.
    if (auto it = pending_.find(n.id); it != pending_.end()) return it->second;
    return base::utf8::decode(n.text);
  }

  // Every edit ends here, so the pending text, the stored value and the change message agree.
  // Callers place the caret first; chars is encoded before it is moved into the map.
  void commit(const Node& n, std::vector<char32_t> chars) {
    std::string text = base::utf8::encode(chars.data(), chars.size());
    pending_[n.id] = std::move(chars);
    st_.text_values[n.id] = text;
    if (n.callbacks.text_change) out_.push_back((*n.callbacks.text_change)(std::move(text)));
  }

  void move_caret(const Node& n, std::size_t from, std::size_t to, bool shift) {
    if (shift) {
      // The anchor is set where the extension began and then left alone: Shift+Right twice from 3
      // leaves the anchor at 3 and the caret at 5. A move without Shift removes it.
      if (!st_.selection_anchors.contains(n.id)) st_.selection_anchors[n.id] = from;
    } else {
      st_.selection_anchors.erase(n.id);
    }
    st_.carets[n.id] = to;
  }

  // Removes the half-open range from a to b, which must be ordered and within the text. Backspace
  // at 4 passes 3 and 4 with the caret going to 3.
  void delete_range(const Node& n, std::vector<char32_t> chars, std::size_t a, std::size_t b, std::size_t caret) {
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(a), chars.begin() + static_cast<std::ptrdiff_t>(b));
    st_.carets[n.id] = caret;
    commit(n, std::move(chars));
  }

  void delete_selected(const Node& n, std::vector<char32_t> chars) {
    st_.delete_selection(n.id, chars);
    commit(n, std::move(chars));
  }

  void type(const Node& n, char32_t c) {
    // Rejects the control characters below 32 and from 127 to 159. Line breaks therefore come in
    // through edit_key() or insert_text(), not here.
    if (c < 32 || (c >= 127 && c <= 159)) return;
    std::vector<char32_t> chars = current(n);
    // Removes a selection from chars in place and returns the index for the insertion, so typing
    // over a selection replaces it in one commit.
    const std::uint64_t at = st_.delete_selection(n.id, chars);
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(at), c);
    st_.carets[n.id] = at + 1;
    commit(n, std::move(chars));
  }

  void insert_text(const Node& n, std::string_view text) {
    const std::vector<char32_t> add = editing::filter_typed(text, n.multiline != 0);
    // Returns before the selection is touched, so text that is filtered away completely does not
    // delete what was selected.
    if (add.empty()) return;
    std::vector<char32_t> chars = current(n);
    const std::uint64_t at = st_.delete_selection(n.id, chars);
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
    st_.carets[n.id] = at + add.size();
    commit(n, std::move(chars));
  }

  bool edit_key(const Node& n, gfx::input::Key key, bool shift) {
    using gfx::input::Key;
    std::vector<char32_t> chars = current(n);
    const std::size_t len = chars.size();
    const std::size_t c = st_.caret(n.id, len);
    const auto sel = st_.selection(n.id, len);
    switch (key) {
      case Key::Enter: {
        // A multi-line field with a nonzero field_flag takes a line break only with Shift, which
        // leaves plain Enter for a binding or the click message. With the flag at 0, both insert
        // one.
        if (n.multiline == 0 || !(shift || n.field_flag == 0)) return false;
        const std::uint64_t at = st_.delete_selection(n.id, chars);
        chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(at), U'\n');
        st_.carets[n.id] = at + 1;
        commit(n, std::move(chars));
        return true;
      }
      case Key::Backspace:
        if (sel) {
          delete_selected(n, std::move(chars));
          return true;
        }
        if (c == 0) return false;
        delete_range(n, std::move(chars), c - 1, c, c - 1);
        return true;
      case Key::Delete:
        if (sel) {
          delete_selected(n, std::move(chars));
          return true;
        }
        if (c == len) return false;
        delete_range(n, std::move(chars), c, c + 1, c);
        return true;
      case Key::Left:
        // Without Shift a selection collapses to its near edge instead of moving: with 2 to 5
        // selected, Left goes to 2 and Right to 5.
        if (!shift && sel) {
          st_.carets[n.id] = sel->first;
          st_.selection_anchors.erase(n.id);
          return true;
        }
        move_caret(n, c, c > 0 ? c - 1 : 0, shift);
        return true;
      case Key::Right:
        if (!shift && sel) {
          st_.carets[n.id] = sel->second;
          st_.selection_anchors.erase(n.id);
          return true;
        }
        move_caret(n, c, std::min(c + 1, len), shift);
        return true;
      case Key::Home:
        // Home and End stop at the hard line breaks around the caret, not at the ends of the whole
        // text.
        move_caret(n, c, editing::line_start(chars, c), shift);
        return true;
      case Key::End:
        move_caret(n, c, editing::line_end(chars, c), shift);
        return true;
      case Key::Up:
      case Key::Down: {
        if (n.multiline == 0) return false;
        const std::size_t to = editing::move_vertical(chars, c, key == Key::Up ? -1 : 1, std::max(n.rect.w - 4, 1.0f),
                                                      static_cast<gfx::font::FontId>(n.font));
        move_caret(n, c, to, shift);
        return true;
      }
      default:
        return false;
    }
  }

  // Handles the Ctrl and Alt forms of the editing keys. True means the key belongs to word
  // editing, even if nothing changed, so with Alt it does not reach the bindings.
  bool word_edit(const Node& n, gfx::input::Key key, bool shift) {
    using gfx::input::Key;
    std::vector<char32_t> chars = current(n);
    const std::size_t len = chars.size();
    const std::size_t c = st_.caret(n.id, len);
    const auto sel = st_.selection(n.id, len);
    switch (key) {
      case Key::Backspace: {
        if (sel) {
          delete_selected(n, std::move(chars));
          return true;
        }
        const std::size_t w = editing::word_left(chars, c);
        // At the start of the text there is no word to the left and w equals c, so no commit and
        // no change message follow.
        if (w != c) delete_range(n, std::move(chars), w, c, w);
        return true;
      }
      case Key::Delete: {
        if (sel) {
          delete_selected(n, std::move(chars));
          return true;
        }
        const std::size_t w = editing::word_right(chars, c);
        if (w != c) delete_range(n, std::move(chars), c, w, c);
        return true;
      }
      case Key::Left:
        move_caret(n, c, editing::word_left(chars, c), shift);
        return true;
      case Key::Right:
        move_caret(n, c, editing::word_right(chars, c), shift);
        return true;
      default:
        return false;
    }
  }

  // Ctrl + x, c, v, a, w in a focused text field; true when it acted.
  bool shortcut(const Node& n, char32_t ch) {
    std::vector<char32_t> chars = current(n);
    const std::size_t len = chars.size();
    const std::size_t c = st_.caret(n.id, len);
    const auto sel = st_.selection(n.id, len);
    switch (ch) {
      case U'c':
      case U'x': {
        // A masked field never puts its text on the clipboard.
        if (!sel || n.mask != element::no_mask) return false;
        // The copied text is encoded from the selected range before the cut below moves chars
        // away.
        const std::string picked = base::utf8::encode(chars.data() + sel->first, sel->second - sel->first);
        (void)clipboard::set(picked);
        if (ch == U'x') delete_selected(n, std::move(chars));
        return true;
      }
      case U'v':
        if (auto text = clipboard::get_text()) insert_text(n, *text);
        // Reports the key as used even when the clipboard has no text, so Ctrl+V in a field does
        // not fall through to a binding.
        return true;
      case U'a':
        // Selects everything by placing the anchor at the start and the caret at the end; the text
        // is not committed again.
        st_.selection_anchors[n.id] = 0;
        st_.carets[n.id] = len;
        return true;
      case U'w': {
        if (sel) {
          delete_selected(n, std::move(chars));
          return true;
        }
        const std::size_t w = editing::word_left(chars, c);
        if (w < c) delete_range(n, std::move(chars), w, c, w);
        return true;
      }
      default:
        return false;
    }
  }

  void set_text(const InputEvent::SetText& s) {
    const Node* n = field();
    if (n == nullptr) return;
    std::vector<char32_t> chars = base::utf8::decode(s.text);
    if (n->multiline == 0) std::erase(chars, U'\n');
    // The caret is limited after newlines were removed: setting "a\nb" with caret 3 in a
    // single-line field leaves two characters and caret 2.
    st_.carets[n->id] = std::min<std::uint64_t>(s.caret, chars.size());
    st_.selection_anchors.erase(n->id);
    commit(*n, std::move(chars));
  }

  RuntimeState& st_;
  std::span<const Node> nodes_;
  std::span<const FocusEntry> focus_order_;
  std::vector<M>& out_;
  std::int32_t active_;
  // Lives as long as the dispatcher, that is for one batch. A later batch reads the node text
  // again.
  PendingTexts pending_;
};

// The focus-change messages: the old element's focus-lost message, then the
// new one's focus-gained message, once per change.
template <class M>
std::vector<M> focus_reports(RuntimeState& st, std::span<const LayoutNode<M>> nodes) {
  std::vector<M> out;
  // Compares with the last reported focus, not with each step between, so a batch that moves the
  // focus away and back reports nothing.
  if (st.focus == st.reported_focus) return out;
  auto message = [&](Id id, std::size_t which) {
    for (const auto& n : nodes)
      if (n.id == id) {
        if (n.messages[which]) out.push_back(*n.messages[which]);
        // The first node with the id settles it, even without a message, so later nodes sharing
        // the id stay silent.
        return;
      }
  };
  if (st.reported_focus) message(*st.reported_focus, slot::blur);
  if (st.focus) message(*st.focus, slot::focus);
  st.reported_focus = st.focus;
  return out;
}

namespace detail {

template <class M>
ScrollReport report_of(const RuntimeState& st, const LayoutNode<M>& n) {
  const Vec2f o = st.offset_of(n.id);
  return ScrollReport{o.first, o.second, n.sizes[0], n.sizes[1], n.rect.w, n.rect.h};
}

inline bool same_report(const ScrollReport& a, const ScrollReport& b) noexcept {
  // Compares exactly, so even a tiny scroll step counts as a change and leads to a new report.
  return a.offset_x == b.offset_x && a.offset_y == b.offset_y && a.content_w == b.content_w &&
         a.content_h == b.content_h && a.box_w == b.box_w && a.box_h == b.box_h;
}

}  // namespace detail

// Calls the scroll-report callbacks of the views whose offset or sizes
// changed since their last report.
template <class M>
std::vector<M> scroll_reports(RuntimeState& st, std::span<const LayoutNode<M>> nodes) {
  std::vector<M> out;
  for (const auto& n : nodes) {
    if (!n.callbacks.scroll_report) continue;
    const ScrollReport r = detail::report_of(st, n);
    auto it = st.reported_scroll.find(n.id);
    if (it != st.reported_scroll.end() && detail::same_report(it->second, r)) continue;
    // Stored even if the callback gives no message, so an unchanged view is not asked again.
    st.reported_scroll[n.id] = r;
    if (auto m = (*n.callbacks.scroll_report)(r)) out.push_back(std::move(*m));
  }
  return out;
}

// Whether a focus change or a scroll report waits to be delivered.
template <class M>
bool reports_pending(const RuntimeState& st, std::span<const LayoutNode<M>> nodes) {
  // Applies the same tests as focus_reports() and scroll_reports() without recording anything; a
  // change to one side needs the same change here.
  if (st.focus != st.reported_focus) return true;
  for (const auto& n : nodes) {
    if (!n.callbacks.scroll_report) continue;
    auto it = st.reported_scroll.find(n.id);
    if (it == st.reported_scroll.end() || !detail::same_report(it->second, detail::report_of(st, n))) return true;
  }
  return false;
}

// Whether the focused element takes typed text: a text field, or an element
// with an event handler.
template <class M>
bool wants_text_input(const RuntimeState& st, std::span<const LayoutNode<M>> nodes) {
  if (!st.focus) return false;
  const std::int32_t active = keys::active_layer(nodes);
  // The first active node with the focused id decides, as in the dispatcher's own focus lookup. A
  // focused node outside the active layer takes no text.
  for (const auto& n : nodes)
    if (n.id == *st.focus && keys::is_active(n, active))
      return n.node_kind == node_kind::text_field || static_cast<bool>(n.callbacks.event_handler);
  return false;
}

// Dispatches the events in order and ends with the focus-change messages.
template <class M>
std::vector<M> dispatch_input(RuntimeState& st, std::span<const InputEvent> events,
                              std::span<const LayoutNode<M>> nodes, std::span<const FocusEntry> focus_order) {
  std::vector<M> out;
  Dispatcher<M> d(st, nodes, focus_order, out);
  // One dispatcher serves all events, so each one sees the edits and the focus left by those
  // before it.
  for (const auto& e : events) d.event(e);
  for (auto& m : focus_reports(st, nodes)) out.push_back(std::move(m));
  return out;
}

namespace hit {

// The cursor shape under the pointer: 2 over text fields and text (and while
// a text selection is dragged), 1 over buttons, toggles and clickable nodes,
// an element's own code where it has one, else 0.
template <class M>
std::uint8_t cursor_at(const RuntimeState& st, std::span<const LayoutNode<M>> nodes) {
  if (!st.pointer) return 0;
  // Holds the text cursor through the whole selection drag, even when the pointer passes over a
  // button.
  if (st.text_selection && st.press) return 2;
  const float x = st.pointer->first, y = st.pointer->second;
  const std::int32_t active = keys::active_layer(nodes);
  auto c = cell_candidates(st.hit_grid, x, y);
  std::uint32_t i = 0;
  bool over_text = false;
  while (c.next(i)) {
    if (i >= nodes.size()) continue;
    const auto& n = nodes[i];
    if (!contains(n.rect, x, y) || !keys::is_active(n, active)) continue;
    if (n.node_kind == node_kind::text_field) return 2;
    // 255 means the element sets no code of its own, so the search goes on to the checks below.
    if (n.handler_flags[1] != 255) return n.handler_flags[1];
    if (n.node_kind == node_kind::button || n.node_kind == node_kind::toggle || n.messages[slot::click]) return 1;
    // Text is only remembered, because a node beneath it may give a stronger answer: a label lying
    // on a button yields 1, and text with nothing such below it yields 2.
    if (n.node_kind == node_kind::text) over_text = true;
  }
  return over_text ? 2 : 0;
}

}  // namespace hit

}  // namespace ui::runtime
