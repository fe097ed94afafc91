/*
 * Turns formula text into outlines and a size, and keeps the results in a per-thread deque ordered
 * by use. A hit moves to the back; a miss is parsed, laid out and drawn, and pushes out the front
 * entry when the deque is full. Text that does not parse is laid out upright as it stands, with ok
 * left false.
 */
#include "ui-components/math/cache.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "md-parser/math/parser.hpp"
#include "ui-components/math/draw.hpp"
#include "ui-components/math/layout.hpp"

namespace ui::math {

namespace {
thread_local std::uint64_t made = 0;
}

std::uint64_t formula_layouts_made() { return made; }

RenderRef layout_cached(std::string_view text) {
  thread_local std::deque<std::pair<std::string, RenderRef>> cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == text) {
      auto entry = std::move(*it);
      // erase invalidates the iterator, so the entry is moved out first and the loop is left at
      // once.
      cache.erase(it);
      cache.push_back(std::move(entry));
      return cache.back().second;
    }
  }
  ++made;
  auto render = std::make_shared<MathRender>();
  MathBox box;
  if (auto node = md_parser::math::parse(text)) {
    box = layout::layout_row(*node, 1.0f);
    render->ok = true;
  } else {
    box = layout::layout_text(1.0f, text, false);
  }
  draw_math_formula(box, 0, 0, render->contours);
  render->width = std::fmax(box.width, 0.1f);
  render->height = std::fmax(box.height, 0.1f);
  if (cache.size() >= formula_cache_capacity) cache.pop_front();
  cache.emplace_back(std::string(text), render);
  return render;
}

RenderRef formula_layout(std::string_view text) { return layout_cached(text); }

std::pair<float, float> formula_size(std::string_view text, float scale) {
  const auto r = layout_cached(text);
  const float s = std::clamp(scale, 0.75f, 8.0f);
  return {std::ceil(r->width * 2 * s), std::ceil(r->height * s)};
}

}  // namespace ui::math
