#pragma once
// Faces for characters the chosen face lacks: faces registered from bytes,
// the system font matcher (fc-match) and a list of candidate font files, the
// files memory-mapped and parsed one at a time, only when a character needs
// them. One lock guards everything; faces are never removed.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "gfx/font/face.hpp"

namespace gfx::font::fallback {

inline constexpr std::size_t max_faces = 8;
inline constexpr std::size_t max_cached_chars = 4096;
inline constexpr std::uint64_t max_file_bytes = 67108864;

class FallbackState {
public:
  // `pending`: font files to try in order; `matcher`: the program asked for a
  // file by character (looked up on PATH; empty for none).
  explicit FallbackState(std::vector<std::string> pending, std::string matcher = "fc-match",
                         std::chrono::milliseconds matcher_limit = std::chrono::seconds(2));
  ~FallbackState();
  FallbackState(const FallbackState&) = delete;
  FallbackState& operator=(const FallbackState&) = delete;

  // The first face with a glyph for ch, or null.
  const Face* find(char32_t ch);
  base::Result<void> register_bytes(std::span<const std::uint8_t> bytes);
  // (loaded, index) of the file's face, loading it when it is new.
  std::pair<bool, std::size_t> load_font_file(const std::string& path);

  // Introspection.
  std::size_t face_count();
  std::string face_key(std::size_t index);
  std::size_t cache_size();
  std::size_t pending_count();
  // Fills the cache with not-found entries for characters from `first` on
  // until it holds `n` entries.
  void fill_cache_for_test(char32_t first, std::size_t n);

private:
  struct Entry {
    std::string key;
    std::unique_ptr<Face> face;
    const void* map = nullptr;  // read-only mapping of a loaded file, kept for the process
    std::size_t map_len = 0;
  };
  std::pair<bool, std::size_t> load_locked(const std::string& path);
  std::optional<std::string> ask_matcher(char32_t ch);

  std::mutex mutex_;
  std::vector<Entry> faces_;
  std::vector<std::string> pending_;
  std::unordered_map<char32_t, std::pair<bool, std::size_t>> cache_;
  std::string matcher_;
  std::chrono::milliseconds matcher_limit_;
};

// The process-wide state, created on first use with GFX_FALLBACK_FONT (when
// valid Unicode) in front of the fixed candidate files.
FallbackState& init_state();

const Face* find_fallback_font(char32_t ch);
base::Result<void> register_fallback_font(std::span<const std::uint8_t> bytes);

// Coverage of ch in a fallback face at px pixels for the face's ascent-to-
// descent span, from its outline.
GlyphBitmap rasterize(const Face& face, char32_t ch, float px);

// True when `path`'s stem spells "lastresort" in any letter case.
bool is_last_resort(const std::string& path);

}  // namespace gfx::font::fallback
