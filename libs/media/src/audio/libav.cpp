/*
 * Loads the FFmpeg libraries at run time and fills a table of function pointers from them. open()
 * makes one attempt and closes what it loaded if a library or function is missing. load() keeps
 * the result of the first attempt, and api() returns that table or aborts, so a caller that wants
 * to handle a failed load must call load() first.
 */
#include "media/audio/libav.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
}

namespace media::audio::libav {
namespace {

// Two steps, so that the version macro is expanded before # turns it into text.
#define ZUVFE_STR2(x) #x
#define ZUVFE_STR(x) ZUVFE_STR2(x)

// Each library comes after the ones it depends on, and close_all() goes backwards. The major
// versions are those of the headers compiled against.
constexpr const char* kSonames[] = {
    "libavutil.so." ZUVFE_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." ZUVFE_STR(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." ZUVFE_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." ZUVFE_STR(LIBAVFORMAT_VERSION_MAJOR),
};

void close_all(const std::vector<void*>& handles) {
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) ::dlclose(*it);
}

}  // namespace

std::span<const char* const> sonames() { return kSonames; }

std::expected<Api, std::string> open(std::span<const char* const> libraries) {
  std::vector<void*> handles;
  for (const char* name : libraries) {
    void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* e = ::dlerror();
      // Taken before closing the others, which frees the text.
      std::string why = std::string("cannot load ") + name + ": " + (e != nullptr ? e : "unknown error");
      close_all(handles);
      return std::unexpected(std::move(why));
    }
    handles.push_back(h);
  }
  std::string missing;
  auto find = [&](const char* name) -> void* {
    for (void* h : handles)
      if (void* f = ::dlsym(h, name)) return f;
    // Only the first missing name is kept for the error message.
    if (missing.empty()) missing = name;
    return nullptr;
  };
  Api api;
#define ZUVFE_LIBAV_FIND(name) api.name = reinterpret_cast<decltype(&::name)>(find(#name));
  ZUVFE_LIBAV_FUNCTIONS(ZUVFE_LIBAV_FIND)
#undef ZUVFE_LIBAV_FIND
  if (!missing.empty()) {
    close_all(handles);
    return std::unexpected("audio library function missing: " + missing);
  }
  // On success the libraries stay loaded for the rest of the run.
  return api;
}

const Api* load(std::string* error) {
  // Initialised once even if threads race here, so a failed load is remembered and not retried.
  static const std::expected<Api, std::string> loaded = open(sonames());
  if (!loaded) {
    if (error != nullptr) *error = loaded.error();
    return nullptr;
  }
  return &*loaded;
}

const Api& api() {
  const Api* a = load();
  if (a == nullptr) {
    std::fputs("audio library used before it was loaded\n", stderr);
    std::abort();
  }
  return *a;
}

}  // namespace media::audio::libav
