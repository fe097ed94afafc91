/*
 * Creates and frees Vulkan buffers and sampled textures and moves pixels and geometry from the CPU
 * into them. Buffers and images both go through find_memory_type, then create, allocate and bind,
 * undoing the earlier steps when a later one fails. Pixels reach an image by one of two paths:
 * create_texture makes a new image and blocks until its copy is done, while upload_texture writes
 * to an existing image through two alternating slots guarded by fences. Geometry is written
 * straight into mapped buffers whose sizes plan_trim and plan_growth decide. The destroy functions
 * do not wait for the GPU, so the caller must be sure the work using those objects has finished.
 */
#include "gfx/window/gpu/memory.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gfx::window::gpu {

namespace {

// Smallest power of two not below v: 65537 gives 131072, 65536 stays as it is, and 0 gives 1.
VkDeviceSize next_pow2(VkDeviceSize v) {
  VkDeviceSize p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Records a layout change for a colour image with one mip level and one layer, which is what
// allocate_image_memory makes. Work in dst_stage waits for src_stage, and writes named in
// src_access become visible to dst_access.
void barrier(const Vk& vk, VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
             VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  // Both families are ignored because the image stays with the same queue family; no ownership
  // transfer takes place.
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// Returns the lowest index that passes both tests. Bit i of type_bits says whether the resource
// may live in type i, so with type_bits 0b1010 only types 1 and 3 are considered. A type may have
// more flags than wanted, but must have all the wanted ones.
std::expected<std::uint32_t, std::string> find_memory_type(const VkPhysicalDeviceMemoryProperties& props,
                                                           std::uint32_t type_bits, VkMemoryPropertyFlags wanted) {
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i)
    if ((type_bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  return std::unexpected("Failed to find suitable memory type");
}

// Makes a buffer the CPU can map. The memory is host coherent, so callers copy into it and unmap
// without flushing. Vulkan does not accept a size of zero. On failure nothing is left allocated;
// on success the caller owns the result and hands it to destroy_buffer.
std::expected<Buffer, std::string> allocate_buffer_memory(const DeviceRef& d, VkDeviceSize size,
                                                          VkBufferUsageFlags usage) {
  const Vk& vk = *d.vk;
  Buffer b;
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  bi.usage = usage;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vk.vkCreateBuffer(d.device, &bi, nullptr, &b.buffer); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to create buffer", r));
  VkMemoryRequirements req{};
  vk.vkGetBufferMemoryRequirements(d.device, b.buffer, &req);
  auto type = find_memory_type(*d.memory, req.memoryTypeBits,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) {
    vk.vkDestroyBuffer(d.device, b.buffer, nullptr);
    return std::unexpected(type.error());
  }
  // The allocation uses req.size, which can be larger than the requested size because of
  // alignment. Callers track the size they asked for, not this one.
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, *type};
  if (VkResult r = vk.vkAllocateMemory(d.device, &ai, nullptr, &b.memory); r != VK_SUCCESS) {
    vk.vkDestroyBuffer(d.device, b.buffer, nullptr);
    return std::unexpected(failed("Failed to allocate buffer memory", r));
  }
  if (VkResult r = vk.vkBindBufferMemory(d.device, b.buffer, b.memory, 0); r != VK_SUCCESS) {
    // From here both handles exist, so destroy_buffer can release the pair; the earlier failures
    // had just the buffer to destroy.
    destroy_buffer(d, b);
    return std::unexpected(failed("Failed to bind buffer memory", r));
  }
  return b;
}

// Null handles are skipped and the struct is cleared at the end, so a half-made buffer can be
// passed and a second call does nothing. The GPU must no longer be using the buffer.
void destroy_buffer(const DeviceRef& d, Buffer& b) {
  if (b.buffer) d.vk->vkDestroyBuffer(d.device, b.buffer, nullptr);
  if (b.memory) d.vk->vkFreeMemory(d.device, b.memory, nullptr);
  b = {};
}

// Makes a 2D image in device-local memory with its view and sampler, but puts no pixels in it. The
// image starts in the undefined layout, so a first upload has to move it out of that layout before
// a shader may read it. Each failure after the image exists goes through destroy_texture, which
// skips what has not been made yet.
std::expected<Texture, std::string> allocate_image_memory(const DeviceRef& d, std::uint32_t width,
                                                          std::uint32_t height, VkFormat format, VkFilter filter) {
  const Vk& vk = *d.vk;
  Texture t;
  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {width, height, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The image can be copied into and sampled, nothing else. Reading it back or rendering into it
  // would need more usage flags here.
  ii.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vk.vkCreateImage(d.device, &ii, nullptr, &t.image); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to create image", r));
  VkMemoryRequirements req{};
  vk.vkGetImageMemoryRequirements(d.device, t.image, &req);
  // Device-local memory need not be mappable, which is why pixels arrive through a staging buffer.
  auto type = find_memory_type(*d.memory, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!type) {
    destroy_texture(d, t);
    return std::unexpected(type.error());
  }
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, *type};
  if (VkResult r = vk.vkAllocateMemory(d.device, &ai, nullptr, &t.memory); r != VK_SUCCESS) {
    destroy_texture(d, t);
    return std::unexpected(failed("Failed to allocate image memory", r));
  }
  if (VkResult r = vk.vkBindImageMemory(d.device, t.image, t.memory, 0); r != VK_SUCCESS) {
    destroy_texture(d, t);
    return std::unexpected(failed("Failed to bind image memory", r));
  }
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = t.image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (VkResult r = vk.vkCreateImageView(d.device, &vi, nullptr, &t.view); r != VK_SUCCESS) {
    destroy_texture(d, t);
    return std::unexpected(failed("Failed to create image view", r));
  }
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  si.magFilter = filter;
  si.minFilter = filter;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Clamping keeps filtering at the border from blending in texels of the opposite edge.
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.maxAnisotropy = 1.0f;
  si.compareOp = VK_COMPARE_OP_ALWAYS;
  si.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
  if (VkResult r = vk.vkCreateSampler(d.device, &si, nullptr, &t.sampler); r != VK_SUCCESS) {
    destroy_texture(d, t);
    return std::unexpected(failed("Failed to create sampler", r));
  }
  return t;
}

// Takes the objects down in reverse order of creation: the view goes before the image it refers
// to, and the memory after the image bound to it. Clearing t makes a repeated call harmless, but
// another copy of the same handles would still hold dead ones.
void destroy_texture(const DeviceRef& d, Texture& t) {
  const Vk& vk = *d.vk;
  if (t.sampler) vk.vkDestroySampler(d.device, t.sampler, nullptr);
  if (t.view) vk.vkDestroyImageView(d.device, t.view, nullptr);
  if (t.image) vk.vkDestroyImage(d.device, t.image, nullptr);
  if (t.memory) vk.vkFreeMemory(d.device, t.memory, nullptr);
  t = {};
}

// Creates a texture and fills it in one blocking call, leaving it in the shader-read layout. bytes
// must not be empty and must hold width × height tightly packed texels of the format, since the
// copy reads that much from staging. It waits for the whole queue to go idle, so it suits setup
// more than per-frame changes.
std::expected<Texture, std::string> create_texture(const DeviceRef& d, std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> bytes, VkFormat format,
                                                   VkFilter filter) {
  const Vk& vk = *d.vk;
  auto tex = allocate_image_memory(d, width, height, format, filter);
  if (!tex) return tex;
  Texture t = *tex;
  auto staging = allocate_buffer_memory(d, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  if (!staging) {
    destroy_texture(d, t);
    return std::unexpected(staging.error());
  }
  Buffer s = *staging;
  // Common exit for failures once both image and staging buffer exist. cb is null until a command
  // buffer has been allocated, and then there is none to free.
  auto fail = [&](std::string text, VkCommandBuffer cb) -> std::expected<Texture, std::string> {
    if (cb) vk.vkFreeCommandBuffers(d.device, d.pool, 1, &cb);
    destroy_buffer(d, s);
    destroy_texture(d, t);
    return std::unexpected(std::move(text));
  };
  void* map = nullptr;
  if (VkResult r = vk.vkMapMemory(d.device, s.memory, 0, bytes.size(), 0, &map); r != VK_SUCCESS)
    return fail(failed("Failed to map staging memory", r), VK_NULL_HANDLE);
  std::memcpy(map, bytes.data(), bytes.size());
  vk.vkUnmapMemory(d.device, s.memory);
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, d.pool,
                                 VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  if (VkResult r = vk.vkAllocateCommandBuffers(d.device, &ai, &cb); r != VK_SUCCESS)
    return fail(failed("Failed to allocate command buffers", r), VK_NULL_HANDLE);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                              VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  if (VkResult r = vk.vkBeginCommandBuffer(cb, &bi); r != VK_SUCCESS)
    return fail(failed("Failed to begin command buffer", r), cb);
  // The old contents are of no interest, so the source layout is undefined and there is nothing
  // earlier to wait for. The copy below needs the image in the transfer layout.
  barrier(vk, cb, t.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vk.vkCmdCopyBufferToImage(cb, s.buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Fragment shader reads must wait for the copy's writes, and the layout must become the one the
  // descriptors name.
  barrier(vk, cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  if (VkResult r = vk.vkEndCommandBuffer(cb); r != VK_SUCCESS) return fail(failed("Failed to end command buffer", r), cb);
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  if (VkResult r = vk.vkQueueSubmit(d.queue, 1, &si, VK_NULL_HANDLE); r != VK_SUCCESS)
    return fail(failed("Failed to submit queue", r), cb);
  // The staging buffer and the command buffer are in use until the copy completes; this wait is
  // what allows freeing both right after.
  if (VkResult r = vk.vkQueueWaitIdle(d.queue); r != VK_SUCCESS) return fail(failed("Failed to wait queue idle", r), cb);
  vk.vkFreeCommandBuffers(d.device, d.pool, 1, &cb);
  destroy_buffer(d, s);
  return t;
}

// Fills a staging slot, records the copies between two layout changes and submits them with the
// slot's fence. The final barrier orders the copy before fragment shader reads submitted later to
// the same queue, so the caller need not wait. old_layout must be the image's real layout, or
// undefined if its present contents may be lost.
std::expected<void, std::string> upload_texture(UploadState& up, const DeviceRef& d, VkImage image,
                                                std::span<const UploadRegion> regions, VkImageLayout old_layout) {
  const Vk& vk = *d.vk;
  VkDeviceSize total = 0;
  for (const auto& r : regions) total += r.bytes.size();
  UploadSlot& slot = up.slots[up.next];
  // The slots take turns, so a call waits only if the upload before the previous one is still
  // running. The turn passes on even when this call fails later.
  up.next = 1 - up.next;
  // A slot gets its fence and command buffer on first use. If the second of the two cannot be
  // made, the first is destroyed and the state stays 2, so the slot's next turn starts over.
  if (slot.state == 2) {
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
    if (VkResult r = vk.vkCreateFence(d.device, &fi, nullptr, &slot.fence); r != VK_SUCCESS)
      return std::unexpected(failed("Failed to create upload fence", r));
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, d.pool,
                                   VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    if (VkResult r = vk.vkAllocateCommandBuffers(d.device, &ai, &slot.command_buffer); r != VK_SUCCESS) {
      vk.vkDestroyFence(d.device, slot.fence, nullptr);
      slot.fence = VK_NULL_HANDLE;
      return std::unexpected(failed("Failed to allocate upload command buffer", r));
    }
    slot.capacity = 0;
    slot.state = 0;
  }
  // The GPU may still be reading this slot's staging memory and executing its command buffer. Both
  // are rewritten below, so the fence has to signal first.
  if (slot.state == 1) {
    if (VkResult r = vk.vkWaitForFences(d.device, 1, &slot.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
      return std::unexpected(failed("Failed to wait for upload fence", r));
    slot.state = 0;
  }
  // Staging memory only grows here, to exactly the size needed. The old buffer is dropped without
  // copying, as its contents belong to a finished upload. Capacity goes to zero before the new
  // allocation, so a failure leaves the slot empty and the next turn allocates again.
  if (slot.capacity < total) {
    if (slot.staging.buffer) {
      vk.vkUnmapMemory(d.device, slot.staging.memory);
      destroy_buffer(d, slot.staging);
      slot.mapping = nullptr;
      slot.capacity = 0;
    }
    auto b = allocate_buffer_memory(d, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    if (!b) return std::unexpected(b.error());
    if (VkResult r = vk.vkMapMemory(d.device, b->memory, 0, total, 0, &slot.mapping); r != VK_SUCCESS) {
      destroy_buffer(d, *b);
      return std::unexpected(failed("Failed to map staging memory", r));
    }
    // The mapping is kept for the life of the buffer, so later uploads that fit just copy into it.
    slot.staging = *b;
    slot.capacity = total;
  }
  std::vector<VkBufferImageCopy> copies;
  VkDeviceSize offset = 0;
  // Regions are packed back to back: two 2 × 2 RGBA8 regions take 16 bytes each, so the second
  // starts at offset 16. The buffer row length is left at 0, which means rows without padding, and
  // each region's byte count must leave the next offset a multiple of the texel size.
  for (const auto& r : regions) {
    std::memcpy(static_cast<std::uint8_t*>(slot.mapping) + offset, r.bytes.data(), r.bytes.size());
    VkBufferImageCopy c{};
    c.bufferOffset = offset;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {r.x, r.y, 0};
    c.imageExtent = {r.w, r.h, 1};
    copies.push_back(c);
    offset += r.bytes.size();
  }
  if (VkResult r = vk.vkResetCommandBuffer(slot.command_buffer, 0); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to reset upload command buffer", r));
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                              VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  if (VkResult r = vk.vkBeginCommandBuffer(slot.command_buffer, &bi); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to begin upload command buffer", r));
  // From undefined the old pixels may be discarded, which suits an image not yet filled.
  if (old_layout == VK_IMAGE_LAYOUT_UNDEFINED) {
    barrier(vk, slot.command_buffer, image, old_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  } else if (old_layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
    // Pixels outside the regions survive this transition. It waits for fragment shaders of earlier
    // submissions, which may still be sampling the image.
    barrier(vk, slot.command_buffer, image, old_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
  } else {
    // A layout other than these two is a programming error and ends the process instead of
    // returning an error.
    std::fputs("Unsupported layout transition\n", stderr);
    std::abort();
  }
  vk.vkCmdCopyBufferToImage(slot.command_buffer, slot.staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            static_cast<std::uint32_t>(copies.size()), copies.data());
  barrier(vk, slot.command_buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  if (VkResult r = vk.vkEndCommandBuffer(slot.command_buffer); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to end upload command buffer", r));
  // The fence must be unsignaled when submitted. It starts out signaled and is signaled again
  // after each completed upload.
  if (VkResult r = vk.vkResetFences(d.device, 1, &slot.fence); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to reset upload fence", r));
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &slot.command_buffer;
  if (VkResult r = vk.vkQueueSubmit(d.queue, 1, &si, slot.fence); r != VK_SUCCESS)
    return std::unexpected(failed("Failed to submit upload", r));
  // Set only after a successful submit. After a failed one the slot stays idle, so no later call
  // waits for a fence that nothing will signal.
  slot.state = 1;
  return {};
}

// Resets used slots to the not-created state, so a later upload could build them again. The caller
// must have waited for the GPU, because submitted slots are not waited for here. The command
// buffers are not freed one by one; they stay with their pool.
void destroy_upload_state(UploadState& up, const DeviceRef& d) {
  for (auto& slot : up.slots) {
    if (slot.state == 2) continue;
    if (slot.staging.buffer) {
      d.vk->vkUnmapMemory(d.device, slot.staging.memory);
      destroy_buffer(d, slot.staging);
    }
    if (slot.fence) d.vk->vkDestroyFence(d.device, slot.fence, nullptr);
    slot = UploadSlot{};
  }
}

// Shrinks to the power of two that holds the window's peak, but not below the minimum. With
// capacity 1048576, mark 200000 and minimum 65536 the target is 262144, and 4 × 200000 is within
// the capacity, so it trims. With mark 300000 the product exceeds the capacity and the buffer
// stays, which avoids remaking it for small swings.
CapacityStep plan_trim(VkDeviceSize capacity, VkDeviceSize mark, VkDeviceSize minimum) {
  const VkDeviceSize target = std::max(next_pow2(std::max<VkDeviceSize>(mark, 1)), minimum);
  if (target < capacity && capacity >= 4 * mark) return {target, true};
  return {capacity, false};
}

// Rounding up to a power of two leaves room, so slow growth does not remake the buffer each frame:
// need 70000 over capacity 65536 gives 131072. A need equal to the capacity still fits.
CapacityStep plan_growth(VkDeviceSize capacity, VkDeviceSize need, VkDeviceSize minimum) {
  if (need > capacity) return {std::max(next_pow2(need), minimum), true};
  return {capacity, false};
}

// Writes the frame's whole geometry from the start of both buffers. It may destroy or overwrite
// them at once, so the GPU must be done with the frames that used them. Trimming runs before
// growth, and the buffers exist on success even when both counts are zero.
std::expected<void, std::string> upload_geometry(GeometryBuffers& g, const DeviceRef& d, const void* vertices,
                                                 std::size_t vertex_count, const std::uint32_t* indices,
                                                 std::size_t index_count,
                                                 std::chrono::steady_clock::time_point now) {
  const Vk& vk = *d.vk;
  // 52 bytes is the vertex stride the pipeline declares, and 4 the size of a 32-bit index; a
  // change of the vertex layout has to reach both places.
  const VkDeviceSize vb = 52 * static_cast<VkDeviceSize>(vertex_count);
  const VkDeviceSize ib = 4 * static_cast<VkDeviceSize>(index_count);
  // The marks take in this frame before any trimming, so a trimmed buffer is still large enough
  // for it.
  g.vertex_mark = std::max(g.vertex_mark, vb);
  g.index_mark = std::max(g.index_mark, ib);
  // Replaces a buffer without keeping its contents, which are rewritten below anyway. If the
  // allocation fails, the buffer is null with capacity 0, and the next call makes it again through
  // the growth step.
  auto remake = [&](Buffer& b, VkDeviceSize& cap, VkDeviceSize size,
                    VkBufferUsageFlags usage) -> std::expected<void, std::string> {
    destroy_buffer(d, b);
    cap = 0;
    auto nb = allocate_buffer_memory(d, size, usage);
    if (!nb) return std::unexpected(nb.error());
    b = *nb;
    cap = size;
    return {};
  };
  if (now - g.window_start >= std::chrono::seconds(10)) {
    if (auto s = plan_trim(g.vertex_capacity, g.vertex_mark, min_vertex_bytes); s.recreate)
      if (auto r = remake(g.vertex, g.vertex_capacity, s.capacity, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !r) return r;
    if (auto s = plan_trim(g.index_capacity, g.index_mark, min_index_bytes); s.recreate)
      if (auto r = remake(g.index, g.index_capacity, s.capacity, VK_BUFFER_USAGE_INDEX_BUFFER_BIT); !r) return r;
    // The new window starts from this frame's sizes, not from zero. If a remake above failed, the
    // window stays open.
    g.vertex_mark = vb;
    g.index_mark = ib;
    g.window_start = now;
  }
  // A missing buffer is made even when there is nothing to store: with capacity 0 and need 0 the
  // plan keeps 0, so the maximum raises the size to the minimum.
  if (auto s = plan_growth(g.vertex_capacity, vb, min_vertex_bytes); s.recreate || !g.vertex.buffer)
    if (auto r = remake(g.vertex, g.vertex_capacity, std::max(s.capacity, min_vertex_bytes),
                        VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        !r)
      return r;
  if (auto s = plan_growth(g.index_capacity, ib, min_index_bytes); s.recreate || !g.index.buffer)
    if (auto r = remake(g.index, g.index_capacity, std::max(s.capacity, min_index_bytes),
                        VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
        !r)
      return r;
  // Vulkan does not allow mapping zero bytes, so an empty frame skips the copy and leaves the old
  // contents.
  if (vertex_count > 0) {
    void* map = nullptr;
    if (VkResult r = vk.vkMapMemory(d.device, g.vertex.memory, 0, vb, 0, &map); r != VK_SUCCESS)
      return std::unexpected(failed("Failed to map vertex memory", r));
    std::memcpy(map, vertices, vb);
    vk.vkUnmapMemory(d.device, g.vertex.memory);
  }
  if (index_count > 0) {
    void* map = nullptr;
    if (VkResult r = vk.vkMapMemory(d.device, g.index.memory, 0, ib, 0, &map); r != VK_SUCCESS)
      return std::unexpected(failed("Failed to map index memory", r));
    std::memcpy(map, indices, ib);
    vk.vkUnmapMemory(d.device, g.index.memory);
  }
  return {};
}

// Clears the capacities along with the buffers, so a later upload_geometry makes them afresh.
void destroy_geometry(GeometryBuffers& g, const DeviceRef& d) {
  destroy_buffer(d, g.vertex);
  destroy_buffer(d, g.index);
  g.vertex_capacity = g.index_capacity = 0;
}

}  // namespace gfx::window::gpu
