/*
 * The runtime owns an App, and Driver reaches it through rt.app to install the build callback and
 * collect messages. A test constructs a Driver, passes events to frame or click, then reads
 * take_log, dump or the scene kept in last. The time handed to the runtime comes from a counter
 * that moves by a sixtieth of a second per frame, not from a real clock. The free functions make
 * input events, pull text out of a scene and turn a scene into pixels and a PNG.
 */
#pragma once
// Drives whole frames of the UI runtime over one component tree whose
// messages are mapped to strings, and draws scenes into PNG files with the
// software renderer (kept under <build>/artefacts/ui-components).
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/font/services.hpp"
#include "gfx/input/input.hpp"
#include "gfx/window/cpu/software.hpp"
#include "ui/runtime/lower/dump.hpp"
#include "ui/runtime/runtime.hpp"

namespace uic_test {

using gfx::input::FrameInput;
using gfx::input::InputEvent;
using gfx::input::Key;
using gfx::input::Modifiers;
using gfx::input::WindowRequest;
using ui::FrameArena;
using ui::Length;
using E = ui::Element<std::string>;

// It asks for no windows and no wake-up, so nothing here prompts a frame; Driver has to call for
// each one.
struct App {
  using Msg = std::string;
  std::uint64_t change_counter = 0;
  std::uint8_t theme = 0;
  std::vector<std::string> log;
  std::function<E(App&, FrameArena&, float, float)> build;
  std::function<void(App&, const std::string&)> on_msg;
  base::Instant now{};

  // The message is logged before on_msg runs, so the handler finds it as the last entry of log.
  bool update(Msg m) {
    ++change_counter;
    log.push_back(m);
    if (on_msg) on_msg(*this, m);
    return false;
  }
  void set_frame_flag(const ui::runtime::FrameFacts&) {}
  bool tick(base::Instant t) {
    now = t;
    return false;
  }
  std::vector<WindowRequest> window_requests() { return {}; }
  std::optional<base::Instant> next_wake() { return std::nullopt; }
  // Without a build callback the view is an empty column, so a default-constructed App can still
  // be drawn.
  E view_timed(FrameArena& a, float w, float h, const ui::runtime::Theme&) {
    return build ? build(*this, a, w, h) : E::column(a);
  }
};

}  // namespace uic_test

// Instantiated once, in harness.cpp.
extern template class ui::runtime::Runtime<uic_test::App>;

namespace uic_test {

inline InputEvent down(float x, float y) { return InputEvent::MouseDown{{x, y}}; }
inline InputEvent up(float x, float y) { return InputEvent::MouseUp{{x, y}}; }
inline InputEvent move(float x, float y) { return InputEvent::MouseMove{{x, y}}; }
inline InputEvent key(Key k, Modifiers m = {}) { return InputEvent::Key{k, 0, m}; }
inline InputEvent ch(char32_t c, Modifiers m = {}) { return InputEvent::Char{m, c}; }
inline InputEvent wheel(float x, float y, float dy) { return InputEvent::Scroll{0, {x, y}, {0, dy}}; }

struct Driver {
  ui::runtime::Runtime<App> rt;
  base::Instant time{};
  float width, height;
  std::shared_ptr<const gfx::scene::Scene> last;

  Driver(float w, float h, std::function<E(App&, FrameArena&, float, float)> build) : rt(App{}), width(w), height(h) {
    gfx::font::install_text_services();
    rt.app.build = std::move(build);
  }
  // The time goes in before it is advanced, so the first frame sees the starting value and the
  // second 1/60 s more.
  std::shared_ptr<const gfx::scene::Scene> frame(std::vector<InputEvent> events = {}) {
    FrameInput in;
    in.size = {width, height};
    in.time = time;
    in.cell_size = std::array<float, 2>{8, 16};
    in.events = std::move(events);
    last = rt.frame(in);
    time += 1.0 / 60;
    return last;
  }
  void click(float x, float y) { frame({down(x, y), up(x, y)}); }
  std::vector<std::string> take_log() {
    auto l = std::move(rt.app.log);
    // A moved-from vector has no guaranteed contents; clearing it makes the next call return only
    // newer messages.
    rt.app.log.clear();
    return l;
  }
  // Runs frames for the given seconds (appear animations end).
  void settle(float seconds = 0.5f) {
    // The default of 0.5 draws about 30 frames, all without input.
    for (float t = 0; t < seconds; t += 1.0f / 60) frame();
  }
  std::string dump() const { return last ? ui::runtime::lower::dump(last->nodes) : std::string(); }
};

// The text runs of a scene in paint order.
inline std::vector<std::string> texts(const gfx::scene::Scene& s) {
  std::vector<std::string> out;
  for (const auto& n : s.nodes)
    if (const auto* t = std::get_if<gfx::scene::node::Text>(&n.as_variant())) out.push_back(t->text);
  return out;
}

inline std::filesystem::path artefact_dir() {
  const char* b = std::getenv("ZUVFE_BUILD_DIR");
  std::filesystem::path dir = std::filesystem::path(b != nullptr ? b : ".") / "artefacts" / "ui-components";
  std::filesystem::create_directories(dir);
  return dir;
}

struct Picture {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
  // Pixels that differ from the background colour.
  [[nodiscard]] std::size_t inked(std::uint32_t background) const {
    // The top byte is masked off each pixel but not off background, so pass 0x00RRGGBB; with a top
    // bit set, all pixels would count.
    std::size_t n = 0;
    for (auto p : pixels) n += (p & 0xFFFFFFu) != background;
    return n;
  }
};

// Draws the scene at 8 × 16 pixels per cell and writes it as a PNG artefact.
inline Picture render_png(const gfx::scene::Scene& scene, float cells_w, float cells_h, const std::string& name) {
  gfx::font::install_text_services();
  auto presenter = std::make_unique<gfx::window::cpu::MemoryPresenter>();
  // Ownership moves into the renderer, so this pointer is valid only while renderer lives; the
  // drawn buffer is read back through it.
  auto* mem = presenter.get();
  gfx::window::cpu::SoftwareRenderer renderer(std::move(presenter));
  // 72 by 30 cells become 576 by 480 pixels.
  const auto w = static_cast<std::uint32_t>(cells_w * 8), h = static_cast<std::uint32_t>(cells_h * 16);
  auto handle = std::make_shared<gfx::scene::Scene>(scene);
  auto r = renderer.render_frame(handle, w, h, 4);
  Picture pic;
  // A failed render gives a 0 by 0 picture and writes no file.
  if (!r) return pic;
  pic.w = mem->buffer.width();
  pic.h = mem->buffer.height();
  pic.pixels = mem->buffer.pixels();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pic.w) * pic.h * 3);
  for (std::size_t i = 0; i < pic.pixels.size(); ++i) {
    // The pixel 0x00123456 becomes the bytes 0x12, 0x34, 0x56, as each cast keeps only the low
    // eight bits.
    rgb[i * 3] = static_cast<std::uint8_t>(pic.pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<std::uint8_t>(pic.pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<std::uint8_t>(pic.pixels[i]);
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = pic.w;
  img.height = pic.h;
  img.format = PNG_FORMAT_RGB;
  const auto file = artefact_dir() / (name + ".png");
  // The zero stride tells libpng that rows follow each other without padding, as they do in rgb.
  png_image_write_to_file(&img, file.c_str(), 0, rgb.data(), 0, nullptr);
  return pic;
}

}  // namespace uic_test
