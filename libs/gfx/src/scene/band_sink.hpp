#pragma once
// The CPU renderer's sink: paints each resolved item into one band of the
// frame buffer. One sink serves one band and one walk.
#include <cstdint>

#include "gfx/image/draw.hpp"
#include "gfx/image/pixel.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/resolve.hpp"

namespace gfx::scene {

class BandPainterSink final : public DrawSink {
public:
  // u is the zoom step (4 at 100 %): a scene unit is 2u pixels across and 4u down.
  BandPainterSink(image::PixelBand& band, std::uint32_t u, raster::MaskCache& masks)
      : band_(band), masks_(masks), u_(u), sx_(static_cast<float>(2 * u)), sy_(static_cast<float>(4 * u)),
        scale_(static_cast<float>(u) * 0.25f) {}

  void draw(DrawItem& item, const ClipEntry& clip) override;

  // Until the image node with `bitmap` is drawn, plain rectangles leave the
  // pixels of `hole` alone (that image paints every one of them).
  void leave_hole(const bitmap::Bitmap* bitmap, image::draw::PixelHole hole) {
    hole_bitmap_ = bitmap;
    hole_ = hole;
  }

private:
  const bitmap::Bitmap* hole_bitmap_ = nullptr;
  image::draw::PixelHole hole_;
  image::PixelBand& band_;
  raster::MaskCache& masks_;
  std::uint32_t u_;
  float sx_, sy_, scale_;
};

}  // namespace gfx::scene
