/*
 * Paints one resolved item at a time into a band of pixels. Each draw scales the clip and the item
 * from scene units to pixels, fetches the mask for the clip's paths, drops items without visible
 * alpha, and then picks the painter by item type. Between calls the sink remembers a hole that
 * plain rectangles spare until its image arrives, so items have to come in paint order.
 */
#include "gfx/scene/band_sink.hpp"

#include "gfx/image/draw.hpp"
#include "gfx/raster/fill.hpp"
#include "gfx/scene/text_services.hpp"

namespace gfx::scene {

void BandPainterSink::draw(DrawItem& item, const ClipEntry& clip) {
  namespace draw = image::draw;
  const Rect clip_px{clip.rect.x * sx_, clip.rect.y * sy_, clip.rect.w * sx_, clip.rect.h * sy_};
  const std::shared_ptr<const raster::ClipSpans> mask = masks_.get(clip.masks, sx_, sy_, clip_px);
  const raster::ClipSpans* spans = mask.get();
  auto px = [&](const Rect& r) { return Rect{r.x * sx_, r.y * sy_, r.w * sx_, r.h * sy_}; };

  // Nothing is painted at alpha 0 (the store-or-blend rule leaves the pixel),
  // so skip the rasterising: hidden copies of labels and icons cost nothing.
  const float alpha = std::visit(
      [](const auto& it) {
        if constexpr (requires { it.opacity; })
          return it.opacity;
        else
          return it.color.a;
      },
      item);
  // Written as a negation so that a NaN alpha is skipped too.
  if (!(alpha > 0)) return;

  if (hole_bitmap_ != nullptr) {
    // Once the image's turn comes the hole is given up: the image is painted below, and later
    // rectangles fill their whole area.
    if (const auto* image = std::get_if<item::Image>(&item); image != nullptr && image->bitmap == hole_bitmap_) {
      hole_bitmap_ = nullptr;
    } else if (const auto* fill = std::get_if<item::FillRect>(&item);
               fill != nullptr && spans == nullptr && !(fill->radius > 0)) {
      draw::draw_rect_around(band_, draw::intersect(px(fill->rect), clip_px), fill->color, hole_);
      return;
    }
  }

  // The case numbers are positions in the DrawItem variant. Reordering its alternatives without
  // changing them makes std::get throw.
  switch (item.index()) {
    case 0: {
      const auto& it = std::get<item::FillRect>(item);
      // Radii are scaled by sy_, so they count in cell heights: 0.5 at u = 4 becomes 8 pixels.
      if (it.radius > 0)
        draw::draw_rounded_rect(band_, px(it.rect), it.radius * sy_, clip_px, it.color, spans);
      else
        draw::draw_rect(band_, draw::intersect(px(it.rect), clip_px), it.color, spans);
      break;
    }
    case 1: {
      const auto& it = std::get<item::StrokeRect>(item);
      if (it.radius > 0)
        draw::draw_rounded_outline(band_, px(it.rect), it.radius * sy_, 1.4f * scale_, clip_px, it.color, spans);
      else
        draw::draw_rect_outline(band_, px(it.rect), clip_px, it.color, spans);
      break;
    }
    case 2: {
      // Glyphs come from the font module; without it text runs stay unpainted.
      const auto& paint = text_services().paint_run;
      if (!paint) break;
      const auto& it = std::get<item::Text>(item);
      paint(band_, TextRunPaint{it.x * sx_, it.y * sy_, it.text, clip_px, it.color, u_,
                                TextStyle{it.size, it.font, it.bold, it.italic, it.underline, it.extra}, spans});
      break;
    }
    case 3: {
      auto& it = std::get<item::Polygons>(item);
      // The points are scaled in place and the list is emptied after the fill, so drawing uses up
      // the item; it cannot be drawn a second time.
      for (auto& c : it.polygons)
        for (auto& p : c) {
          p.x *= sx_;
          p.y *= sy_;
        }
      raster::PixelSink sink;
      sink.color = it.color;
      sink.band = &band_;
      sink.mask = spans;
      raster::fill_coverage(it.polygons, it.even_odd != 0, clip_px, sink);
      it.polygons.clear();
      break;
    }
    case 4: {
      const auto& it = std::get<item::Image>(item);
      draw::draw_image(band_, px(it.rect), *it.bitmap, it.opacity, clip_px, spans);
      break;
    }
    case 5: {
      const auto& it = std::get<item::Shadow>(item);
      // The blur follows the zoom through scale_, which is 1 at u = 4, while the offset follows
      // the cell size on each axis.
      draw::draw_shadow(band_, px(it.rect), it.radius * sy_, it.blur * 7.0f * scale_, it.dx * sx_, it.dy * sy_,
                        clip_px, it.color, spans);
      break;
    }
    default: break;
  }
}

}  // namespace gfx::scene
