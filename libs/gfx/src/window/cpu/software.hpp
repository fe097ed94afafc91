#pragma once
// The software renderer: draws the damaged part of each scene on the CPU
// into a pixel buffer that a presenter shows.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gfx/bitmap.hpp"
#include "gfx/image/draw.hpp"
#include "gfx/window/damage.hpp"
#include "gfx/window/renderer.hpp"

namespace gfx::window::cpu {

using scene::Rect;

// Everything a presenter needs to draw one frame.
struct FrameContext {
  const bitmap::Bitmap* direct = nullptr;  // copied as it is instead of rasterising
  Rect full;
  std::uint32_t zoom = 4, width = 0, height = 0;
  const damage::DamageHistory* history = nullptr;  // presented frames before this one
  std::uint64_t frame = 0;
  Rect region;                  // to draw, in cells
  std::uint32_t background = 0;  // 0x00RRGGBB
  const scene::Scene* scene = nullptr;
};

// Puts a frame on screen; the window presenter and the in-memory buffer of
// the tests both draw through PixelBuffer.
class Presenter {
public:
  virtual ~Presenter() = default;
  virtual std::expected<void, std::string> present(std::uint32_t width, std::uint32_t height,
                                                   const FrameContext& frame) = 0;
};

// A 0x00RRGGBB pixel buffer that remembers which frame it holds, so a frame
// drawn into it repaints the damage of every frame it missed.
// Pixel rectangle [x0, x1) × [y0, y1).
struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
};

class PixelBuffer {
public:
  // Draws the frame's region (widened by what this buffer missed) into its
  // own pixels and returns the pixels it changed.
  PixelRect draw(std::uint32_t width, std::uint32_t height, const FrameContext& frame);
  // The same into pixels the caller keeps between frames (a window surface of
  // width x height words, rows packed), instead of into its own: other
  // pixels than the last frame's, or other sides, are drawn whole.
  PixelRect draw_into(std::span<std::uint32_t> target, std::uint32_t width, std::uint32_t height,
                      const FrameContext& frame);
  // The next frame is drawn whole (its pixels were replaced behind its back).
  void forget() { holds_frame_ = 0; }
  [[nodiscard]] std::vector<std::uint32_t>& pixels() { return own_; }
  [[nodiscard]] const std::vector<std::uint32_t>& pixels() const { return own_; }
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

private:
  std::vector<std::uint32_t> own_;
  std::span<std::uint32_t> held_;  // the pixels the last frame went into
  std::uint32_t width_ = 0, height_ = 0;
  std::uint64_t holds_frame_ = 0;  // 0: nothing drawn yet
};

// A presenter without a window: the frame stays in memory.
class MemoryPresenter final : public Presenter {
public:
  std::expected<void, std::string> present(std::uint32_t width, std::uint32_t height,
                                           const FrameContext& frame) override {
    last = buffer.draw(width, height, frame);
    ++presents;
    return {};
  }
  PixelBuffer buffer;
  PixelRect last;
  std::uint64_t presents = 0;
};

// Clears the pixels of `region` (cells at zoom step `zoom`) to `colour`.
void fill_damage(std::span<std::uint32_t> pixels, std::uint32_t stride, std::uint32_t rows, Rect region,
                 std::uint32_t zoom, std::uint32_t colour);
// The same, leaving the pixels of `hole` (when given) as they are.
void fill_damage(std::span<std::uint32_t> pixels, std::uint32_t stride, std::uint32_t rows, Rect region,
                 std::uint32_t zoom, std::uint32_t colour, const image::draw::PixelHole* hole);
// Copies an RGBA8 bitmap into the pixels, alpha ignored.
void direct_present(std::span<std::uint32_t> pixels, const bitmap::Bitmap& bitmap);
// The scene background as 0x00RRGGBB.
std::uint32_t background_word(const scene::Color& c);
// The one opaque RGBA8 image that covers the surface pixel for pixel, if the
// scene is exactly that.
const bitmap::Bitmap* direct_candidate(const scene::Scene& scene, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t zoom);

class SoftwareRenderer final : public Renderer {
public:
  explicit SoftwareRenderer(std::unique_ptr<Presenter> presenter) : presenter_(std::move(presenter)) {}

  std::expected<bool, std::string> render_frame(const scene::SceneHandle& scene, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t zoom) override;
  void release_surface(std::uint32_t, std::uint32_t) override { previous_.reset(); }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> preferred_size() override { return std::nullopt; }
  void shutdown() override { previous_.reset(); }

  [[nodiscard]] const damage::DamageHistory& history() const { return history_; }
  [[nodiscard]] std::uint64_t frame() const { return frame_; }

private:
  damage::DamageHistory history_;
  std::unique_ptr<Presenter> presenter_;
  scene::SceneHandle previous_;
  std::uint32_t previous_width_ = 0, previous_height_ = 0, previous_zoom_ = 0;
  std::uint64_t frame_ = 0;
};

// The software renderer over a presenter, announced on the standard error
// stream.
std::unique_ptr<Renderer> build_cpu_renderer(std::unique_ptr<Presenter> presenter);

}  // namespace gfx::window::cpu
