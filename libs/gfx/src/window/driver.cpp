#include "gfx/window/driver.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/frame_clock.hpp"

#include "gfx/font/font.hpp"
#include "gfx/font/services.hpp"
#include "gfx/sdl_parts.hpp"
#include "gfx/window/gpu/renderer.hpp"
#include "gfx/window/pacing.hpp"
#include "gfx/window/services.hpp"
#include "gfx/window/translate.hpp"
#include "gfx/window/zoom.hpp"

// Last: the window-system headers define macros such as None and Status.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace gfx::window {

namespace {

using input::FrameInput;
using input::InputEvent;
using input::WindowRequest;
using pacing::Clock;
using pacing::Instant;

std::atomic<std::uint64_t> wakeups{0};

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e != nullptr && *e != '\0' ? e : "unknown SDL error";
}

void err_line(const std::string& s) { std::fputs(s.c_str(), stderr); }

// The event loop: SDL's video subsystem, once per process.
struct EventLoop {
  int wake_fd = -1;
};

std::expected<EventLoop, std::string> create_event_loop(const std::string& app_name) {
  static std::atomic<bool> created{false};
  if (created.exchange(true)) return std::unexpected("event loop: an event loop already exists in this process");
  // The screen saver stays allowed until a video asks otherwise.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // How the keep-awake request names itself on the session bus.
  SDL_SetHint(SDL_HINT_APP_NAME, app_name.c_str());
  SDL_SetHint(SDL_HINT_SCREENSAVER_INHIBIT_ACTIVITY_NAME, "Playing a video");
  if (!sdl::start(SDL_INIT_VIDEO)) return std::unexpected("event loop: " + sdl_error());
  // Without a display SDL settles on a driver that draws nowhere; a window
  // nobody can see would run for ever, so that counts as no display unless
  // the driver was asked for by name.
  const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    sdl::stop(SDL_INIT_VIDEO);
    return std::unexpected("event loop: no display to open a window on");
  }
  // The software renderer writes the window's own surface on X11; a window
  // system without surfaces of its own (Wayland) gets one drawn through SDL's renderer.
  if (driver == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  EventLoop loop;
  loop.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop.wake_fd < 0) {
    sdl::stop(SDL_INIT_VIDEO);
    return std::unexpected("event loop: " + base::errno_text(errno));
  }
  return loop;
}

// The window system's connection as the loop's wait sees it: the descriptor
// its events arrive on, and how to send what the client has buffered before
// the loop sleeps. No descriptor for a window system without one.
struct SystemConnection {
  int fd = -1;
  void* handle = nullptr;
  void (*flush)(void*) = nullptr;
  // Whether a held key repeats only as the client reads its events (Wayland).
  bool client_repeats = false;
};

// The two calls of the Wayland client library the wait needs, from the copy
// SDL has loaded.
struct WaylandCalls {
  int (*get_fd)(void*) = nullptr;
  int (*flush)(void*) = nullptr;
};

const WaylandCalls* wayland_calls() {
  static const WaylandCalls calls = [] {
    WaylandCalls c;
    void* lib = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (lib == nullptr) return c;
    c.get_fd = reinterpret_cast<int (*)(void*)>(::dlsym(lib, "wl_display_get_fd"));
    c.flush = reinterpret_cast<int (*)(void*)>(::dlsym(lib, "wl_display_flush"));
    return c;
  }();
  return calls.get_fd != nullptr && calls.flush != nullptr ? &calls : nullptr;
}

SystemConnection system_connection(const SDL_SysWMinfo& info) {
  SystemConnection c;
  switch (info.subsystem) {
    case SDL_SYSWM_X11:
      c.handle = info.info.x11.display;
      c.fd = ConnectionNumber(info.info.x11.display);
      c.flush = [](void* d) { XFlush(static_cast<Display*>(d)); };
      break;
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
      if (const WaylandCalls* wl = wayland_calls()) {
        c.handle = info.info.wl.display;
        c.fd = wl->get_fd(c.handle);
        c.flush = [](void* d) { (void)wayland_calls()->flush(d); };
        c.client_repeats = true;
      }
      break;
#endif
    default: break;
  }
  return c;
}

// Full screen from GFX_FULLSCREEN, else the option.
bool fullscreen_from_env(bool option) {
  const char* v = std::getenv("GFX_FULLSCREEN");
  if (v == nullptr) return option;
  const std::string_view s(v);
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return option;
}

enum class RedrawOutcome : std::uint8_t { Continue, Quit, Failed };

struct WindowApp {
  // Order of the fields is the order they are dropped in, reversed.
  std::shared_ptr<LoopWaker> waker;
  std::vector<InputEvent> pending;
  std::unique_ptr<Renderer> renderer;
  std::shared_ptr<Window> window;
  std::optional<RendererFactory> fallback_factory;
  RendererFactory primary_factory;
  FrameStep step;
  WindowOptions options;

  std::optional<std::string> run_error;
  base::FrameClock frame_clock;  // its origin is the pacer's
  pacing::Pacer pacer;
  pacing::HiddenSteps hidden_steps;
  Instant start;
  std::optional<Instant> last_present;
  TranslateState tr;
  std::optional<std::array<float, 2>> frame_timing;
  std::uint32_t zoom = 4;
  bool command_held = false;
  bool ime_wanted = true;
  bool ime_allowed = true;
  bool alt_held = false;
  bool zoom_manual = false;
  bool keep_awake = false;
  bool focused = true;
  bool trace_startup = false;
  bool occluded = false;
  bool occlusion_enabled = true;
  // The last redraw found no size to draw at; the window system's next size
  // or visibility event lets the redraw measure again.
  bool sizeless = false;
  std::uint8_t cursor_kind = 0;
  std::uint8_t traced_presents = 0;
  bool shown = false;

  bool exit_requested = false;
  bool redraw_requested = false;
  bool presented_once = false;
  SDL_Cursor* cursor = nullptr;
  Display* display = nullptr;  // on X11
  SystemConnection system;

  WindowApp(Instant t0, RendererFactory primary, std::optional<RendererFactory> fallback, FrameStep s,
            WindowOptions o, std::shared_ptr<LoopWaker> w)
      : waker(std::move(w)),
        fallback_factory(std::move(fallback)),
        primary_factory(std::move(primary)),
        step(std::move(s)),
        options(std::move(o)),
        frame_clock(options.clock_origin.value_or(t0)),
        pacer(frame_clock.origin()),
        start(t0) {}

  ~WindowApp() {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
  }

  void request_redraw() { redraw_requested = true; }
  // New input for the application: the fast rate, and a frame soon.
  void on_input() {
    if (pacer.on_input(Clock::now())) request_redraw();
    hidden_steps.woken = true;
  }
  // Another thread woke the loop.
  void user_event() {
    if (pacer.on_wake(Clock::now())) request_redraw();
    hidden_steps.woken = true;
  }
  void end_loop() { exit_requested = true; }

  std::uint32_t zoom_from_scale() const {
    if (const char* v = std::getenv("GFX_ZOOM")) {
      std::string s(v);
      const auto a = s.find_first_not_of(" \t\r\n\f\v");
      const auto b = s.find_last_not_of(" \t\r\n\f\v");
      s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
      if (!s.empty()) {
        char* end = nullptr;
        const float f = std::strtof(s.c_str(), &end);
        if (end == s.c_str() + s.size() && std::isfinite(f) && f > 0) return app::zoom_step(f);
      }
    }
    float scale = 1.0f;
    if (options.scale && std::isfinite(*options.scale) && *options.scale > 0) scale = *options.scale;
    const double factor = window ? window->scale_factor() : 1.0;
    return app::zoom_step(static_cast<float>(scale * factor));
  }

  void set_ime(bool allow) { ime_allowed = allow; }

  void resumed() {
    if (window) return;
    const bool fullscreen = fullscreen_from_env(options.fullscreen);
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (!options.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (options.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    const bool visible = !(options.maximized && !fullscreen);
    std::string vulkan_error;
    SDL_Window* w = nullptr;
    bool vulkan = false;
    if (primary_factory.vulkan) {
      w = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 720,
                           flags | SDL_WINDOW_VULKAN);
      vulkan = w != nullptr;
      if (w == nullptr) vulkan_error = sdl_error();
    }
    if (w == nullptr)
      w = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 720, flags);
    if (w == nullptr) {
      run_error = "window: " + sdl_error();
      end_loop();
      return;
    }
    auto created = std::make_shared<Window>(w, vulkan);
    created->vulkan_error = vulkan_error;
    SDL_StartTextInput();
    set_ime(true);
    if (visible) SDL_ShowWindow(w);
    if (trace_startup) err_line(fmt::format("gfx-startup: window at {:.1f}ms\n", elapsed_ms(start, Clock::now())));
    auto built = primary_factory(created);
    if (!built && fallback_factory) {
      err_line(fmt::format("gfx: renderer unavailable ({}), trying fallback\n", built.error()));
      built = (*fallback_factory)(created);
    }
    if (!built) {
      run_error = built.error();
      end_loop();
      return;
    }
    renderer = std::move(*built);
    window = std::move(created);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) == SDL_TRUE) {
      system = system_connection(info);
      if (info.subsystem == SDL_SYSWM_X11) display = info.info.x11.display;
    }
    if (trace_startup) err_line(fmt::format("gfx-startup: renderer at {:.1f}ms\n", elapsed_ms(start, Clock::now())));
    zoom = zoom_from_scale();
    if (!visible) SDL_ShowWindow(w);
    shown = true;
  }

  void act(RedrawOutcome outcome, std::string text = {}) {
    if (outcome == RedrawOutcome::Quit) end_loop();
    if (outcome == RedrawOutcome::Failed) {
      run_error = std::move(text);
      end_loop();
    }
  }

  void apply_request(const WindowRequest& r) {
    SDL_Window* w = window->sdl();
    const Uint32 flags = SDL_GetWindowFlags(w);
    const bool is_fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    switch (r.kind) {
      case WindowRequest::Drag: (void)begin_drag(); break;
      case WindowRequest::Minimize: SDL_MinimizeWindow(w); break;
      case WindowRequest::ToggleMaximize:
        if (is_fullscreen) SDL_SetWindowFullscreen(w, 0);
        else if ((flags & SDL_WINDOW_MAXIMIZED) != 0) SDL_RestoreWindow(w);
        else SDL_MaximizeWindow(w);
        break;
      case WindowRequest::ToggleFullscreen:
        SDL_SetWindowFullscreen(w, is_fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        break;
      case WindowRequest::SetCursor:
        if (r.arg != cursor_kind) {
          cursor_kind = r.arg;
          const int shape = r.arg & 3;
          const SDL_SystemCursor id = shape == 1   ? SDL_SYSTEM_CURSOR_HAND
                                      : shape == 2 ? SDL_SYSTEM_CURSOR_IBEAM
                                                   : SDL_SYSTEM_CURSOR_ARROW;
          if (SDL_Cursor* c = SDL_CreateSystemCursor(id)) {
            SDL_SetCursor(c);
            if (cursor != nullptr) SDL_FreeCursor(cursor);
            cursor = c;
          }
        }
        break;
      case WindowRequest::AllowIme:
        ime_wanted = r.arg != 0;
        set_ime(ime_wanted && !alt_held);
        break;
      case WindowRequest::KeepAwake:
        if ((r.arg != 0) != keep_awake) {
          keep_awake = r.arg != 0;
          set_keep_awake(keep_awake);
        }
        break;
      case WindowRequest::Animating: pacer.animating = r.arg != 0; break;
      case WindowRequest::WakeAt: break;
    }
  }

  // Moving the window with the pointer: the window manager's move request.
  bool begin_drag() {
    if (display == nullptr) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window->sdl(), &info) != SDL_TRUE) return false;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    XUngrabPointer(display, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = info.info.x11.window;
    ev.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = x;
    ev.xclient.data.l[1] = y;
    ev.xclient.data.l[2] = 8;  // move
    ev.xclient.data.l[3] = 1;  // left button
    ev.xclient.data.l[4] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(display);
    return true;
  }

  // No frame can be shown: the window is hidden, or had no size when last
  // measured. Known from the window system's events and the redraw's own
  // measure; asking the surface here would cost round trips every turn.
  [[nodiscard]] bool hidden() const { return occluded || sizeless; }

  FrameInput frame_input(Instant at, bool visible) {
    FrameInput in;
    in.events = std::move(pending);
    pending.clear();
    in.time = frame_clock.at(at);
    in.focused = focused;
    in.visible = visible;
    return FrameInput::with_handle(std::move(in), waker);
  }

  // The step's window requests. The wake time of the last wake request
  // becomes the pacer's hint; a step without one clears it.
  void take_requests(const FrameInput& in) {
    for (const auto& r : in.requests)
      if (r.kind != WindowRequest::WakeAt && window) apply_request(r);
    pacer.wake_at.reset();
    for (const auto& r : in.requests)
      if (r.kind == WindowRequest::WakeAt) pacer.wake_at = r.time;
  }

  // Steps the application of a hidden window: input, updates, its tick and
  // timers run; nothing is built or drawn.
  RedrawOutcome hidden_step() {
    const Instant now = Clock::now();
    FrameInput in = frame_input(now, false);
    if (window) {
      const auto [width, height] = window->inner_size();
      in.size = {static_cast<float>(width) / static_cast<float>(2 * zoom),
                 static_cast<float>(height) / static_cast<float>(4 * zoom)};
    }
    hidden_steps.stepped(now);
    scene::SceneHandle scene = step(in);
    take_requests(in);
    return scene ? RedrawOutcome::Continue : RedrawOutcome::Quit;
  }

  RedrawOutcome redraw(std::string& failure) {
    if (occluded || !window || !renderer) return RedrawOutcome::Continue;
    auto [width, height] = window->inner_size();
    if (auto pref = renderer->preferred_size()) std::tie(width, height) = *pref;
    sizeless = width == 0 || height == 0;
    if (sizeless) return RedrawOutcome::Continue;
    const Instant frame_start = Clock::now();
    hidden_steps.stepped(frame_start);
    FrameInput in = frame_input(frame_start, true);
    in.size = {static_cast<float>(width) / static_cast<float>(2 * zoom),
               static_cast<float>(height) / static_cast<float>(4 * zoom)};
    in.cell_size = std::array<float, 2>{static_cast<float>(2 * zoom), static_cast<float>(4 * zoom)};
    in.frame_timing = frame_timing;
    scene::SceneHandle scene = step(in);
    take_requests(in);
    if (!scene) return RedrawOutcome::Quit;
    auto drawn = renderer->render_frame(scene, width, height, zoom);
    if (!drawn) {
      failure = "render: " + drawn.error();
      return RedrawOutcome::Failed;
    }
    pacer.frame_rendered(*drawn);
    if (*drawn) {
      const Instant now = Clock::now();
      const float duration = std::chrono::duration<float, std::milli>(now - frame_start).count();
      const float interval =
          last_present ? std::chrono::duration<float, std::milli>(frame_start - *last_present).count() : 0.0f;
      frame_timing = std::array<float, 2>{duration, interval};
      // The later presents of the start too, so a trace can tell when a page
      // first came on screen whole.
      if (trace_startup && traced_presents < 64) {
        err_line(fmt::format("gfx-startup: {} at {:.1f}ms\n", presented_once ? "present" : "first present",
                             elapsed_ms(start, now)));
        ++traced_presents;
      }
      presented_once = true;
      last_present = frame_start;
    }
    return RedrawOutcome::Continue;
  }

  void do_redraw() {
    std::string failure;
    const auto outcome = redraw(failure);
    act(outcome, std::move(failure));
  }

  // Input handling for one translated window event.
  void handle_input(const WindowEvent& ev) {
    const std::size_t before = pending.size();
    const input::Modifiers old_mods = tr.mods;
    translate_window_event(ev, pending, tr, static_cast<float>(zoom) / 4.0f);
    if (const auto* m = std::get_if<WindowEvent::ModifiersChanged>(&ev.value)) {
      command_held = m->ctrl || m->logo;
      if (old_mods.alt != m->alt) {
        alt_held = m->alt;
        if (alt_held) {
          set_ime(false);
          tr.ime_composing = false;
        } else {
          set_ime(ime_wanted);
        }
      }
    }
    // A run of pointer moves between frames leaves only the last.
    if (before > 0 && pending.size() == before + 1 && pending[before].get<InputEvent::MouseMove>() != nullptr &&
        pending[before - 1].get<InputEvent::MouseMove>() != nullptr)
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(before - 1));
    const std::size_t first = std::min(before, pending.size());
    if (pending.size() > first && command_held) {
      if (const auto* c = pending[first].get<InputEvent::Char>();
          c != nullptr && (c->ch == U'+' || c->ch == U'=' || c->ch == U'-' || c->ch == U'0')) {
        const auto* key = std::get_if<WindowEvent::Key>(&ev.value);
        if (key == nullptr || !key->repeat) {
          if (c->ch == U'0') {
            zoom = zoom_from_scale();
            zoom_manual = false;
          } else {
            zoom = c->ch == U'-' ? app::zoom_out(zoom) : app::zoom_in(zoom);
            zoom_manual = true;
          }
        }
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
      }
    }
    if (pending.size() > first) on_input();
  }

  void window_event(const SDL_WindowEvent& we) {
    switch (we.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED: {
        if (renderer) {
          const auto [w, h] = window->inner_size();
          renderer->release_surface(w, h);
        }
        sizeless = false;
        do_redraw();
        break;
      }
      case SDL_WINDOWEVENT_CLOSE: end_loop(); break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
      case SDL_WINDOWEVENT_FOCUS_LOST:
        focused = we.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        if (focused) sync_modifiers();
        request_redraw();
        break;
      case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        if (!zoom_manual) zoom = zoom_from_scale();
        request_redraw();
        break;
      case SDL_WINDOWEVENT_HIDDEN:
      case SDL_WINDOWEVENT_MINIMIZED:
        occluded = occlusion_enabled;
        hidden_steps.woken = true;  // one step at once, now without a frame
        break;
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_MAXIMIZED:
        occluded = false;
        sizeless = false;
        request_redraw();
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        // The window system lost what was shown: the software surface is
        // copied again; any other renderer draws its next frame whole. The
        // first exposure comes before the first frame, with nothing of ours
        // in the surface: sending it would only keep that frame waiting
        // while the server takes in a blank window.
        sizeless = false;
        if (window && window->cpu_surface) {
          if (presented_once) SDL_UpdateWindowSurface(window->sdl());
        } else if (window && renderer) {
          const auto [w, h] = window->inner_size();
          renderer->release_surface(w, h);
          request_redraw();
        }
        break;
      case SDL_WINDOWEVENT_LEAVE: handle_input(WindowEvent{WindowEvent::PointerLeft{}}); break;
      default: break;
    }
  }

  void sync_modifiers() {
    const SDL_Keymod m = SDL_GetModState();
    modifiers(m);
  }

  void modifiers(Uint16 m) {
    const WindowEvent::ModifiersChanged now{(m & KMOD_CTRL) != 0, (m & KMOD_ALT) != 0, (m & KMOD_SHIFT) != 0,
                                            (m & KMOD_GUI) != 0};
    const input::Modifiers as_mods{now.ctrl || now.logo, now.alt, now.shift, now.logo};
    if (as_mods != tr.mods) handle_input(WindowEvent{now});
  }

  static bool is_release_of_occlusion(const SDL_Event& e) {
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
      case SDL_TEXTEDITING:
      case SDL_TEXTINPUT:
      case SDL_MOUSEMOTION:
      case SDL_MOUSEWHEEL:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: return true;
      case SDL_WINDOWEVENT: return e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
      default: return false;
    }
  }

  void handle(const SDL_Event& e);
};

NamedKey named_of(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return NamedKey::Enter;
    case SDLK_TAB: return NamedKey::Tab;
    case SDLK_SPACE: return NamedKey::Space;
    case SDLK_UP: return NamedKey::ArrowUp;
    case SDLK_DOWN: return NamedKey::ArrowDown;
    case SDLK_LEFT: return NamedKey::ArrowLeft;
    case SDLK_RIGHT: return NamedKey::ArrowRight;
    case SDLK_HOME: return NamedKey::Home;
    case SDLK_END: return NamedKey::End;
    case SDLK_PAGEUP: return NamedKey::PageUp;
    case SDLK_PAGEDOWN: return NamedKey::PageDown;
    case SDLK_BACKSPACE: return NamedKey::Backspace;
    case SDLK_DELETE: return NamedKey::Delete;
    case SDLK_INSERT: return NamedKey::Insert;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_AC_BACK: return NamedKey::BrowserBack;
    case SDLK_AUDIOPLAY: return NamedKey::MediaPlayPause;
    case SDLK_AUDIONEXT: return NamedKey::MediaTrackNext;
    case SDLK_AUDIOPREV: return NamedKey::MediaTrackPrevious;
    case SDLK_AUDIOSTOP: return NamedKey::MediaStop;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return NamedKey::Shift;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return NamedKey::Control;
    case SDLK_LALT:
    case SDLK_RALT: return NamedKey::Alt;
    case SDLK_LGUI:
    case SDLK_RGUI: return NamedKey::Super;
    default: break;
  }
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (k - SDLK_F1));
  if (k == SDLK_F13) return NamedKey::F13;
  return NamedKey::Other;
}

// The character a keypad key gives without modifiers.
char32_t keypad_char(SDL_Keycode k) {
  switch (k) {
    case SDLK_KP_PLUS: return U'+';
    case SDLK_KP_MINUS: return U'-';
    case SDLK_KP_MULTIPLY: return U'*';
    case SDLK_KP_DIVIDE: return U'/';
    case SDLK_KP_PERIOD: return U'.';
    case SDLK_KP_EQUALS: return U'=';
    case SDLK_KP_0: return U'0';
    default: break;
  }
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return U'1' + static_cast<char32_t>(k - SDLK_KP_1);
  return 0;
}

void WindowApp::handle(const SDL_Event& e) {
  if (occluded && is_release_of_occlusion(e)) {
    occluded = false;
    request_redraw();
  }
  double px = 1.0;  // logical to physical pixels
  if (window) px = window->scale_factor();
  switch (e.type) {
    case SDL_QUIT: end_loop(); return;
    case SDL_WINDOWEVENT: window_event(e.window); return;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      handle_input(WindowEvent{WindowEvent::PointerMoved{e.motion.x * px, e.motion.y * px}});
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.which == SDL_TOUCH_MOUSEID) return;
      handle_input(WindowEvent{WindowEvent::MouseButton{e.button.button == SDL_BUTTON_LEFT    ? std::uint8_t{1}
                                                 : e.button.button == SDL_BUTTON_RIGHT ? std::uint8_t{3}
                                                                                       : std::uint8_t{2},
                                                 e.type == SDL_MOUSEBUTTONDOWN}});
      return;
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) return;
      const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      handle_input(WindowEvent{WindowEvent::WheelLines{-e.wheel.preciseX * flip, e.wheel.preciseY * flip}});
      return;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      if (!window) return;
      const auto [w, h] = window->inner_size();
      const auto phase = e.type == SDL_FINGERDOWN   ? WindowEvent::TouchPhase::Started
                         : e.type == SDL_FINGERMOTION ? WindowEvent::TouchPhase::Moved
                                                      : WindowEvent::TouchPhase::Ended;
      handle_input(WindowEvent{WindowEvent::Touch{e.tfinger.x * w, e.tfinger.y * h, phase}});
      return;
    }
    case SDL_MULTIGESTURE: handle_input(WindowEvent{WindowEvent::Pinch{e.mgesture.dDist}}); return;
    case SDL_DROPFILE:
      if (e.drop.file != nullptr) {
        WindowEvent::FileDropped f{std::string(e.drop.file), 0};
        SDL_free(e.drop.file);
        handle_input(WindowEvent{std::move(f)});
      }
      return;
    case SDL_TEXTEDITING:
      if (!ime_allowed) return;
      handle_input(WindowEvent{WindowEvent::ImePreedit{std::string(e.edit.text)}});
      return;
    case SDL_TEXTINPUT: handle_input(WindowEvent{WindowEvent::TextInput{std::string(e.text.text)}}); return;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      modifiers(e.key.keysym.mod);
      const SDL_Keycode k = e.key.keysym.sym;
      WindowEvent::Key key;
      key.pressed = e.type == SDL_KEYDOWN;
      key.repeat = e.key.repeat != 0;
      const NamedKey n = named_of(k);
      if (n != NamedKey::Other) {
        key.named = true;
        key.name = n;
      } else if (const char32_t kp = keypad_char(k); kp != 0) {
        key.unmodified = kp;
      } else if ((k & SDLK_SCANCODE_MASK) == 0 && k >= 0x20 && k != 0x7F) {
        key.unmodified = static_cast<char32_t>(k);
      } else {
        key.named = true;  // a named key the runtime has no use for
      }
      handle_input(WindowEvent{key});
      return;
    }
    default: return;
  }
}

}  // namespace

Window::~Window() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

std::pair<std::uint32_t, std::uint32_t> Window::inner_size() const {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
}

double Window::scale_factor() const {
  int lw = 0, lh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window_, &lw, &lh);
  SDL_GetWindowSizeInPixels(window_, &pw, &ph);
  return lw > 0 && pw > 0 ? static_cast<double>(pw) / lw : 1.0;
}

void LoopWaker::wake_by_ref() const {
  const std::lock_guard lock(lock_);
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void LoopWaker::close() {
  const std::lock_guard lock(lock_);
  fd_ = -1;
}

namespace {

std::mutex gpu_lock;
std::function<RendererResult(const std::shared_ptr<Window>&)> gpu_build;

}  // namespace

void register_gpu_renderer(std::function<RendererResult(const std::shared_ptr<Window>&)> build) {
  const std::lock_guard lock(gpu_lock);
  gpu_build = std::move(build);
}

namespace {

// The driver's window as the Vulkan renderer sees it: its native handles.
class NativeSdlWindow final : public gpu::NativeWindow {
public:
  explicit NativeSdlWindow(std::shared_ptr<Window> window) : window_(std::move(window)) {}
  std::expected<gpu::NativeHandles, std::string> handles() const override {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_->sdl(), &info) != SDL_TRUE) return std::unexpected("window handles: " + sdl_error());
    gpu::NativeHandles h;
    switch (info.subsystem) {
      case SDL_SYSWM_X11:
        h.display_kind = h.window_kind = gpu::HandleKind::Xlib;
        h.display = info.info.x11.display;
        h.window = info.info.x11.window;
        return h;
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
      case SDL_SYSWM_WAYLAND:
        h.display_kind = h.window_kind = gpu::HandleKind::Wayland;
        h.display = info.info.wl.display;
        h.surface = info.info.wl.surface;
        return h;
#endif
      default: return std::unexpected(std::string("window handles: window system not supported"));
    }
  }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return window_->inner_size(); }

private:
  std::shared_ptr<Window> window_;
};

}  // namespace

RendererFactory make_gpu_renderer() {
  const std::lock_guard lock(gpu_lock);
  RendererFactory f;
  if (gpu_build) {
    f.build = gpu_build;
  } else {
    f.build = [](const std::shared_ptr<Window>& window) -> RendererResult {
      auto r = gpu::GpuRenderer::create(std::make_shared<NativeSdlWindow>(window));
      if (!r) return std::unexpected(r.error());
      return std::unique_ptr<Renderer>(std::move(*r));
    };
  }
  return f;
}

std::uint64_t loop_wakeups() { return wakeups.load(); }

void install_window_text_services() {
  static std::once_flag once;
  std::call_once(once, [] { font::install_text_services(); });
}

namespace {

// Whether a key is held down.
bool key_held() {
  int n = 0;
  const Uint8* keys = SDL_GetKeyboardState(&n);
  return std::any_of(keys, keys + n, [](Uint8 down) { return down != 0; });
}

// Waits for window-system input, a wake from another thread, or the
// deadline. Returns whether the wake handle fired.
bool wait_for_events(const SystemConnection& system, int wake_fd, Instant deadline) {
  // Events the window system's library has already read never make its
  // descriptor readable again.
  SDL_PumpEvents();
  if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return false;
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {system.fd, POLLIN, 0}};
  if (system.flush != nullptr) system.flush(system.handle);
  // Without a descriptor to watch (a window system that has none), or while
  // a held key repeats as the client reads, SDL is asked again in short steps.
  constexpr auto step = std::chrono::milliseconds(10);
  Instant until = deadline;
  if (system.fd < 0 || (system.client_repeats && key_held())) until = std::min(until, Clock::now() + step);
  const auto left = std::max(Clock::duration::zero(), until - Clock::now());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  const int n = ::ppoll(fds, system.fd >= 0 ? 2 : 1, &ts, nullptr);
  ++wakeups;
  if (n > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake_fd, &count, sizeof count);
    return true;
  }
  return false;
}

}  // namespace

std::expected<void, Error> run_window_step(WindowOptions options, FrameStep step, RendererChoice choice) {
  auto loop = create_event_loop(options.title);
  if (!loop) return std::unexpected(Error{Error::Window{loop.error()}});
  RendererFactory primary = choice == RendererChoice::Cpu ? make_cpu_renderer() : make_gpu_renderer();
  std::optional<RendererFactory> fallback;
  if (choice == RendererChoice::Auto) fallback = make_cpu_renderer();

  std::thread prewarm = font::spawn_prewarm();
  auto waker = std::make_shared<LoopWaker>(loop->wake_fd);
  const Instant start = Clock::now();
  std::optional<std::string> result;
  {
    WindowApp app(start, std::move(primary), std::move(fallback), std::move(step), std::move(options), waker);
    app.trace_startup = std::getenv("GFX_DEBUG_STARTUP") != nullptr;
    const char* occ = std::getenv("GFX_OCCLUSION");
    app.occlusion_enabled = !(occ != nullptr && std::string_view(occ) == "0");
    app.resumed();
    while (!app.exit_requested) {
      // About to wait: a visible window until the pacer's deadline, a hidden
      // one until its next step; input or a wake from another thread ends the
      // wait sooner.
      Instant until;
      bool due = false;
      if (app.hidden()) {
        until = app.hidden_steps.next(app.pacer);
        due = Clock::now() >= until;
      } else {
        const auto [deadline, redraw] = app.pacer.next_deadline(Clock::now());
        if (redraw) app.request_redraw();
        until = deadline;
      }
      if (!app.redraw_requested && !due && wait_for_events(app.system, loop->wake_fd, until)) app.user_event();
      SDL_Event e;
      while (!app.exit_requested && SDL_PollEvent(&e) == 1) app.handle(e);
      if (app.exit_requested) break;
      if (app.hidden()) {
        // A redraw of a hidden window draws nothing; its application is
        // stepped on its own schedule.
        app.redraw_requested = false;
        if (Clock::now() >= app.hidden_steps.next(app.pacer)) app.act(app.hidden_step());
      } else if (app.redraw_requested) {
        app.redraw_requested = false;
        app.do_redraw();
      }
    }
    // Exiting. The window goes first, so that it is off the screen before
    // whatever the step holds ends: an application's background work may
    // take seconds to stop.
    if (app.renderer) app.renderer->shutdown();
    app.renderer.reset();
    app.window.reset();
    if (app.system.flush != nullptr) app.system.flush(app.system.handle);
    waker->close();
    result = std::move(app.run_error);
    // The app drops the options, the step (with the runtime when it holds
    // one), the factories, the pending events and the waker.
    app.step = nullptr;
  }
  if (prewarm.joinable()) prewarm.join();
  ::close(loop->wake_fd);
  sdl::stop(SDL_INIT_VIDEO);
  if (result) return std::unexpected(Error{Error::Window{*result}});
  return {};
}

}  // namespace gfx::window
