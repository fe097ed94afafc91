/*
 * Loads the embedded font once for the process and answers questions about its glyphs in ems.
 * FreeType supplies character lookup, advances and outlines, and HarfBuzz reads the MATH table
 * from the same bytes. Outline callbacks feed a collector that flattens curves into polygons, and
 * finished glyphs are kept in a cache on each thread. One mutex guards the calls into the shared
 * faces; it is not recursive, so the helpers that take it must not be called while it is held.
 */
#include "ui-components/math/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "gfx/font/embedded.hpp"

namespace ui::math::font {

namespace {

struct Font {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;
  float upem = 0;
  std::mutex lock;  // FreeType faces are not safe across threads
};

// The static is initialised once, even when several threads arrive together. A failed load is
// remembered as null, so later calls do not try again and callers must handle null each time.
Font* load() {
  static Font* font = [] () -> Font* {
    auto* f = new Font();  // lives for the process
    const auto bytes = gfx::font::embedded::dejavu_math();
    if (FT_Init_FreeType(&f->lib) != 0) return nullptr;
    // FreeType reads from this memory without copying it, so the bytes have to stay in place as
    // long as the face does. The read-only blob below relies on the same.
    if (FT_New_Memory_Face(f->lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &f->face) != 0) return nullptr;
    // The units per em are the divisor for all later conversions to ems.
    if (f->face->units_per_EM == 0) return nullptr;
    f->upem = static_cast<float>(f->face->units_per_EM);
    // A HarfBuzz font of its own over the same bytes: its scale defaults to
    // the units per em, so MATH values come back in font units (a FreeType-made
    // one takes the face's pixel size, which is unset here, and reads 0).
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    // This only drops the local reference; the face keeps the blob alive, as the font below keeps
    // the face.
    hb_blob_destroy(blob);
    f->hb = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    return f;
  }();
  return font;
}

std::uint32_t glyph_index(Font& f, char32_t c) {
  std::lock_guard g(f.lock);
  return FT_Get_Char_Index(f.face, c);
}

// With FT_LOAD_NO_SCALE the advance is in font units, so dividing by the units per em gives ems. A
// failure falls back to 0.6 ems.
float glyph_advance(Font& f, std::uint32_t id) {
  std::lock_guard g(f.lock);
  FT_Fixed adv = 0;
  if (FT_Get_Advance(f.face, id, FT_LOAD_NO_SCALE, &adv) != 0) return 0.6f;
  return static_cast<float>(adv) / f.upem;
}

// Receives one glyph's outline in font units with y upwards and stores it in ems with y downwards.
// The last point stays in font units, because curves are split there and their tolerances are in
// those units.
struct Collector {
  float upem;
  std::vector<Contour> contours;
  Contour current;
  Point last{0, 0};  // font units
  void point(float x, float y) {
    current.emplace_back(x / upem, -y / upem);
    last = {x, y};
  }
  void flush() {
    // Fewer than three points enclose no area and are dropped. The clear also brings the
    // moved-from vector back to a known empty state.
    if (current.size() >= 3) contours.push_back(std::move(current));
    current.clear();
  }
  // Compares the curve's midpoint with the chord's and splits until they are within 1.5 units
  // (2.25 squared) or ten levels deep. From (0,0) by (50,10) to (100,0) the midpoints are 5 apart,
  // so it splits once; each half is then 1.25 off and adds its end point, two points in all.
  void quad(Point p0, Point c, Point p1, int depth) {
    const float mx = (p0.first + 2 * c.first + p1.first) / 4, my = (p0.second + 2 * c.second + p1.second) / 4;
    const float cx = (p0.first + p1.first) / 2, cy = (p0.second + p1.second) / 2;
    if ((mx - cx) * (mx - cx) + (my - cy) * (my - cy) <= 2.25f || depth >= 10) {
      point(p1.first, p1.second);
      return;
    }
    const Point a{(p0.first + c.first) / 2, (p0.second + c.second) / 2};
    const Point b{(c.first + p1.first) / 2, (c.second + p1.second) / 2};
    const Point m{(a.first + b.first) / 2, (a.second + b.second) / 2};
    quad(p0, a, m, depth + 1);
    quad(m, b, p1, depth + 1);
  }
  void cubic(Point p0, Point c1, Point c2, Point p3, int depth) {
    // Each term is three times the distance, on one axis, of a control point from where it would
    // lie on a straight, evenly spaced line. The limit of 6 therefore allows 2 font units.
    const float f = std::fmax(std::fmax(std::fabs(3 * c1.first - 2 * p0.first - p3.first),
                                        std::fabs(3 * c1.second - 2 * p0.second - p3.second)),
                              std::fmax(std::fabs(3 * c2.first - p0.first - 2 * p3.first),
                                        std::fabs(3 * c2.second - p0.second - 2 * p3.second)));
    if (f <= 6 || depth >= 10) {
      point(p3.first, p3.second);
      return;
    }
    auto mid = [](Point a, Point b) { return Point{(a.first + b.first) / 2, (a.second + b.second) / 2}; };
    // Halves the curve by repeated midpoints; m lies on the curve and is shared by both halves.
    // The first half must go first to keep the points in order.
    const Point ab = mid(p0, c1), bc = mid(c1, c2), cd = mid(c2, p3);
    const Point abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
    cubic(p0, ab, abc, m, depth + 1);
    cubic(m, bcd, cd, p3, depth + 1);
  }
};

// A new contour starts here, so the one before it is finished first. The last contour has no
// successor and is flushed after the decomposition.
int move_to(const FT_Vector* to, void* user) {
  auto* c = static_cast<Collector*>(user);
  c->flush();
  c->point(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  static_cast<Collector*>(user)->point(static_cast<float>(to->x), static_cast<float>(to->y));
  return 0;
}
// FreeType passes only the control and end points; the start is the point the collector recorded
// last.
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* k = static_cast<Collector*>(user);
  k->quad(k->last, {static_cast<float>(c->x), static_cast<float>(c->y)},
          {static_cast<float>(to->x), static_cast<float>(to->y)}, 0);
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* k = static_cast<Collector*>(user);
  k->cubic(k->last, {static_cast<float>(c1->x), static_cast<float>(c1->y)},
           {static_cast<float>(c2->x), static_cast<float>(c2->y)}, {static_cast<float>(to->x), static_cast<float>(to->y)},
           0);
  return 0;
}

// Flattens one glyph and measures its bounds from the flattened points. A glyph that is no
// outline, or is empty like a space, still succeeds with its advance, no contours and zero bounds.
std::optional<MathGlyph> outline_glyph(Font& f, std::uint16_t id) {
  std::lock_guard g(f.lock);
  if (id >= f.face->num_glyphs) return std::nullopt;
  if (FT_Load_Glyph(f.face, id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return std::nullopt;
  MathGlyph glyph;
  glyph.advance = static_cast<float>(f.face->glyph->metrics.horiAdvance) / f.upem;
  if (f.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    Collector c{f.upem, {}, {}, {0, 0}};
    FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
    FT_Outline_Decompose(&f.face->glyph->outline, &funcs, &c);
    c.flush();
    glyph.contours = std::move(c.contours);
  }
  bool first = true;
  for (const auto& contour : glyph.contours)
    for (const auto& [x, y] : contour) {
      if (first) {
        glyph.bounds = {x, y, x, y};
        first = false;
      }
      glyph.bounds[0] = std::fmin(glyph.bounds[0], x);
      glyph.bounds[1] = std::fmin(glyph.bounds[1], y);
      glyph.bounds[2] = std::fmax(glyph.bounds[2], x);
      glyph.bounds[3] = std::fmax(glyph.bounds[3], y);
    }
  return glyph;
}

}  // namespace

bool available() { return load() != nullptr; }

// The space counts as present even when the font could not be loaded.
bool has_glyph(char32_t c) {
  if (c == U' ') return true;
  Font* f = load();
  return f != nullptr && glyph_index(*f, c) != 0;
}

std::optional<char32_t> italic_letter(char32_t c) {
  // The italic h is not in the run of the other small letters, where its slot is unassigned, so it
  // has to be tested before the range. The others are a fixed offset away: a, 97, gives U+1D44E.
  if (c == U'h') return U'\u210E';
  if (c >= U'a' && c <= U'z') return c + 119789;
  if (c >= U'A' && c <= U'Z') return c + 119795;
  if (c >= U'\u03B1' && c <= U'\u03C9') return c + 119627;
  return std::nullopt;
}

// Looks for the math italic letter first and the plain one second, as glyph_for_char does, so pen
// positions match the outlines drawn later.
float advance(char32_t c, bool italic) {
  Font* f = load();
  if (f == nullptr) return 0.6f;
  if (italic) {
    if (auto m = italic_letter(c)) {
      if (const auto id = glyph_index(*f, *m)) return glyph_advance(*f, id);
    }
  }
  const auto id = glyph_index(*f, c);
  return id == 0 ? 0.6f : glyph_advance(*f, id);
}

// Failed lookups are cached as well, so a bad id is tried once per thread until the cache is
// emptied.
std::optional<GlyphRef> glyph_by_id(std::uint16_t id) {
  thread_local std::unordered_map<std::uint16_t, std::optional<GlyphRef>> cache;
  if (auto it = cache.find(id); it != cache.end()) return it->second;
  std::optional<GlyphRef> result;
  if (Font* f = load()) {
    if (auto g = outline_glyph(*f, id)) result = std::make_shared<const MathGlyph>(std::move(*g));
  }
  // The whole cache is dropped when it holds 2048 glyphs. Outlines already handed out live on
  // through their shared pointers.
  if (cache.size() > 2047) cache.clear();
  cache.emplace(id, result);
  return result;
}

std::optional<std::pair<GlyphRef, bool>> glyph_for_char(char32_t c, bool italic) {
  Font* f = load();
  if (f == nullptr) return std::nullopt;
  if (italic) {
    if (auto m = italic_letter(c)) {
      if (const auto id = glyph_index(*f, *m)) {
        // A real italic letter is slanted already, so the flag is false; only the upright form
        // returned at the end passes the request on.
        if (auto g = glyph_by_id(static_cast<std::uint16_t>(id))) return std::pair{*g, false};
      }
    }
  }
  const auto id = glyph_index(*f, c);
  if (id == 0) return std::nullopt;
  auto g = glyph_by_id(static_cast<std::uint16_t>(id));
  if (!g) return std::nullopt;
  return std::pair{*g, italic};
}

// Returns the first listed variant that reaches min_height, given in ems at size 1. The MATH table
// lists variants by increasing size, so this is the smallest that fits. None means that callers
// have to draw the sign another way.
std::optional<StretchVariant> vertical_variant(char32_t c, float min_height) {
  Font* f = load();
  if (f == nullptr || f->hb == nullptr) return std::nullopt;
  const auto base = glyph_index(*f, c);
  if (base == 0) return std::nullopt;
  std::vector<hb_ot_math_glyph_variant_t> variants(64);
  unsigned int count = static_cast<unsigned int>(variants.size());
  {
    // The lock ends with this block because glyph_by_id below may take it again, which would
    // deadlock.
    std::lock_guard g(f->lock);
    if (!hb_ot_math_has_data(hb_font_get_face(f->hb))) return std::nullopt;
    (void)hb_ot_math_get_glyph_variants(f->hb, base, HB_DIRECTION_BTT, 0, &count, variants.data());
  }
  variants.resize(count);
  for (const auto& v : variants) {
    auto glyph = glyph_by_id(static_cast<std::uint16_t>(v.glyph));
    if (!glyph) return std::nullopt;
    const auto& b = (*glyph)->bounds;
    if ((b[3] - b[1]) + 0.001f >= min_height) {
      StretchVariant out;
      out.advance = (*glyph)->advance;
      out.height = b[3] - b[1];
      // Bounds are measured downwards from the baseline, so the top is negative. Bounds from -1.2
      // to 0.8 give a height of 2 and a baseline 1.2 below the top.
      out.top_to_baseline = -b[1];
      out.glyph = static_cast<std::uint16_t>(v.glyph);
      std::lock_guard g(f->lock);
      const hb_position_t ic = hb_ot_math_get_glyph_italics_correction(f->hb, v.glyph);
      out.italic_correction = static_cast<float>(ic) / f->upem;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace ui::math::font
