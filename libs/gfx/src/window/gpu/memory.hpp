#pragma once
// GPU memory: buffers, textures, uploads of pixels into textures and of the
// frame's geometry into the vertex and index buffers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gfx/window/gpu/vk.hpp"

namespace gfx::window::gpu {

// What creating buffers and textures needs of the renderer.
struct DeviceRef {
  const Vk* vk = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  const VkPhysicalDeviceMemoryProperties* memory = nullptr;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
};

std::expected<std::uint32_t, std::string> find_memory_type(const VkPhysicalDeviceMemoryProperties& props,
                                                           std::uint32_t type_bits, VkMemoryPropertyFlags wanted);
std::expected<Buffer, std::string> allocate_buffer_memory(const DeviceRef& d, VkDeviceSize size,
                                                          VkBufferUsageFlags usage);
void destroy_buffer(const DeviceRef& d, Buffer& b);
std::expected<Texture, std::string> allocate_image_memory(const DeviceRef& d, std::uint32_t width,
                                                          std::uint32_t height, VkFormat format, VkFilter filter);
std::expected<Texture, std::string> create_texture(const DeviceRef& d, std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> bytes, VkFormat format,
                                                   VkFilter filter);
void destroy_texture(const DeviceRef& d, Texture& t);

struct UploadRegion {
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 0, h = 0;
  std::span<const std::uint8_t> bytes;
};

struct UploadSlot {
  Buffer staging;
  void* mapping = nullptr;
  VkDeviceSize capacity = 0;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  std::uint8_t state = 2;  // 2 not created, 0 idle, 1 submitted
};

struct UploadState {
  UploadSlot slots[2];
  std::uint32_t next = 0;
};

// Copies the regions into the image through the next staging slot; returns
// without waiting for the copy.
std::expected<void, std::string> upload_texture(UploadState& up, const DeviceRef& d, VkImage image,
                                                std::span<const UploadRegion> regions, VkImageLayout old_layout);
void destroy_upload_state(UploadState& up, const DeviceRef& d);

// Vertex and index buffers that grow to the frame's need at once and shrink
// after a ten-second window that used less than a quarter of them.
struct GeometryBuffers {
  Buffer vertex;
  VkDeviceSize vertex_capacity = 0;
  Buffer index;
  VkDeviceSize index_capacity = 0;
  VkDeviceSize vertex_mark = 0, index_mark = 0;
  std::chrono::steady_clock::time_point window_start{};
};

inline constexpr VkDeviceSize min_vertex_bytes = 65536;
inline constexpr VkDeviceSize min_index_bytes = 131072;

// The capacity a buffer should have: grown to the need, or trimmed at the end
// of a window. Pure, for the frame and for tests.
struct CapacityStep {
  VkDeviceSize capacity;
  bool recreate;
};
CapacityStep plan_trim(VkDeviceSize capacity, VkDeviceSize mark, VkDeviceSize minimum);
CapacityStep plan_growth(VkDeviceSize capacity, VkDeviceSize need, VkDeviceSize minimum);

std::expected<void, std::string> upload_geometry(GeometryBuffers& g, const DeviceRef& d, const void* vertices,
                                                 std::size_t vertex_count, const std::uint32_t* indices,
                                                 std::size_t index_count,
                                                 std::chrono::steady_clock::time_point now);
void destroy_geometry(GeometryBuffers& g, const DeviceRef& d);

}  // namespace gfx::window::gpu
