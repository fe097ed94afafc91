/*
 * Runs a frame in the fixed order of lower_frame: layout, which settles scroll offsets, then the
 * recursive walk, then the steps that need the full set of lowered ids. In the walk lower_tree
 * handles what surrounds an element, such as cache, transition and snapshot, while
 * widgets::lower_element draws it and calls lower_tree for its children. One LowerContext travels
 * along; its layer and animated ancestor change on the way down and are restored on the way up.
 * The previous frame's id set is replaced only near the end, so the walk can still ask what was
 * there before.
 */
#pragma once
// The lowering pass: advances the runtime clock, lays the tree out, walks
// the tree and its boxes together and turns every element into scene nodes,
// records the laid-out nodes and the focus order, draws the exit fades of
// vanished elements, the drag ghost and the page-text selection, repairs the
// focus, forgets the state of elements that are gone and rebuilds the hit
// grid. Subtrees with a key are replayed from the subtree cache.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/svg.hpp"
#include "ui/element/element.hpp"
#include "ui/layout/layout.hpp"
#include "ui/layout/text.hpp"
#include "ui/runtime/hit.hpp"
#include "ui/runtime/layout_node.hpp"
#include "ui/runtime/lower/cache.hpp"
#include "ui/runtime/lower/fit.hpp"
#include "ui/runtime/state.hpp"

namespace ui::runtime {

namespace pointer_scroll {

// Compares the floats exactly, so the smallest change in a coordinate makes a new request.
inline bool same_request(const element::ScrollRequest& a, const element::ScrollRequest& b) {
  return a.kind == b.kind && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Whether a view's scroll request moves it this frame: when the view was not
// laid out in the previous frame, or the request differs from the one last
// seen for it, and the user did not move the view in this frame. A request
// kept unchanged thus leaves the user's offset alone.
inline bool request_applies(RuntimeState& state, std::optional<Id> id, const element::ScrollRequest& r) {
  // Without an id nothing can be remembered between frames, so the request applies each time.
  if (!id) return true;
  auto last = state.applied_scroll_requests.find(*id);
  // Must be worked out before the next statement, which overwrites the record that last points to.
  // The request is recorded even when the user's scrolling blocks it, so it does not take effect a
  // frame later.
  bool fresh = !state.last_frame_ids.contains(*id) || last == state.applied_scroll_requests.end() ||
               !same_request(last->second, r);
  state.applied_scroll_requests[*id] = r;
  return fresh && !state.scrolled_ids.contains(*id);
}

// Whether a revealed element's box moves its view this frame: only when the
// selection stepped on since the last frame (another element is marked, or
// an element without an id moved), so that a page opens at its top, a list
// that loads above the selection does not pull the page down, and the user's
// own scrolling is kept.
inline bool reveal_applies(RuntimeState& state, std::optional<Id> id, const element::ScrollRequest& r,
                           std::optional<Id> revealed) {
  if (!id) return false;
  const bool shown = state.last_frame_ids.contains(*id);
  auto last = state.applied_scroll_requests.find(*id);
  auto last_revealed = state.revealed_elements.find(*id);
  // With a revealed id only a different id counts as a step, so a changed box of the same element
  // is ignored; without one, the changed box is the only sign. A missing earlier record gives
  // false in both cases.
  const bool stepped = revealed ? shown && last_revealed != state.revealed_elements.end() && last_revealed->second != *revealed
                                : shown && last != state.applied_scroll_requests.end() && !same_request(last->second, r);
  // Both records are refreshed whether or not the view moves, as the baseline for the next frame.
  // Dropping the revealed id when there is none means that a later element with an id finds no
  // predecessor and does not count as a step.
  state.applied_scroll_requests[*id] = r;
  if (revealed) state.revealed_elements[*id] = *revealed;
  else state.revealed_elements.erase(*id);
  return stepped && !state.scrolled_ids.contains(*id);
}

// The offset a scroll view is laid out at: its stored offset, or the target
// of its scroll request when that applies (see request_applies); kept within
// the over-scroll room of 4 cells. Records offset and extent under the id.
// `reveal` is the content-relative box of an element marked to be revealed;
// the view's own scroll request, when it has one, wins over it.
template <class M>
std::pair<float, float> resolve_offset(RuntimeState& state, const Element<M>& e, gfx::Rect vp, float cw, float ch,
                                       std::optional<gfx::Rect> reveal = std::nullopt,
                                       std::optional<Id> revealed = std::nullopt) {
  // The largest offsets that still fill the view: content 100 high in a view of 30 gives my = 70,
  // and content smaller than the view gives 0.
  const float mx = std::max(cw - vp.w, 0.0f), my = std::max(ch - vp.h, 0.0f);
  const auto id = e.id();
  Vec2f cur = id ? state.offset_of(*id) : Vec2f{0, 0};
  std::optional<element::ScrollRequest> request;
  bool applies = false;
  if (e.handlers && e.handlers->scroll_request) {
    request = *e.handlers->scroll_request;
    applies = request_applies(state, id, *request);
  } else if (reveal) {
    // A marked element becomes a request of kind 2, so it shares the rectangle branch below with
    // explicit requests.
    request = element::ScrollRequest{2, reveal->x, reveal->y, reveal->w, reveal->h};
    applies = reveal_applies(state, id, *request, revealed);
  }
  if (applies) {
    const auto& r = *request;
    Vec2f t;
    if (r.kind == 0) {
      t = {r.x, r.y};
    } else if (r.kind == 1) {
      // Kind 1 goes to the end of the content vertically and keeps the horizontal offset.
      t = {cur.first, my};
    } else {
      // Moves one axis by the least that shows the span. With a view of 10 at offset 20, a span
      // from 28 to 33 ends past 30 and gives 33 - 10 = 23; a span starting at 15 gives 15; one
      // from 22 to 26 leaves 20.
      auto reveal = [](float start, float size, float at, float view) {
        if (start < at) return start;
        if (start + size > view + at) return start + size - view;
        return at;
      };
      t = {reveal(r.x, r.w, cur.first, vp.w), reveal(r.y, r.h, cur.second, vp.h)};
    }
    // A requested target is held to the real range, without the over-scroll room that the clamp
    // after it grants to stored offsets: with my = 70 a request ends within 0 to 70, a stored
    // offset within -4 to 74.
    cur = {std::clamp(t.first, 0.0f, mx), std::clamp(t.second, 0.0f, my)};
  }
  const Vec2f res{std::clamp(cur.first, -4.0f, mx + 4.0f), std::clamp(cur.second, -4.0f, my + 4.0f)};
  // A view without an id stores nothing and so starts from offset 0 in each frame.
  if (id) {
    state.scroll_offsets[*id] = res;
    state.scroll_extents[*id] = {mx, my};
  }
  return res;
}

}  // namespace pointer_scroll

namespace lower {

using Color = gfx::scene::Color;
using gfx::scene::Scene;
using layout::LayoutBox;

// The element's text, label or field text (empty for other kinds): what a
// caret counts its characters in.
template <class M>
std::string_view element_text(const Element<M>& e) noexcept {
  if (auto* t = std::get_if<element::TextData>(&e.payload)) return t->text;
  if (auto* b = std::get_if<element::ButtonData<M>>(&e.payload)) return b->label;
  if (auto* f = std::get_if<element::TextInputData<M>>(&e.payload)) return f->text;
  return {};
}

// What the frame step hands the pass about the frame.
struct FrameInfo {
  float width = 0, height = 0;  // viewport in cells
  Instant time{};               // on the frame clock
  bool terminal = false;        // no cell size: a terminal frame
};

// The lists one pass produces. lower_frame takes the previous one back by value; it empties the
// scene and the focus order first but keeps the old nodes, which the walk overwrites.
template <class M>
struct FrameOutput {
  Scene scene;
  std::vector<LayoutNode<M>> nodes;
  std::vector<FocusEntry> focus_order;
};

// Id of a child without its own: FNV-1a over (parent id, child index), each
// word mixed in whole.
constexpr std::uint64_t child_id(std::uint64_t parent, std::uint64_t index) noexcept {
  // The result depends on the order of the two words and on the child's position. Inserting a
  // sibling in front therefore changes the ids of those after it, and state kept under the old
  // ids, such as carets or offsets, no longer belongs to the same elements; children that move
  // need ids of their own.
  std::uint64_t h = 14695981039346656037ULL;
  h = (h ^ parent) * 1099511628211ULL;
  h = (h ^ index) * 1099511628211ULL;
  return h;
}

inline Color with_alpha(Color c, float factor) {
  c.a *= factor;
  return c;
}

// The state of one walk. The references point at locals and arguments of lower_frame, so a context
// must not outlive that call. lower_frame fills it by position, so adding or reordering a field
// means changing that initializer too.
template <class M>
struct LowerContext {
  // The nearest enclosing element that has both a transition and its own id; snapshots record it
  // as their parent, which the exit fades use to avoid drawing a nested element twice.
  std::optional<Id> animated_ancestor;
  // Written by lower_text_input and copied into the node by the emit_node call right after it, so
  // the two must stay in that order.
  std::pair<std::uint64_t, std::uint64_t> field_window{0, 0};
  // The keyed subtrees being lowered right now, outermost first; lower_tree pushes and pops them
  // like a stack.
  std::vector<CaptureRecord> captures;
  RuntimeState& state;
  FrameOutput<M>& out;
  IdSet& lowered;
  IdMap<SnapshotEntry>& new_snapshots;
  SubtreeCache<M>& cache;
  Instant now{};
  std::int32_t layer = 0;
  // The highest layer handed out so far. Unlike layer it is not restored after a stack, so no
  // later stack child gets a number already in use.
  std::int32_t layer_counter = 0;
  std::uint8_t all_layers = 0;
  std::uint8_t memo_flag = 0;
  // This frame's laid-out nodes are written over the previous frame's records
  // in place, one pass over that memory instead of releasing it up front and
  // filling it again later; the list is cut to this count after the walk.
  std::size_t nodes_used = 0;

  void put_node(LayoutNode<M>&& n) {
    // Entries below nodes_used belong to this frame, those from there on are leftovers of the
    // previous one. Code that reads the list during the walk must stop at nodes_used rather than
    // at size().
    if (nodes_used < out.nodes.size())
      out.nodes[nodes_used] = std::move(n);
    else
      out.nodes.push_back(std::move(n));
    ++nodes_used;
  }
  // A stored node moved by (dx, dy).
  void put_node(const LayoutNode<M>& n, float dx, float dy) {
    LayoutNode<M>* d;
    if (nodes_used < out.nodes.size()) {
      d = &out.nodes[nodes_used];
      *d = n;
    } else {
      d = &out.nodes.emplace_back(n);
    }
    // Only the rectangle depends on the position; the other fields are replayed as stored.
    d->rect.x += dx;
    d->rect.y += dy;
    ++nodes_used;
  }

  // Marks each open capture, not just the innermost, because an outer subtree contains the same
  // changing content. SubtreeCache::store then erases the entry for a dirty key instead of
  // replacing it.
  void mark_dirty() {
    for (auto& c : captures) c.dirty = true;
  }
  [[nodiscard]] LowerKey key(float opacity) const { return LowerKey{opacity, layer, memo_flag, all_layers}; }
};

// Start of an element's enter transition; raises animate_until.
inline Instant transition_start(RuntimeState& state, Instant now, Id id, float d) {
  // An id already shown in the last frame gets a start d seconds in the past, so an element that
  // gains a transition while visible counts as finished and does not play it. A new id starts now.
  // The start is stored once and stays until the id is no longer lowered.
  auto it = state.transition_starts.find(id);
  if (it == state.transition_starts.end())
    it = state.transition_starts.emplace(id, state.last_frame_ids.contains(id) ? now - d : now).first;
  state.animate_to(it->second + d);
  return it->second;
}

inline float progress(Instant now, Instant start, float d) {
  // No duration counts as finished, which also avoids dividing by zero; a NaN counts as not
  // started.
  if (d <= 0) return 1.0f;
  const auto p = static_cast<float>((now - start) / d);
  return p != p ? 0.0f : std::clamp(p, 0.0f, 1.0f);
}

// The phase handed to paint callbacks: the clock's seconds within an hour,
// which a float holds to a fraction of a millisecond.
inline float paint_phase(Instant now) { return now.phase(3600); }

template <class M>
void lower_tree(LowerContext<M>& ctx, const Element<M>& e, const LayoutBox& box, Id fallback, gfx::Rect clip,
                float opacity);

// An id lowered through a replay: this frame's set and every open capture.
template <class M>
void note_reused_id(LowerContext<M>& ctx, Id id) {
  // Outer captures need the ids of a nested replay as well: their entries are checked with
  // touches_ids, and without these ids an outer subtree could be replayed while something in the
  // inner one is hovered or focused.
  ctx.lowered.insert(id);
  for (auto& c : ctx.captures) c.ids.push_back(id);
}

// Replays a stored subtree; false on a miss.
template <class M>
bool cache_lookup(LowerContext<M>& ctx, std::uint64_t key, gfx::Rect rect, gfx::Rect clip, float opacity) {
  auto& cache = ctx.cache;
  ++cache.tick;
  auto it = cache.table.find(key);
  if (it == cache.table.end()) return false;
  auto& entry = it->second;
  // The distance the subtree has moved since it was stored; everything replayed below is shifted
  // by it.
  const float dx = rect.x - entry.rect.x, dy = rect.y - entry.rect.y;
  const LowerKey now = ctx.key(opacity);
  // The clip must have moved together with the subtree. An entry stored at y = 10 with its clip at
  // y = 0 matches at y = 7 only if the clip is now at -3; content that moves under a fixed clip
  // misses, because a different part of it would be cut off. The comparisons are exact.
  const bool same = entry.rect.w == rect.w && entry.rect.h == rect.h && entry.clip.x == clip.x - dx &&
                    entry.clip.y == clip.y - dy && entry.clip.w == clip.w && entry.clip.h == clip.h &&
                    entry.context.opacity == now.opacity && entry.context.memo_flag == now.memo_flag &&
                    entry.context.all_layers == now.all_layers && entry.context.layer == now.layer &&
                    Theme::eq(entry.style, ctx.state.theme) && !ctx.state.touches_ids(*entry.ids);
  if (!same) return false;
  // Refreshing the stamp protects the entry: when the table is full, store drops those whose stamp
  // lies more than 256 ticks back.
  entry.stamp = cache.tick;
  ++cache.hits;
  for (Id id : *entry.ids) note_reused_id(ctx, id);
  auto& out = ctx.out;
  // The entries can be copied unchanged, as the layer they carry was just found equal to the
  // current one.
  out.focus_order.insert(out.focus_order.end(), entry.focus_entries->begin(), entry.focus_entries->end());
  for (const auto& n : *entry.layout_nodes) ctx.put_node(n, dx, dy);
  const gfx::Rect vis = intersect(clip, rect);
  // A fully clipped subtree still counts as a hit. Its ids, focus entries and nodes are recorded,
  // and only the drawing is left out, as lower_tree does when it truncates the scene.
  if (!(vis.w > 0) || !(vis.h > 0)) return true;
  auto& nodes = out.scene.nodes;
  if (dx == 0 && dy == 0) {
    nodes.insert(nodes.end(), entry.scene_nodes->begin(), entry.scene_nodes->end());
  } else {
    // The stored scene nodes hold the coordinates of the frame they were captured in, so a moved
    // subtree is wrapped in a translation instead of being rewritten node by node.
    out.scene.push_transform(gfx::Affine::translation(dx, dy));
    nodes.insert(nodes.end(), entry.scene_nodes->begin(), entry.scene_nodes->end());
    out.scene.pop_transform();
  }
  return true;
}

namespace widgets {

template <class M>
bool interactive_container(const Element<M>& e) {
  // Decides whether a column, row or wrap gets a layout node at all. One that meets none of these
  // conditions is drawn but not recorded, so only its children can be found by input.
  if (e.focusable) return true;
  if (!e.handlers) return false;
  const auto& h = *e.handlers;
  return !h.bindings.empty() || h.on_click || h.on_click_outside || h.on_value || h.on_drop || h.on_wheel ||
         h.drag_payload;
}

template <class M>
void emit_node(LowerContext<M>& ctx, const Element<M>& e, Id id, gfx::Rect vis, std::uint8_t kind, float w,
               float h) {
  // Relies on the numbering of the node kinds: button, toggle and text field are 0 to 2 and join
  // the focus order by themselves. A new kind numbered below text_field would join it too.
  const bool registered = !e.disabled && (kind <= node_kind::text_field || (kind == node_kind::other && e.focusable));
  // Entries are appended as the walk reaches the elements, so the focus order is tree order.
  if (registered) ctx.out.focus_order.push_back(FocusEntry{id, ctx.layer});
  LayoutNode<M> n;
  const auto* hb = e.handlers.get();
  const auto* button = std::get_if<element::ButtonData<M>>(&e.payload);
  const auto* field = std::get_if<element::TextInputData<M>>(&e.payload);
  if (!e.disabled) {
    if (hb) {
      n.drag_payload = hb->drag_payload;
      n.key_bindings = hb->bindings;
      n.messages = {hb->on_click, hb->on_right_click, hb->on_focus, hb->on_blur, hb->on_click_outside};
      n.callbacks.secondary_press = hb->on_right_click_at;
      n.callbacks.event_handler = hb->on_key_event;
      n.callbacks.file_drop = hb->on_file_drop;
    }
    // A button's own message replaces an on_click handler copied just above, so this has to come
    // after the handlers.
    if (button) n.messages[slot::click] = button->message;
    if (field) n.callbacks.text_change = field->on_change;
  } else if (hb) {
    // A disabled element keeps its focus, blur and click-outside messages, but gets no click, key
    // binding, payload or text change.
    n.messages[slot::focus] = hb->on_focus;
    n.messages[slot::blur] = hb->on_blur;
    n.messages[slot::click_outside] = hb->on_click_outside;
  }
  if (hb) {
    n.callbacks.value = hb->on_value;
    n.callbacks.drop = hb->on_drop;
    n.callbacks.wheel = hb->on_wheel;
    n.callbacks.scroll_report = hb->on_viewport;
    n.handler_flags = {static_cast<std::uint8_t>(hb->escape_blurs ? 1 : 0), hb->cursor.value_or(255)};
  }
  // For a text field the mask comes from e.kind, the same value lower_text_input compares with
  // no_mask.
  if (kind == node_kind::text_field && field) {
    n.text.assign(field->text);
    n.field_window = ctx.field_window;
    n.multiline = field->multi_line ? 1 : 0;
    n.field_flag = field->enter_submits ? 1 : 0;
    n.mask = e.kind;
  }
  n.id = id;
  n.rect = vis;
  n.layer = ctx.layer;
  n.on_all_layers = ctx.all_layers;
  // The full size, while rect holds only the part inside the clip. For a scroll view the caller
  // passes the size of the content instead.
  n.sizes = {w, h};
  n.font = e.font.value_or(0);
  n.focusable_registered = registered ? 1 : 0;
  n.focusable = e.focusable ? 1 : 0;
  if (const auto* s = std::get_if<element::ScrollData<M>>(&e.payload)) n.scroll_flag = s->hide_scrollbar ? 1 : 0;
  n.node_kind = kind;
  ctx.put_node(std::move(n));
}

// Eases the id's hover level and draws the press or hover tint.
inline void hover_tint(RuntimeState& state, Scene& scene, Id id, gfx::Rect rect, float radius, float o) {
  const float target = state.hover == id ? 1.0f : 0.0f;
  auto it = state.hover_levels.find(id);
  const float level = it == state.hover_levels.end() ? 0.0f : it->second;
  // The level approaches its target exponentially, faster when rising than when fading, and by
  // elapsed time rather than by frame count. From 0, a frame of 0.04 s reaches 1 - 1/e, about
  // 0.63.
  const float tau = target > level ? 0.04f : 0.12f;
  float next = level + (target - level) * (1.0f - std::exp(-state.frame_delta / tau));
  // The exponential never quite arrives, so a small remainder is closed here; a level that ends at
  // 0 is then erased rather than kept in the map.
  if (std::fabs(target - next) < 0.004f) next = target;
  if (next > 0.004f)
    state.hover_levels[id] = next;
  else
    state.hover_levels.erase(id);
  // A press replaces the hover tint instead of adding to it, and stops showing once the press has
  // become a drag.
  const bool pressed = state.press && state.press->target == id && !state.press->dragging;
  if (pressed) {
    scene.fill_rounded_rect(rect, with_alpha(state.theme.press_tint, o), radius);
  } else if (next > 0.004f) {
    scene.fill_rounded_rect(rect, with_alpha(state.theme.hover_tint, o * next), radius);
  }
}

inline gfx::scene::node::Text run(std::string text, float x, float y, Color c, float size, FontId face,
                                  bool bold = false, bool italic = false, bool underline = false, bool dim = false) {
  return gfx::scene::node::Text{std::move(text), x,
                                y,
                                c,
                                size,
                                face,
                                static_cast<std::uint8_t>(bold),
                                static_cast<std::uint8_t>(italic),
                                static_cast<std::uint8_t>(underline),
                                static_cast<std::uint8_t>(dim)};
}

inline void push_text(Scene& s, gfx::scene::node::Text t) { s.nodes.emplace_back(std::move(t)); }

template <class M>
void lower_text(LowerContext<M>& ctx, const Element<M>& e, gfx::Rect r, gfx::Rect clip, float o) {
  namespace text = ui::layout::text;
  const auto& st = ctx.state;
  const auto& t = std::get<element::TextData>(e.payload);
  const Color color = with_alpha(e.text_color.value_or(st.theme.text), o);
  // Italic starts from the face that bold resolved to, so the two calls cannot be swapped. The
  // flags that come back with the faces are handed on to the text node.
  const auto [f1, sb] = text::resolve_bold(e.font.value_or(0), e.bold);
  const auto [face, si] = text::resolve_italic(f1, e.italic);
  const float scale = e.text_scale.value_or(1.0f);
  auto& scene = ctx.out.scene;
  auto draw = [&](std::string line, float i) {
    const float y = r.y + i;
    // A line takes one cell of height whatever the scale, and is skipped when that cell lies
    // wholly outside the clip.
    if (!(y < clip.y + clip.h && y + 1 > clip.y)) return;
    push_text(scene, run(std::move(line), r.x, y, color, scale, face, sb, si, e.underline, e.dim));
  };
  if (t.wrap) {
    // Widths are measured at scale 1, so the room is divided by the scale: 40 cells at scale 2
    // wrap at 20. The number of lines shown is floor(r.h + 0.25), at least 1, so a height of 2.8
    // shows three lines and 2.7 shows two.
    const auto lines = text::wrap_lines(t.text, r.w / scale, face);
    // A box given fewer lines than the text needs shows those that fit, not the rest below it.
    const auto fit = static_cast<std::size_t>(std::max(std::floor(r.h + 0.25f), 1.0f));
    for (std::size_t i = 0; i < lines->size() && i < fit; ++i) draw((*lines)[i], static_cast<float>(i));
    return;
  }
  std::size_t start = 0;
  float i = 0;
  while (true) {
    // Each logical line is cut with its own ellipsis. Empty text still passes through once, and a
    // trailing newline gives a last empty line.
    const std::size_t nl = t.text.find('\n', start);
    const auto line = t.text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const float y = r.y + i;
    // The same test as in draw, made earlier so that lines outside the clip are not measured and
    // cut for nothing.
    if (y < clip.y + clip.h && y + 1 > clip.y) draw(fit_with_ellipsis(line, r, clip, face, scale), i);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    i += 1;
  }
}

template <class M>
void lower_rich_text(LowerContext<M>& ctx, const Element<M>& e, gfx::Rect r, gfx::Rect clip, float o) {
  namespace text = ui::layout::text;
  if (!(r.y + 1 > clip.y && r.y < clip.y + clip.h)) return;
  const auto& st = ctx.state;
  const float scale = e.text_scale.value_or(1.0f);
  const float left = std::max(r.x, clip.x);
  const float right = std::min(r.x + r.w, clip.x + clip.w);
  float x = r.x;
  for (const auto& s : std::get<element::RichTextData>(e.payload).spans) {
    const auto [f1, sb] = text::resolve_bold(e.font.value_or(0), e.bold || s.bold);
    const auto [face, si] = text::resolve_italic(f1, e.italic || s.italic);
    // The whole width of the span, not that of its visible part: x has to advance past characters
    // cut off at the left, or the following spans would slide over.
    const float w = text::width(s.text, face);
    if (x >= right) break;
    auto [visible, sx] = clip_run(s.text, x, left, right, face, scale);
    if (!visible.empty()) {
      // Covers just the visible characters and is added before the text, so that it lies behind
      // it. It must also precede the move of visible below.
      if (s.highlight)
        ctx.out.scene.fill_rect({sx, r.y, scale * text::width(visible, face), 1.0f}, with_alpha(*s.highlight, o));
      const Color c = with_alpha(s.color.value_or(e.text_color.value_or(st.theme.text)), o);
      push_text(ctx.out.scene,
                run(std::move(visible), sx, r.y, c, scale, face, sb, si, s.underline || e.underline, s.dim || e.dim));
    }
    x += scale * w;
  }
}

template <class M>
void lower_button(LowerContext<M>& ctx, const Element<M>& e, Id id, gfx::Rect r, bool focused, float o) {
  namespace text = ui::layout::text;
  const auto& th = ctx.state.theme;
  const auto& b = std::get<element::ButtonData<M>>(e.payload);
  // The first match wins: disabled, then primary or focused, then hovered. A primary button thus
  // shows no separate hover colour.
  Color bg = e.disabled                ? th.field
             : (e.primary || focused)  ? th.control_active
             : ctx.state.hover == id   ? th.control_hover
                                       : th.control;
  auto& scene = ctx.out.scene;
  scene.fill_rounded_rect(r, with_alpha(bg, o), th.control_radius);
  if (focused && !e.disabled) scene.stroke_rounded_rect(r, with_alpha(th.accent, o), th.control_radius);
  const FontId face = e.font.value_or(0);
  // Keeps one cell free on each side. A label 4 wide in a button of 10 starts at 3; when the label
  // fills the room, the lower bound of 1 holds the left margin.
  std::string label(b.label.substr(0, text::fit_prefix(b.label, std::max(r.w - 2, 0.0f), face)));
  const float tw = text::width(label, face);
  const Color c = e.disabled ? th.muted_text : e.primary ? th.accent : e.text_color.value_or(th.text);
  push_text(scene, run(std::move(label), r.x + std::max((r.w - tw) * 0.5f, 1.0f), r.y + (r.h - 1) * 0.5f,
                       with_alpha(c, o), 1.0f, face));
}

inline const gfx::Path& tick_path() {
  // Parsed once and shared by the toggles. If parsing fails the path is empty, so no mark is drawn
  // and nothing else changes.
  static const gfx::Path p = [] {
    auto parsed = gfx::svg::parse_path("M4 12.5l5.5 5.5L20 6.5");
    return parsed ? std::move(*parsed) : gfx::Path{};
  }();
  return p;
}

template <class M>
void lower_toggle(LowerContext<M>& ctx, const Element<M>& e, Id id, gfx::Rect r, bool focused, float o) {
  namespace text = ui::layout::text;
  const auto& th = ctx.state.theme;
  const auto& b = std::get<element::ButtonData<M>>(e.payload);
  auto& scene = ctx.out.scene;
  // The box is twice as wide as high because a cell counts as half as wide as it is tall, so it
  // looks square. At the full height of 0.8 it is 1.6 wide and the label starts 2.3 cells in.
  const float bh = std::min(r.h, 0.8f);
  gfx::Rect boxr{r.x, r.y + (r.h - bh) * 0.5f, 2 * bh, bh};
  const float lx = r.x + 2 * bh + 0.7f, ly = r.y + (r.h - 1) * 0.5f;
  // In terminal cells a box off the cell grid straddles two rows or three
  // columns and shows as stray corners beside the label: it takes the two
  // whole cells before the label, on the label's row.
  if (ctx.memo_flag != 0) {
    // With the label at 2.3 the box takes columns 0 and 1, and a box 0.8 high is centred on the
    // label's row with 0.1 free above and below.
    boxr.x = std::floor(lx) - 2;
    boxr.y = std::floor(ly) + (1 - bh) * 0.5f;
  }
  const float radius = std::min(th.control_radius, bh / 3);
  scene.fill_rounded_rect(boxr, with_alpha(b.on ? th.accent : th.field, o), radius);
  const bool lit = b.on || focused || ctx.state.hover == id;
  scene.stroke_rounded_rect(boxr, with_alpha(lit ? th.accent : th.muted_text, o), radius);
  if (b.on) {
    scene.push_clip(r);
    // Leaves a margin of 0.24 at the sides and 0.12 above and below, equal in looks as cells are
    // twice as tall. For bh = 0.8 the inner area is 1.12 by 0.56 and s = 0.56 / 24, so the 24-unit
    // drawing, stretched by two in x, fills it exactly.
    const float iw = std::max(2 * bh - 0.48f, 0.1f), ih = std::max(bh - 0.24f, 0.1f);
    const float s = std::min(iw * 0.5f, ih) / 24;
    const float tx = boxr.x + 0.24f + (iw - 48 * s) * 0.5f, ty = boxr.y + 0.12f + (ih - 24 * s) * 0.5f;
    scene.push_transform(gfx::Affine{2 * s, 0, 0, s, tx, ty});
    scene.stroke_path(tick_path(), 6 * s, Color{1, 1, 1, o});
    scene.pop_transform();
    scene.pop_clip();
  }
  const FontId face = e.font.value_or(0);
  std::string label(b.label.substr(0, text::fit_prefix(b.label, std::max(r.x + r.w - lx, 0.0f), face)));
  const Color c = focused ? th.accent : e.text_color.value_or(th.text);
  push_text(scene, run(std::move(label), lx, ly, with_alpha(c, o), 1.0f, face));
}

template <class M>
void lower_text_input(LowerContext<M>& ctx, const Element<M>& e, Id id, gfx::Rect r, bool focused, float o);

template <class M>
void lower_element(LowerContext<M>& ctx, const Element<M>& e, const LayoutBox& box, Id id, gfx::Rect clip,
                   float opacity) {
  auto& st = ctx.state;
  // Every open capture contains this element, so each one notes its id. The lowered set serves a
  // different purpose: after the walk it decides which stored state survives.
  for (auto& c : ctx.captures) c.ids.push_back(id);
  ctx.lowered.insert(id);

  float enter = 1.0f;
  if (e.appear_duration) {
    const float d = *e.appear_duration;
    enter = progress(ctx.now, transition_start(st, ctx.now, id, d), d);
  }
  // This product is also passed to the children, so fades multiply down the tree: 0.5 inside 0.5
  // draws at 0.25.
  const float o = opacity * enter * e.opacity().value_or(1.0f);
  const gfx::Rect r = box.rect;
  const gfx::Rect vis = intersect(r, clip);
  const bool focused = st.focus == id;

  const auto* hb = e.handlers.get();
  // last_frame_ids still holds the previous frame, so autofocus acts only when the element
  // appears, and does not take the focus back afterwards. The caret goes behind the last
  // character.
  if (hb && hb->autofocus && !st.last_frame_ids.contains(id)) {
    st.focus = id;
    st.carets[id] = base::utf8::count(element_text(e));
  }
  if (hb && hb->focus_token) st.note_focus_token(id, *hb->focus_token, base::utf8::count(element_text(e)));

  const ElementKind k = e.kind_index();
  auto& scene = ctx.out.scene;
  const auto& th = st.theme;
  // Buttons, toggles and text fields paint their own surface, and a stack has none. For the other
  // kinds shadow, background and tint go in before the content, in that order, since later nodes
  // lie on top.
  if (k != ElementKind::Stack && k != ElementKind::Button && k != ElementKind::Toggle &&
      k != ElementKind::TextInput) {
    if (e.shadow)
      scene.shadow(r, with_alpha(e.shadow->color, o), e.radius, e.shadow->blur, e.shadow->dx, e.shadow->dy);
    if (e.background) scene.fill_rounded_rect(r, with_alpha(*e.background, o), e.radius);
    if (hb && hb->on_click && !e.disabled) hover_tint(st, scene, id, r, e.radius, o);
  }
  std::optional<Color> outline;
  if (k != ElementKind::Stack && k != ElementKind::Button && k != ElementKind::Toggle && k != ElementKind::TextInput) {
    if (e.focusable && focused) outline = th.accent;
    else if (e.border_color) outline = *e.border_color;
  }
  // In a terminal an outline takes whole cells: drawn over the children, so
  // a poster or a bar that fills the box does not cut its frame.
  const bool outline_on_top = ctx.memo_flag != 0 &&
                              (k == ElementKind::Column || k == ElementKind::Row || k == ElementKind::Wrap);
  if (outline && !outline_on_top) scene.stroke_rounded_rect(r, with_alpha(*outline, o), e.radius);

  switch (k) {
    case ElementKind::Column:
    case ElementKind::Row:
    case ElementKind::Wrap: {
      // Recorded before the children, so that they get higher indices and win over their container
      // where both are hit.
      if (interactive_container(e)) emit_node(ctx, e, id, vis, node_kind::other, r.w, r.h);
      const auto* kids = e.children_list();
      // Element and box are paired by index; taking the smaller count keeps both lookups in range
      // when there are fewer boxes than children.
      const std::size_t n = std::min(kids ? kids->size() : 0, box.children.size());
      for (std::size_t i = 0; i < n; ++i) lower_tree(ctx, (*kids)[i], box.children[i], child_id(id, i), clip, o);
      if (outline && outline_on_top) {
        if (e.height().kind == element::Length::Fixed && e.padding[0] < 0.5f && e.padding[2] < 0.5f) {
          // Its content fills it to the edges (a selected result of three
          // lines): top and bottom lines would hide the first and last; the
          // sides alone mark it.
          // On the rows its lines of text take.
          const float left = std::floor(r.x), right = std::ceil(r.x + r.w) - 1;
          // A height of 2.8 gives three rows, by the same rounding lower_text uses. For x = 2 and
          // a width of 10 the bars stand in columns 2 and 11; a box only one column wide gets
          // none.
          const float top = std::floor(r.y), rows = std::max(1.0f, std::floor(r.h + 0.25f));
          for (float y = top; y < top + rows && right > left; ++y)
            for (float x : {left, right}) push_text(scene, run("\u2502", x, y, with_alpha(*outline, o), 1.0f, 0));
        } else {
          scene.stroke_rounded_rect(r, with_alpha(*outline, o), e.radius);
        }
      }
      return;
    }
    case ElementKind::Stack: {
      // The layer numbers handed out below depend on how many stacks came before in the frame,
      // which the cache does not compare, so an enclosing subtree with a stack in it is not
      // stored.
      ctx.mark_dirty();
      const auto* kids = e.children_list();
      const std::size_t n = std::min(kids ? kids->size() : 0, box.children.size());
      const std::int32_t layer = ctx.layer;
      const std::uint8_t all = ctx.all_layers;
      for (std::size_t i = 0; i < n; ++i) {
        // The first child stays on the stack's own layer. The others take fresh numbers from the
        // shared counter: if the second child gets 1 and holds a stack of two, that inner stack
        // uses 1 and 2, and the third child gets 3.
        if (i > 0) ctx.layer = ++ctx.layer_counter;
        // Once set, the flag is inherited by everything inside, including nested stacks. Nodes
        // that carry it do not raise the active layer, so what lies below stays reachable.
        ctx.all_layers = (all != 0 || (*kids)[i].non_blocking) ? 1 : 0;
        lower_tree(ctx, (*kids)[i], box.children[i], child_id(id, i), clip, o);
      }
      // Restores the layer and flag for the siblings that follow; the counter keeps its value on
      // purpose of unique numbers.
      ctx.layer = layer;
      ctx.all_layers = all;
      return;
    }
    case ElementKind::Text:
      lower_text(ctx, e, r, clip, o);
      emit_node(ctx, e, id, vis, node_kind::text, r.w, r.h);
      return;
    case ElementKind::RichText:
      lower_rich_text(ctx, e, r, clip, o);
      emit_node(ctx, e, id, vis, node_kind::text, r.w, r.h);
      return;
    case ElementKind::Button:
      lower_button(ctx, e, id, r, focused, o);
      emit_node(ctx, e, id, vis, node_kind::button, r.w, r.h);
      return;
    case ElementKind::Toggle:
      lower_toggle(ctx, e, id, r, focused, o);
      emit_node(ctx, e, id, vis, node_kind::toggle, r.w, r.h);
      return;
    case ElementKind::TextInput:
      lower_text_input(ctx, e, id, r, focused, o);
      emit_node(ctx, e, id, vis, node_kind::text_field, r.w, r.h);
      return;
    case ElementKind::Scroll: {
      ctx.mark_dirty();
      const auto& s = std::get<element::ScrollData<M>>(e.payload);
      // Passes the content size rather than the box size, so the node keeps both the visible
      // rectangle and the extent being scrolled.
      emit_node(ctx, e, id, vis, node_kind::scroll, box.content_w, box.content_h);
      scene.push_clip(r);
      // The content gets vis as its clip, so a scroll view inside another is cut by both.
      if (s.content && !box.children.empty()) lower_tree(ctx, *s.content, box.children[0], child_id(id, 0), vis, o);
      scene.pop_clip();
      if (!s.hide_scrollbar) {
        const auto [ox, oy] = st.offset_of(id);
        const Color bar = with_alpha(th.muted_text, 0.7f * o);
        const float cw = box.content_w, ch = box.content_h;
        constexpr float tiny = 1.1920929e-7f;
        if (r.h < ch) {
          // Thumb and track keep the ratio of view and content. A view of 20 over content of 100
          // gives a thumb of 4; at offset 40 of 80 it stands at 40 / 80 * 16 = 8.
          const float thumb = std::max(r.h * r.h / ch, 1.0f);
          const float top = oy / std::max(ch - r.h, tiny) * (r.h - thumb);
          scene.fill_rounded_rect({r.x + r.w - 1 + 0.15f, r.y + top + 0.15f, 0.7f, std::max(thumb - 0.3f, 0.3f)}, bar,
                                  0.35f);
        }
        if (r.w < cw) {
          // The minimum is 2 here and 1 for the vertical bar, as a cell is half as wide as it is
          // tall.
          const float thumb = std::max(r.w * r.w / cw, 2.0f);
          const float left = ox / std::max(cw - r.w, tiny) * (r.w - thumb);
          scene.fill_rounded_rect({r.x + left + 0.15f, r.y + r.h - 1 + 0.15f, std::max(thumb - 0.3f, 0.3f), 0.7f}, bar,
                                  0.35f);
        }
      }
      return;
    }
    case ElementKind::Empty:
      emit_node(ctx, e, id, vis, node_kind::other, r.w, r.h);
      return;
    case ElementKind::Canvas: {
      ctx.mark_dirty();
      const auto& c = std::get<element::CanvasData>(e.payload);
      // Without the still flag the canvas asks for further frames; lower_frame clears this request
      // before each walk, so it must be raised anew each time.
      if (!c.still) st.animation_requested = 1;
      scene.push_clip(r);
      // Doubling x gives the callback units of equal width and height: a box of 20 by 5 cells is
      // painted as 10 by 5. The clip is pushed first and popped last, as pushes and pops must
      // nest.
      scene.push_transform(gfx::Affine{2, 0, 0, 1, r.x, r.y});
      if (c.paint) (*c.paint)(scene, r.w * 0.5f, r.h, paint_phase(ctx.now));
      scene.pop_transform();
      scene.pop_clip();
      emit_node(ctx, e, id, vis, node_kind::canvas, r.w, r.h);
      return;
    }
    case ElementKind::Image: {
      const auto& bm = std::get<element::ImageData>(e.payload).bitmap;
      const float iw = static_cast<float>(bm.w()), ih = static_cast<float>(bm.h());
      // A cell counts as 8 by 16 pixels. A bitmap of 160 by 160 in a box of 20 by 5 has 160 by 80
      // pixels of room, so kk = 0.5 and it is drawn 10 by 5 cells, centred. The test keeps zero
      // sizes away from the divisions.
      if (r.w * 8 > 0 && r.h * 16 > 0 && iw > 0 && ih > 0) {
        const float kk = std::min(r.w * 8 / iw, r.h * 16 / ih);
        const float dw = iw * kk / 8, dh = ih * kk / 16;
        if (o < 1) scene.push_opacity(o);
        scene.image({r.x + (r.w - dw) * 0.5f, r.y + (r.h - dh) * 0.5f, dw, dh}, bm);
        if (o < 1) scene.pop_opacity();
      }
      emit_node(ctx, e, id, vis, node_kind::other, r.w, r.h);
      return;
    }
    case ElementKind::Icon: {
      const auto& ic = std::get<element::IconData>(e.payload);
      // Fits a 24-unit square, two cells wide for each cell of height. In a box of 4 by 1 cells s
      // is 1/24, the icon is 2 wide and starts 1 cell in.
      const float s = std::min(r.w * 0.5f, r.h) / 24;
      const float tx = r.x + (r.w - 48 * s) * 0.5f, ty = r.y + (r.h - 24 * s) * 0.5f;
      const Color c = with_alpha(e.text_color.value_or(th.text), o);
      if (ctx.memo_flag != 0) {
        // Shaded cells would make every icon the same block: a terminal
        // shows the icon's character in the middle of its box.
        scene.push_clip(r);
        std::string glyph;
        base::utf8::append(glyph, ic.glyph);
        // On a cell whose middle lies in the box: a click there reaches it,
        // and a row's text half a row down stands on the same row.
        push_text(scene, run(std::move(glyph), std::ceil(r.x + (r.w - 1) * 0.5f - 0.5f),
                             std::ceil(r.y + (r.h - 1) * 0.5f - 0.5f), c, 1.0f, e.font.value_or(0)));
        scene.pop_clip();
        emit_node(ctx, e, id, vis, node_kind::other, r.w, r.h);
        return;
      }
      scene.push_clip(r);
      scene.push_transform(gfx::Affine{2 * s, 0, 0, s, tx, ty});
      if (ic.path) {
        // A positive stroke draws the path as an outline, otherwise it is filled.
        if (ic.stroke > 0)
          scene.stroke_path(*ic.path, ic.stroke * s * 2, c);
        else
          scene.fill_path(*ic.path, c);
      }
      scene.pop_transform();
      scene.pop_clip();
      emit_node(ctx, e, id, vis, node_kind::other, r.w, r.h);
      return;
    }
  }
}

template <class M>
void lower_text_input(LowerContext<M>& ctx, const Element<M>& e, Id id, gfx::Rect r, bool focused, float o) {
  namespace text = ui::layout::text;
  namespace utf8 = base::utf8;
  auto& st = ctx.state;
  const auto& th = st.theme;
  auto& scene = ctx.out.scene;
  const auto& f = std::get<element::TextInputData<M>>(e.payload);
  const FontId face = e.font.value_or(0);
  // The caret, selection and text window come from the runtime state, so a subtree holding a field
  // is not kept for replay.
  ctx.mark_dirty();
  scene.fill_rounded_rect(r, with_alpha(th.field, o), th.control_radius);
  if (focused) {
    scene.stroke_rounded_rect({r.x + 0.2f, r.y + 0.1f, r.w - 0.4f, r.h - 0.2f}, with_alpha(th.accent, 0.3f * o),
                              th.control_radius);
    scene.stroke_rounded_rect({r.x + 0.09f, r.y + 0.05f, r.w - 0.18f, r.h - 0.1f}, with_alpha(th.accent, o),
                              th.control_radius);
  }
  // A text the application changed moves the caret to the end.
  const std::size_t count = base::utf8::count(f.text);
  // text_values holds the text last seen for the field. Code that edits the text on the user's
  // behalf has to update this entry as well, otherwise the next frame takes the edit for an
  // outside change, moves the caret to the end and drops the selection.
  if (auto it = st.text_values.find(id); it == st.text_values.end() || it->second != f.text) {
    st.text_values[id] = std::string(f.text);
    st.carets[id] = count;
    st.selection_anchors.erase(id);
  }
  const bool masked = e.kind != element::no_mask;
  // The mask is repeated once per character, so caret and selection indices mean the same in
  // masked and plain text.
  std::vector<char32_t> chars = masked ? std::vector<char32_t>(count, static_cast<char32_t>(e.kind))
                                       : utf8::decode(f.text);
  const Color accent = with_alpha(th.accent, o);
  const Color fg = with_alpha(th.text, o);
  const std::size_t n = chars.size();

  // An empty field shows its placeholder with the caret at the start. The window is reset before
  // returning, since emit_node would otherwise record that of a field lowered earlier.
  if (chars.empty() && !f.placeholder.empty()) {
    scene.push_clip(r);
    const float ty = r.y + (r.h - 1) * 0.5f;
    push_text(scene, run(std::string(f.placeholder), r.x + 2, ty, with_alpha(th.muted_text, o), 1.0f, face));
    if (focused) scene.fill_rect({r.x + 2, ty, 0.16f, 1.0f}, accent);
    scene.pop_clip();
    ctx.field_window = {0, 0};
    return;
  }
  const std::size_t c = st.caret(id, n);
  const auto sel = st.selection(id, n);

  if (!f.multi_line) {
    const auto p = prefix_widths(chars, face);
    const auto [s, t] = visible_window(p, c, n, std::max(r.w - 4, 1.0f), face);
    const float gl = s > 0 ? text::width(ellipsis, face) : 0.0f;
    // The distance from the text start to character i as drawn, where an ellipsis takes the place
    // of character s if s > 0. With s = 6 and an ellipsis of width 1, offset(7) is 1 and offset(8)
    // is 1 plus the width of character 7.
    auto offset = [&](std::size_t i) -> float {
      if (i <= s) return 0;
      return s == 0 ? p[i] : gl + p[i] - p[s + 1];
    };
    // The characters in view, with their "…" stand-ins.
    std::vector<std::string> shown;
    for (std::size_t i = s; i < t; ++i) {
      std::string one;
      // The first and last characters in view give way to an ellipsis when more text lies beyond
      // them. One entry is kept per character, so shown[i - s] still stands for character i.
      if ((i == s && s > 0) || (i + 1 == t && t < n))
        one = std::string(ellipsis);
      else
        utf8::append(one, chars[i]);
      shown.push_back(std::move(one));
    }
    scene.push_clip(r);
    const float tx = r.x + 2, ty = r.y + (r.h - 1) * 0.5f;
    if (sel) {
      // Cuts the selection to the window. One that begins before it is drawn from the left edge,
      // and one wholly outside gives a >= b and draws nothing.
      const std::size_t a = std::max<std::size_t>(sel->first, s), b = std::min<std::size_t>(sel->second, t);
      if (a < b) {
        const float x0 = sel->first <= s ? tx : tx + offset(a);
        scene.fill_rect({x0, ty, tx + offset(b) - x0, 1.0f}, with_alpha(th.accent, 0.35f * o));
      }
    }
    // A masked field takes this path even if it has a colorize callback, so its text is not passed
    // to that callback.
    if (!f.colorize || masked) {
      std::string all;
      for (auto& one : shown) all += one;
      if (!all.empty()) push_text(scene, run(std::move(all), tx, ty, fg, 1.0f, face));
    } else {
      std::vector<Color> colors(t - s, th.text);
      for (const auto& range : (*f.colorize)(f.text)) {
        // Ranges are cut to the window, and where two overlap the later one wins. The ellipses
        // keep the plain text colour, as they stand for more than one character.
        const std::size_t hi = std::min<std::uint64_t>(range.end, n);
        for (std::size_t i = std::max<std::uint64_t>(range.start, s); i < std::min(hi, t); ++i) {
          const bool stand_in = (i == s && s > 0) || (i + 1 == t && t < n);
          if (!stand_in) colors[i - s] = range.color;
        }
      }
      std::size_t i = 0;
      while (i < shown.size()) {
        // Neighbours of equal colour are joined into one run, which is placed by the offset of its
        // first character.
        std::size_t j = i;
        std::string piece;
        while (j < shown.size() && colors[j] == colors[i]) piece += shown[j++];
        push_text(scene, run(std::move(piece), tx + offset(s + i), ty, with_alpha(colors[i], o), 1.0f, face));
        i = j;
      }
    }
    if (focused) scene.fill_rect({tx + (c <= s ? 0.0f : offset(c)), ty, 0.16f, 1.0f}, accent);
    ctx.field_window = {s, 0};
    scene.pop_clip();
    return;
  }

  // Multi-line: visual rows of every logical line.
  std::size_t caret_line = 0, caret_col = 0;
  // Counts the caret's logical line and its column there; a newline belongs to the line it ends.
  for (std::size_t i = 0; i < c; ++i) {
    if (chars[i] == U'\n') {
      ++caret_line;
      caret_col = 0;
    } else {
      ++caret_col;
    }
  }
  const float hi = std::floor(r.h);
  // One row stays free above and below the text: a height of 5.7 shows 3 rows, and anything under
  // 3 still shows one.
  const std::size_t rows_shown = hi < 3 ? 1 : static_cast<std::size_t>(base::saturate_cast<std::uint64_t>(hi)) - 2;
  struct Row {
    std::size_t line, start, end, line_start;
  };
  std::vector<Row> rows;
  const float wrap_w = std::max(r.w - 4, 1.0f);
  std::size_t line = 0, ls = 0;
  // Runs one step past the last character, so that the final line, which no newline ends, is
  // wrapped too. The ranges are relative to the start of their line, which each Row therefore
  // keeps.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i == n || chars[i] == U'\n') {
      const auto ranges = text::wrap_chars(std::span(chars.data() + ls, i - ls), wrap_w, face);
      for (const auto& [a, b] : *ranges) rows.push_back(Row{line, a, b, ls});
      ++line;
      ls = i + 1;
    }
  }
  std::size_t k = rows.size() - 1;
  // The first matching row wins: where one row ends at the column the next one starts at, the
  // caret shows at the end of the upper row.
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (rows[j].line == caret_line && rows[j].start <= caret_col && caret_col <= rows[j].end) {
      k = j;
      break;
    }
  }
  // Scrolls just far enough to make the caret's row the last one shown: k = 5 with 3 rows gives v
  // = 3, while k = 1 gives 0.
  const std::size_t v = k + 1 < rows_shown ? 0 : k + 1 - rows_shown;
  scene.push_clip(r);
  for (std::size_t j = v; j < rows.size() && j < v + rows_shown; ++j) {
    const Row& row = rows[j];
    const float y = r.y + 1 + static_cast<float>(j - v);
    const std::span<const char32_t> rc(chars.data() + row.line_start + row.start, row.end - row.start);
    const auto q = prefix_widths(rc, face);
    if (sel) {
      const std::size_t L = row.line_start;
      auto clampi = [&](std::size_t x) { return std::clamp(x, row.start, row.end); };
      // Converts the selection to columns of this line and clamps it to the row; the comparison
      // keeps the unsigned subtraction from wrapping. With L = 10, a row of columns 0 to 5 and a
      // selection from 12 to 30, columns 2 to 5 are filled.
      const std::size_t u = clampi(sel->first > L ? sel->first - L : 0);
      const std::size_t w2 = clampi(sel->second > L ? sel->second - L : 0);
      if (u < w2)
        scene.fill_rect({r.x + 2 + q[u - row.start], y, q[w2 - row.start] - q[u - row.start], 1.0f},
                        with_alpha(th.accent, 0.35f * o));
    }
    push_text(scene, run(utf8::encode(rc.data(), rc.size()), r.x + 2, y, fg, 1.0f, face));
  }
  if (focused) {
    const Row& row = rows[k];
    const std::span<const char32_t> rc(chars.data() + row.line_start + row.start, row.end - row.start);
    const auto q = prefix_widths(rc, face);
    const std::size_t col = std::min(caret_col >= row.start ? caret_col - row.start : 0, rc.size());
    scene.fill_rect({r.x + 2 + q[col], r.y + 1 + static_cast<float>(k - v), 0.16f, 1.0f}, accent);
  }
  // A multi-line field reports its first visible row in the second place, a one-line field its
  // first visible character in the first.
  ctx.field_window = {0, v};
  scene.pop_clip();
}

}  // namespace widgets

template <class M>
void lower_tree(LowerContext<M>& ctx, const Element<M>& e, const LayoutBox& box, Id fallback, gfx::Rect clip,
                float opacity) {
  auto& st = ctx.state;
  auto& scene = ctx.out.scene;
  const auto own = e.id();
  const Id id = own.value_or(fallback);
  const std::size_t scene_start = scene.nodes.size();
  const bool transition = e.appear_duration.has_value();
  std::optional<Id> saved_ancestor;
  bool captured = false;
  if (transition) {
    // An element with a transition is not cached itself, and its mark keeps the keyed subtrees
    // around it from being stored, even after the motion has ended.
    ctx.mark_dirty();
    if (own) {
      saved_ancestor = ctx.animated_ancestor;
      ctx.animated_ancestor = id;
    }
  } else if (const auto key = e.cache_key()) {
    // A hit has already recorded ids, nodes and focus entries, so nothing more is done. On a miss
    // the capture notes where its output begins, using nodes_used because the node list may still
    // hold entries of the previous frame.
    if (cache_lookup(ctx, *key, box.rect, clip, opacity)) return;
    ctx.captures.push_back(
        CaptureRecord{{}, *key, scene.nodes.size(), ctx.nodes_used, ctx.out.focus_order.size(), false});
    captured = true;
  }

  const gfx::Rect L = box.rect;
  gfx::Rect shown = L;
  if (transition) {
    const float d = *e.appear_duration;
    if (e.slide_offset) {
      const float p = progress(ctx.now, transition_start(st, ctx.now, id, d), d);
      // The remaining share of the slide: at p = 0.5 it is 0.125, so a slide of 8 cells has 1 left
      // to go.
      const float q = (1 - p) * (1 - p) * (1 - p);
      shown.x += e.slide_offset->first * q;
      shown.y += e.slide_offset->second * q;
    }
    if (own) {
      auto it = st.layout_animations.find(id);
      if (it == st.layout_animations.end())
        it = st.layout_animations.emplace(id, RectAnimation{L, L, std::nullopt}).first;
      auto& anim = it->second;
      // When layout gives a new target, the motion restarts from where the element stands now, so
      // a change halfway does not make it jump. from must be computed first, because rect_at still
      // reads the old to and start.
      if (!(anim.to == L)) {
        anim.from = rect_at(anim, ctx.now, d);
        anim.to = L;
        anim.start = ctx.now;
      }
      const gfx::Rect da = rect_at(anim, ctx.now, d);
      if (anim.start) st.animate_to(*anim.start + d);
      // Adds the movement of the layout animation to the slide already in shown; the size comes
      // from the animation alone.
      shown = {shown.x + (da.x - L.x), shown.y + (da.y - L.y), da.w, da.h};
    }
  }

  const bool moved = std::fabs(shown.x - L.x) > 0.01f || std::fabs(shown.y - L.y) > 0.01f ||
                     std::fabs(shown.w - L.w) > 0.01f || std::fabs(shown.h - L.h) > 0.01f;
  if (moved) {
    // An element without content can be drawn at any size, so it follows the animated rectangle
    // itself. The others were laid out for their final size and are only shifted.
    if (e.kind_index() == ElementKind::Empty) {
      LayoutBox b;
      b.rect = shown;
      b.content_w = box.content_w;
      b.content_h = box.content_h;
      widgets::lower_element(ctx, e, b, id, clip, opacity);
    } else {
      // Rounded to whole cells, so 2.6 moves by 3. The layout nodes inside still carry the final
      // position, as the translation touches the scene only.
      const float dx = static_cast<float>(std::round(shown.x - L.x));
      const float dy = static_cast<float>(std::round(shown.y - L.y));
      scene.push_transform(gfx::Affine::translation(dx, dy));
      widgets::lower_element(ctx, e, box, id, clip, opacity);
      scene.pop_transform();
    }
  } else {
    widgets::lower_element(ctx, e, box, id, clip, opacity);
  }

  // Drops the drawing when neither the final nor the animated place is visible; checking both
  // keeps an element that is still sliding into view. Layout nodes and focus entries stay, so it
  // can still take the focus.
  const gfx::Rect a = intersect(L, clip), b = intersect(shown, clip);
  if ((!(a.w > 0) || !(a.h > 0)) && (!(b.w > 0) || !(b.h > 0))) scene.truncate(scene_start);

  if (captured) {
    // The capture leaves the stack before it is stored. In the call std::move only binds rec to a
    // reference, and its ids are taken inside store, so the start indices can still be read for
    // the spans. The opacity passed is the incoming one, which is what cache_lookup compares.
    CaptureRecord rec = std::move(ctx.captures.back());
    ctx.captures.pop_back();
    const auto& out = ctx.out;
    ctx.cache.store(st, std::move(rec), L, clip, ctx.key(opacity), st.theme,
                    std::span(out.scene.nodes).subspan(rec.scene_start),
                    std::span(out.nodes).subspan(rec.node_start, ctx.nodes_used - rec.node_start),
                    std::span(out.focus_order).subspan(rec.focus_start));
  }

  if (transition && own) {
    ctx.animated_ancestor = saved_ancestor;
    // Keeps a copy of what was drawn in case the element is gone next frame, when its exit fade
    // replays it. The parent is the ancestor saved above, not the element itself.
    if (scene.nodes.size() > scene_start) {
      auto nodes = std::make_shared<const NodeList>(scene.nodes.begin() + static_cast<std::ptrdiff_t>(scene_start),
                                                    scene.nodes.end());
      const auto count = static_cast<std::uint64_t>(nodes->size());
      ctx.new_snapshots.insert_or_assign(id, SnapshotEntry{saved_ancestor, std::move(nodes), count,
                                                           *e.appear_duration});
    }
  }

  // The copy is made while the source is being lowered, because its nodes form one block at the
  // end of the scene only at this moment.
  if (!e.disabled && e.handlers && e.handlers->drag_payload && st.press && st.press->drag_source &&
      *st.press->drag_source == *e.handlers->drag_payload && scene.nodes.size() > scene_start) {
    st.drag_ghost = std::make_shared<const NodeList>(scene.nodes.begin() + static_cast<std::ptrdiff_t>(scene_start),
                                                     scene.nodes.end());
    st.drag_ghost_key = *e.handlers->drag_payload;
  }
}

template <class T>
void keep_lowered(IdMap<T>& m, const IdSet& lowered) {
  // Removes the entries of ids that were not lowered in this frame.
  std::erase_if(m, [&](const auto& kv) { return !lowered.contains(kv.first); });
}

// One lowering pass over the tree the view returned. `reuse` hands back the
// previous frame's lists so their storage is reused.
template <class M>
FrameOutput<M> lower_frame(RuntimeState& st, const Element<M>& root, const FrameInfo& frame, SubtreeCache<M>& cache,
                           FrameOutput<M> reuse = {}) {
  // 1. Clock.
  st.frame_delta = static_cast<float>(std::clamp(frame.time - st.previous_now, 0.0, 0.1));
  // The time step above still needed the old previous_now, so it is overwritten only now. That
  // step is held to 0 to 0.1 s, so a long pause does not make animations leap.
  st.now = st.previous_now = frame.time;
  // Both are requests for further frames and are raised again during the pass, so they have to be
  // cleared before the motion steps and the walk.
  st.animate_until.reset();
  st.animation_requested = 0;
  // 2. Motion.
  st.settle_scroll();
  st.step_animations();
  callbacks::noop(st);
  // 3. Viewport change in whole cells.
  const std::pair<std::uint64_t, std::uint64_t> cells{base::saturate_cast<std::uint64_t>(frame.width),
                                                      base::saturate_cast<std::uint64_t>(frame.height)};
  if (st.viewport_cells != cells) {
    st.viewport_cells = cells;
    st.text_selection.reset();
    st.layout_memo.clear();
    cache.clear();
  }
  // 4. Lists.
  FrameOutput<M> out = std::move(reuse);
  // The node list is left as it is, because put_node writes over its entries; the surplus is cut
  // off after the walk.
  out.focus_order.clear();
  out.scene.nodes.clear();
  out.scene.background = st.theme.background;
  // 5. Layout.
  layout::LayoutContext<M> lctx;
  // Layout calls these for scroll views, and resolve_offset writes the offsets it settles on into
  // the state; the scrollbars drawn in the walk read them back.
  lctx.scroll_offset = [&st](const Element<M>& e, gfx::Rect vp, float cw, float ch) {
    return pointer_scroll::resolve_offset(st, e, vp, cw, ch);
  };
  lctx.reveal_offset = [&st](const Element<M>& e, gfx::Rect vp, float cw, float ch, gfx::Rect reveal,
                             std::optional<Id> revealed) {
    return pointer_scroll::resolve_offset(st, e, vp, cw, ch, reveal, revealed);
  };
  lctx.snap = frame.terminal;
  lctx.memo = &st.layout_memo;
  const gfx::Rect viewport{0, 0, frame.width, frame.height};
  const LayoutBox root_box = layout::layout(lctx, root, viewport);
  // 6-7. Walk the tree.
  IdSet lowered;
  // Sized from the previous frame, so that a tree of similar size does not make the set grow
  // during the walk.
  lowered.reserve(st.last_frame_ids.size() + 16);
  IdMap<SnapshotEntry> snapshots;
  LowerContext<M> ctx{std::nullopt, {0, 0}, {}, st, out, lowered, snapshots, cache, frame.time, 0, 0, 0,
                      static_cast<std::uint8_t>(frame.terminal ? 1 : 0)};
  // Cleared before the walk, which sets it again only if the dragged element is drawn in this
  // frame.
  st.drag_ghost.reset();
  lower_tree(ctx, root, root_box, 0, viewport, 1.0f);
  out.nodes.erase(out.nodes.begin() + static_cast<std::ptrdiff_t>(ctx.nodes_used), out.nodes.end());
  const Instant now = frame.time;
  // 8. Exit fades.
  for (const auto& [id, snap] : st.snapshots)
    if (!lowered.contains(id) && !st.exiting.contains(id))
      st.exiting.emplace(id, ExitingEntry{snap.parent, snap.nodes, snap.count, now, snap.duration});
  // Comes after the newly vanished elements were added, so one with no duration leaves at once
  // without being drawn. An element that is back in the tree ends its fade here.
  std::erase_if(st.exiting,
                [&](const auto& kv) { return now - kv.second.start >= kv.second.duration || lowered.contains(kv.first); });
  for (const auto& [id, ex] : st.exiting) {
    st.animate_to(ex.start + ex.duration);
    // The parent's copied nodes already include those of this element, so it is drawn separately
    // only once its parent is not fading too.
    if (ex.parent && *ex.parent != id && st.exiting.contains(*ex.parent)) continue;
    const float t =
        ex.duration <= 0 ? 1.0f : std::clamp(static_cast<float>((now - ex.start) / ex.duration), 0.0f, 1.0f);
    // Falls quickly at first: halfway through the fade the opacity is 0.125.
    const float alpha = (1 - t) * (1 - t) * (1 - t);
    if (alpha > 0) {
      out.scene.push_opacity(alpha);
      out.scene.nodes.insert(out.scene.nodes.end(), ex.nodes->begin(), ex.nodes->end());
      out.scene.pop_opacity();
    }
  }
  // 9. Snapshots of this frame.
  st.snapshots = std::move(snapshots);
  // 10. Drag ghost.
  if (st.drag_target.kind != DragTarget::Kind::None && st.drag_ghost && st.press && st.press->drag_source &&
      *st.press->drag_source == st.drag_ghost_key) {
    const auto& p = *st.press;
    // The ghost was captured in place, so it is shifted by last minus origin: from (10, 5) to (14,
    // 8) moves it 4 right and 3 down.
    out.scene.push_transform(gfx::Affine::translation(p.last.first - p.origin.first, p.last.second - p.origin.second));
    out.scene.push_opacity(0.8f);
    out.scene.nodes.insert(out.scene.nodes.end(), st.drag_ghost->begin(), st.drag_ghost->end());
    out.scene.pop_opacity();
    out.scene.pop_transform();
  }
  // 11. Focus repair.
  if (st.focus) {
    if (lowered.contains(*st.focus)) {
      const Id f = *st.focus;
      // Removing the id first keeps the history free of duplicates, with the current focus at the
      // end. Beyond 16 entries the oldest at the front is dropped.
      std::erase(st.focus_history, f);
      const bool full = st.focus_history.size() >= 16;
      st.focus_history.push_back(f);
      if (full) st.focus_history.erase(st.focus_history.begin());
    } else {
      // Falls back to the most recently focused element that is still there. Candidates that are
      // gone are removed on the way, and if none is left nothing has the focus.
      st.focus.reset();
      while (!st.focus_history.empty()) {
        const Id h = st.focus_history.back();
        st.focus_history.pop_back();
        if (lowered.contains(h)) {
          st.focus = h;
          break;
        }
      }
    }
  }
  // 12-13. Forget what is gone.
  if (st.hover && !lowered.contains(*st.hover)) st.hover.reset();
  if (st.value_drag && !lowered.contains(*st.value_drag)) st.value_drag.reset();
  // These maps are keyed by element id. A new one of this kind needs its own line here, before
  // lowered is moved away, or its entries stay after their elements have gone. The exiting map is
  // not among them, because it has to outlive its elements.
  keep_lowered(st.carets, lowered);
  keep_lowered(st.selection_anchors, lowered);
  keep_lowered(st.text_values, lowered);
  keep_lowered(st.focus_tokens, lowered);
  keep_lowered(st.reported_scroll, lowered);
  keep_lowered(st.scroll_offsets, lowered);
  keep_lowered(st.applied_scroll_requests, lowered);
  keep_lowered(st.revealed_elements, lowered);
  keep_lowered(st.scroll_targets, lowered);
  keep_lowered(st.scroll_velocities, lowered);
  keep_lowered(st.scroll_extents, lowered);
  keep_lowered(st.transition_starts, lowered);
  keep_lowered(st.hover_levels, lowered);
  keep_lowered(st.layout_animations, lowered);
  // Only now does this frame's set become the last one; transitions, autofocus and scroll requests
  // relied on the old set until here.
  st.last_frame_ids = std::move(lowered);
  // 14. Page-text selection.
  st.selected_text.reset();
  if (st.text_selection && st.hooks.extract_selection) {
    // The scene is read before the highlight is added, so the extraction does not see its own
    // rectangles. They are appended last and lie over everything else, hence the low opacity.
    auto sel = st.hooks.extract_selection(out.scene, cells.first, cells.second, *st.text_selection);
    for (const auto& r : sel.rects) out.scene.fill_rect(r, with_alpha(st.theme.accent, 0.35f));
    if (!sel.text.empty()) st.selected_text = std::move(sel.text);
  }
  if (st.copy_requested != 0 && st.selected_text && st.hooks.set_clipboard) st.hooks.set_clipboard(*st.selected_text);
  // Cleared even when nothing was selected, so a request does not carry over to a later selection.
  st.copy_requested = 0;
  // 15. Hit grid.
  st.hit_grid = hit::build_grid(std::span<const LayoutNode<M>>(out.nodes), frame.width, frame.height);
  return out;
}

}  // namespace lower
}  // namespace ui::runtime
