#pragma once
// What the window driver draws through: one renderer per window, handed
// every scene the runtime produces.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "gfx/scene/scene.hpp"

namespace gfx::window {

class Renderer {
public:
  virtual ~Renderer() = default;
  // Draws the scene on a width × height pixel surface at zoom step `zoom`;
  // true when a new image reached the screen.
  virtual std::expected<bool, std::string> render_frame(const scene::SceneHandle& scene, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t zoom) = 0;
  // The window was resized: forget what was kept of the last frame.
  virtual void release_surface(std::uint32_t width, std::uint32_t height) = 0;
  // A pixel size that overrides the window's inner size for the next frame.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> preferred_size() = 0;
  // Called before the renderer is destroyed.
  virtual void shutdown() = 0;
};

}  // namespace gfx::window
