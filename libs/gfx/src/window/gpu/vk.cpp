/*
 * Opens the system's Vulkan library and resolves the commands the renderer calls through a chain
 * of lookups. The loader supplies the first lookup function, the global step stores it for the
 * instance step, and the instance step fetches the lookup used by the device step, so the three
 * must run in that order. Result codes are turned into text for error messages.
 */
#include "gfx/window/gpu/vk.hpp"

#include <dlfcn.h>

#include <string>

namespace gfx::window::gpu {

Loader::~Loader() {
  if (handle_ != nullptr) dlclose(handle_);
}

// Tries the versioned library name first and then the plain one. Only the first failure is
// reported, so an error from the second name never hides why the first could not be used.
std::expected<std::shared_ptr<Loader>, std::string> Loader::open() {
  std::string first_error;
  for (const char* name : {"libvulkan.so.1", "libvulkan.so"}) {
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      if (first_error.empty()) {
        const char* e = dlerror();
        first_error = std::string("LibraryLoadFailure(\"") + (e ? e : name) + "\")";
      }
      continue;
    }
    auto* gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(h, "vkGetInstanceProcAddr"));
    if (gipa == nullptr) {
      if (first_error.empty()) first_error = "MissingEntryPoint(\"vkGetInstanceProcAddr\")";
      // This handle has no Loader to own it yet, so it is closed by hand before the next name is
      // tried.
      dlclose(h);
      continue;
    }
    // The constructor is private, which rules out std::make_shared. From the next line on, the
    // destructor closes the handle.
    std::shared_ptr<Loader> l(new Loader());
    l->handle_ = h;
    l->get_instance_proc_addr = gipa;
    return l;
  }
  return std::unexpected("Failed to load Vulkan entry: " + first_error);
}

void Vk::load_global(PFN_vkGetInstanceProcAddr gipa) {
  vkGetInstanceProcAddr = gipa;
// Global commands exist before any instance, so they are looked up with a null instance.
#define ZUVFE_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(gipa(VK_NULL_HANDLE, #name));
  ZUVFE_VK_GLOBAL(ZUVFE_VK_LOAD)
#undef ZUVFE_VK_LOAD
}

void Vk::load_instance(VkInstance instance) {
#define ZUVFE_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));
  ZUVFE_VK_INSTANCE(ZUVFE_VK_LOAD)
#undef ZUVFE_VK_LOAD
}

void Vk::load_device(VkDevice device) {
#define ZUVFE_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));
  ZUVFE_VK_DEVICE(ZUVFE_VK_LOAD)
#undef ZUVFE_VK_LOAD
}

std::string result_name(VkResult r) {
  switch (r) {
// Pastes the prefix for the case label and leaves it out of the text: N(TIMEOUT) becomes case
// VK_TIMEOUT returning "TIMEOUT".
#define N(x) \
  case VK_##x: return #x;
    N(SUCCESS) N(NOT_READY) N(TIMEOUT) N(EVENT_SET) N(EVENT_RESET) N(INCOMPLETE) N(ERROR_OUT_OF_HOST_MEMORY)
    N(ERROR_OUT_OF_DEVICE_MEMORY) N(ERROR_INITIALIZATION_FAILED) N(ERROR_DEVICE_LOST) N(ERROR_MEMORY_MAP_FAILED)
    N(ERROR_LAYER_NOT_PRESENT) N(ERROR_EXTENSION_NOT_PRESENT) N(ERROR_FEATURE_NOT_PRESENT)
    N(ERROR_INCOMPATIBLE_DRIVER) N(ERROR_TOO_MANY_OBJECTS) N(ERROR_FORMAT_NOT_SUPPORTED) N(ERROR_FRAGMENTED_POOL)
    N(ERROR_UNKNOWN) N(ERROR_OUT_OF_POOL_MEMORY) N(ERROR_INVALID_EXTERNAL_HANDLE) N(ERROR_FRAGMENTATION)
    N(ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS) N(ERROR_SURFACE_LOST_KHR) N(ERROR_NATIVE_WINDOW_IN_USE_KHR)
    N(SUBOPTIMAL_KHR) N(ERROR_OUT_OF_DATE_KHR) N(ERROR_INCOMPATIBLE_DISPLAY_KHR) N(ERROR_VALIDATION_FAILED_EXT)
    N(ERROR_INVALID_SHADER_NV)
#undef N
    default: return std::to_string(static_cast<int>(r));
  }
}

std::string failed(const char* what, VkResult r) { return std::string(what) + ": " + result_name(r); }

}  // namespace gfx::window::gpu
