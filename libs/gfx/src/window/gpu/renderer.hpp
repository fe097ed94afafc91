#pragma once
// The Vulkan renderer: builds the context, pipeline and frame resources for
// a window and draws each scene by redrawing the damaged part of the
// acquired swapchain image.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gfx/window/damage.hpp"
#include "gfx/window/gpu/context.hpp"
#include "gfx/window/gpu/glyph_atlas.hpp"
#include "gfx/window/gpu/images.hpp"
#include "gfx/window/gpu/memory.hpp"
#include "gfx/window/gpu/tessellate.hpp"
#include "gfx/window/renderer.hpp"

namespace gfx::window::gpu {

// The textures of the one video a frame shows.
struct VideoPlane {
  std::uint8_t kind = 2;  // 0 RGBA, 1 NV12, 2 none
  Texture textures[2];    // RGBA, or Y and UV
  std::uint64_t id = 0, generation = 0;
  std::uint32_t width = 0, height = 0;
};

struct ImageAtlasState {
  Texture texture;  // the placeholder until the first images arrive
  bool placeholder = true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;  // (id, version), sorted
  images::UvMap uv;
  images::ImageCache cache;
};

struct FrameResources {
  GlyphAtlas glyphs;
  Texture placeholder;
  Buffer ubo;
  void* ubo_map = nullptr;
  GeometryBuffers geometry;
  UploadState uploads;
  ImageAtlasState atlas;
  VideoPlane video;
  std::chrono::steady_clock::time_point created;
};

// Pixel rows of the glyph texture the device can hold.
std::uint32_t glyph_height_limit(const Vk& vk, VkPhysicalDevice physical);

class GpuRenderer final : public Renderer {
public:
  // Builds everything for the window; the first failure's text otherwise.
  static std::expected<std::unique_ptr<GpuRenderer>, std::string> create(std::shared_ptr<NativeWindow> window);
  ~GpuRenderer() override;

  std::expected<bool, std::string> render_frame(const scene::SceneHandle& scene, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t zoom) override;
  void release_surface(std::uint32_t width, std::uint32_t height) override;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> preferred_size() override;
  void shutdown() override;

  // What tests and benchmarks look at.
  [[nodiscard]] const Context& context() const { return *context_; }
  [[nodiscard]] const FrameResources& resources() const { return res_; }
  [[nodiscard]] std::uint64_t frame() const { return frame_; }
  [[nodiscard]] bool surface_lost() const { return surface_lost_; }
  // Waits until the GPU has finished every submitted frame.
  void wait_idle();

private:
  GpuRenderer() = default;
  DeviceRef device_ref() const;
  std::expected<void, std::string> build_pipeline();
  std::expected<void, std::string> create_framebuffers();
  void destroy_framebuffers();
  std::expected<void, std::string> init_frame_resources();
  void destroy_frame_resources();
  std::expected<void, std::string> refresh_glyphs(std::uint32_t zoom, const GlyphLists& wanted);
  std::expected<void, std::string> prepare_frame_images(const scene::Scene& scene);
  void write_binding(std::uint32_t binding, const Texture& t);
  void point_video_bindings_at_atlas();
  void record_draws(VkCommandBuffer cb, const VkRect2D& scissor);
  std::expected<bool, std::string> submit_and_present(std::uint32_t index);

  std::shared_ptr<NativeWindow> window_;  // released last: it outlives its surface
  FrameResources res_;
  std::unique_ptr<Context> context_;
  std::vector<VkFramebuffer> framebuffers_;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkPipeline blend_pipeline_ = VK_NULL_HANDLE;
  VkPipeline opaque_pipeline_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkDescriptorSet descriptor_set_ = VK_NULL_HANDLE;
  bool shut_down_ = false;
  bool resources_made_ = false;

  damage::DamageHistory history_;
  std::vector<std::uint64_t> image_stamps_;
  std::vector<tessellate::QuadVertex> vertices_;
  std::vector<std::uint32_t> indices_;
  tessellate::FrameGeometry batches_;
  std::size_t vertex_mark_ = 0, index_mark_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_trim_;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  std::uint32_t glyph_height_limit_ = 16384;
  std::uint32_t requested_width_ = 0, requested_height_ = 0;
  scene::SceneHandle previous_;
  std::uint32_t previous_width_ = 0, previous_height_ = 0, previous_zoom_ = 0;
  std::uint64_t frame_ = 0;
  bool swapchain_dirty_ = false;
  bool surface_lost_ = false;
  std::uint8_t transform_checks_ = 0;
};

// The uniform block's affine part for a surface transform.
struct UboTransform {
  float rot_a[2], rot_b[2], rot_t[2];
};
UboTransform ubo_transform(std::uint32_t pre_transform, float width, float height);

}  // namespace gfx::window::gpu
