#pragma once
// The GPU glyph texture's bookkeeping: which cell characters and proportional
// glyph keys it holds, where each one is, and the rules for rebuilding it.
// The texture itself is made by the renderer from the pixels built here.
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gfx/font/prop.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/window/gpu/texture.hpp"

namespace gfx::window::gpu {

using font::prop::PropGlyphEntry;
using font::prop::PropGlyphKey;

inline constexpr std::size_t max_atlas_entries = 1024;

struct GlyphAtlas {
  std::vector<char32_t> cell_chars;
  std::vector<PropGlyphKey> prop_keys;
  std::unordered_map<char32_t, std::uint32_t> cell_map;
  std::unordered_map<PropGlyphKey, std::array<std::optional<PropGlyphEntry>, 4>, font::prop::PropGlyphKeyHash>
      prop_map;
  std::uint32_t columns = 32;
  std::uint32_t rows = 1;  // cell rows per style band
  std::uint32_t width = 0, height = 0;
  std::uint32_t zoom = 4;
  Texture texture;

  [[nodiscard]] std::optional<PropGlyphEntry> lookup(const PropGlyphKey& key, std::uint32_t subpixel) const;
  [[nodiscard]] std::optional<std::uint32_t> cell_slot(char32_t ch) const;
};

// The lists a rebuild would hold, or none when the atlas already serves the
// frame (same zoom, nothing new wanted).
struct GlyphLists {
  std::vector<char32_t> cells;
  std::vector<PropGlyphKey> keys;
};
std::optional<GlyphLists> plan_glyph_refresh(const GlyphAtlas& atlas, std::uint32_t zoom,
                                             const std::vector<char32_t>& wanted_cells,
                                             const std::vector<PropGlyphKey>& wanted_keys);

// The pixels of a glyph texture for the lists at a zoom: the cell section
// with the proportional strip under it, at most max_height rows. Cells and
// strip entries beyond that height are left out (not drawn).
struct GlyphImage {
  GlyphLists lists;
  std::vector<std::uint8_t> pixels;
  std::unordered_map<char32_t, std::uint32_t> cell_map;
  std::unordered_map<PropGlyphKey, std::array<std::optional<PropGlyphEntry>, 4>, font::prop::PropGlyphKeyHash>
      prop_map;
  std::uint32_t rows = 1, width = 0, height = 0;
  double mono_ms = 0, prop_ms = 0;
};
GlyphImage build_glyph_image(GlyphLists lists, std::uint32_t zoom, std::uint32_t max_height);

// Installs a built image's state (not its texture) into the atlas.
void install_glyph_image(GlyphAtlas& atlas, GlyphImage&& image, std::uint32_t zoom);

// The wanted glyph lists of a scene: cell characters and proportional keys,
// each once, in the order first met; spaces skipped.
GlyphLists wanted_glyphs(const scene::Scene& scene);

}  // namespace gfx::window::gpu
