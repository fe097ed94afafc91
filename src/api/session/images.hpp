#pragma once
// Posters, thumbnails, covers and portraits: the cache the UI thread keeps of
// them, and the fetch-and-decode step the three image workers run.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "api/client/requests.hpp"
#include "base/error.hpp"
#include "gfx/bitmap.hpp"

namespace api {

inline constexpr std::size_t image_fetch_cap = 8'388'608;
inline constexpr std::uint32_t image_max_side = 384;
// Pixels an image may declare: a few bytes of a hostile reply could otherwise
// ask for a gigabyte of pixels per image worker.
inline constexpr std::uint64_t image_pixel_limit = 40'000'000;
inline constexpr std::uint64_t image_cache_max_bytes = 67'108'864;
inline constexpr std::size_t image_cache_max_images = 512;

struct ImageState {
  struct Pending {};
  struct Ready {
    gfx::bitmap::Bitmap bitmap;
  };
  struct Failed {
    std::string error;
  };
  std::variant<Pending, Ready, Failed> v;

  [[nodiscard]] bool pending() const noexcept { return v.index() == 0; }
  [[nodiscard]] const gfx::bitmap::Bitmap* ready() const noexcept {
    auto* r = std::get_if<Ready>(&v);
    return r ? &r->bitmap : nullptr;
  }
  [[nodiscard]] bool failed() const noexcept { return v.index() == 2; }
};

// Owned by the UI thread; never shared. Ready images are evicted oldest first
// once more than 64 MiB of pixels or more than 512 images are held; pending
// and failed keys are never evicted and do not count toward the 512, so a run
// of failures cannot push every poster out.
class ImageCache {
public:
  // True when the key was absent and is now pending.
  bool mark_requested(const std::string& key);
  // Moves a ready image to the most recent end.
  void touch(const std::string& key);
  void insert(const std::string& key, base::Result<gfx::bitmap::Bitmap> outcome);
  void remove(const std::string& key);
  [[nodiscard]] const ImageState* get(std::string_view key) const;
  // Calls `f(key, state)` for every key held, in no particular order.
  template <class F>
  void each(F&& f) const {
    for (const auto& [key, state] : entries_) f(key, state);
  }

  [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

private:
  void drop_ready(const gfx::bitmap::Bitmap& b);

  // Views look keys up by string_view every frame without building strings.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::deque<std::string> recent_;  // oldest first; a key may stand twice
  std::unordered_map<std::string, ImageState, KeyHash, std::equal_to<>> entries_;
  std::uint64_t bytes_ = 0;
  std::size_t ready_ = 0;
};

// A relative media path is fetched from the server with its token; an
// absolute address as given, without it. Decoded and scaled to at most 384
// pixels a side.
base::Result<gfx::bitmap::Bitmap> fetch_image(const ServerAuth& server, const std::string& key);

// True for "http://…" and "https://…" keys.
bool is_absolute_image_address(std::string_view key);

}  // namespace api
