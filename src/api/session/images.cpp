/*
 * Keeps the state of each image key and evicts ready images by age, and separately fetches and
 * decodes one image. `entries_` holds the states, `recent_` the eviction order, and `bytes_` and
 * `ready_` must always match the ready entries. `fetch_image` does not touch the cache; its result
 * has the form that `insert` takes.
 */
#include "api/session/images.hpp"

#include <algorithm>

#include "media/image/image.hpp"

namespace api {

namespace {
// Four bytes a pixel, widened first so the product is 64-bit. A full 384 by 384 image takes
// 589,824 bytes, so about 113 of them reach the byte limit, well before 512 images.
std::uint64_t pixel_bytes(const gfx::bitmap::Bitmap& b) {
  return static_cast<std::uint64_t>(b.w()) * b.h() * 4;
}
}  // namespace

// Must run while the entry still holds the bitmap, because the size is read from it.
void ImageCache::drop_ready(const gfx::bitmap::Bitmap& b) {
  bytes_ -= pixel_bytes(b);
  --ready_;
}

bool ImageCache::mark_requested(const std::string& key) {
  // An existing entry is left as it is, even a failed one, so a failed key is not requested again
  // until it is removed.
  return entries_.try_emplace(key, ImageState{ImageState::Pending{}}).second;
}

void ImageCache::touch(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.ready()) return;
  auto last = std::find(recent_.rbegin(), recent_.rend(), key);
  if (last == recent_.rend() || last == recent_.rbegin()) return;
  // A reverse iterator's base lies one element further on, so stepping once first makes the base
  // point at the found key itself.
  recent_.erase(std::next(last).base());
  recent_.push_back(key);
}

void ImageCache::insert(const std::string& key, base::Result<gfx::bitmap::Bitmap> outcome) {
  auto it = entries_.find(key);
  if (it != entries_.end())
    if (const auto* old = it->second.ready()) drop_ready(*old);
  ImageState state;
  if (outcome) {
    bytes_ += pixel_bytes(*outcome);
    ++ready_;
    recent_.push_back(key);
    state.v = ImageState::Ready{std::move(*outcome)};
  } else {
    state.v = ImageState::Failed{outcome.error().text()};
  }
  entries_.insert_or_assign(key, std::move(state));

  while ((bytes_ > image_cache_max_bytes || ready_ > image_cache_max_images) && !recent_.empty()) {
    const std::string oldest = std::move(recent_.front());
    recent_.pop_front();
    auto e = entries_.find(oldest);
    // A key that stood twice may have lost its entry through its earlier copy; the leftover is
    // just dropped.
    if (e == entries_.end()) continue;
    if (const auto* b = e->second.ready()) {
      drop_ready(*b);
      entries_.erase(e);
    }
  }
}

void ImageCache::remove(const std::string& key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (const auto* b = it->second.ready()) drop_ready(*b);
    entries_.erase(it);
  }
  auto last = std::find(recent_.rbegin(), recent_.rend(), key);
  if (last != recent_.rend()) recent_.erase(std::next(last).base());
}

const ImageState* ImageCache::get(std::string_view key) const {
  if (entries_.empty()) return nullptr;
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

bool is_absolute_image_address(std::string_view key) {
  return key.starts_with("http://") || key.starts_with("https://");
}

base::Result<gfx::bitmap::Bitmap> fetch_image(const ServerAuth& server, const std::string& key) {
  auto bytes = is_absolute_image_address(key)
                   ? get_bytes_limited(key, std::nullopt, image_fetch_cap)
                   : get_bytes_limited(media_url(server, key), server.auth, image_fetch_cap);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = media::image::decode(*bytes, image_pixel_limit);
  if (!decoded) return base::fail("decode failed: {}", decoded.error().text());
  auto scaled = media::image::downscale_to_fit(*decoded, image_max_side);
  auto bitmap = gfx::bitmap::Bitmap::from_rgba_vec(scaled.width, scaled.height, std::move(scaled.rgba), false);
  if (!bitmap) return base::fail("bitmap: {}", bitmap.error().text());
  return std::move(*bitmap);
}

}  // namespace api
