/*
 * Registers proportional fonts, chooses the face that draws a character, and measures text in
 * terminal-style cells. Id 0 means the embedded cell font, whose widths come from a range table.
 * Other ids index the registry, and their widths come from glyph advances through a per-thread
 * cache. face_for_char joins the parts: the requested face first, then the fallback search. The
 * registry and the two variant maps each have their own mutex and are deliberately never
 * destroyed, so face pointers handed out stay valid until the process ends.
 */
#include "gfx/font/font.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "gfx/font/embedded.hpp"
#include "gfx/font/fallback.hpp"
#include "gfx/font/width_table.hpp"

namespace gfx::font {

namespace {

// Faces are only appended, so the id of a face, its index plus one, never changes.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<Face>> faces;
};
Registry& registry() {
  static Registry* r = new Registry();  // faces live until the process ends
  return *r;
}

struct VariantMap {
  std::mutex mutex;
  std::unordered_map<FontId, FontId> map;
};
VariantMap& bold_map() {
  static VariantMap* m = new VariantMap();
  return *m;
}
VariantMap& italic_map() {
  static VariantMap* m = new VariantMap();
  return *m;
}

// Ignores id 0 and a font named as its own variant; a repeated call replaces the earlier choice.
// The ids are not checked against the registry.
void set_variant(VariantMap& m, FontId base, FontId variant) {
  if (base == 0 || variant == 0 || base == variant) return;
  std::lock_guard lock(m.mutex);
  m.map[base] = variant;
}
std::optional<FontId> get_variant(VariantMap& m, FontId id) {
  std::lock_guard lock(m.mutex);
  auto it = m.map.find(id);
  if (it == m.map.end()) return std::nullopt;
  return it->second;
}

// For conditions the program cannot go on without; callers rely on it not returning.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "gfx: %s\n", what);
  std::abort();
}

// The C0 controls, DEL and the C1 controls.
bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch < 0xA0); }

}  // namespace

base::Result<FontId> register_proportional(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_font_bytes) return base::fail("font file exceeds {} bytes", max_font_bytes);
  // Parsing happens before the lock is taken, so other threads can use the registry meanwhile.
  auto face = Face::parse_copy(bytes);
  if (!face) return base::fail("font parse: {}", face.error().text());
  // advance aborts on a chosen non-fallback face without these metrics, so such fonts must be kept
  // out here.
  if (!(*face)->has_line_metrics()) return base::fail("font has no horizontal metrics");
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.faces.size() >= max_proportional_fonts)
    return base::fail("at most {} proportional fonts can be registered", max_proportional_fonts);
  r.faces.push_back(std::move(*face));
  // Taken after the push, so the first font gets id 1 and 0 stays free for the cell font.
  return static_cast<FontId>(r.faces.size());
}

void set_bold_face(FontId base, FontId variant) { set_variant(bold_map(), base, variant); }
void set_italic_face(FontId base, FontId variant) { set_variant(italic_map(), base, variant); }
std::optional<FontId> bold_face(FontId id) { return get_variant(bold_map(), id); }
std::optional<FontId> italic_face(FontId id) { return get_variant(italic_map(), id); }

const Face& cell_font() {
  // Initialised once even when several threads arrive together; the others wait. The released
  // pointer is never deleted.
  static const Face* face = [] {
    auto f = Face::parse(embedded::cell_font());
    if (!f || !(*f)->has_line_metrics()) broken("embedded font parses");
    return f->release();
  }();
  return *face;
}

// An id that was never handed out falls back to the cell font. If no face has the character, the
// first choice is returned with fallback false, and its glyph index is then 0.
FaceChoice face_for_char(char32_t ch, FontId id) {
  const Face* face = nullptr;
  if (id != 0) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (id <= r.faces.size()) face = r.faces[id - 1].get();
  }
  if (!face) face = &cell_font();
  if (face->has_glyph(ch)) return {false, face};
  // The registry lock is released before the fallback search takes its own.
  if (const Face* fb = fallback::find_fallback_font(ch)) return {true, fb};
  return {false, face};
}

namespace {
// The kind of the range holding ch; 0 outside every range.
std::uint8_t width_kind(char32_t ch) {
  const auto* first = detail::width_ranges;
  const auto* last = detail::width_ranges + detail::width_range_count;
  // Finds the first range that starts after ch, so only the one before it can hold ch. This needs
  // ranges sorted by first and not overlapping. With 10-20 and 30-40, 25 selects 10-20, fails its
  // upper end and gives 0.
  const auto* it = std::upper_bound(first, last, static_cast<std::uint32_t>(ch),
                                    [](std::uint32_t c, const detail::WidthRange& r) { return c < r.first; });
  if (it != first && static_cast<std::uint32_t>(ch) <= (it - 1)->last) return (it - 1)->kind;
  return 0;
}
}  // namespace

std::uint32_t cell_width(char32_t ch) {
  // Skips the table for the lowest characters. Controls count as one cell here.
  if (ch < 0xA0) return 1;
  // Tested before the table, which can only lead to 1 or 2.
  if (ch == 0x17D8) return 3;
  return (width_kind(ch) & detail::width_wide) != 0 ? 2 : 1;
}

// Separate from cell_width, which still reports at least one cell for these characters.
bool zero_width(char32_t ch) { return ch >= 0x300 && (width_kind(ch) & detail::width_zero) != 0; }

std::uint32_t str_cells(std::string_view text) {
  std::uint32_t n = 0;
  base::utf8::for_each(text, [&](char32_t c) { n += cell_width(c); });
  return n;
}

// Measures in units of half the line height, so the factor 100 cancels out. With 1000 units per
// em, advance 600, ascender 800 and descender -200, adv is 60 and ratio 1, which gives 1.2.
float advance(char32_t ch, FontId id) {
  const FaceChoice choice = face_for_char(ch, id);
  const Face& face = *choice.face;
  float adv = 0, asc = 0, desc = 0;
  if (!choice.fallback) {
    if (!face.has_line_metrics()) broken("horizontal font");
    const float k = 100.0f / face.units_per_em();
    adv = face.advance_units(face.glyph_index(ch)) * k;
    asc = face.ascender() * k;
    desc = face.descender() * k;
  } else {
    // Fallback faces are scaled by their ascent-to-descent span, as in rasterize, so ratio comes
    // out as about 1. An advance of 600 in a span of 1200 gives 1.0.
    const float scale = 100.0f / (face.unscaled_ascent() - face.unscaled_descent());
    adv = face.advance_units(face.glyph_index(ch)) * scale;
    asc = face.unscaled_ascent() * scale;
    desc = face.unscaled_descent() * scale;
  }
  const float ratio = (asc - desc) / 100.0f;
  // Also catches NaN from degenerate metrics, and uses the table width instead of dividing.
  if (!(ratio > 0)) return static_cast<float>(cell_width(ch));
  return adv / 100.0f / ratio * 2.0f;
}

namespace shape {

float cached_advance(FontId id, char32_t ch) {
  struct Key {
    FontId id;
    char32_t ch;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept {
      // The shift binds before the or: id 2 with U+0041 gives 0x200000041.
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.id) << 32 | k.ch);
    }
  };
  // One cache per thread, so no lock is needed. Entries are not evicted: after 16,384 of them, new
  // characters are measured on each call.
  thread_local std::unordered_map<Key, float, Hash> cache;
  const Key key{id, ch};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const float v = advance(ch, id);
  if (cache.size() <= 16383) cache.emplace(key, v);
  return v;
}

}  // namespace shape

// Id 0 stays on whole cells and touches no face. Controls are answered before the cache, so they
// never start a fallback search.
float char_width(char32_t ch, FontId id) {
  if (id == 0) return static_cast<float>(cell_width(ch));
  if (is_control(ch)) return 1.0f;
  return shape::cached_advance(id, ch);
}

float text_width(std::string_view text, FontId id) {
  float w = 0;
  base::utf8::for_each(text, [&](char32_t c) { w += char_width(c, id); });
  return w;
}

std::vector<float> advance_offsets(std::string_view text, FontId id) {
  // Starts with 0, so entry i is where character i begins and the last entry is the total width.
  // Two one-cell characters give 0, 1, 2, and empty text gives just 0. Indexes count characters,
  // not bytes.
  std::vector<float> out{0.0f};
  float w = 0;
  base::utf8::for_each(text, [&](char32_t c) {
    w += char_width(c, id);
    out.push_back(w);
  });
  return out;
}

// Parses the cell font early by touching its static. A thread that needs the font meanwhile waits
// for this parse instead of starting another.
void prewarm() {
  const auto start = std::chrono::steady_clock::now();
  (void)cell_font();
  if (std::getenv("GFX_DEBUG_STARTUP")) {
    const float ms = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count() * 1000.0f;
    std::fputs(fmt::format("gfx-startup: font prewarm done at +{:.1f}ms\n", ms).c_str(), stderr);
  }
}

// The caller owns the returned thread and must join or detach it. When the spawn fails the thread
// is empty, so joinable() has to be checked first.
std::thread spawn_prewarm() {
  auto started = base::spawn_named("gfx-font-prewarm", prewarm);
  if (started) return std::move(*started);
  // Only a head start is lost: the cell font is parsed when first used.
  std::fputs(fmt::format("gfx: font prewarm skipped: failed to spawn thread: {}\n", started.error().text()).c_str(),
             stderr);
  return {};
}

}  // namespace gfx::font
