// The window system's clipboard through SDL. Each handle holds a reference
// on SDL's video subsystem, which the window driver usually has up already.
#include <SDL.h>

#include "gfx/sdl_parts.hpp"
#include "ui/runtime/clipboard/clipboard.hpp"

namespace ui::runtime::clipboard {

namespace {

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e != nullptr && *e != '\0' ? e : "unknown SDL error";
}

class SdlHandle final : public Handle {
public:
  SdlHandle() = default;
  SdlHandle(const SdlHandle&) = delete;
  SdlHandle& operator=(const SdlHandle&) = delete;
  // Gives back the video reference taken in open_system_handle(), so a handle may be built only
  // after a successful start. Copying is deleted because a copy would release the same reference a
  // second time.
  ~SdlHandle() override { gfx::sdl::stop(SDL_INIT_VIDEO); }

  base::Result<std::string> get_text() override {
    if (SDL_HasClipboardText() != SDL_TRUE) return base::fail("clipboard holds no text");
    char* raw = SDL_GetClipboardText();
    if (raw == nullptr) return base::fail("clipboard: {}", sdl_error());
    std::string text(raw);
    // The buffer was allocated by SDL and must go back through SDL_free, once text holds its own
    // copy.
    SDL_free(raw);
    return text;
  }
  base::Result<void> set_text(std::string_view text) override {
    // SDL takes a zero-terminated string, which a string_view does not promise. Text after an
    // embedded zero byte is not passed on.
    const std::string copy(text);
    if (SDL_SetClipboardText(copy.c_str()) != 0) return base::fail("clipboard: {}", sdl_error());
    return {};
  }
  base::Result<Image> get_image() override { return base::fail("clipboard images are not supported"); }
};

}  // namespace

base::Result<std::unique_ptr<Handle>> open_system_handle() {
  if (!gfx::sdl::start(SDL_INIT_VIDEO)) return base::fail("clipboard: {}", sdl_error());
  return std::make_unique<SdlHandle>();
}

}  // namespace ui::runtime::clipboard
