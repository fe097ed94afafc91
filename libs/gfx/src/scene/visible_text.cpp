/*
 * Sorts resolved items into two lists, opaque rectangles and characters whose centre lies inside
 * the clip. Both carry the item's paint index, so a later comparison can tell which was drawn on
 * top. Other item kinds only use up an index.
 */
#include "gfx/scene/visible_text.hpp"

#include <cmath>

#include "base/utf8.hpp"
#include "gfx/scene/text_services.hpp"

namespace gfx::scene {

void VisibleTextSink::draw(DrawItem& item, const ClipEntry& clip) {
  // Counted before any early return, so skipped items still take a number.
  const std::uint64_t index = next_++;
  const Rect& c = clip.rect;
  if (const auto* f = std::get_if<item::FillRect>(&item)) {
    if (!(f->color.a >= 1.0f)) return;
    // Edges are intersected first, then turned into a size: x 2, w 5 under a clip from 4 to 14
    // gives l = 4 and w = 7 - 4 = 3. Disjoint rectangles end at 0 and are dropped.
    const float l = std::fmax(f->rect.x, c.x), t = std::fmax(f->rect.y, c.y);
    const float w = std::fmax(std::fmin(f->rect.x + f->rect.w, c.x + c.w) - l, 0.0f);
    const float h = std::fmax(std::fmin(f->rect.y + f->rect.h, c.y + c.h) - t, 0.0f);
    if (w > 0 && h > 0) opaque.push_back({index, {l, t, w, h}});
    return;
  }
  const auto* run = std::get_if<item::Text>(&item);
  if (!run) return;  // polygons are released with the item
  const float row_f = std::floor(run->y);
  // The negated comparisons also turn away a NaN row.
  if (!(row_f >= 0) || !(row_f < static_cast<float>(rows_))) return;
  const auto& offsets_of = text_services().advance_offsets;
  if (!offsets_of) return;
  if (!(row_f >= c.y && row_f < c.y + c.h)) return;
  const std::vector<float> offsets = offsets_of(run->text, run->font);
  const std::vector<char32_t> chars_of_run = base::utf8::decode(run->text);
  std::shared_ptr<const raster::ClipSpans> mask;
  if (!clip.masks.empty()) mask = masks_.get(clip.masks, 1.0f, 1.0f, c);
  const std::uint64_t row = static_cast<std::uint64_t>(std::floor(run->y + 0.5f));
  for (std::size_t i = 0; i < chars_of_run.size() && i + 1 < offsets.size(); ++i) {
    const float x0 = run->x + offsets[i] * run->size;
    const float x1 = run->x + offsets[i + 1] * run->size;
    const float mid = (x0 + x1) / 2;
    // The centre decides for the whole character: one from 3 to 5 is kept by a clip starting at 4,
    // one from 2 to 4 is not.
    if (!(mid >= c.x && mid < c.x + c.w)) continue;
    if (mask && !mask->contains(mid, row_f + 0.5f)) continue;
    chars.push_back({index, row, run->y, x0, x1, chars_of_run[i]});
  }
}

}  // namespace gfx::scene
