/*
 * Answers lookups on the per-element state and moves scroll offsets from frame to frame. Carets
 * and anchors are clamped to the text length when read, so stored values may outlive a shortened
 * text. settle_scroll eases offsets toward their targets and step_animations moves them by
 * velocity and springs them back into range; both scale by frame_delta, which must be set first,
 * and record the ids they moved. is_animating tells the runtime whether to keep building frames.
 */
#include "ui/runtime/state.hpp"

#include <algorithm>
#include <cmath>

namespace ui::runtime {

Vec2f RuntimeState::offset_of(Id id) const {
  auto it = scroll_offsets.find(id);
  return it == scroll_offsets.end() ? Vec2f{0, 0} : it->second;
}

std::uint64_t RuntimeState::caret(Id id, std::uint64_t len) const {
  auto it = carets.find(id);
  return it == carets.end() ? len : std::min(it->second, len);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> RuntimeState::selection(Id id, std::uint64_t len) const {
  auto it = selection_anchors.find(id);
  if (it == selection_anchors.end()) return std::nullopt;
  const std::uint64_t c = caret(id, len);
  const std::uint64_t a = std::min(it->second, len);
  if (a == c) return std::nullopt;
  return std::pair{std::min(a, c), std::max(a, c)};
}

std::uint64_t RuntimeState::delete_selection(Id id, std::vector<char32_t>& text) {
  std::uint64_t caret_at;
  // With the anchor at 1 and the caret at 4, characters 1 to 3 go and the caret lands on 1;
  // without a selection the clamped caret is stored.
  if (auto sel = selection(id, text.size())) {
    text.erase(text.begin() + static_cast<std::ptrdiff_t>(sel->first),
               text.begin() + static_cast<std::ptrdiff_t>(sel->second));
    caret_at = sel->first;
  } else {
    caret_at = caret(id, text.size());
  }
  selection_anchors.erase(id);
  carets[id] = caret_at;
  return caret_at;
}

void RuntimeState::note_focus_token(Id id, std::uint64_t token, std::uint64_t caret_at) {
  auto it = focus_tokens.find(id);
  const std::optional<std::uint64_t> previous =
      it == focus_tokens.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  focus_tokens[id] = token;
  // The first token seen for an id is only recorded, so a field that has just appeared does not
  // take the focus.
  if (previous && *previous != token) {
    focus = id;
    carets[id] = caret_at;
    selection_anchors.erase(id);
  }
}

void RuntimeState::settle_scroll() {
  if (scroll_targets.empty()) return;
  // Exponential approach: a step of 0.06 s covers about 63% of the remaining way, and two half
  // steps cover the same.
  const float k = 1.0f - std::exp(-frame_delta / 0.06f);
  // Collected here and erased after the loop, since erasing an entry while iterating the map would
  // invalidate the iterator.
  std::vector<Id> arrived;
  for (const auto& [id, target] : scroll_targets) {
    const Vec2f cur = offset_of(id);
    Vec2f n{cur.first + (target.first - cur.first) * k, cur.second + (target.second - cur.second) * k};
    if (std::fabs(target.first - n.first) < 0.05f && std::fabs(target.second - n.second) < 0.05f) {
      n = target;
      arrived.push_back(id);
    }
    scroll_offsets[id] = n;
    scrolled_ids.insert(id);
  }
  for (Id id : arrived) scroll_targets.erase(id);
}

std::pair<float, float> kinetic_axis_step(float p, float v, float e, float dt) {
  const float h = p < 0 ? p : (p > e ? p - e : 0.0f);
  const bool spring = h != 0;
  // Outside the range a damped spring pulls back, inside it the speed decays. With p = -2, v = 0
  // and dt = 0.01, v2 is 4.4 and p2 is -1.956.
  const float v2 = spring ? v + (-220.0f * h - 24.0f * v) * dt : v * std::exp(-dt / 0.35f);
  float p2 = p + v2 * dt;
  // Coming back over the edge stops there with no speed, so the spring does not swing into the
  // content.
  if (h > 0 && p2 < e) return {e, 0.0f};
  if (h < 0 && p2 > 0) return {0.0f, 0.0f};
  float vout = v2;
  if (spring && std::fabs(v2) < 0.5f) {
    const float edge = h < 0 ? 0.0f : e;
    if (std::fabs(p2 - edge) < 0.05f) {
      p2 = edge;
      vout = 0;
    }
  }
  return {std::clamp(p2, -4.0f, e + 4.0f), vout};
}

void RuntimeState::step_animations() {
  if (!(frame_delta > 0)) return;
  std::vector<Id> ids;
  for (const auto& [id, v] : scroll_velocities) ids.push_back(id);
  // Views without a velocity join when their offset lies outside the extent, so the spring pulls
  // them back too. A missing extent counts as zero.
  for (const auto& [id, o] : scroll_offsets) {
    if (scroll_velocities.contains(id)) continue;
    auto ex = scroll_extents.find(id);
    const Vec2f e = ex == scroll_extents.end() ? Vec2f{0, 0} : ex->second;
    if (o.first < 0 || o.second < 0 || o.first > e.first || o.second > e.second) ids.push_back(id);
  }
  for (Id id : ids) {
    if (held_scroll == id) continue;
    auto ex = scroll_extents.find(id);
    const Vec2f e = ex == scroll_extents.end() ? Vec2f{0, 0} : ex->second;
    const Vec2f p = offset_of(id);
    auto vi = scroll_velocities.find(id);
    const Vec2f v = vi == scroll_velocities.end() ? Vec2f{0, 0} : vi->second;
    const auto [px, vx] = kinetic_axis_step(p.first, v.first, e.first, frame_delta);
    const auto [py, vy] = kinetic_axis_step(p.second, v.second, e.second, frame_delta);
    scroll_offsets[id] = {px, py};
    // The entry goes only when both axes are slow and in range; while it stays, is_animating
    // returns true.
    if (std::fabs(vx) < 0.5f && std::fabs(vy) < 0.5f && px >= 0 && px <= e.first && py >= 0 && py <= e.second)
      scroll_velocities.erase(id);
    else
      scroll_velocities[id] = {vx, vy};
    scrolled_ids.insert(id);
  }
}

bool RuntimeState::is_animating(Instant t) const {
  if (animation_requested != 0 || (animate_until && t < *animate_until)) return true;
  for (const auto& [id, level] : hover_levels)
    if (!(level == 1.0f)) return true;
  return !scroll_targets.empty() || !scroll_velocities.empty();
}

bool RuntimeState::touches_ids(std::span<const Id> ids) const {
  std::optional<Id> pressed;
  if (press) pressed = press->target;
  for (Id id : ids) {
    if (hover == id || value_drag == id || focus == id || pressed == id) return true;
    auto it = hover_levels.find(id);
    if (it != hover_levels.end() && it->second > 0.004f) return true;
  }
  return false;
}

}  // namespace ui::runtime
