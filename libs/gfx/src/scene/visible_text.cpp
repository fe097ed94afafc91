#include "gfx/scene/visible_text.hpp"

#include <cmath>

#include "gfx/scene/text_services.hpp"

namespace gfx::scene {

std::vector<std::uint32_t> decode_utf8(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = cp << 6 | (p[i + k] & 0x3F);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    out.push_back(ok ? cp : 0xFFFD);
    i += ok ? len : 1;
  }
  return out;
}

void VisibleTextSink::draw(DrawItem& item, const ClipEntry& clip) {
  const std::uint64_t index = next_++;
  const Rect& c = clip.rect;
  if (const auto* f = std::get_if<item::FillRect>(&item)) {
    if (!(f->color.a >= 1.0f)) return;
    const float l = std::fmax(f->rect.x, c.x), t = std::fmax(f->rect.y, c.y);
    const float w = std::fmax(std::fmin(f->rect.x + f->rect.w, c.x + c.w) - l, 0.0f);
    const float h = std::fmax(std::fmin(f->rect.y + f->rect.h, c.y + c.h) - t, 0.0f);
    if (w > 0 && h > 0) opaque.push_back({index, {l, t, w, h}});
    return;
  }
  const auto* run = std::get_if<item::Text>(&item);
  if (!run) return;  // polygons are released with the item
  const float row_f = std::floor(run->y);
  if (!(row_f >= 0) || !(row_f < static_cast<float>(rows_))) return;
  const auto& offsets_of = text_services().advance_offsets;
  if (!offsets_of) return;
  if (!(row_f >= c.y && row_f < c.y + c.h)) return;
  const std::vector<float> offsets = offsets_of(run->text, run->font);
  const std::vector<std::uint32_t> chars_of_run = decode_utf8(run->text);
  std::shared_ptr<const raster::ClipSpans> mask;
  if (!clip.masks.empty()) mask = masks_.get(clip.masks, 1.0f, 1.0f, c);
  const std::uint64_t row = static_cast<std::uint64_t>(std::floor(run->y + 0.5f));
  for (std::size_t i = 0; i < chars_of_run.size() && i + 1 < offsets.size(); ++i) {
    const float x0 = run->x + offsets[i] * run->size;
    const float x1 = run->x + offsets[i + 1] * run->size;
    const float mid = (x0 + x1) / 2;
    if (!(mid >= c.x && mid < c.x + c.w)) continue;
    if (mask && !mask->contains(mid, row_f + 0.5f)) continue;
    chars.push_back({index, row, run->y, x0, x1, chars_of_run[i]});
  }
}

}  // namespace gfx::scene
