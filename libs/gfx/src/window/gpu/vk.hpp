/*
 * Keeps the Vulkan command names in three lists, split by the handle needed to look them up, and
 * expands each list twice: once to declare typed pointers and once to fill them. A shared library
 * handle stands behind those pointers, so it has to outlive every call made through them. Each
 * load step depends on a pointer stored by the step before it.
 */
#pragma once
// The Vulkan commands the renderer uses, loaded at run time from the system
// loader: global commands first, then instance and device commands.
#include <expected>
#include <memory>
#include <string>

#include "gfx/window/gpu/texture.hpp"

namespace gfx::window::gpu {

// X is applied to each name. The name yields the PFN_ type, the member and the lookup string
// alike, so it must be spelled exactly as Vulkan spells it. Adding a name here both declares and
// loads it.
#define ZUVFE_VK_GLOBAL(X)                    \
  X(vkCreateInstance)                         \
  X(vkEnumerateInstanceExtensionProperties)

// Commands looked up with an instance. vkGetDeviceProcAddr has to stay in this list because
// load_device calls through it. The KHR entries belong to the surface extension, which must be
// enabled on the instance before they may be used.
#define ZUVFE_VK_INSTANCE(X)                  \
  X(vkDestroyInstance)                        \
  X(vkEnumeratePhysicalDevices)               \
  X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties)      \
  X(vkGetPhysicalDeviceProperties)            \
  X(vkCreateDevice)                           \
  X(vkGetDeviceProcAddr)                      \
  X(vkDestroySurfaceKHR)                      \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)     \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)

// Commands looked up with a device. The swapchain and present entries come from an extension that
// must be enabled when the device is created.
#define ZUVFE_VK_DEVICE(X)            \
  X(vkDestroyDevice)                  \
  X(vkGetDeviceQueue)                 \
  X(vkDeviceWaitIdle)                 \
  X(vkCreateSwapchainKHR)             \
  X(vkDestroySwapchainKHR)            \
  X(vkGetSwapchainImagesKHR)          \
  X(vkAcquireNextImageKHR)            \
  X(vkQueuePresentKHR)                \
  X(vkCreateImageView)                \
  X(vkDestroyImageView)               \
  X(vkCreateCommandPool)              \
  X(vkDestroyCommandPool)             \
  X(vkAllocateCommandBuffers)         \
  X(vkFreeCommandBuffers)             \
  X(vkCreateSemaphore)                \
  X(vkDestroySemaphore)               \
  X(vkCreateFence)                    \
  X(vkDestroyFence)                   \
  X(vkWaitForFences)                  \
  X(vkResetFences)                    \
  X(vkResetCommandBuffer)             \
  X(vkBeginCommandBuffer)             \
  X(vkEndCommandBuffer)               \
  X(vkCmdPipelineBarrier)             \
  X(vkQueueSubmit)                    \
  X(vkQueueWaitIdle)                  \
  X(vkCreateRenderPass)               \
  X(vkDestroyRenderPass)              \
  X(vkCreateDescriptorSetLayout)      \
  X(vkDestroyDescriptorSetLayout)     \
  X(vkCreatePipelineLayout)           \
  X(vkDestroyPipelineLayout)          \
  X(vkCreateShaderModule)             \
  X(vkDestroyShaderModule)            \
  X(vkCreateGraphicsPipelines)        \
  X(vkDestroyPipeline)                \
  X(vkCreateFramebuffer)              \
  X(vkDestroyFramebuffer)             \
  X(vkCreateDescriptorPool)           \
  X(vkDestroyDescriptorPool)          \
  X(vkAllocateDescriptorSets)         \
  X(vkUpdateDescriptorSets)           \
  X(vkCreateBuffer)                   \
  X(vkDestroyBuffer)                  \
  X(vkGetBufferMemoryRequirements)    \
  X(vkAllocateMemory)                 \
  X(vkFreeMemory)                     \
  X(vkBindBufferMemory)               \
  X(vkMapMemory)                      \
  X(vkUnmapMemory)                    \
  X(vkCreateImage)                    \
  X(vkDestroyImage)                   \
  X(vkGetImageMemoryRequirements)     \
  X(vkBindImageMemory)                \
  X(vkCreateSampler)                  \
  X(vkDestroySampler)                 \
  X(vkCmdCopyBufferToImage)           \
  X(vkCmdBeginRenderPass)             \
  X(vkCmdEndRenderPass)               \
  X(vkCmdBindPipeline)                \
  X(vkCmdBindDescriptorSets)          \
  X(vkCmdSetViewport)                 \
  X(vkCmdSetScissor)                  \
  X(vkCmdBindVertexBuffers)           \
  X(vkCmdBindIndexBuffer)             \
  X(vkCmdDrawIndexed)

// The opened loader library; closed when the last holder lets go.
class Loader {
public:
  // Closing the library may unmap its code, after which every pointer obtained through this loader
  // dangles.
  ~Loader();
  // A copy would close the same handle a second time, so holders share one object through the
  // shared_ptr instead.
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  // The system loader, or the default library's failure.
  static std::expected<std::shared_ptr<Loader>, std::string> open();
  // The root of all lookups, meant to be handed to Vk::load_global. It points into the opened
  // library and is valid only while this object lives.
  PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;

private:
  Loader() = default;
  // Owned by this object; set by open() once the entry point has been found.
  void* handle_ = nullptr;
};

// Table of command pointers, all null until the matching load step has run. It does not hold the
// Loader itself, so the owner must keep that alive alongside it.
struct Vk {
// Turns vkCreateDevice, for example, into the member "PFN_vkCreateDevice vkCreateDevice =
// nullptr;".
#define ZUVFE_VK_FIELD(name) PFN_##name name = nullptr;
  ZUVFE_VK_GLOBAL(ZUVFE_VK_FIELD)
  ZUVFE_VK_INSTANCE(ZUVFE_VK_FIELD)
  ZUVFE_VK_DEVICE(ZUVFE_VK_FIELD)
#undef ZUVFE_VK_FIELD
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;

  // Comes first: it also stores gipa, which load_instance calls.
  void load_global(PFN_vkGetInstanceProcAddr gipa);
  // Needs load_global before it and a live instance.
  void load_instance(VkInstance instance);
  // Needs load_instance before it. The pointers are valid for this device and its queues and
  // command buffers only, so a second device needs its own table.
  void load_device(VkDevice device);
};

// "ERROR_SURFACE_LOST_KHR" for VK_ERROR_SURFACE_LOST_KHR; a decimal number
// for a code without a name.
std::string result_name(VkResult r);
// "<what>: <result name>"
std::string failed(const char* what, VkResult r);

}  // namespace gfx::window::gpu
