// Swapchain choices, result texts and the surface transform of the uniform
// block, from what a surface reports.
#include <gtest/gtest.h>

#include "gfx/window/gpu/context.hpp"
#include "gfx/window/gpu/renderer.hpp"

namespace gpu_context_test {

namespace gpu = gfx::window::gpu;

// Zero for max_images is Vulkan's way of saying there is no upper limit. Only the identity
// transform is supported until a test overwrites those fields.
VkSurfaceCapabilitiesKHR caps(VkExtent2D current, VkExtent2D min, VkExtent2D max, std::uint32_t min_images = 2,
                              std::uint32_t max_images = 0) {
  VkSurfaceCapabilitiesKHR c{};
  c.currentExtent = current;
  c.minImageExtent = min;
  c.maxImageExtent = max;
  c.minImageCount = min_images;
  c.maxImageCount = max_images;
  c.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  c.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  return c;
}

TEST(GpuSwapchain, ExtentFromTheSurfaceOrTheRequest) {
  const auto given = caps({1024, 700}, {1, 1}, {4096, 4096});
  // A surface that states its own extent decides: the requested 800 × 600 is ignored.
  EXPECT_EQ(gpu::choose_extent(given, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 800, 600).width, 1024u);
  // 0xFFFFFFFF in both fields means that the surface takes its size from the swapchain, so here
  // the request counts, within the reported limits.
  const auto open = caps({0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 1}, {700, 4096});
  // A quarter turn swaps the sides before the limits apply: 800 × 600 becomes 600 × 800, which
  // fits 700 × 4096. Clamping first would give 600 × 700.
  const VkExtent2D r = gpu::choose_extent(open, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, 800, 600);
  EXPECT_EQ(r.width, 600u);
  EXPECT_EQ(r.height, 800u);
  const VkExtent2D c = gpu::choose_extent(open, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 800, 600);
  EXPECT_EQ(c.width, 700u);  // clamped to the maximum
  EXPECT_EQ(c.height, 600u);
}

TEST(GpuSwapchain, ImageCountAndTransform) {
  // The surface's minimum is used as it is, with no extra image even where the maximum would leave
  // room for one.
  EXPECT_EQ(gpu::choose_image_count(caps({1, 1}, {1, 1}, {1, 1}, 2, 0)), 2u);
  EXPECT_EQ(gpu::choose_image_count(caps({1, 1}, {1, 1}, {1, 1}, 3, 8)), 3u);
  auto c = caps({1, 1}, {1, 1}, {1, 1});
  // The current transform is taken only while identity is not supported. Once identity is added it
  // wins, although the current transform is still the rotation.
  c.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  c.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  EXPECT_EQ(gpu::choose_pre_transform(c), VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
  c.supportedTransforms |= VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  EXPECT_EQ(gpu::choose_pre_transform(c), VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
}

// Exact colours need a UNORM format even where the driver lists an sRGB one
// first; without the wanted pair the first entry is taken whole.
TEST(GpuSwapchain, FormatPrefersUnormBgra) {
  const VkSurfaceFormatKHR srgb_first[] = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                           {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  EXPECT_EQ(gpu::choose_surface_format(srgb_first).format, VK_FORMAT_B8G8R8A8_UNORM);
  const VkSurfaceFormatKHR other[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                      {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}};
  // The BGRA entry has the right format but another colour space, so it does not count as a match.
  // Taking the first entry whole keeps format and colour space a pair that the surface listed.
  const auto f = gpu::choose_surface_format(other);
  EXPECT_EQ(f.format, VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(f.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
}

TEST(GpuSwapchain, ResultTextsAndSurfaceExtensions) {
  EXPECT_EQ(gpu::failed("acquire image", VK_ERROR_SURFACE_LOST_KHR), "acquire image: ERROR_SURFACE_LOST_KHR");
  EXPECT_EQ(gpu::result_name(VK_SUBOPTIMAL_KHR), "SUBOPTIMAL_KHR");
  // A code without a known name comes out as its decimal number, so an error text still tells
  // which result it was.
  EXPECT_EQ(gpu::result_name(static_cast<VkResult>(-12345)), "-12345");
  EXPECT_EQ(gpu::surface_extension(gpu::HandleKind::Xlib).value(), "VK_KHR_xlib_surface");
  EXPECT_EQ(gpu::surface_extension(gpu::HandleKind::Wayland).value(), "VK_KHR_wayland_surface");
  EXPECT_EQ(gpu::surface_extension(gpu::HandleKind::Windows).value(), "VK_KHR_win32_surface");
}

// With rot_a and rot_b as the images of the x and y axes and rot_t as the offset, a point (x, y)
// of the 800 × 600 frame goes to x * rot_a + y * rot_b + rot_t. For 90 degrees that is (y, 800 -
// x), which stays inside the turned 600 × 800 image; for 270 degrees it is (600 - y, x). The
// mirror transform gets the same values as identity.
TEST(GpuSwapchain, UniformTransformPerSurfaceRotation) {
  struct Case {
    std::uint32_t transform;
    gpu::UboTransform want;
  } cases[] = {
      {VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, {{1, 0}, {0, 1}, {0, 0}}},
      {VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, {{0, -1}, {1, 0}, {0, 800}}},
      {VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR, {{-1, 0}, {0, -1}, {800, 600}}},
      {VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR, {{0, 1}, {-1, 0}, {600, 0}}},
      {VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR, {{1, 0}, {0, 1}, {0, 0}}},
  };
  for (const auto& c : cases) {
    const auto t = gpu::ubo_transform(c.transform, 800, 600);
    for (int k = 0; k < 2; ++k) {
      // Exact comparison works because the expected values are small whole numbers, which a float
      // holds without rounding.
      EXPECT_EQ(t.rot_a[k], c.want.rot_a[k]) << c.transform;
      EXPECT_EQ(t.rot_b[k], c.want.rot_b[k]) << c.transform;
      EXPECT_EQ(t.rot_t[k], c.want.rot_t[k]) << c.transform;
    }
  }
}

}  // namespace gpu_context_test
