/*
 * Brings up, resizes and tears down the Vulkan objects behind one window. Context::create opens
 * the loader, makes an instance and a surface for the native handles, picks a device, then builds
 * the swapchain, its views and the command and sync objects; later steps use handles stored by
 * earlier ones, so the order is fixed. Handles go into the Context as soon as they exist, which
 * lets the destructor clean up when a later step fails. The choose_ functions turn what the
 * surface reports into swapchain settings, and create_swapchain applies them both at startup and
 * when recreate_swapchain replaces the swapchain.
 */
#include "gfx/window/gpu/context.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xlib.h>

namespace gfx::window::gpu {

namespace {

using Clock = std::chrono::steady_clock;

// Prints the time since the previous call with the same mark. The mark moves forward even when
// tracing is off.
void trace(bool on, const char* label, Clock::time_point& mark) {
  const auto now = Clock::now();
  if (on) {
    const float ms = std::chrono::duration<float>(now - mark).count() * 1000.0f;
    std::fprintf(stderr, "gfx-startup: gpu %s +%.1fms\n", label, static_cast<double>(ms));
  }
  mark = now;
}

// Runs the two-call Vulkan list pattern: ask for the count, then fetch that many entries. The list
// may change between the two calls. If it grew from 3 to 4, the fetch reports VK_INCOMPLETE and
// the loop asks for the count again.
template <class T, class F>
VkResult list_query(std::vector<T>& out, F&& call) {
  for (;;) {
    std::uint32_t n = 0;
    VkResult r = call(&n, nullptr);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return r;
    out.resize(n);
    r = call(&n, out.data());
    if (r == VK_INCOMPLETE) continue;
    if (r != VK_SUCCESS) return r;
    // The fetch writes back how many entries it filled, so a list that shrank loses its unused
    // tail here.
    out.resize(n);
    return VK_SUCCESS;
  }
}

// Makes the surface for an Xlib or a Wayland handle pair; the display and window kinds must agree.
// The caller owns the returned surface and must destroy it before the instance.
std::expected<VkSurfaceKHR, std::string> create_surface(const Vk& vk, VkInstance instance, const NativeHandles& h) {
  if (h.display_kind == HandleKind::Xlib && h.window_kind == HandleKind::Xlib) {
    if (h.display == nullptr) return std::unexpected("xlib display handle without a display");
    // Surface creation is an extension function, so it is looked up through the instance. The
    // lookup gives null when the instance lacks the extension, which is reported as an error
    // instead of being called.
    auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        vk.vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    if (create == nullptr) return std::unexpected(failed("failed to create surface", VK_ERROR_EXTENSION_NOT_PRESENT));
    VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR, nullptr, 0,
                                    static_cast<Display*>(h.display), static_cast<Window>(h.window)};
    VkSurfaceKHR s = VK_NULL_HANDLE;
    if (VkResult r = create(instance, &info, nullptr, &s); r != VK_SUCCESS)
      return std::unexpected(failed("failed to create surface", r));
    return s;
  }
  if (h.display_kind == HandleKind::Wayland && h.window_kind == HandleKind::Wayland) {
    if (h.display == nullptr || h.surface == nullptr) return std::unexpected("wayland handles without a display or surface");
    auto create = reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(
        vk.vkGetInstanceProcAddr(instance, "vkCreateWaylandSurfaceKHR"));
    if (create == nullptr) return std::unexpected(failed("failed to create surface", VK_ERROR_EXTENSION_NOT_PRESENT));
    VkWaylandSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR, nullptr, 0,
                                       static_cast<wl_display*>(h.display), static_cast<wl_surface*>(h.surface)};
    VkSurfaceKHR s = VK_NULL_HANDLE;
    if (VkResult r = create(instance, &info, nullptr, &s); r != VK_SUCCESS)
      return std::unexpected(failed("failed to create surface", r));
    return s;
  }
  return std::unexpected("unsupported display/window handle pair: " + handle_kind_name(h.display_kind) + " / " +
                         handle_kind_name(h.window_kind));
}

}  // namespace

std::string handle_kind_name(HandleKind k) {
  switch (k) {
    case HandleKind::AppKit: return "AppKit";
    case HandleKind::Xlib: return "Xlib";
    case HandleKind::Xcb: return "Xcb";
    case HandleKind::Wayland: return "Wayland";
    case HandleKind::Windows: return "Windows";
    case HandleKind::Android: return "Android";
  }
  // Reached only by a value outside the enumerators, such as a number cast to HandleKind.
  return "Unknown";
}

// Naming an extension here does not mean a surface can be made: create_surface accepts only Xlib
// and Wayland pairs, so an Xcb window passes this step and is refused there.
std::expected<std::string, std::string> surface_extension(HandleKind display) {
  switch (display) {
    case HandleKind::AppKit: return "VK_EXT_metal_surface";
    case HandleKind::Xlib: return "VK_KHR_xlib_surface";
    case HandleKind::Xcb: return "VK_KHR_xcb_surface";
    case HandleKind::Wayland: return "VK_KHR_wayland_surface";
    case HandleKind::Windows: return "VK_KHR_win32_surface";
    case HandleKind::Android: return "VK_KHR_android_surface";
  }
  return std::unexpected("unsupported display handle: " + handle_kind_name(display));
}

// Prefers 8-bit BGRA without sRGB encoding, so colour values are stored as the shaders write them.
// Otherwise the first reported format is taken, and an empty list falls back to the preferred one.
VkSurfaceFormatKHR choose_surface_format(std::span<const VkSurfaceFormatKHR> formats) {
  for (const auto& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
  if (formats.empty()) return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  return formats.front();
}

// With the identity transform the frame can be drawn upright. When the surface does not offer it,
// the current transform is taken, and the drawing has to rotate itself to match.
VkSurfaceTransformFlagBitsKHR choose_pre_transform(const VkSurfaceCapabilitiesKHR& caps) {
  if (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) return VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  return caps.currentTransform;
}

VkExtent2D choose_extent(const VkSurfaceCapabilitiesKHR& caps, VkSurfaceTransformFlagBitsKHR transform,
                         std::uint32_t width, std::uint32_t height) {
  // A width of 0xFFFFFFFF is Vulkan's mark for a surface whose size follows the swapchain. With
  // any other value the surface dictates the size and the requested width and height are ignored.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  // The request is in upright window pixels, but a rotated swapchain holds turned images: a 1080
  // by 1920 request becomes 1920 by 1080 before the limits are applied.
  if (is_rotated(transform)) std::swap(width, height);
  const auto clampu = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return std::max(lo, std::min(v, hi)); };
  return {clampu(width, caps.minImageExtent.width, caps.maxImageExtent.width),
          clampu(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

// Asks for the fewest images the surface permits, which keeps few finished frames queued. A
// maxImageCount of 0 means there is no upper limit, so it must not be used as a bound: a minimum
// of 2 with a maximum of 0 gives 2.
std::uint32_t choose_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  std::uint32_t n = caps.minImageCount;
  if (caps.maxImageCount != 0) n = std::min(n, caps.maxImageCount);
  return n;
}

// Queries the surface afresh on each call, since its limits change with the window. The returned
// extent can differ from the requested size, so callers must use the one in the result. The caller
// owns the swapchain; its images belong to the swapchain and are never destroyed on their own.
std::expected<SwapchainParts, std::string> create_swapchain(const Vk& vk, VkSurfaceKHR surface,
                                                            VkPhysicalDevice physical, VkDevice device,
                                                            VkSwapchainKHR old, std::uint32_t width,
                                                            std::uint32_t height) {
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to get surface capabilities", r));
  std::vector<VkSurfaceFormatKHR> formats;
  if (VkResult r = list_query(formats, [&](std::uint32_t* n, VkSurfaceFormatKHR* p) {
        return vk.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, n, p);
      });
      r != VK_SUCCESS)
    return std::unexpected(failed("Failed to get surface formats", r));
  const VkSurfaceFormatKHR format = choose_surface_format(formats);
  const VkSurfaceTransformFlagBitsKHR transform = choose_pre_transform(caps);
  const VkExtent2D extent = choose_extent(caps, transform, width, height);
  VkSwapchainCreateInfoKHR info{};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = surface;
  info.minImageCount = choose_image_count(caps);
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Exclusive ownership is enough because one queue family both draws and presents.
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = transform;
  // The window system ignores the alpha of the images, so the window is shown opaque.
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // FIFO waits for the display refresh and is the one mode Vulkan requires of a surface that can
  // present, so support need not be queried.
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  // Handing over the old swapchain lets the driver reuse its resources. It is retired by this call
  // but not destroyed; that remains the caller's job.
  info.oldSwapchain = old;
  SwapchainParts out;
  if (VkResult r = vk.vkCreateSwapchainKHR(device, &info, nullptr, &out.swapchain); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to create swapchain", r));
  if (VkResult r = list_query(out.images, [&](std::uint32_t* n, VkImage* p) {
        return vk.vkGetSwapchainImagesKHR(device, out.swapchain, n, p);
      });
      r != VK_SUCCESS) {
    // The caller gets only an error on this path, so the new swapchain has to be destroyed here or
    // it would leak.
    vk.vkDestroySwapchainKHR(device, out.swapchain, nullptr);
    return std::unexpected(failed("Failed to get swapchain images", r));
  }
  out.extent = extent;
  out.format = format.format;
  out.pre_transform = transform;
  return out;
}

// Makes one view per image, in the same order, so an image index also selects its view. It is all
// or nothing: if the third view fails, the first two are destroyed before the error is returned.
std::expected<std::vector<VkImageView>, std::string> create_image_views(const Vk& vk, VkDevice device,
                                                                        std::span<const VkImage> images,
                                                                        VkFormat format) {
  std::vector<VkImageView> views;
  for (VkImage image : images) {
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView v = VK_NULL_HANDLE;
    if (VkResult r = vk.vkCreateImageView(device, &info, nullptr, &v); r != VK_SUCCESS) {
      for (VkImageView made : views) vk.vkDestroyImageView(device, made, nullptr);
      return std::unexpected(failed("Failed to create image view", r));
    }
    views.push_back(v);
  }
  return views;
}

// Like create_image_views, this returns either the full count or an error with nothing left
// behind.
std::expected<std::vector<VkSemaphore>, std::string> create_semaphores(const Vk& vk, VkDevice device,
                                                                       std::size_t count) {
  std::vector<VkSemaphore> out;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
  for (std::size_t i = 0; i < count; ++i) {
    VkSemaphore s = VK_NULL_HANDLE;
    if (VkResult r = vk.vkCreateSemaphore(device, &info, nullptr, &s); r != VK_SUCCESS) {
      for (VkSemaphore made : out) vk.vkDestroySemaphore(device, made, nullptr);
      return std::unexpected(failed("Failed to create semaphore", r));
    }
    out.push_back(s);
  }
  return out;
}

// A failure at any step returns an error and drops the half-built Context, whose destructor frees
// what was made so far. For this to work, a handle must be stored in the Context before the next
// step that can fail.
std::expected<std::unique_ptr<Context>, std::string> Context::create(const NativeWindow& window) {
  auto loader = Loader::open();
  if (!loader) return std::unexpected(loader.error());
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<Context> c(new Context());
  c->entry = *loader;
  // Function pointers are loaded in three stages: global ones here, instance ones after
  // vkCreateInstance and device ones after vkCreateDevice. A call placed before its stage would go
  // through a pointer that has not been loaded.
  c->vk.load_global(c->entry->get_instance_proc_addr);
  const bool tracing = std::getenv("GFX_DEBUG_STARTUP") != nullptr;
  auto mark = Clock::now();
  // A reference, not a copy, so the pointers loaded into c->vk later are visible through it.
  const Vk& vk = c->vk;

  auto handles = window.handles();
  if (!handles) return std::unexpected("Failed to get window handle: " + handles.error());
  auto ext = surface_extension(handles->display_kind);
  if (!ext) return std::unexpected(ext.error());

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "gfx", VK_MAKE_VERSION(1, 0, 0), "No Engine",
                        VK_MAKE_VERSION(1, 0, 0), VK_API_VERSION_1_0};
  const char* extensions[] = {ext->c_str(), VK_KHR_SURFACE_EXTENSION_NAME};
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = 2;
  ici.ppEnabledExtensionNames = extensions;
  if (vk.vkCreateInstance == nullptr) return std::unexpected(failed("Failed to create instance", VK_ERROR_INITIALIZATION_FAILED));
  if (VkResult r = vk.vkCreateInstance(&ici, nullptr, &c->instance); r != VK_SUCCESS) {
    // A failed create call may leave the handle undefined. It is set back to null so that the
    // destructor does not try to destroy it; the later create steps do the same.
    c->instance = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create instance", r));
  }
  c->vk.load_instance(c->instance);
  trace(tracing, "instance", mark);

  auto surface = create_surface(vk, c->instance, *handles);
  if (!surface) return std::unexpected(surface.error());
  c->surface = *surface;
  trace(tracing, "surface", mark);

  std::vector<VkPhysicalDevice> devices;
  if (VkResult r = list_query(devices, [&](std::uint32_t* n, VkPhysicalDevice* p) {
        return vk.vkEnumeratePhysicalDevices(c->instance, n, p);
      });
      r != VK_SUCCESS)
    return std::unexpected(failed("Failed to enumerate physical devices", r));
  // Takes the first device with a queue family that can both draw and present to this surface, in
  // the order the driver lists them. There is no ranking by speed or type. Graphics on family 0
  // and presenting only on family 1 would not count as a match.
  bool found = false;
  for (VkPhysicalDevice d : devices) {
    std::uint32_t n = 0;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(d, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vk.vkGetPhysicalDeviceQueueFamilyProperties(d, &n, families.data());
    for (std::uint32_t i = 0; i < n && !found; ++i) {
      if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      VkBool32 ok = VK_FALSE;
      if (vk.vkGetPhysicalDeviceSurfaceSupportKHR(d, i, c->surface, &ok) == VK_SUCCESS && ok) {
        c->physical_device = d;
        c->queue_family = i;
        found = true;
      }
    }
    if (found) break;
  }
  if (!found) return std::unexpected("Could not find suitable physical device");

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, c->queue_family, 1, &priority};
  const char* dev_ext[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qi;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = dev_ext;
  if (VkResult r = vk.vkCreateDevice(c->physical_device, &dci, nullptr, &c->device); r != VK_SUCCESS) {
    c->device = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create logical device", r));
  }
  c->vk.load_device(c->device);
  trace(tracing, "device", mark);
  vk.vkGetDeviceQueue(c->device, c->queue_family, 0, &c->queue);

  const auto [w, h] = window.inner_size();
  auto sc = create_swapchain(vk, c->surface, c->physical_device, c->device, VK_NULL_HANDLE, w, h);
  if (!sc) return std::unexpected(sc.error());
  c->swapchain = sc->swapchain;
  c->images = std::move(sc->images);
  c->extent = sc->extent;
  c->format = sc->format;
  c->pre_transform = sc->pre_transform;
  auto views = create_image_views(vk, c->device, c->images, c->format);
  if (!views) return std::unexpected(views.error());
  c->image_views = std::move(*views);
  // No image of a new swapchain has a usable layout yet, so each starts as not primed.
  c->primed.assign(c->images.size(), false);
  trace(tracing, "swapchain", mark);

  // The reset flag lets the single command buffer be reset and recorded again for each frame;
  // without it only the whole pool could be reset.
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                             VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, c->queue_family};
  if (VkResult r = vk.vkCreateCommandPool(c->device, &pi, nullptr, &c->command_pool); r != VK_SUCCESS) {
    c->command_pool = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create command pool", r));
  }
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, c->command_pool,
                                 VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  if (VkResult r = vk.vkAllocateCommandBuffers(c->device, &ai, &c->command_buffer); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to allocate command buffers", r));

  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
  if (VkResult r = vk.vkCreateSemaphore(c->device, &si, nullptr, &c->image_available); r != VK_SUCCESS) {
    c->image_available = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create semaphore", r));
  }
  // There is one render-finished semaphore per image, because presenting gives no signal when it
  // has finished waiting on one. Only getting the same image back shows that its semaphore is free
  // again.
  auto sems = create_semaphores(vk, c->device, c->images.size());
  if (!sems) return std::unexpected(sems.error());
  c->render_finished = std::move(*sems);
  // The fence starts signaled because a frame waits on it before submitting. Unsignaled, the first
  // wait would never end.
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
  if (VkResult r = vk.vkCreateFence(c->device, &fi, nullptr, &c->in_flight); r != VK_SUCCESS) {
    c->in_flight = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create fence", r));
  }
  return c;
}

// The device must be idle first, since submitted work may still use the views and semaphores
// destroyed below. The new swapchain and views are made before the old ones go, so if either fails
// the stored handles are unchanged. Framebuffers built on the old views are stale after success,
// and the caller must rebuild them.
std::expected<void, std::string> Context::recreate_swapchain(std::uint32_t width, std::uint32_t height) {
  if (VkResult r = vk.vkDeviceWaitIdle(device); r != VK_SUCCESS)
    return std::unexpected(failed("Failed waiting for device idle", r));
  auto sc = create_swapchain(vk, surface, physical_device, device, swapchain, width, height);
  if (!sc) return std::unexpected(sc.error());
  auto views = create_image_views(vk, device, sc->images, sc->format);
  if (!views) {
    vk.vkDestroySwapchainKHR(device, sc->swapchain, nullptr);
    return std::unexpected(views.error());
  }
  for (VkImageView v : image_views) vk.vkDestroyImageView(device, v, nullptr);
  vk.vkDestroySwapchainKHR(device, swapchain, nullptr);
  swapchain = sc->swapchain;
  images = std::move(sc->images);
  image_views = std::move(*views);
  extent = sc->extent;
  format = sc->format;
  pre_transform = sc->pre_transform;
  primed.assign(images.size(), false);
  // The new swapchain may have a different number of images, so the semaphores are made again to
  // keep one for each.
  auto sems = create_semaphores(vk, device, images.size());
  if (!sems) return std::unexpected(sems.error());
  for (VkSemaphore s : render_finished) vk.vkDestroySemaphore(device, s, nullptr);
  render_finished = std::move(*sems);
  return {};
}

// Teardown in dependency order; objects never made are skipped.
Context::~Context() {
  // Work still on the GPU must finish before its objects go. Destroying the pool also frees the
  // command buffer, and the views go before the swapchain that owns their images.
  if (device != VK_NULL_HANDLE) {
    vk.vkDeviceWaitIdle(device);
    if (image_available) vk.vkDestroySemaphore(device, image_available, nullptr);
    for (VkSemaphore s : render_finished) vk.vkDestroySemaphore(device, s, nullptr);
    if (in_flight) vk.vkDestroyFence(device, in_flight, nullptr);
    if (command_pool) vk.vkDestroyCommandPool(device, command_pool, nullptr);
    for (VkImageView v : image_views) vk.vkDestroyImageView(device, v, nullptr);
    if (swapchain) vk.vkDestroySwapchainKHR(device, swapchain, nullptr);
  }
  // The surface can go only after its swapchain, and the instance comes last because the surface
  // and device were made from it. The loader is a member, so it is released only after this body
  // has made its last Vulkan call.
  if (instance != VK_NULL_HANDLE) {
    if (surface) vk.vkDestroySurfaceKHR(instance, surface, nullptr);
    if (device) vk.vkDestroyDevice(device, nullptr);
    vk.vkDestroyInstance(instance, nullptr);
  }
}

}  // namespace gfx::window::gpu
