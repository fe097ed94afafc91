#pragma once
// The Vulkan objects that exist once per window: loader, instance, surface,
// device and queue, swapchain with its images and views, one command buffer
// and the semaphores and fence of the one frame in flight.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gfx/window/gpu/vk.hpp"

namespace gfx::window::gpu {

enum class HandleKind : std::uint8_t { AppKit, Xlib, Xcb, Wayland, Windows, Android };

// The native handles of a window as the window shell reports them.
struct NativeHandles {
  HandleKind display_kind = HandleKind::Xlib;
  void* display = nullptr;  // Xlib Display*, xcb connection, wl_display
  HandleKind window_kind = HandleKind::Xlib;
  std::uint64_t window = 0;  // Xlib Window, xcb window id
  void* surface = nullptr;   // wl_surface
};

// The window as the renderer sees it.
class NativeWindow {
public:
  virtual ~NativeWindow() = default;
  virtual std::expected<NativeHandles, std::string> handles() const = 0;
  // Inner size in physical pixels.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
};

// Name of the instance extension a display kind needs.
std::expected<std::string, std::string> surface_extension(HandleKind display);
std::string handle_kind_name(HandleKind k);

// Swapchain choices, from what the surface reports.
VkSurfaceFormatKHR choose_surface_format(std::span<const VkSurfaceFormatKHR> formats);
VkSurfaceTransformFlagBitsKHR choose_pre_transform(const VkSurfaceCapabilitiesKHR& caps);
VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, VkSurfaceTransformFlagBitsKHR transform,
                         std::uint32_t width, std::uint32_t height);
std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps);
inline bool is_rotated(std::uint32_t transform) { return (transform & 0xAu) != 0; }

class Context {
public:
  // Creates everything for the window, or names the first step that failed.
  static std::expected<std::unique_ptr<Context>, std::string> create(const NativeWindow& window);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // New swapchain, images, views and render-finished semaphores for the size.
  std::expected<void, std::string> recreate_swapchain(std::uint32_t width, std::uint32_t height);

  std::vector<VkImage> images;
  std::vector<VkImageView> image_views;
  std::vector<VkSemaphore> render_finished;
  // Whether each image has been moved to the presentable layout since the
  // swapchain was made; the frame does it on first acquisition.
  std::vector<bool> primed;
  std::shared_ptr<Loader> entry;
  Vk vk;
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkExtent2D extent{0, 0};
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkSemaphore image_available = VK_NULL_HANDLE;
  VkFence in_flight = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t pre_transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;

private:
  Context() = default;
};

struct SwapchainParts {
  std::vector<VkImage> images;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkExtent2D extent{0, 0};
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t pre_transform = 0;
};
std::expected<SwapchainParts, std::string> create_swapchain(const Vk& vk, VkSurfaceKHR surface,
                                                            VkPhysicalDevice physical, VkDevice device,
                                                            VkSwapchainKHR old, std::uint32_t width,
                                                            std::uint32_t height);
std::expected<std::vector<VkImageView>, std::string> create_image_views(const Vk& vk, VkDevice device,
                                                                        std::span<const VkImage> images,
                                                                        VkFormat format);
std::expected<std::vector<VkSemaphore>, std::string> create_semaphores(const Vk& vk, VkDevice device,
                                                                       std::size_t count);

}  // namespace gfx::window::gpu
