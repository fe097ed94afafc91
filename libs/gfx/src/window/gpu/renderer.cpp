/*
 * Builds and tears down the Vulkan state that draws a window's quads, and answers questions about
 * the surface's size and rotation. GpuRenderer::create takes a context, then runs build_pipeline
 * for the objects tied to the swapchain format and init_frame_resources for textures, buffers and
 * the single descriptor set's contents. Those steps depend on each other in that order, and a
 * failure in one destroys the renderer, which runs shutdown. shutdown waits for the device, frees
 * the frame resources first and the pipeline objects after them; the context has to outlive it
 * all, since each call goes through its function table.
 */
#include "gfx/window/gpu/renderer.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "gfx/font/font.hpp"
#include "gfx/font/glyph.hpp"

namespace gfx::window::gpu {

namespace {

// Both shaders must stay arrays and not become pointers: build_pipeline takes sizeof of them as
// the code size in bytes.
const std::uint32_t vertex_spirv[] =
#include "quad_vert.inc"
    ;
const std::uint32_t fragment_spirv[] =
#include "quad_frag.inc"
    ;

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

// Largest side the device allows for a 2D image. init_frame_resources hands it to
// build_glyph_image as the limit for the glyph texture's height.
std::uint32_t glyph_height_limit(const Vk& vk, VkPhysicalDevice physical) {
  VkPhysicalDeviceProperties p{};
  vk.vkGetPhysicalDeviceProperties(physical, &p);
  return p.limits.maxImageDimension2D;
}

// Take the first two pairs as where the x and y axes go and the third as an offset. A 90 degree
// turn then maps (x, y) to (y, W - x): with W 800 and H 600 the corner (800, 0) lands on (0, 0)
// and (0, 600) on (600, 800), so the picture fills a 600 × 800 target. The offsets bring the
// turned picture back to coordinates from zero up. Values without one of the three rotation bits
// give the identity.
UboTransform ubo_transform(std::uint32_t pre_transform, float W, float H) {
  if (pre_transform & VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR) return {{0, -1}, {1, 0}, {0, W}};
  if (pre_transform & VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR) return {{-1, 0}, {0, -1}, {W, H}};
  if (pre_transform & VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR) return {{0, 1}, {-1, 0}, {H, 0}};
  return {{1, 0}, {0, 1}, {0, 0}};
}

// Bundles what the memory functions need. It points into the context and into memory_properties_,
// so it must not outlive the renderer, and memory_properties_ has to be filled before anything is
// allocated through it.
DeviceRef GpuRenderer::device_ref() const {
  return DeviceRef{&context_->vk, context_->device, &memory_properties_, context_->command_pool, context_->queue};
}

// Returns a renderer that is ready as a whole, or an error. The object exists before the fallible
// steps, so an early return lets its destructor release whatever was already made.
std::expected<std::unique_ptr<GpuRenderer>, std::string> GpuRenderer::create(std::shared_ptr<NativeWindow> window) {
  // Setting the variable is enough; its value is not looked at.
  const bool tracing = std::getenv("GFX_DEBUG_STARTUP") != nullptr;
  auto ctx = Context::create(*window);
  if (!ctx) return std::unexpected(ctx.error());
  std::unique_ptr<GpuRenderer> r(new GpuRenderer());
  r->context_ = std::move(*ctx);
  // The window is moved only after Context::create has used it.
  r->window_ = std::move(window);
  const auto mark_a = Clock::now();
  if (auto p = r->build_pipeline(); !p) return std::unexpected(p.error());  // the destructor cleans up
  const auto mark_b = Clock::now();
  // Both values are needed by init_frame_resources: the memory types for each allocation, the
  // limit for the glyph image.
  r->context_->vk.vkGetPhysicalDeviceMemoryProperties(r->context_->physical_device, &r->memory_properties_);
  r->glyph_height_limit_ = glyph_height_limit(r->context_->vk, r->context_->physical_device);
  if (auto f = r->init_frame_resources(); !f) return std::unexpected(f.error());
  if (tracing)
    std::fprintf(stderr, "gfx-startup: gpu pipeline +%.1fms, renderer +%.1fms\n", ms_between(mark_a, mark_b),
                 ms_between(mark_b, Clock::now()));
  // One stamp per framebuffer, so this has to come after build_pipeline has created them.
  r->image_stamps_.assign(r->framebuffers_.size(), UINT64_MAX);
  std::fputs("gfx: renderer: gpu (vulkan)\n", stderr);
  return r;
}

// Creates the render pass, the layouts, two pipelines, the framebuffers and the descriptor set, in
// the order they depend on each other. Objects go into members as soon as they exist and shutdown
// frees them after a failure; a handle whose creation failed is set back to null so that it is not
// destroyed.
std::expected<void, std::string> GpuRenderer::build_pipeline() {
  const Vk& vk = context_->vk;
  VkDevice dev = context_->device;

  VkAttachmentDescription att{};
  att.format = context_->format;
  att.samples = VK_SAMPLE_COUNT_1_BIT;
  // Each pass starts from the clear colour, so nothing of the image's earlier contents shows
  // through.
  att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The pass expects the image to be in the present layout already. A new swapchain image starts
  // undefined, so it needs a transition before its first pass.
  att.initialLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  att.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  // Makes the pass's layout change and colour writes wait until earlier work has left the colour
  // output stage.
  VkSubpassDependency dep{VK_SUBPASS_EXTERNAL,
                          0,
                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          0,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          0};
  VkRenderPassCreateInfo rp{};
  rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rp.attachmentCount = 1;
  rp.pAttachments = &att;
  rp.subpassCount = 1;
  rp.pSubpasses = &sub;
  rp.dependencyCount = 1;
  rp.pDependencies = &dep;
  if (VkResult e = vk.vkCreateRenderPass(dev, &rp, nullptr, &render_pass_); e != VK_SUCCESS) {
    render_pass_ = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create render pass", e));
  }

  // Binding 0 is the uniform buffer for the vertex shader, 1 to 5 are textures for the fragment
  // shader. The descriptor pool sizes and the writes in init_frame_resources repeat this split and
  // must change with it.
  std::array<VkDescriptorSetLayoutBinding, 6> b{};
  for (std::uint32_t i = 0; i < 6; ++i) {
    b[i].binding = i;
    b[i].descriptorCount = 1;
    b[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    b[i].stageFlags = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo dl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 6, b.data()};
  if (VkResult e = vk.vkCreateDescriptorSetLayout(dev, &dl, nullptr, &set_layout_); e != VK_SUCCESS) {
    set_layout_ = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create descriptor set layout", e));
  }
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set_layout_, 0,
                                nullptr};
  if (VkResult e = vk.vkCreatePipelineLayout(dev, &pl, nullptr, &pipeline_layout_); e != VK_SUCCESS) {
    pipeline_layout_ = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create pipeline layout", e));
  }

  // The modules are needed only while the pipelines are created. They are locals, so each exit
  // from here to the pipeline call has to destroy them itself.
  VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
  VkShaderModuleCreateInfo vsi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof(vertex_spirv),
                               vertex_spirv};
  VkShaderModuleCreateInfo fsi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof(fragment_spirv),
                               fragment_spirv};
  if (VkResult e = vk.vkCreateShaderModule(dev, &vsi, nullptr, &vs); e != VK_SUCCESS)
    return std::unexpected(failed("Failed to create shader module", e));
  if (VkResult e = vk.vkCreateShaderModule(dev, &fsi, nullptr, &fs); e != VK_SUCCESS) {
    vk.vkDestroyShaderModule(dev, vs, nullptr);
    return std::unexpected(failed("Failed to create shader module", e));
  }
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main",
               nullptr};
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs,
               "main", nullptr};
  // Vertices are 52 bytes: two pairs of floats at 0 and 8, four floats at 16, one at 32 and four
  // at 36, ending at 36 + 16 = 52. upload_geometry computes its buffer size with the same number.
  VkVertexInputBindingDescription vb{0, 52, VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attrs[5] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
                                                {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
                                                {3, 0, VK_FORMAT_R32_SFLOAT, 32},
                                                {4, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 36}};
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, nullptr, 0, 1,
                                          &vb, 5, attrs};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, nullptr, 0,
                                            VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE};
  // Viewport and scissor are dynamic, so there are counts but no values here. Command buffers must
  // set both before drawing; in return a new window size needs no new pipeline.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, nullptr, 0, 1, nullptr,
                                       1, nullptr};
  VkPipelineRasterizationStateCreateInfo rs{};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles are drawn whichever way they wind, so the index order of a quad does not matter.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Blending for colours not multiplied by their alpha: source 0.8 at alpha 0.5 over 0.2 gives 0.4
  // + 0.1 = 0.5. Alpha uses factor one for the source, so half-transparent over opaque gives 0.5 +
  // 0.5 = 1 and an opaque target stays opaque.
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  // The second pipeline differs from the first only in overwriting the target instead of blending.
  // The copied state still points at the blending attachment, so its pointer has to be changed
  // too.
  VkPipelineColorBlendAttachmentState opaque = blend;
  opaque.blendEnable = VK_FALSE;
  VkPipelineColorBlendStateCreateInfo cb_blend{};
  cb_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb_blend.attachmentCount = 1;
  cb_blend.pAttachments = &blend;
  VkPipelineColorBlendStateCreateInfo cb_opaque = cb_blend;
  cb_opaque.pAttachments = &opaque;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO, nullptr, 0, 2, dyn};
  VkGraphicsPipelineCreateInfo pi[2]{};
  // Both pipelines share layout and render pass, so a switch between them within a pass keeps the
  // descriptor set bound.
  for (auto& p : pi) {
    p.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    p.stageCount = 2;
    p.pStages = stages;
    p.pVertexInputState = &vi;
    p.pInputAssemblyState = &ia;
    p.pViewportState = &vp;
    p.pRasterizationState = &rs;
    p.pMultisampleState = &ms;
    p.pDynamicState = &ds;
    p.layout = pipeline_layout_;
    p.renderPass = render_pass_;
    p.subpass = 0;
    p.basePipelineIndex = -1;
  }
  pi[0].pColorBlendState = &cb_blend;
  pi[1].pColorBlendState = &cb_opaque;
  VkPipeline pipes[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  const VkResult pe = vk.vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 2, pi, nullptr, pipes);
  vk.vkDestroyShaderModule(dev, vs, nullptr);
  vk.vkDestroyShaderModule(dev, fs, nullptr);
  // Creating several pipelines can fail for one and succeed for the other. The failed ones are
  // null, and any that was made is destroyed here because it has not reached a member yet.
  if (pe != VK_SUCCESS) {
    for (VkPipeline p : pipes)
      if (p) vk.vkDestroyPipeline(dev, p, nullptr);
    return std::unexpected(failed("Failed to create graphics pipeline", pe));
  }
  blend_pipeline_ = pipes[0];
  opaque_pipeline_ = pipes[1];

  // Framebuffers refer to the render pass, so they cannot be made earlier.
  if (auto f = create_framebuffers(); !f) return f;

  // Room for exactly one set with one uniform buffer and five textures. The set is not freed by
  // itself; it goes when the pool is destroyed.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                   {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 5}};
  VkDescriptorPoolCreateInfo dp{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, sizes};
  if (VkResult e = vk.vkCreateDescriptorPool(dev, &dp, nullptr, &descriptor_pool_); e != VK_SUCCESS) {
    descriptor_pool_ = VK_NULL_HANDLE;
    return std::unexpected(failed("Failed to create descriptor pool", e));
  }
  VkDescriptorSetAllocateInfo da{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, descriptor_pool_, 1,
                                 &set_layout_};
  if (VkResult e = vk.vkAllocateDescriptorSets(dev, &da, &descriptor_set_); e != VK_SUCCESS)
    return std::unexpected(failed("Failed to allocate descriptor sets", e));
  return {};
}

// Makes one framebuffer per swapchain view, in the same order, so a swapchain image index also
// selects its framebuffer. It appends to the list, so the list must be empty on entry. If one
// fails, those already made are destroyed and the list is empty again.
std::expected<void, std::string> GpuRenderer::create_framebuffers() {
  const Vk& vk = context_->vk;
  for (VkImageView view : context_->image_views) {
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = render_pass_;
    fi.attachmentCount = 1;
    fi.pAttachments = &view;
    fi.width = context_->extent.width;
    fi.height = context_->extent.height;
    fi.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    if (VkResult e = vk.vkCreateFramebuffer(context_->device, &fi, nullptr, &fb); e != VK_SUCCESS) {
      destroy_framebuffers();
      return std::unexpected(failed("Failed to create framebuffer", e));
    }
    framebuffers_.push_back(fb);
  }
  return {};
}

// The GPU must have finished with the framebuffers; there is no wait here.
void GpuRenderer::destroy_framebuffers() {
  for (VkFramebuffer fb : framebuffers_) context_->vk.vkDestroyFramebuffer(context_->device, fb, nullptr);
  framebuffers_.clear();
}

// Points one of the texture bindings, 1 to 5, at another texture. There is one descriptor set and
// it was made without update-after-bind, so no pending command buffer may be using it. The texture
// must be in the shader-read layout, where create_texture and upload_texture leave it.
void GpuRenderer::write_binding(std::uint32_t binding, const Texture& t) {
  VkDescriptorImageInfo ii{t.sampler, t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = descriptor_set_;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  context_->vk.vkUpdateDescriptorSets(context_->device, 1, &w, 0, nullptr);
}

// Makes what drawing needs before any content arrives, and gives each binding of the descriptor
// set a valid resource. It needs the set from build_pipeline.
std::expected<void, std::string> GpuRenderer::init_frame_resources() {
  const DeviceRef d = device_ref();
  const Vk& vk = context_->vk;
  // Set before the first allocation, so that destroy_frame_resources also cleans up when this
  // function stops halfway.
  resources_made_ = true;
  // Starts with the printable ASCII characters, space to tilde.
  GlyphImage img = build_glyph_image(GlyphLists{font::expand_char_range(0x20, 0x7E), {}}, 4, glyph_height_limit_);
  auto glyph_tex = create_texture(d, img.width, img.height, img.pixels, VK_FORMAT_R8_UNORM, VK_FILTER_LINEAR);
  if (!glyph_tex) return std::unexpected(glyph_tex.error());
  res_.glyphs.texture = *glyph_tex;
  // The texture is created from the pixels first, because the image is moved away here.
  install_glyph_image(res_.glyphs, std::move(img), 4);
  // One transparent texel stands in for textures that do not exist yet.
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  auto ph = create_texture(d, 1, 1, zero, VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_NEAREST);
  if (!ph) return std::unexpected(ph.error());
  res_.placeholder = *ph;
  auto ubo = allocate_buffer_memory(d, 32, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  if (!ubo) return std::unexpected(ubo.error());
  res_.ubo = *ubo;
  // The geometry buffers start at the minimum sizes that plan_trim will not go below, and the
  // capacities are recorded so that upload_geometry does not make them again.
  auto vbuf = allocate_buffer_memory(d, min_vertex_bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  if (!vbuf) return std::unexpected(vbuf.error());
  res_.geometry.vertex = *vbuf;
  res_.geometry.vertex_capacity = min_vertex_bytes;
  auto ibuf = allocate_buffer_memory(d, min_index_bytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  if (!ibuf) return std::unexpected(ibuf.error());
  res_.geometry.index = *ibuf;
  res_.geometry.index_capacity = min_index_bytes;
  // The uniform buffer stays mapped until destroy_frame_resources. Its 32 bytes appear in the
  // allocation, this mapping and the descriptor range below, which must agree.
  if (VkResult e = vk.vkMapMemory(context_->device, res_.ubo.memory, 0, 32, 0, &res_.ubo_map); e != VK_SUCCESS) {
    res_.ubo_map = nullptr;
    return std::unexpected(failed("Failed to map UBO memory", e));
  }
  VkDescriptorBufferInfo bi{res_.ubo.buffer, 0, 32};
  VkDescriptorImageInfo glyph{res_.glyphs.texture.sampler, res_.glyphs.texture.view,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorImageInfo place{res_.placeholder.sampler, res_.placeholder.view,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w[6]{};
  // Binding 1 gets the glyph texture and 2 to 5 the placeholder, so the shader's declared textures
  // are bound even in a frame without images or video.
  for (std::uint32_t i = 0; i < 6; ++i) {
    w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[i].dstSet = descriptor_set_;
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    w[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    if (i == 0) w[i].pBufferInfo = &bi;
    else w[i].pImageInfo = i == 1 ? &glyph : &place;
  }
  vk.vkUpdateDescriptorSets(context_->device, 6, w, 0, nullptr);
  // The atlas borrows the placeholder's handles and does not own them. The flag keeps
  // destroy_frame_resources from destroying the same texture twice.
  res_.atlas.texture = res_.placeholder;
  res_.atlas.placeholder = true;
  res_.created = Clock::now();
  // Without this the trimming window would count from the clock's epoch, and the first upload
  // could already end it.
  res_.geometry.window_start = res_.created;
  return {};
}

// Frees what init_frame_resources made, even if it made only part of it, and what uploads added
// since. The wait comes first because the destroy functions assume an idle GPU. The flag makes a
// second call return at once.
void GpuRenderer::destroy_frame_resources() {
  if (!resources_made_) return;
  const DeviceRef d = device_ref();
  const Vk& vk = context_->vk;
  vk.vkDeviceWaitIdle(context_->device);
  destroy_upload_state(res_.uploads, d);
  destroy_geometry(res_.geometry, d);
  // Unmapping has to come before destroy_buffer frees the memory.
  if (res_.ubo_map) vk.vkUnmapMemory(context_->device, res_.ubo.memory);
  res_.ubo_map = nullptr;
  destroy_buffer(d, res_.ubo);
  destroy_texture(d, res_.glyphs.texture);
  // A borrowed atlas is just forgotten; the shared texture is destroyed once, as the placeholder
  // further down.
  if (!res_.atlas.placeholder) destroy_texture(d, res_.atlas.texture);
  res_.atlas.texture = {};
  for (auto& t : res_.video.textures) destroy_texture(d, t);
  res_.video.kind = 2;
  destroy_texture(d, res_.placeholder);
  resources_made_ = false;
}

// Runs once; later calls, such as the destructor's after an explicit shutdown, return at once.
// Users go before what they use: frame resources and framebuffers first, the render pass last.
// Null checks allow for a build_pipeline that stopped early. The context stays alive, because its
// function table and device are needed throughout.
void GpuRenderer::shutdown() {
  if (shut_down_ || !context_) return;
  shut_down_ = true;
  const Vk& vk = context_->vk;
  VkDevice dev = context_->device;
  vk.vkDeviceWaitIdle(dev);
  destroy_frame_resources();
  destroy_framebuffers();
  if (blend_pipeline_) vk.vkDestroyPipeline(dev, blend_pipeline_, nullptr);
  if (opaque_pipeline_) vk.vkDestroyPipeline(dev, opaque_pipeline_, nullptr);
  if (pipeline_layout_) vk.vkDestroyPipelineLayout(dev, pipeline_layout_, nullptr);
  if (set_layout_) vk.vkDestroyDescriptorSetLayout(dev, set_layout_, nullptr);
  if (descriptor_pool_) vk.vkDestroyDescriptorPool(dev, descriptor_pool_, nullptr);
  if (render_pass_) vk.vkDestroyRenderPass(dev, render_pass_, nullptr);
  blend_pipeline_ = opaque_pipeline_ = VK_NULL_HANDLE;
  pipeline_layout_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
  descriptor_pool_ = VK_NULL_HANDLE;
  render_pass_ = VK_NULL_HANDLE;
  previous_.reset();
}

// shutdown needs the context, so the context is released after it, and in the destructor's body,
// while window_ is still held.
GpuRenderer::~GpuRenderer() {
  shutdown();
  context_.reset();
}

void GpuRenderer::wait_idle() {
  if (context_) context_->vk.vkDeviceWaitIdle(context_->device);
}

// Only records that the swapchain must be renewed and drops the state kept from the previous
// frame; both arguments are ignored.
void GpuRenderer::release_surface(std::uint32_t, std::uint32_t) {
  swapchain_dirty_ = true;
  previous_.reset();
  transform_checks_ = 0;
}

// Asks the surface for its current size, in the window's unrotated orientation. An empty result
// means there is no size to go by: the surface is lost, the query failed or the extent is
// unusable.
std::optional<std::pair<std::uint32_t, std::uint32_t>> GpuRenderer::preferred_size() {
  if (surface_lost_ || !context_) return std::nullopt;
  VkSurfaceCapabilitiesKHR caps{};
  if (context_->vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context_->physical_device, context_->surface, &caps) !=
      VK_SUCCESS)
    return std::nullopt;
  const auto w = caps.currentExtent.width, h = caps.currentExtent.height;
  // A width of 0xFFFFFFFF is Vulkan's way of saying that the swapchain decides the size, and zero
  // can occur for a minimized window. Neither is a size to lay out for.
  if (w == 0 || w == 0xFFFFFFFFu || h == 0) return std::nullopt;
  // With a rotated pre-transform the sides are swapped, so a surface of 600 × 800 is reported as
  // 800 × 600.
  if (is_rotated(context_->pre_transform)) return std::pair{h, w};
  return std::pair{w, h};
}

}  // namespace gfx::window::gpu
