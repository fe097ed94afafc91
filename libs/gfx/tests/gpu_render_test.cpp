// The Vulkan renderer on Mesa's lavapipe under a private Xvfb: screenshots
// against the software renderer, a validated run through resizes and zoom
// changes, and the failure text without a usable driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "font_fixture.hpp"
#include "gfx/font/services.hpp"
#include "gfx/window/cpu/software.hpp"
#include "gfx/window/gpu/renderer.hpp"
#include "gpu_fixture.hpp"
#include "gpu_scene.hpp"
#include "png_io.hpp"

extern char** environ;

// Mesa's driver and the session bus library keep a few allocations for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libvulkan_lvp.so\nleak:libLLVM\n";
}

namespace gpu_render_test {

namespace gpu = gfx::window::gpu;
using gfx::window::cpu::MemoryPresenter;
using gfx::window::cpu::SoftwareRenderer;

struct Diff {
  std::size_t over8 = 0;
  std::size_t over64 = 0;
  int worst = 0;
  std::size_t total = 0;
};

Diff compare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  Diff d;
  d.total = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < d.total; ++i) {
    int m = 0;
    for (int sh : {0, 8, 16}) m = std::max(m, std::abs(static_cast<int>((a[i] >> sh) & 0xFF) -
                                                       static_cast<int>((b[i] >> sh) & 0xFF)));
    d.over8 += m > 8;
    d.over64 += m > 64;
    d.worst = std::max(d.worst, m);
  }
  return d;
}

// Both pictures and their difference (red where a channel differs by more
// than 8), for looking at a failed comparison.
void dump(const std::string& stem, const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
          std::uint32_t w, std::uint32_t h) {
  gfx_test::RgbImage ia{w, h, {}}, ib{w, h, {}}, id{w, h, {}};
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int m = 0;
    for (int sh : {16, 8, 0}) {
      ia.rgb.push_back(static_cast<std::uint8_t>(a[i] >> sh));
      ib.rgb.push_back(static_cast<std::uint8_t>(b[i] >> sh));
      m = std::max(m, std::abs(static_cast<int>((a[i] >> sh) & 0xFF) - static_cast<int>((b[i] >> sh) & 0xFF)));
    }
    const auto g = static_cast<std::uint8_t>(((a[i] >> 8) & 0xFF) / 3);
    id.rgb.insert(id.rgb.end(), {static_cast<std::uint8_t>(m > 8 ? 255 : g), g, g});
  }
  gfx_test::write_png(stem + "-gpu.png", ia);
  gfx_test::write_png(stem + "-cpu.png", ib);
  gfx_test::write_png(stem + "-diff.png", id);
  std::printf("wrote %s-{gpu,cpu,diff}.png\n", stem.c_str());
}

// Waits for a presented frame to settle in the X server.
std::vector<std::uint32_t> settled_capture(const gfx_test::SdlWindow& w, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint32_t> last = w.capture(width, height);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    SDL_PumpEvents();
    auto now = w.capture(width, height);
    if (now == last && !now.empty()) return now;
    last = std::move(now);
  }
  return last;
}

class GpuRender : public testing::Test {
protected:
  void SetUp() override {
    gfx::font::install_text_services();
    ui_ = gfx_test::ui_font();
    ASSERT_NE(ui_, 0);
    session_ = std::make_unique<gfx_test::GpuSession>();
    ASSERT_EQ(session_->error(), "");
  }
  void TearDown() override { session_.reset(); }

  gfx::font::FontId ui_ = 0;
  std::unique_ptr<gfx_test::GpuSession> session_;
};

// Screenshots of the same page from both renderers agree: at most 2 % of
// the pixels differ by more than 8/255 in a channel, and at most 0.1 % by
// more than 64/255. What differs is anti-aliasing by design: the GPU fades
// rounded edges and outlines over 0.8 pixel of geometry where the CPU uses
// the distance to the edge, and text below full size is shrunk by linear
// filtering on the GPU and by nearest texels on the CPU.
TEST_F(GpuRender, MatchesTheSoftwareRendererAtTwoZoomSteps) {
  const std::uint32_t W = 800, H = 480;
  auto window = std::make_shared<gfx_test::SdlWindow>(W, H);
  ASSERT_EQ(window->error(), "");
  auto r = gpu::GpuRenderer::create(window);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto& gpu_r = **r;
  EXPECT_EQ(gpu_r.context().format, VK_FORMAT_B8G8R8A8_UNORM);
  const gfx_test::PageImages images;
  for (std::uint32_t zoom : {4u, 6u}) {
    const float cols = static_cast<float>(W) / static_cast<float>(2 * zoom);
    const float rows = static_cast<float>(H) / static_cast<float>(4 * zoom);
    const auto scene = gfx_test::page_scene(cols, rows, ui_, images, static_cast<int>(zoom));
    auto drawn = gpu_r.render_frame(scene, W, H, zoom);
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    EXPECT_TRUE(*drawn);
    gpu_r.wait_idle();
    const auto shot = settled_capture(*window, W, H);
    ASSERT_EQ(shot.size(), static_cast<std::size_t>(W) * H);

    auto presenter = std::make_unique<MemoryPresenter>();
    auto* mem = presenter.get();
    SoftwareRenderer cpu(std::move(presenter));
    ASSERT_TRUE(cpu.render_frame(scene, W, H, zoom).value());
    const auto d = compare(shot, mem->buffer.pixels());
    const double p8 = 100.0 * static_cast<double>(d.over8) / static_cast<double>(d.total);
    const double p64 = 100.0 * static_cast<double>(d.over64) / static_cast<double>(d.total);
    std::printf("zoom %u: %.3f%% of pixels differ by more than 8, %.3f%% by more than 64, worst %d\n", zoom, p8,
                p64, d.worst);
    if (p8 > 2.0 || p64 > 0.1 || std::getenv("GFX_TEST_DUMP") != nullptr)
      dump(testing::TempDir() + "gpu-parity-zoom" + std::to_string(zoom), shot, mem->buffer.pixels(), W, H);
    EXPECT_LE(p8, 2.0) << "zoom " << zoom;
    EXPECT_LE(p64, 0.1) << "zoom " << zoom;
  }
  // The NV12 frame became the video plane; the poster went to the atlas.
  EXPECT_EQ(gpu_r.resources().video.kind, 1);
  EXPECT_EQ(gpu_r.resources().video.id, images.video.id());
  EXPECT_TRUE(gpu_r.resources().atlas.uv.contains(images.poster.id()));
  gpu_r.shutdown();
}

// Frames that redraw only their damage, into swapchain images last drawn
// at different frames, and the frame after a resize, give the same picture
// as a full redraw of the same scene.
TEST_F(GpuRender, DamagedFramesAndResizesMatchFullRedraws) {
  std::uint32_t W = 480, H = 320;
  auto window = std::make_shared<gfx_test::SdlWindow>(W, H);
  auto r = gpu::GpuRenderer::create(window);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto& g = **r;
  const gfx_test::PageImages images;
  auto draw = [&](const gfx::scene::SceneHandle& scene, std::uint32_t zoom) {
    auto drawn = g.render_frame(scene, W, H, zoom);
    EXPECT_TRUE(drawn.has_value() && *drawn) << (drawn ? "nothing drawn" : drawn.error());
    g.wait_idle();
    return settled_capture(*window, W, H);
  };
  auto check = [&](int tag, std::uint32_t zoom) {
    const float cols = static_cast<float>(W) / static_cast<float>(2 * zoom);
    const float rows = static_cast<float>(H) / static_cast<float>(4 * zoom);
    const auto scene = gfx_test::page_scene(cols, rows, ui_, images, tag);
    const auto partial = draw(scene, zoom);
    // Another background forces whole frames; then the scene again, whole.
    auto other = std::make_shared<gfx::scene::Scene>(*scene);
    other->background.r += 0.25f;
    draw(other, zoom);
    const auto whole = draw(std::make_shared<gfx::scene::Scene>(*scene), zoom);
    const auto d = compare(partial, whole);
    if (d.over8 != 0) dump(testing::TempDir() + "gpu-damage-frame" + std::to_string(tag), partial, whole, W, H);
    EXPECT_EQ(d.over8, 0u) << "frame " << tag << ", worst " << d.worst;
  };
  for (int tag = 0; tag < 5; ++tag) check(tag * 11, 4);
  W = 560;
  H = 360;
  window->resize(static_cast<int>(W), static_cast<int>(H));
  g.release_surface(W, H);
  check(100, 4);
  EXPECT_EQ(g.context().extent.width, W);
  EXPECT_EQ(g.context().extent.height, H);
  check(101, 5);
  g.shutdown();
}

TEST_F(GpuRender, UnchangedScenesAcquireNothingAndVideoFramesUploadInPlace) {
  const std::uint32_t W = 320, H = 240;
  auto window = std::make_shared<gfx_test::SdlWindow>(W, H);
  auto r = gpu::GpuRenderer::create(window);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto& g = **r;
  gfx_test::PageImages images;
  const auto scene = gfx_test::page_scene(40, 15, ui_, images);
  EXPECT_TRUE(g.render_frame(scene, W, H, 4).value());
  EXPECT_FALSE(g.render_frame(scene, W, H, 4).value());
  EXPECT_FALSE(g.render_frame(gfx_test::page_scene(40, 15, ui_, images), W, H, 4).value());
  EXPECT_EQ(g.frame(), 1u);

  const VkImage y_before = g.resources().video.textures[0].image;
  const VkImage uv_before = g.resources().video.textures[1].image;
  const auto* planes = images.video.nv12_planes();
  std::vector<std::uint8_t> y(*planes->y), uv(*planes->uv);
  for (auto& b : y) b = static_cast<std::uint8_t>(255 - b);
  ASSERT_TRUE(images.video
                  .replace_nv12(gfx::bitmap::make_shared_bytes(std::move(y)),
                                gfx::bitmap::make_shared_bytes(std::move(uv)))
                  .has_value());
  EXPECT_TRUE(g.render_frame(gfx_test::page_scene(40, 15, ui_, images), W, H, 4).value());
  EXPECT_EQ(g.resources().video.textures[0].image, y_before);
  EXPECT_EQ(g.resources().video.textures[1].image, uv_before);
  EXPECT_EQ(g.resources().video.generation, images.video.version());

  // A video of another size replaces the textures; no video points the
  // bindings back at the atlas.
  gfx_test::PageImages other;
  other.video = gfx_test::smooth_nv12(64, 36);
  EXPECT_TRUE(g.render_frame(gfx_test::page_scene(40, 15, ui_, other), W, H, 4).value());
  EXPECT_EQ(g.resources().video.width, 64u);
  auto plain = std::make_shared<gfx::scene::Scene>(gfx::scene::Color{0, 0, 0, 1});
  EXPECT_TRUE(g.render_frame(plain, W, H, 4).value());
  EXPECT_EQ(g.resources().video.kind, 2);
  g.shutdown();
}

// NV12 planes go up through the two staging slots in turn; a slot's staging
// buffer grows to exactly the largest upload it carried and never shrinks.
TEST_F(GpuRender, Nv12PlanesUploadThroughAlternatingStagingSlots) {
  auto window = std::make_shared<gfx_test::SdlWindow>(320, 240);
  auto r = gpu::GpuRenderer::create(window);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto& g = **r;
  auto video_scene = [](const gfx::bitmap::Bitmap& b) {
    auto s = std::make_shared<gfx::scene::Scene>(gfx::scene::Color{0, 0, 0, 1});
    s->image({0, 0, 40, 15}, b);
    return s;
  };
  const auto& slots = g.resources().uploads.slots;
  const auto small = gfx_test::smooth_nv12(256, 128);
  ASSERT_TRUE(g.render_frame(video_scene(small), 320, 240, 4).value());
  EXPECT_EQ(slots[0].capacity, 256u * 128);      // Y plane
  EXPECT_EQ(slots[1].capacity, 256u * 128 / 2);  // UV plane
  const auto big = gfx_test::smooth_nv12(2048, 1536);
  ASSERT_TRUE(g.render_frame(video_scene(big), 320, 240, 4).value());
  EXPECT_EQ(slots[0].capacity, 3u << 20);
  EXPECT_EQ(slots[1].capacity, 3u << 19);
  EXPECT_EQ(g.resources().video.width, 2048u);
  ASSERT_TRUE(g.render_frame(video_scene(small), 320, 240, 4).value());
  EXPECT_EQ(slots[0].capacity, 3u << 20);
  g.shutdown();
}

// GFX_DEBUG_STARTUP traces the context's steps, the pipeline and the first
// frame's phases, once.
TEST_F(GpuRender, StartupTraceLines) {
  auto window = std::make_shared<gfx_test::SdlWindow>(200, 120);
  setenv("GFX_DEBUG_STARTUP", "", 1);
  testing::internal::CaptureStderr();
  auto r = gpu::GpuRenderer::create(window);
  ASSERT_TRUE(r.has_value()) << r.error();
  const gfx_test::PageImages images;
  EXPECT_TRUE((*r)->render_frame(gfx_test::page_scene(25, 7.5f, ui_, images, 1), 200, 120, 4).value());
  EXPECT_TRUE((*r)->render_frame(gfx_test::page_scene(25, 7.5f, ui_, images, 2), 200, 120, 4).value());
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("GFX_DEBUG_STARTUP");
  std::size_t at = 0;
  for (const char* step : {"gfx-startup: gpu instance +", "gfx-startup: gpu surface +", "gfx-startup: gpu device +",
                           "gfx-startup: gpu swapchain +", "gfx-startup: gpu pipeline +", "gfx: renderer: gpu (vulkan)",
                           "gfx-startup: first render: acquire "}) {
    const std::size_t found = err.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " in\n" << err;
    at = found;
  }
  EXPECT_NE(err.find(", atlas+images "), std::string::npos);
  EXPECT_NE(err.find(", submit+present "), std::string::npos);
  EXPECT_EQ(err.find("first render", err.find("first render") + 1), std::string::npos);
  (*r)->shutdown();
}

// A plain X window on its own connection, so that the test can destroy it
// under the renderer without the window toolkit noticing.
class RawXWindow final : public gpu::NativeWindow {
public:
  RawXWindow(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, w, h, 0, 0, 0);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~RawXWindow() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  std::expected<gpu::NativeHandles, std::string> handles() const override {
    if (display_ == nullptr) return std::unexpected("Unavailable");
    gpu::NativeHandles h;
    h.display = display_;
    h.window = window_;
    return h;
  }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {w_, h_}; }
  void destroy() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }

private:
  Display* display_ = nullptr;
  Window window_ = 0;
  std::uint32_t w_, h_;
};

// A window destroyed under the renderer: the surface is lost for good, no
// later frame draws and no size is preferred.
TEST_F(GpuRender, ALostSurfaceStaysLost) {
  auto window = std::make_shared<RawXWindow>(200, 120);
  ASSERT_TRUE(window->handles().has_value());
  auto r = gpu::GpuRenderer::create(window);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto& g = **r;
  const gfx_test::PageImages images;
  ASSERT_TRUE(g.render_frame(gfx_test::page_scene(25, 7.5f, ui_, images, 1), 200, 120, 4).value());
  g.wait_idle();
  // The driver's requests on the gone window fail; Xlib would exit on them.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  window->destroy();
  for (int i = 2; i < 8 && !g.surface_lost(); ++i) {
    auto drawn = g.render_frame(gfx_test::page_scene(25, 7.5f, ui_, images, i), 200, 120, 4);
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
  }
  EXPECT_TRUE(g.surface_lost());
  EXPECT_FALSE(g.render_frame(gfx_test::page_scene(25, 7.5f, ui_, images, 99), 200, 120, 4).value());
  EXPECT_FALSE(g.preferred_size().has_value());
  g.shutdown();
}

// The 300-frame run that the validation test checks; it runs in a child
// process with the validation layer enabled.
TEST_F(GpuRender, DISABLED_ValidationRun) {
  std::uint32_t W = 640, H = 400;
  auto window = std::make_shared<gfx_test::SdlWindow>(W, H);
  auto r = gpu::GpuRenderer::create(window);
  ASSERT_TRUE(r.has_value()) << r.error();
  auto& g = **r;
  const gfx_test::PageImages images;
  std::uint32_t zoom = 4;
  for (int frame = 0; frame < 300; ++frame) {
    if (frame == 100 || frame == 200) {
      W = frame == 100 ? 800 : 520;
      H = frame == 100 ? 520 : 360;
      window->resize(static_cast<int>(W), static_cast<int>(H));
      g.release_surface(W, H);
    }
    if (frame == 150) zoom = 6;
    if (frame == 250) zoom = 5;
    SDL_PumpEvents();
    const float cols = static_cast<float>(W) / static_cast<float>(2 * zoom);
    const float rows = static_cast<float>(H) / static_cast<float>(4 * zoom);
    auto drawn = g.render_frame(gfx_test::page_scene(cols, rows, ui_, images, frame), W, H, zoom);
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
  }
  g.shutdown();
  std::printf("validation run: %llu frames presented\n", static_cast<unsigned long long>(g.frame()));
}

TEST(GpuValidation, ThreeHundredFramesWithResizesAndZoomChangesReportNothing) {
  const char* layer_json = "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";
  ASSERT_EQ(access(layer_json, R_OK), 0) << "the Vulkan validation layer is not installed (vulkan-validationlayers)";
  char log_path[] = "/tmp/zuvfe-gpu-validation-XXXXXX";
  const int fd = mkstemp(log_path);
  ASSERT_GE(fd, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation");
  env.emplace_back("VK_LOADER_DEBUG=layer");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=GpuRender.DISABLED_ValidationRun",
              also = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(log_path);
  std::stringstream all;
  all << in.rdbuf();
  unlink(log_path);
  const std::string log = all.str();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  // The loader names the layer it inserted: the layer was active.
  EXPECT_NE(log.find("Insert instance layer \"VK_LAYER_KHRONOS_validation\""), std::string::npos) << log;
  EXPECT_NE(log.find("validation run: 300 frames presented"), std::string::npos) << log;
  std::size_t messages = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Validation Error") != std::string::npos || line.find("Validation Warning") != std::string::npos ||
        line.find("Validation Performance") != std::string::npos || line.find("VUID-") != std::string::npos) {
      ++messages;
      ADD_FAILURE() << line;
    }
  EXPECT_EQ(messages, 0u);
}

// Without a usable driver the build fails with a text the window driver
// reports before it falls back to the software renderer.
TEST_F(GpuRender, WithoutADriverTheBuildFailsWithItsText) {
  auto window = std::make_shared<gfx_test::SdlWindow>(200, 100);
  const std::string saved = getenv("VK_ICD_FILENAMES");
  setenv("VK_ICD_FILENAMES", "/nonexistent/zuvfe_icd.json", 1);
  testing::internal::CaptureStderr();
  auto r = gpu::GpuRenderer::create(window);
  const std::string err = testing::internal::GetCapturedStderr();
  setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("Failed to create instance: ERROR_INCOMPATIBLE_DRIVER", 0), 0u) << r.error();
  EXPECT_EQ(err.find("gfx: renderer: gpu"), std::string::npos);
}

}  // namespace gpu_render_test
