// The software renderer's presenter for a desktop window: frames are drawn
// into the window's surface (or, when its pixel layout is another, into our
// own buffer and the changed rectangle converted into it), and only the
// changed rectangle is sent to the window system.
#include <SDL.h>

#include <sys/mman.h>

#include <cstring>

#include "gfx/stage_costs.hpp"
#include "gfx/window/cpu/software.hpp"
#include "gfx/window/driver.hpp"

namespace gfx::window {

namespace {

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e != nullptr && *e != '\0' ? e : "unknown SDL error";
}

class WindowPresenter final : public cpu::Presenter {
public:
  explicit WindowPresenter(std::shared_ptr<Window> window) : window_(std::move(window)) {}

  std::expected<void, std::string> present(std::uint32_t width, std::uint32_t height,
                                           const cpu::FrameContext& frame) override {
    if (width >= 0x80000000u || height >= 0x80000000u)
      return std::unexpected(std::string("resize: surface side too large"));
    SDL_Surface* surface = SDL_GetWindowSurface(window_->sdl());
    if (surface == nullptr) return std::unexpected("resize: " + sdl_error());
    // A new surface holds nothing of ours: draw everything into it.
    const bool fresh = surface != surface_;
    surface_ = surface;
    // A surface of our own pixel layout is drawn into as it is: no buffer of
    // our own beside it (a window's worth of memory) and no copy per frame.
    if (surface->format->format == SDL_PIXELFORMAT_RGB888 && !SDL_MUSTLOCK(surface) &&
        surface->w == static_cast<int>(width) && surface->h == static_cast<int>(height) &&
        surface->pitch == static_cast<int>(width * 4)) {
      if (fresh) {
        buffer_.forget();
        // The surface's pages are fresh: taking them all in one call costs far
        // less than a fault on each as the first frame is drawn.
        (void)::madvise(surface->pixels, static_cast<std::size_t>(surface->pitch) * height, MADV_POPULATE_WRITE);
      }
      const cpu::PixelRect r =
          buffer_.draw_into({static_cast<std::uint32_t*>(surface->pixels), static_cast<std::size_t>(width) * height},
                            width, height, frame);
      const costs::Timed timed(costs::Stage::present);
      const SDL_Rect rect{static_cast<int>(r.x0), static_cast<int>(r.y0), static_cast<int>(r.x1 - r.x0),
                          static_cast<int>(r.y1 - r.y0)};
      const int rc = r.empty() ? SDL_UpdateWindowSurface(window_->sdl())
                               : SDL_UpdateWindowSurfaceRects(window_->sdl(), &rect, 1);
      if (rc != 0) return std::unexpected("present: " + sdl_error());
      return {};
    }
    const cpu::PixelRect drawn = buffer_.draw(width, height, frame);
    cpu::PixelRect r = fresh ? cpu::PixelRect{0, 0, width, height} : drawn;
    r.x1 = std::min<std::uint32_t>(r.x1, static_cast<std::uint32_t>(surface->w));
    r.y1 = std::min<std::uint32_t>(r.y1, static_cast<std::uint32_t>(surface->h));
    r.y0 = std::min(r.y0, height);
    const costs::Timed timed(costs::Stage::present);
    if (!r.empty()) {
      if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return std::unexpected("present: " + sdl_error());
      const auto* src = buffer_.pixels().data() + static_cast<std::size_t>(r.y0) * width + r.x0;
      auto* dst = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::size_t>(r.y0) * surface->pitch +
                  static_cast<std::size_t>(r.x0) * surface->format->BytesPerPixel;
      const int w = static_cast<int>(r.x1 - r.x0), h = static_cast<int>(r.y1 - r.y0);
      int rc = 0;
      if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
        for (int y = 0; y < h; ++y)
          std::memcpy(dst + static_cast<std::size_t>(y) * surface->pitch, src + static_cast<std::size_t>(y) * width,
                      static_cast<std::size_t>(w) * 4);
      } else {
        rc = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, src, static_cast<int>(width * 4),
                               surface->format->format, dst, surface->pitch);
      }
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      if (rc != 0) return std::unexpected("present: " + sdl_error());
      const SDL_Rect rect{static_cast<int>(r.x0), static_cast<int>(r.y0), w, h};
      if (SDL_UpdateWindowSurfaceRects(window_->sdl(), &rect, 1) != 0)
        return std::unexpected("present: " + sdl_error());
    } else if (SDL_UpdateWindowSurface(window_->sdl()) != 0) {
      return std::unexpected("present: " + sdl_error());
    }
    return {};
  }

private:
  std::shared_ptr<Window> window_;
  cpu::PixelBuffer buffer_;
  SDL_Surface* surface_ = nullptr;
};

}  // namespace

RendererFactory make_cpu_renderer() {
  RendererFactory f;
  f.build = [](const std::shared_ptr<Window>& window) -> RendererResult {
    if (SDL_GetWindowSurface(window->sdl()) == nullptr) return std::unexpected("window surface: " + sdl_error());
    window->cpu_surface = true;
    return cpu::build_cpu_renderer(std::make_unique<WindowPresenter>(window));
  };
  return f;
}

}  // namespace gfx::window
