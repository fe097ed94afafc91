// The Vulkan renderer inside the window driver: the automatic mode on
// lavapipe draws through Vulkan, and its screenshots agree with those of the
// software mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testkit/desktop.hpp"
#include "testkit/wait.hpp"
#include "png_io.hpp"
#include "window_probe.hpp"

namespace gpu_driver_test {

using namespace std::chrono_literals;

constexpr const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct Shot {
  std::vector<std::uint32_t> px;
  int w = 0, h = 0;
};

// The probe's window once two screenshots in a row agree.
Shot settled(const testkit::Xvfb& x, std::uint64_t window) {
  Shot last;
  testkit::wait_until(
      [&] {
        auto s = x.screenshot(window);
        if (!s) return false;
        Shot now{{}, s->width, s->height};
        for (int y = 0; y < s->height; ++y)
          for (int xx = 0; xx < s->width; ++xx) now.px.push_back(s->pixel(xx, y));
        const bool same = !now.px.empty() && now.px == last.px;
        last = std::move(now);
        return same;
      },
      10s, 100ms);
  return last;
}

// The driver's reference scene differs between the renderers by design in
// three places: anti-aliased outlines, cell text at size 1.5 (scaled quads
// on the GPU, full-cell glyphs on the CPU) and a 16 x 16 image magnified
// eight times (linear filtering between half-texel-inset UVs on the GPU).
// At most 2 % of the pixels differ by more than 8/255, at most 0.6 % by more
// than 64/255.
TEST(GpuDriver, AutomaticModeDrawsThroughVulkanLikeTheSoftwareMode) {
  ASSERT_EQ(access(lavapipe, R_OK), 0) << "Mesa's lavapipe driver is not installed (mesa-vulkan-drivers)";
  auto xs = testkit::Xvfb::start(1280, 800);
  ASSERT_TRUE(xs) << xs.error().text();
  const testkit::Xvfb& x = *xs;
  for (const char* scale : {"1", "1.5"}) {
    Shot shots[2];
    for (int k = 0; k < 2; ++k) {
      auto p = gfx_test::start_probe(x, "scene",
                                     {{"GFX_ZOOM", scale},
                                      {"ZUVFE_PROBE_MAXIMIZED", "1"},
                                      {"ZUVFE_PROBE_RENDERER", k == 0 ? "auto" : "cpu"},
                                      {"VK_ICD_FILENAMES", lavapipe}});
      ASSERT_TRUE(p) << p.error().text();
      auto line = p->wait_line("frame 2 ");
      ASSERT_TRUE(line) << line.error().text();
      shots[k] = settled(x, p->window);
      if (k == 0) {
        const std::string err = p->child.err();
        EXPECT_NE(err.find("gfx: renderer: gpu (vulkan)\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("trying fallback"), std::string::npos) << err;
      }
    }
    ASSERT_EQ(shots[0].w, shots[1].w);
    ASSERT_EQ(shots[0].h, shots[1].h);
    std::size_t over8 = 0, over64 = 0;
    for (std::size_t i = 0; i < shots[0].px.size(); ++i) {
      int m = 0;
      for (int sh : {0, 8, 16})
        m = std::max(m, std::abs(static_cast<int>((shots[0].px[i] >> sh) & 0xFF) -
                                 static_cast<int>((shots[1].px[i] >> sh) & 0xFF)));
      over8 += m > 8;
      over64 += m > 64;
    }
    const double n = static_cast<double>(shots[0].px.size());
    if (std::getenv("GFX_TEST_DUMP") != nullptr) {
      gfx_test::RgbImage d{static_cast<std::uint32_t>(shots[0].w), static_cast<std::uint32_t>(shots[0].h), {}};
      for (std::size_t i = 0; i < shots[0].px.size(); ++i) {
        const std::uint32_t a = shots[0].px[i], b = shots[1].px[i];
        int m = 0;
        for (int sh : {0, 8, 16})
          m = std::max(m, std::abs(static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF)));
        const auto g = static_cast<std::uint8_t>(((a >> 8) & 0xFF) / 3);
        d.rgb.insert(d.rgb.end(), {static_cast<std::uint8_t>(m > 64 ? 255 : g), static_cast<std::uint8_t>(m > 8 && m <= 64 ? 255 : g), g});
      }
      const std::string f = testing::TempDir() + "gpu-driver-scale" + scale + "-diff.png";
      gfx_test::write_png(f, d);
      std::printf("wrote %s (red: over 64, green: over 8)\n", f.c_str());
    }
    std::printf("scale %s: %.3f%% of pixels differ by more than 8, %.3f%% by more than 64\n", scale,
                100.0 * static_cast<double>(over8) / n, 100.0 * static_cast<double>(over64) / n);
    EXPECT_LE(100.0 * static_cast<double>(over8) / n, 2.0) << "scale " << scale;
    EXPECT_LE(100.0 * static_cast<double>(over64) / n, 0.6) << "scale " << scale;
  }
}

}  // namespace gpu_driver_test
