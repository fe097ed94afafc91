#pragma once
// The visible-text pass's sink: which characters a scene draws where, and
// which opaque rectangles may hide them, numbered in paint order.
#include <cstdint>
#include <vector>

#include "gfx/raster/clip.hpp"
#include "gfx/scene/resolve.hpp"

namespace gfx::scene {

// An opaque filled rectangle, cut to its clip.
struct OpaqueArea {
  std::uint64_t item = 0;  // index of the resolved item in paint order
  Rect rect;
};

// One character of a text run that lies inside its clip.
struct VisibleChar {
  std::uint64_t item = 0;
  std::uint64_t row = 0;  // floor(y + 0.5)
  float y = 0;            // the run's y
  float x0 = 0, x1 = 0;   // left and right edge
  std::uint32_t ch = 0;   // Unicode scalar value
};

class VisibleTextSink final : public DrawSink {
public:
  // `rows`: number of text rows on screen.
  explicit VisibleTextSink(std::uint64_t rows) : rows_(rows) {}

  void draw(DrawItem& item, const ClipEntry& clip) override;

  std::vector<OpaqueArea> opaque;
  std::vector<VisibleChar> chars;

private:
  std::uint64_t rows_;
  std::uint64_t next_ = 0;
  raster::MaskCache masks_;
};

}  // namespace gfx::scene
