/*
 * Decides which glyphs a scene needs, when the glyph pixels must be built again, and where each
 * glyph lies in them. wanted_glyphs gathers the lists, plan_glyph_refresh compares them with the
 * atlas, build_glyph_image makes pixels and maps without touching the atlas, and
 * install_glyph_image moves the maps in for lookup and cell_slot to read. The zoom given to
 * install_glyph_image must be the one the image was built at, because the next plan compares
 * against it.
 */
#include "gfx/window/gpu/glyph_atlas.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "base/utf8.hpp"
#include "gfx/font/font.hpp"
#include "gfx/font/glyph.hpp"
#include "gfx/scene/scene.hpp"

namespace gfx::window::gpu {

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// The result is also empty for a known key whose variant has no entry, such as one dropped by the
// height cut in build_glyph_image.
std::optional<PropGlyphEntry> GlyphAtlas::lookup(const PropGlyphKey& key, std::uint32_t subpixel) const {
  auto it = prop_map.find(key);
  if (it == prop_map.end() || subpixel > 3) return std::nullopt;
  return it->second[subpixel];
}

std::optional<std::uint32_t> GlyphAtlas::cell_slot(char32_t ch) const {
  auto it = cell_map.find(ch);
  if (it == cell_map.end()) return std::nullopt;
  return it->second;
}

std::optional<GlyphLists> plan_glyph_refresh(const GlyphAtlas& atlas, std::uint32_t zoom,
                                             const std::vector<char32_t>& wanted_cells,
                                             const std::vector<PropGlyphKey>& wanted_keys) {
  std::vector<char32_t> new_cells;
  for (char32_t c : wanted_cells)
    if (!atlas.cell_map.contains(c)) new_cells.push_back(c);
  std::vector<PropGlyphKey> new_keys;
  for (const auto& k : wanted_keys) {
    auto it = atlas.prop_map.find(k);
    if (it != atlas.prop_map.end() && it->second[0]) continue;
    // Covers keys that were listed in a build but got no place, such as those beyond the height
    // limit. Without this check they would ask for a rebuild on each call.
    if (std::find(atlas.prop_keys.begin(), atlas.prop_keys.end(), k) != atlas.prop_keys.end()) continue;
    new_keys.push_back(k);
  }
  if (zoom == atlas.zoom && new_cells.empty() && new_keys.empty()) return std::nullopt;

  GlyphLists out;
  out.cells = atlas.cell_chars;
  out.cells.insert(out.cells.end(), new_cells.begin(), new_cells.end());
  // Over the cap, characters no longer wanted are dropped: 1000 held and 30 new make 1030, above
  // 1024, so the list restarts from the 0x20 to 0x7E range plus the wanted characters outside it.
  if (out.cells.size() > max_atlas_entries) {
    out.cells = font::expand_char_range(0x20, 0x7E);
    for (char32_t c : wanted_cells)
      if (c < 0x20 || c > 0x7E) out.cells.push_back(c);
    if (out.cells.size() > max_atlas_entries) out.cells.resize(max_atlas_entries);
  }
  out.keys = atlas.prop_keys;
  out.keys.insert(out.keys.end(), new_keys.begin(), new_keys.end());
  // Keys have no base set to restart from, so an overflow keeps just the wanted ones, cut from the
  // tail.
  if (out.keys.size() > max_atlas_entries) {
    out.keys = wanted_keys;
    if (out.keys.size() > max_atlas_entries) out.keys.resize(max_atlas_entries);
  }
  return out;
}

GlyphImage build_glyph_image(GlyphLists lists, std::uint32_t zoom, std::uint32_t max_height) {
  GlyphImage img;
  auto t0 = std::chrono::steady_clock::now();
  // Cut the cell list so that the section fits the height limit.
  std::vector<char32_t> cells = lists.cells;
  const std::uint32_t band_row = 16 * zoom;  // one cell row in each of the four bands
  // Zoom must not be 0, as it divides here. At zoom 4 a row costs 64 pixels, so a max_height of
  // 2048 allows 32 rows, or 1024 slots.
  const std::uint32_t rows_max = std::max<std::uint32_t>(1, max_height / band_row);
  {
    const auto layout = font::layout_cell_atlas(cells);
    if ((layout.used + 31) / 32 > rows_max) {
      std::vector<char32_t> kept;
      for (char32_t c : cells) {
        auto it = layout.cells.find(c);
        // A character stays only if its last slot is inside the allowed rows, so a wide one is not
        // split by the limit.
        if (it != layout.cells.end() && it->second + font::cell_width(c) <= rows_max * 32) kept.push_back(c);
      }
      cells = std::move(kept);
    }
  }
  font::CellAtlas section = font::build_cell_atlas(cells, zoom);
  // Laid out again because the cut may have shortened the list; the map must describe the cells
  // that were drawn.
  const auto layout = font::layout_cell_atlas(cells);
  img.mono_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  font::prop::PropStrip strip = font::prop::build_prop_strip(lists.keys, zoom, section.width, section.height);
  img.prop_ms = ms_since(t0);

  img.width = section.width;
  img.rows = section.rows;
  img.cell_map.insert(layout.cells.begin(), layout.cells.end());
  img.pixels = std::move(section.pixels);
  // At one byte per pixel, appending puts the strip right below the section, which works only
  // while both have the same width.
  img.pixels.insert(img.pixels.end(), strip.pixels.begin(), strip.pixels.end());
  img.height = section.height + strip.height;
  if (img.height > max_height && max_height >= section.height) {
    img.height = max_height;
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
    for (auto& [k, variants] : strip.entries)
      for (auto& v : variants)
        if (v && v->y + v->height > max_height) v.reset();
  }
  img.prop_map = std::move(strip.entries);
  // Keeps the uncut lists, so plan_glyph_refresh can still see keys that got no place. Moved last
  // because the strip is built from lists.keys.
  img.lists = std::move(lists);
  return img;
}

// The pixels and timings stay in the image for the caller; its lists and maps are moved out.
void install_glyph_image(GlyphAtlas& atlas, GlyphImage&& image, std::uint32_t zoom) {
  atlas.cell_chars = std::move(image.lists.cells);
  atlas.prop_keys = std::move(image.lists.keys);
  atlas.cell_map = std::move(image.cell_map);
  atlas.prop_map = std::move(image.prop_map);
  atlas.columns = 32;
  atlas.rows = image.rows;
  atlas.width = image.width;
  atlas.height = image.height;
  atlas.zoom = zoom;
}

// Font 0 text goes to the cell list and other fonts to the key list. Sizes that give the same
// scale_eighths value share a key. The sets only filter duplicates; the vectors carry the order,
// which decides what survives a cut at max_atlas_entries.
GlyphLists wanted_glyphs(const scene::Scene& scene) {
  GlyphLists out;
  std::unordered_set<char32_t> cells;
  std::unordered_set<PropGlyphKey, font::prop::PropGlyphKeyHash> keys;
  for (const auto& n : scene.nodes) {
    const auto* t = std::get_if<scene::node::Text>(&n);
    if (t == nullptr) continue;
    const std::uint16_t q = font::prop::scale_eighths(t->size);
    base::utf8::for_each(t->text, [&](char32_t c) {
      if (c == U' ') return;
      if (t->font == 0) {
        if (cells.insert(c).second) out.cells.push_back(c);
      } else {
        const PropGlyphKey k{c, t->font, t->bold, t->italic, q};
        if (keys.insert(k).second) out.keys.push_back(k);
      }
    });
  }
  return out;
}

}  // namespace gfx::window::gpu
