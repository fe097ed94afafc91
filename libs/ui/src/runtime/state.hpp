#pragma once
// Per-element interaction state that survives between frames, keyed by the
// 64-bit element id: focus, hover, press, carets and selections, scroll
// offsets and their animations, enter and exit transitions, the layout memo,
// the hit grid, the lowering clock and the palette. Input dispatch and the
// lowering pass change it by direct field access on the UI thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/instant.hpp"
#include "gfx/scene/scene.hpp"
#include "ui/element/element.hpp"
#include "ui/layout/memo.hpp"
#include "ui/runtime/hit.hpp"
#include "ui/runtime/id_set.hpp"
#include "ui/runtime/lower/fit.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::runtime {

using Id = std::uint64_t;
using base::Instant;
template <class T>
using IdMap = std::unordered_map<Id, T>;
using Vec2f = std::pair<float, float>;
using NodeList = std::vector<gfx::scene::Node>;
using SharedNodes = std::shared_ptr<const NodeList>;

// The gesture of the held primary button.
struct PointerPress {
  std::optional<Id> target;                // the click target
  std::optional<std::uint64_t> drag_source;  // drag payload of the pressed element
  Vec2f origin{0, 0};
  Vec2f last{0, 0};
  bool dragging = false;  // moved at least one cell
  bool target_is_field = false;
  std::optional<Id> drag_scroll;  // the scroll view drag scrolling moves
  // The text node under the press, for screen text selection: its layer and
  // 0 on the active layer, 1 on all layers, 2 none.
  std::int32_t text_layer = 0;
  std::uint8_t text_hit = 2;
  bool text_pressed = false;
  Vec2f velocity{0, 0};  // drag-scroll velocity, cells per second
  Instant pressed_at{};
  Instant moved_at{};
};

// None, dragging without a target, or over a target.
struct DragTarget {
  enum class Kind : std::uint8_t { None, NoTarget, Over };
  Kind kind = Kind::None;
  Id target = 0;
};

// The page-text selection in whole cells.
struct TextSelection {
  std::uint64_t start_col = 0, start_row = 0, end_col = 0, end_row = 0;
  std::optional<gfx::Rect> clip;
};

// The selected text and the rectangles to highlight, one per row span.
struct SelectionText {
  std::string text;
  std::vector<gfx::Rect> rects;
};

struct ScrollbarDrag {
  Id id = 0;
  float grab = 0;
  std::uint8_t axis = 2;  // 1 vertical, 0 horizontal, 2 none
};

using ScrollReport = element::ScrollViewport;

struct SnapshotEntry {
  std::optional<Id> parent;
  SharedNodes nodes;
  std::uint64_t count = 0;
  float duration = 0;
};

struct ExitingEntry {
  std::optional<Id> parent;
  SharedNodes nodes;
  std::uint64_t count = 0;
  Instant start{};
  float duration = 0;
};

// Services the lowering pass reaches through the state: the page-text
// selection of the scene and the clipboard. Empty members do nothing.
struct LowerHooks {
  std::function<SelectionText(const gfx::scene::Scene&, std::uint64_t w, std::uint64_t h, const TextSelection&)>
      extract_selection;
  std::function<void(const std::string&)> set_clipboard;
};

struct RuntimeState {
  std::optional<Id> focus;
  std::optional<Id> reported_focus;
  std::optional<Id> hover;
  std::optional<Id> value_drag;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> viewport_cells;
  std::optional<std::pair<Id, Instant>> wheel_latch;  // the view and the time of its last wheel step
  std::optional<Id> held_scroll;
  std::optional<PointerPress> press;
  DragTarget drag_target;
  std::vector<Id> focus_history;  // oldest first, at most 16
  std::optional<std::string> selected_text;
  std::optional<TextSelection> text_selection;
  ScrollbarDrag scrollbar_drag;
  IdMap<std::uint64_t> carets;
  IdMap<std::uint64_t> selection_anchors;
  IdMap<std::string> text_values;
  IdMap<Vec2f> scroll_offsets;
  IdSet scrolled_ids;
  IdMap<element::ScrollRequest> applied_scroll_requests;  // the last request seen for each view
  IdMap<Id> revealed_elements;                            // the element each view last revealed
  IdMap<std::uint64_t> focus_tokens;
  IdMap<ScrollReport> reported_scroll;
  IdMap<Instant> transition_starts;
  IdMap<float> hover_levels;
  IdMap<Vec2f> scroll_targets;
  IdMap<Vec2f> scroll_velocities;
  IdMap<Vec2f> scroll_extents;
  IdMap<lower::RectAnimation> layout_animations;
  IdMap<SnapshotEntry> snapshots;
  IdMap<ExitingEntry> exiting;
  std::uint64_t text_activations = 0;
  std::uint64_t drag_ghost_key = 0;
  SharedNodes drag_ghost;
  IdSet last_frame_ids;
  layout::LayoutMemo layout_memo;
  hit::HitGrid hit_grid;
  std::optional<Vec2f> pointer;
  float swipe_total = 0;
  Instant swipe_time{};
  std::uint8_t swipe_state = 2;
  Theme theme = Theme::dark();
  Instant now{};
  Instant previous_now{};
  float frame_delta = 0;  // seconds, clamped to [0, 0.1]
  std::optional<Instant> animate_until;  // none: no transition runs
  std::uint8_t copy_requested = 0;
  std::uint8_t animation_requested = 0;
  LowerHooks hooks;

  // ---- lookups ----
  [[nodiscard]] Vec2f offset_of(Id id) const;
  // The stored caret clamped to len; len when none is stored.
  [[nodiscard]] std::uint64_t caret(Id id, std::uint64_t len) const;
  // (start, end), start < end, both at most len; none without an anchor or
  // when anchor and caret meet.
  [[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> selection(Id id, std::uint64_t len) const;
  // Removes the selected characters, clears the anchor, stores and returns
  // the new caret.
  std::uint64_t delete_selection(Id id, std::vector<char32_t>& text);
  // A changed token (after a first one was seen) focuses the field with the
  // caret at `caret`.
  void note_focus_token(Id id, std::uint64_t token, std::uint64_t caret);

  // ---- per-frame motion ----
  void settle_scroll();
  void step_animations();
  [[nodiscard]] bool is_animating(Instant now) const;
  // A transition runs until `until`.
  void animate_to(Instant until) {
    if (!animate_until || *animate_until < until) animate_until = until;
  }
  // True when an id is hovered, value-dragged, focused or pressed, or still
  // visibly hovered.
  [[nodiscard]] bool touches_ids(std::span<const Id> ids) const;
};

// One axis of kinetic scrolling for one frame: (position, velocity).
std::pair<float, float> kinetic_axis_step(float p, float v, float extent, float dt);

namespace callbacks {
inline void noop(RuntimeState&) {}
}  // namespace callbacks

}  // namespace ui::runtime
