/*
 * Draws a scene into a swapchain image and presents it, doing only as much work as the change
 * since the last scene needs. render_frame skips scenes that look the same, rebuilds a stale
 * swapchain, waits for the previous frame, acquires an image, refreshes glyph, image and video
 * textures, tessellates, records the draws and hands over to submit_and_present. The fence wait
 * must come before the texture, buffer and command work, because successive frames share one set
 * of those objects. An outdated swapchain or lost surface is noted in a flag that the next call
 * acts on.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/numeric.hpp"
#include "gfx/window/gpu/renderer.hpp"

namespace gfx::window::gpu {

namespace {

using Clock = std::chrono::steady_clock;
using damage::Damage;
using scene::Rect;

// Gives the smallest rectangle around both, including any gap between them: {0,0,2,1} and
// {5,3,1,1} become {0,0,6,4}.
Rect unite(Rect a, Rect b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Turns a rounded pixel position into an integer no larger than the limit, so 900 in an 800 pixel
// wide target becomes 800.
std::uint32_t clamp_px(float v, std::uint32_t limit) {
  return std::min(base::saturate_cast<std::uint32_t>(v), limit);
}

// The comparison is exact, so even a tiny change of one channel counts as a new background.
bool same_background(const scene::Color& a, const scene::Color& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Collects timings for the startup trace as one line of text. Each phase covers the time since the
// previous one, so the calls must follow the order of the work.
struct Phases {
  bool on = false;
  Clock::time_point mark;
  std::string text;
  void phase(const char* label) {
    if (!on) return;
    const auto now = Clock::now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %.1fms", text.empty() ? "" : ", ", label,
                  std::chrono::duration<double, std::milli>(now - mark).count());
    text += buf;
    mark = now;
  }
};

}  // namespace

// Returns false when nothing was drawn because nothing changed or the surface is gone. True means
// a frame was presented, or the swapchain or surface failed during acquire or present and a flag
// now records it. Other failures come back as error text. Width and height are in physical pixels.
std::expected<bool, std::string> GpuRenderer::render_frame(const scene::SceneHandle& scene, std::uint32_t width,
                                                           std::uint32_t height, std::uint32_t zoom) {
  if (surface_lost_ || shut_down_) return false;
  Context& c = *context_;
  const Vk& vk = c.vk;

  // The cheap way out: same size, same zoom and either the same scene object or an equal
  // background and node list. A dirty swapchain skips this test, since its images must be drawn
  // again even for an unchanged scene.
  if (!swapchain_dirty_ && previous_ && previous_width_ == width && previous_height_ == height &&
      previous_zoom_ == zoom) {
    if (previous_ == scene ||
        (same_background(previous_->background, scene->background) && previous_->nodes == scene->nodes))
      return false;
  }
  // The surface can report a new rotation shortly after a swapchain is made, so it is polled for a
  // limited number of frames. Counting from 0, the values 0 to 29 allow 30 matching checks, after
  // which the query is no longer paid for. A change marks the swapchain dirty and restarts the
  // count.
  if (!swapchain_dirty_ && transform_checks_ <= 29) {
    VkSurfaceCapabilitiesKHR caps{};
    if (vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(c.physical_device, c.surface, &caps) == VK_SUCCESS) {
      const std::uint32_t wanted = choose_pre_transform(caps);
      if (wanted != c.pre_transform) {
        swapchain_dirty_ = true;
        previous_.reset();
        transform_checks_ = 0;
      } else {
        ++transform_checks_;
      }
    }
  }
  if (!swapchain_dirty_) {
    std::uint32_t ew = width, eh = height;
    if (is_rotated(c.pre_transform)) std::swap(ew, eh);
    // A size mismatch alone is not enough to rebuild. The surface may clamp or dictate the extent,
    // so it can differ from the request for good; comparing with the last requested size avoids a
    // rebuild on each frame in that case.
    if ((c.extent.width != ew || c.extent.height != eh) &&
        (width != requested_width_ || height != requested_height_)) {
      swapchain_dirty_ = true;
      previous_.reset();
    }
  }
  if (swapchain_dirty_) {
    requested_width_ = width;
    requested_height_ = height;
    transform_checks_ = 0;
    // Without a previous scene the damage step has nothing to compare with, which suits new images
    // that hold no earlier picture.
    previous_.reset();
    auto r = c.recreate_swapchain(width, height);
    if (r) {
      // The framebuffers refer to the image views that recreate_swapchain has just replaced, so
      // they are rebuilt along with them.
      destroy_framebuffers();
      r = create_framebuffers();
    }
    if (!r) {
      // Only the error text is available here, so a lost surface is recognised by its name in that
      // text. Changing how these messages are worded would break this test.
      if (r.error().find("SURFACE_LOST") != std::string::npos) {
        surface_lost_ = true;
        return false;
      }
      return std::unexpected(r.error());
    }
    // The damage history describes images that no longer exist. UINT64_MAX marks an image that has
    // not been drawn yet.
    history_.clear();
    image_stamps_.assign(framebuffers_.size(), UINT64_MAX);
    swapchain_dirty_ = false;
  }

  // Scene rectangles are in cells of 2 by 4 pixels times the zoom. At zoom 4 a cell is 8 by 16
  // pixels, so an 800 by 640 window is 100 by 40 cells.
  const float cw = static_cast<float>(2 * zoom), ch = static_cast<float>(4 * zoom);
  const Rect full{0, 0, static_cast<float>(width) / cw, static_cast<float>(height) / ch};
  std::optional<damage::FrameRecord> prev;
  if (previous_) prev = damage::FrameRecord{previous_, previous_width_, previous_height_, previous_zoom_};
  const Damage dmg = damage::frame_damage(prev, scene, width, height, zoom, full);
  if (dmg.is_none()) return false;
  const Rect damage_rect = dmg.is_full() ? full : dmg.rect;

  Phases phases;
  phases.on = frame_ == 0 && std::getenv("GFX_DEBUG_STARTUP") != nullptr;
  phases.mark = Clock::now();

  // Only one frame is in flight. Once this wait returns, the GPU no longer uses the command
  // buffer, uniform memory, geometry or textures, so the steps below may change or destroy them.
  vk.vkWaitForFences(c.device, 1, &c.in_flight, VK_TRUE, UINT64_MAX);
  std::uint32_t index = 0;
  const VkResult acq = vk.vkAcquireNextImageKHR(c.device, c.swapchain, UINT64_MAX, c.image_available, VK_NULL_HANDLE,
                                                &index);
  // This return and the next come before the fence is reset, so the fence stays signaled and the
  // wait in a later call does not block.
  if (acq == VK_ERROR_OUT_OF_DATE_KHR) {
    swapchain_dirty_ = true;
    return true;
  }
  if (acq == VK_ERROR_SURFACE_LOST_KHR) {
    surface_lost_ = true;
    previous_.reset();
    return true;
  }
  if (acq != VK_SUCCESS && acq != VK_SUBOPTIMAL_KHR) return std::unexpected(failed("acquire image", acq));
  // The fence is reset only now that an image has been acquired and a submit is to follow, which
  // will signal it again.
  if (VkResult e = vk.vkResetFences(c.device, 1, &c.in_flight); e != VK_SUCCESS)
    return std::unexpected(failed("reset fences", e));
  phases.phase("acquire");

  // An image never drawn since the swapchain was made is moved to the
  // presentable layout in this frame and drawn whole.
  const bool prime = index < c.primed.size() && !c.primed[index];
  Rect region = full;
  bool whole = true;
  // An acquired image holds the picture from when it was last drawn, not the previous frame. If
  // image 0 was drawn in frame 1 and returns for frame 4, it needs the damage of frames 2 and 3 as
  // well as this frame's own, which joins the history only at the end.
  if (!prime && index < image_stamps_.size() && image_stamps_[index] != UINT64_MAX) {
    const Damage since = history_.since(image_stamps_[index]);
    whole = since.is_full();
    if (since.is_none()) region = damage_rect;
    else if (!since.is_full()) region = unite(damage_rect, since.rect);
  }
  VkRect2D scissor{{0, 0}, c.extent};
  const bool is_full_region = whole || (region.x == 0 && region.y == 0 && region.w == full.w && region.h == full.h);
  // Cells map directly to target pixels only without rotation, so a rotated swapchain keeps the
  // full scissor.
  if (!is_full_region && c.pre_transform == VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) {
    // Edges are rounded outwards so that partly covered pixels are redrawn. With 8 pixel cells, x
    // 1.3 and width 2 give 10.4 to 26.4, which becomes 10 to 27, a width of 17.
    const std::uint32_t x0 = clamp_px(std::floor(region.x * cw), c.extent.width);
    const std::uint32_t x1 = clamp_px(std::ceil((region.x + region.w) * cw), c.extent.width);
    const std::uint32_t y0 = clamp_px(std::floor(region.y * ch), c.extent.height);
    const std::uint32_t y1 = clamp_px(std::ceil((region.y + region.h) * ch), c.extent.height);
    scissor = {{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
               {std::max<std::uint32_t>(x1 > x0 ? x1 - x0 : 0, 1), std::max<std::uint32_t>(y1 > y0 ? y1 - y0 : 0, 1)}};
  }

  // Glyphs and images come before tessellation, because the vertices carry texture coordinates
  // that depend on where both ended up in their atlases.
  if (auto r = refresh_glyphs(zoom, wanted_glyphs(*scene)); !r) return std::unexpected(r.error());
  if (auto r = prepare_frame_images(*scene); !r) return std::unexpected(r.error());
  phases.phase("atlas+images");

  tessellate::VideoPlane plane;
  // Kind 0 is an RGBA video texture, 1 is NV12 and 2 means no video. The coordinates are pulled in
  // by half a texel so that linear filtering does not reach past the edge: a width of 100 gives
  // 0.005 to 0.995.
  if (res_.video.kind != 2) {
    const float w = static_cast<float>(res_.video.width), h = static_cast<float>(res_.video.height);
    plane.uv[0] = 0.5f / w;
    plane.uv[1] = 0.5f / h;
    plane.uv[2] = (w - 0.5f) / w;
    plane.uv[3] = (h - 0.5f) / h;
    plane.key = res_.video.id;
    plane.kind = res_.video.kind;
  }
  tessellate::tessellate_scene(*scene, static_cast<float>(width), static_cast<float>(height), zoom, res_.glyphs,
                               res_.atlas.uv, plane, vertices_, indices_, batches_);
  const auto now = Clock::now();
  if (auto r = upload_geometry(res_.geometry, device_ref(), vertices_.data(), vertices_.size(), indices_.data(),
                               indices_.size(), now);
      !r)
    return std::unexpected(r.error());
  // Trim the CPU lists.
  vertex_mark_ = std::max(vertex_mark_, vertices_.size());
  index_mark_ = std::max(index_mark_, indices_.size());
  // The CPU lists keep their capacity between frames to avoid allocating again. Every ten seconds
  // they are checked against the largest size seen since the last check.
  const bool elapsed = !last_trim_ || now - *last_trim_ >= std::chrono::seconds(10);
  tessellate::trim_batches(batches_, elapsed);
  if (elapsed) {
    // Shrinks only when the capacity is more than four times the peak, so normal variation does
    // not cause repeated allocation. With a peak of 1000, a capacity above 4000 is cut to about
    // 1024, the next power of two.
    auto shrink = [](auto& v, std::size_t mark) {
      if (v.capacity() <= 4 * std::max<std::size_t>(mark, 1)) return;
      std::size_t target = 1;
      while (target < mark) target <<= 1;
      target = std::max(target, v.size());
      std::remove_reference_t<decltype(v)> tmp;
      tmp.reserve(target);
      tmp.assign(v.begin(), v.end());
      v.swap(tmp);
    };
    shrink(vertices_, vertex_mark_);
    shrink(indices_, index_mark_);
    // The next period starts from the current size, so an old peak stops holding memory.
    vertex_mark_ = vertices_.size();
    index_mark_ = indices_.size();
    last_trim_ = now;
  }

  const UboTransform t = ubo_transform(c.pre_transform, static_cast<float>(width), static_cast<float>(height));
  // The order of these eight floats is a contract with the shaders' uniform block: target size
  // first, then the two rotation rows and the offset.
  const float ubo[8] = {static_cast<float>(c.extent.width), static_cast<float>(c.extent.height), t.rot_a[0],
                        t.rot_a[1], t.rot_b[0], t.rot_b[1], t.rot_t[0], t.rot_t[1]};
  std::memcpy(res_.ubo_map, ubo, sizeof ubo);

  VkCommandBuffer cb = c.command_buffer;
  if (VkResult e = vk.vkResetCommandBuffer(cb, 0); e != VK_SUCCESS) return std::unexpected(failed("reset cmd", e));
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                              VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  if (VkResult e = vk.vkBeginCommandBuffer(cb, &bi); e != VK_SUCCESS) return std::unexpected(failed("begin cmd", e));
  if (prime) {
    // The old contents are discarded, which is fine because a primed image is drawn whole. The
    // source stage matches the stage at which the submit waits for the acquire semaphore, so the
    // layout change cannot run before the image is available.
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = c.images[index];
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
  }
  VkClearValue clear{};
  clear.color.float32[0] = scene->background.r;
  clear.color.float32[1] = scene->background.g;
  clear.color.float32[2] = scene->background.b;
  // Alpha is fixed at 1 whatever the scene's background says, in keeping with the opaque
  // swapchain.
  clear.color.float32[3] = 1.0f;
  // The render area is the scissor, because a partial frame relies on what the image already holds
  // outside it.
  VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, render_pass_, framebuffers_[index],
                           scissor, 1, &clear};
  vk.vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
  // A scene without geometry still goes through the render pass and is presented.
  if (!indices_.empty()) record_draws(cb, scissor);
  vk.vkCmdEndRenderPass(cb);
  if (VkResult e = vk.vkEndCommandBuffer(cb); e != VK_SUCCESS) return std::unexpected(failed("end cmd", e));
  phases.phase("record");
  if (prime) c.primed[index] = true;

  auto presented = submit_and_present(index);
  if (!presented) return std::unexpected(presented.error());
  phases.phase("submit+present");
  if (phases.on) std::fprintf(stderr, "gfx-startup: first render: %s\n", phases.text.c_str());

  // The counter goes up first, so the first frame has number 1. The history entry and the image's
  // stamp must carry the same number, or a later frame would work out the wrong region for this
  // image.
  ++frame_;
  history_.record(frame_, damage_rect);
  if (index < image_stamps_.size()) image_stamps_[index] = frame_;
  // Remembered only after a successful submit, so a frame that returned an error is not taken for
  // the one on screen.
  previous_ = scene;
  previous_width_ = width;
  previous_height_ = height;
  previous_zoom_ = zoom;
  return true;
}

// Draws the batches in order, each clipped to its own scissor and to the frame's. Blending is the
// default pipeline; index runs marked opaque switch to the opaque one and back. The index list
// must not be empty and the render pass must already have begun.
void GpuRenderer::record_draws(VkCommandBuffer cb, const VkRect2D& scissor) {
  const Vk& vk = context_->vk;
  const VkExtent2D ext = context_->extent;
  vk.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, blend_pipeline_);
  vk.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1, &descriptor_set_, 0,
                             nullptr);
  VkViewport vp{0, 0, static_cast<float>(ext.width), static_cast<float>(ext.height), 0, 1};
  vk.vkCmdSetViewport(cb, 0, 1, &vp);
  vk.vkCmdSetScissor(cb, 0, 1, &scissor);
  VkDeviceSize offset = 0;
  vk.vkCmdBindVertexBuffers(cb, 0, 1, &res_.geometry.vertex.buffer, &offset);
  vk.vkCmdBindIndexBuffer(cb, res_.geometry.index.buffer, 0, VK_INDEX_TYPE_UINT32);
  // Signed 64-bit values keep the sums and differences of offsets and extents from wrapping.
  const std::int64_t sx0 = scissor.offset.x, sy0 = scissor.offset.y;
  const std::int64_t sx1 = sx0 + scissor.extent.width, sy1 = sy0 + scissor.extent.height;
  for (const auto& b : batches_.batches) {
    if (b.index_count == 0) continue;
    const std::int64_t bx0 = clamp_px(std::floor(b.scissor[0]), ext.width);
    const std::int64_t bx1 = clamp_px(std::ceil(b.scissor[0] + b.scissor[2]), ext.width);
    const std::int64_t by0 = clamp_px(std::floor(b.scissor[1]), ext.height);
    const std::int64_t by1 = clamp_px(std::ceil(b.scissor[1] + b.scissor[3]), ext.height);
    const std::int64_t x0 = std::max(bx0, sx0), x1 = std::min(bx1, sx1);
    const std::int64_t y0 = std::max(by0, sy0), y1 = std::min(by1, sy1);
    // Batches entirely outside the redrawn region are dropped, which also keeps the unsigned
    // extents below from wrapping.
    if (x0 >= x1 || y0 >= y1) continue;
    VkRect2D s{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
               {static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)}};
    vk.vkCmdSetScissor(cb, 0, 1, &s);
    // Splits the batch at its opaque runs while keeping the index order. For indices 0 to 59 with
    // an opaque run of 6 at 12, it blends 0 to 11, draws 12 to 17 opaque and blends 18 to 59.
    std::uint32_t cursor = b.first_index;
    const std::uint32_t end = b.first_index + b.index_count;
    for (const auto& r : batches_.opaque) {
      // A run that starts before the cursor or reaches past the batch is not split out here; any
      // of its indices in this batch are drawn with blending. The runs need to be in rising order,
      // since the cursor only moves forward.
      if (r.start < cursor || r.start + r.count > end) continue;
      if (r.start > cursor) vk.vkCmdDrawIndexed(cb, r.start - cursor, 1, cursor, 0, 0);
      vk.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, opaque_pipeline_);
      vk.vkCmdDrawIndexed(cb, r.count, 1, r.start, 0, 0);
      // Going back to blending at once means that gaps, later batches and the tail can rely on it
      // being bound.
      vk.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, blend_pipeline_);
      cursor = r.start + r.count;
    }
    if (end > cursor) vk.vkCmdDrawIndexed(cb, end - cursor, 1, cursor, 0, 0);
  }
}

// Chains the frame on the GPU: the submit waits for the acquired image, signals the semaphore that
// belongs to it, and the present waits for that one. The fence tells the CPU when the drawing is
// done.
std::expected<bool, std::string> GpuRenderer::submit_and_present(std::uint32_t index) {
  Context& c = *context_;
  const Vk& vk = c.vk;
  // A bad index here means the semaphore list and the swapchain no longer match, so the process
  // stops before reading past the end.
  if (index >= c.render_finished.size()) {
    std::fputs("gfx: acquired image index beyond the render-finished semaphores\n", stderr);
    std::abort();
  }
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &c.image_available;
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &c.command_buffer;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &c.render_finished[index];
  if (VkResult e = vk.vkQueueSubmit(c.queue, 1, &si, c.in_flight); e != VK_SUCCESS)
    return std::unexpected(failed("submit", e));
  VkPresentInfoKHR pi{};
  pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &c.render_finished[index];
  pi.swapchainCount = 1;
  pi.pSwapchains = &c.swapchain;
  pi.pImageIndices = &index;
  const VkResult e = vk.vkQueuePresentKHR(c.queue, &pi);
  // A suboptimal swapchain still shows the image, so it counts as success and does not force a
  // rebuild.
  if (e == VK_SUCCESS || e == VK_SUBOPTIMAL_KHR) return true;
  // The submit has already gone through, so an outdated swapchain is no error; the flag makes the
  // next render_frame call rebuild it.
  if (e == VK_ERROR_OUT_OF_DATE_KHR) {
    swapchain_dirty_ = true;
    return true;
  }
  if (e == VK_ERROR_SURFACE_LOST_KHR) {
    surface_lost_ = true;
    return true;
  }
  return std::unexpected(failed("present", e));
}

// Builds and uploads a new glyph texture when the plan asks for one, and otherwise returns at
// once. It must run after the fence wait, because it destroys the old texture and rewrites its
// descriptor.
std::expected<void, std::string> GpuRenderer::refresh_glyphs(std::uint32_t zoom, const GlyphLists& wanted) {
  auto lists = plan_glyph_refresh(res_.glyphs, zoom, wanted.cells, wanted.keys);
  if (!lists) return {};
  const bool tracing = std::getenv("GFX_DEBUG_STARTUP") != nullptr;
  // The counts are taken now because the lists are moved into the image builder on the next step.
  const std::size_t ncells = lists->cells.size(), nkeys = lists->keys.size();
  GlyphImage img = build_glyph_image(std::move(*lists), zoom, glyph_height_limit_);
  const auto t3 = Clock::now();
  const DeviceRef d = device_ref();
  auto tex = create_texture(d, img.width, img.height, img.pixels, VK_FORMAT_R8_UNORM, VK_FILTER_LINEAR);
  if (!tex) {
    // The old texture stays in place, but the record of what it holds is cleared, so the next plan
    // cannot match against those lists and skip the rebuild.
    res_.glyphs.cell_chars.clear();
    res_.glyphs.prop_keys.clear();
    return std::unexpected(tex.error());
  }
  if (tracing)
    std::fprintf(stderr, "gfx-startup: atlas: mono %.1fms (%zu glyphs), prop %.1fms (%zu keys), upload %.1fms\n",
                 img.mono_ms, ncells, img.prop_ms, nkeys,
                 std::chrono::duration<double, std::milli>(Clock::now() - t3).count());
  destroy_texture(d, res_.glyphs.texture);
  res_.glyphs.texture = *tex;
  install_glyph_image(res_.glyphs, std::move(img), zoom);
  write_binding(1, res_.glyphs.texture);
  return {};
}

// Binding 3 serves RGBA video, and 4 and 5 the two NV12 planes. Those the current video does not
// use are pointed at the atlas, so they refer to a live texture. The result depends on the video
// kind, which must be set before the call.
void GpuRenderer::point_video_bindings_at_atlas() {
  const std::uint8_t kind = res_.video.kind;
  if (kind != 0) write_binding(3, res_.atlas.texture);
  if (kind != 1) {
    write_binding(4, res_.atlas.texture);
    write_binding(5, res_.atlas.texture);
  }
}

// Brings the image atlas and the video texture in line with the bitmaps of the scene. One bitmap
// may be chosen as video and gets its own texture; the atlas candidates are chosen with its id
// passed along. Like refresh_glyphs, it needs the previous frame to be finished.
std::expected<void, std::string> GpuRenderer::prepare_frame_images(const scene::Scene& scene) {
  std::vector<const bitmap::Bitmap*> bitmaps;
  for (const auto& n : scene.nodes)
    if (const auto* im = std::get_if<scene::node::Image>(&n)) {
      // An image used by several nodes is handled once. The first bitmap with a given id is the
      // one whose pixels and version count.
      const bool seen = std::any_of(bitmaps.begin(), bitmaps.end(),
                                    [&](const bitmap::Bitmap* b) { return b->id() == im->bitmap.id(); });
      if (!seen) bitmaps.push_back(&im->bitmap);
    }
  const DeviceRef d = device_ref();
  const auto video_index = images::choose_video(bitmaps);
  const bitmap::Bitmap* video = video_index ? bitmaps[*video_index] : nullptr;
  const auto candidates = images::atlas_candidates(bitmaps, video ? std::optional(video->id()) : std::nullopt);

  // Sorted pairs of id and version describe the atlas contents regardless of node order, so moving
  // images about in a scene causes no upload.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
  for (const auto* b : candidates) keys.emplace_back(b->id(), b->version());
  std::sort(keys.begin(), keys.end());
  auto& A = res_.atlas;
  if (keys != A.keys) {
    // Idle video bindings show the atlas too, so a new atlas texture means rewriting those as well
    // as binding 2. Otherwise they would keep referring to the destroyed one.
    auto replace_texture = [&](Texture t) {
      if (!A.placeholder) destroy_texture(d, A.texture);
      A.texture = t;
      A.placeholder = false;
      write_binding(2, A.texture);
      point_video_bindings_at_atlas();
    };
    std::vector<std::uint64_t> ids;
    for (const auto* b : candidates) ids.push_back(b->id());
    bool repacked = false;
    // With no images left, the bookkeeping is emptied but the texture stays, since bindings still
    // refer to it.
    if (candidates.empty()) {
      A.keys.clear();
      A.uv.clear();
      A.cache.retain_used({});
    } else {
      std::vector<images::FrameImage> frame;
      for (const auto* b : candidates) frame.push_back({b->id(), b->w(), b->h()});
      // Work on a copy so that a failed upload leaves the planner as it was.
      images::ImageCache cache = A.cache;
      const images::AtlasPlan plan = cache.retain_used(frame);
      // The byte count is four per pixel, so a 32 by 16 placement reads 2048 bytes. A bitmap
      // without RGBA data cannot go into this atlas and stops the process.
      auto region_of = [&](const bitmap::Bitmap& b, const images::AtlasPlacement& p) {
        const std::uint8_t* px = b.rgba_data();
        if (px == nullptr) {
          std::fputs("atlas uploads are RGBA8\n", stderr);
          std::abort();
        }
        return UploadRegion{static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y), p.w, p.h,
                            std::span<const std::uint8_t>(px, static_cast<std::size_t>(p.w) * p.h * 4)};
      };
      // A full plan packs the images from scratch into a new texture, so the planner copy is reset
      // to the placements that the packer chose.
      if (plan.full) {
        images::ImageAtlasPacking pack = images::pack_image_atlas(candidates);
        auto tex = create_texture(d, pack.width, pack.height, pack.pixels, VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_LINEAR);
        if (!tex) return std::unexpected(tex.error());
        replace_texture(*tex);
        images::reset_atlas(cache, pack.width, pack.height, pack.placements, pack.height);
        A.uv = std::move(pack.uv);
        repacked = true;
      } else if (plan.resized) {
        auto tex = allocate_image_memory(d, plan.width, plan.height, VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_LINEAR);
        if (!tex) return std::unexpected(tex.error());
        std::vector<UploadRegion> regions;
        for (const auto* b : candidates) regions.push_back(region_of(*b, cache.placements.at(b->id())));
        if (auto r = upload_texture(res_.uploads, d, tex->image, regions, VK_IMAGE_LAYOUT_UNDEFINED); !r) {
          Texture t = *tex;
          // Part of the upload may already be with the GPU, so the device has to be idle before
          // the texture is destroyed.
          context_->vk.vkDeviceWaitIdle(context_->device);
          destroy_texture(d, t);
          return std::unexpected(r.error());
        }
        replace_texture(*tex);
      } else {
        // The texture is kept, and only newly placed images and those with a changed version are
        // uploaded. An image that went from version 3 to 4 keeps its place and has its pixels
        // replaced there.
        std::vector<UploadRegion> regions;
        for (const auto& [id, p] : plan.uploads)
          for (const auto* b : candidates)
            if (b->id() == id) regions.push_back(region_of(*b, p));
        for (const auto* b : candidates) {
          const bool placed_now = std::any_of(plan.uploads.begin(), plan.uploads.end(),
                                              [&](const auto& u) { return u.first == b->id(); });
          if (placed_now) continue;
          auto it = std::find_if(A.keys.begin(), A.keys.end(), [&](const auto& k) { return k.first == b->id(); });
          if (it != A.keys.end() && it->second != b->version())
            regions.push_back(region_of(*b, cache.placements.at(b->id())));
        }
        if (!regions.empty())
          if (auto r = upload_texture(res_.uploads, d, A.texture.image, regions,
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
              !r)
            return std::unexpected(r.error());
      }
      // The planner and keys are stored only after the uploads succeeded. After a failure the old
      // keys still differ from the scene's, so the next call tries again.
      A.cache = std::move(cache);
      A.keys = keys;
      if (!repacked) A.uv = images::uv_rects(ids, A.cache);
    }
    if (candidates.empty()) A.keys.clear();
  }

  auto& V = res_.video;
  if (video != nullptr) {
    const std::uint8_t kind = video->is_nv12() ? 1 : 0;
    // With the same kind, id and size the existing textures are reused, and pixels are uploaded
    // only when the version moved on. This is the usual path for a playing video.
    if (V.kind == kind && V.id == video->id() && V.width == video->w() && V.height == video->h()) {
      if (V.generation != video->version()) {
        if (kind == 1) {
          const auto* p = video->nv12_planes();
          const UploadRegion y{0, 0, V.width, V.height, *p->y};
          // NV12 stores colour at half size in both directions with two bytes per texel. A 640 by
          // 360 frame has 230400 bytes of Y and a 320 by 180 UV plane of 115200 bytes.
          const UploadRegion uv{0, 0, V.width / 2, V.height / 2, *p->uv};
          if (auto r = upload_texture(res_.uploads, d, V.textures[0].image, {&y, 1},
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
              !r)
            return std::unexpected(r.error());
          if (auto r = upload_texture(res_.uploads, d, V.textures[1].image, {&uv, 1},
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
              !r)
            return std::unexpected(r.error());
        } else {
          const UploadRegion px{0, 0, V.width, V.height,
                                std::span<const std::uint8_t>(video->rgba_data(),
                                                              static_cast<std::size_t>(V.width) * V.height * 4)};
          if (auto r = upload_texture(res_.uploads, d, V.textures[0].image, {&px, 1},
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
              !r)
            return std::unexpected(r.error());
        }
        V.generation = video->version();
      }
    } else {
      if (V.kind != 2) {
        // The kind goes to 2 first because the rebinding reads it, and the bindings move to the
        // atlas before their textures are destroyed. If a step below fails, the state already says
        // that there is no video.
        V.kind = 2;
        point_video_bindings_at_atlas();
        for (auto& t : V.textures) destroy_texture(d, t);
      }
      const std::uint32_t w = video->w(), h = video->h();
      if (kind == 1) {
        const auto* p = video->nv12_planes();
        auto ty = allocate_image_memory(d, w, h, VK_FORMAT_R8_UNORM, VK_FILTER_LINEAR);
        if (!ty) return std::unexpected(ty.error());
        V.textures[0] = *ty;
        auto tuv = allocate_image_memory(d, w / 2, h / 2, VK_FORMAT_R8G8_UNORM, VK_FILTER_NEAREST);
        if (!tuv) {
          destroy_texture(d, V.textures[0]);
          return std::unexpected(tuv.error());
        }
        V.textures[1] = *tuv;
        const UploadRegion y{0, 0, w, h, *p->y};
        const UploadRegion uv{0, 0, w / 2, h / 2, *p->uv};
        // The textures are new, so their layout is undefined; updates in place start from the
        // shader-read layout instead.
        auto r = upload_texture(res_.uploads, d, V.textures[0].image, {&y, 1}, VK_IMAGE_LAYOUT_UNDEFINED);
        if (r) r = upload_texture(res_.uploads, d, V.textures[1].image, {&uv, 1}, VK_IMAGE_LAYOUT_UNDEFINED);
        if (!r) {
          context_->vk.vkDeviceWaitIdle(context_->device);
          for (auto& t : V.textures) destroy_texture(d, t);
          return std::unexpected(r.error());
        }
        write_binding(4, V.textures[0]);
        write_binding(5, V.textures[1]);
      } else {
        auto t = allocate_image_memory(d, w, h, VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_LINEAR);
        if (!t) return std::unexpected(t.error());
        V.textures[0] = *t;
        const UploadRegion px{0, 0, w, h,
                              std::span<const std::uint8_t>(video->rgba_data(), static_cast<std::size_t>(w) * h * 4)};
        if (auto r = upload_texture(res_.uploads, d, V.textures[0].image, {&px, 1}, VK_IMAGE_LAYOUT_UNDEFINED); !r) {
          context_->vk.vkDeviceWaitIdle(context_->device);
          destroy_texture(d, V.textures[0]);
          return std::unexpected(r.error());
        }
        write_binding(3, V.textures[0]);
      }
      // Recorded last, so tessellation is told of a video only once its textures are filled and
      // bound.
      V.kind = kind;
      V.id = video->id();
      V.generation = video->version();
      V.width = w;
      V.height = h;
    }
  } else if (V.kind != 2) {
    // The scene no longer has a video, so its textures are released in the same order as when one
    // is replaced.
    V.kind = 2;
    point_video_bindings_at_atlas();
    for (auto& t : V.textures) destroy_texture(d, t);
  }
  return {};
}

}  // namespace gfx::window::gpu
