/*
 * Wraps FreeType so that a font's bytes become a face answering glyph lookups, advances, rendered
 * bitmaps and outlines. parse builds the library and face handles and copies the metrics out once,
 * so the header's metric getters need no lock. The glyph methods work on the one FreeType face and
 * its single glyph slot, so they hold mutex_ from loading a glyph until its data is copied out.
 * render scales to a pixel size, while advance_units and outline stay in font units.
 */
#include "gfx/font/face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>

namespace gfx::font {

// Owns the two FreeType handles. The face goes first because closing the library also destroys its
// faces. The null checks let parse drop a half-built object at any early return.
struct Face::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

std::string ft_message(FT_Error err) {
  if (const char* s = FT_Error_String(err)) return s;
  return fmt::format("error {:#x}", static_cast<unsigned>(err));
}

}  // namespace

// Defined here because unique_ptr needs the complete Impl to delete it.
Face::~Face() = default;

base::Result<std::unique_ptr<Face>> Face::parse_copy(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  // Parses the copy, not the caller's bytes, because FreeType keeps the pointer it is given and
  // reads from it during later glyph loads.
  auto face = parse(copy);
  if (!face) return face;
  (*face)->own_bytes_ = std::move(copy);  // the buffer's storage does not move
  return face;
}

// FreeType reads the bytes in place, so nothing is copied here. A failure at any step returns an
// error, and f releases whatever was opened so far.
base::Result<std::unique_ptr<Face>> Face::parse(std::span<const std::uint8_t> bytes) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Face> f(new Face());
  f->impl_ = std::make_unique<Impl>();
  if (FT_Error e = FT_Init_FreeType(&f->impl_->library)) return base::fail("{}", ft_message(e));
  if (FT_Error e = FT_New_Memory_Face(f->impl_->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                                      &f->impl_->face))
    return base::fail("{}", ft_message(e));
  FT_Face face = f->impl_->face;
  // Bitmap-only fonts are refused because outline and the scaled metrics need a scalable face.
  if (!FT_IS_SCALABLE(face)) return base::fail("no outline glyphs");
  // The result is not checked, so a font without a Unicode charmap still parses.
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  f->units_per_em_ = static_cast<float>(face->units_per_EM);
  // The table is optional. has_hhea_ records whether it was there, so callers can tell real zeros
  // from missing metrics.
  if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    f->has_hhea_ = true;
    f->ascender_ = static_cast<float>(hhea->Ascender);
    f->descender_ = static_cast<float>(hhea->Descender);
  }
  f->ft_ascent_ = static_cast<float>(face->ascender);
  f->ft_descent_ = static_cast<float>(face->descender);
  if (face->family_name) f->family_ = face->family_name;
  // Outlines prepared for 40 px until a glyph asks for its own size.
  FT_Set_Char_Size(face, 0, 40 * 64, 72, 72);
  return f;
}

std::uint32_t Face::glyph_index(char32_t ch) const {
  std::lock_guard lock(mutex_);
  return FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(ch));
}

// With FT_LOAD_NO_SCALE the advance comes back in whole font units rather than 16.16 pixels, so a
// plain cast is enough. A failed lookup counts as 0.
float Face::advance_units(std::uint32_t glyph) const {
  std::lock_guard lock(mutex_);
  FT_Fixed adv = 0;
  if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0;
  return static_cast<float>(adv);
}

GlyphBitmap Face::render(std::uint32_t glyph, float px) const {
  GlyphBitmap out;
  // Must come before the lock below: advance_units locks the same non-recursive mutex. It also
  // means the early returns that follow still carry the advance, with empty coverage.
  out.advance = advance_units(glyph) * px / units_per_em_;
  // Written as a negation so that NaN is rejected too.
  if (!(px > 0)) return out;
  std::lock_guard lock(mutex_);
  FT_Face face = impl_->face;
  // FreeType takes sizes in 1/64 pixel, so 12.5 px becomes 800. The range check then refuses sizes
  // that round to 0 and keeps the cast below in range.
  const double size64 = std::round(static_cast<double>(px) * 64.0);
  if (!(size64 >= 1.0 && size64 < 1e9)) return out;
  // At 72 dpi one point is one pixel, and a width of 0 means the same as the height. The size
  // stays set on the shared face, so each render sets its own.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size64), 72, 72) != 0) return out;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
  const FT_Bitmap& bm = slot->bitmap;
  // Glyphs without ink, such as a space, end here with only their advance.
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return out;
  out.width = bm.width;
  out.height = bm.rows;
  out.xmin = slot->bitmap_left;
  // bitmap_top is the height of the top edge above the baseline. A top of 9 with 12 rows gives a
  // bottom edge of -3.
  out.ymin = slot->bitmap_top - static_cast<std::int32_t>(bm.rows);
  out.coverage.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  for (unsigned r = 0; r < bm.rows; ++r) {
    // Rows may be padded, so the step is the pitch while only width bytes are copied. A negative
    // pitch is read as bottom row first: with 12 rows, output row 0 comes from stored row 11.
    const unsigned char* src = bm.pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch
                                             : bm.buffer + static_cast<std::ptrdiff_t>(bm.rows - 1 - r) * -bm.pitch;
    std::memcpy(out.coverage.data() + static_cast<std::size_t>(r) * bm.width, src, bm.width);
  }
  return out;
}

namespace {

// Target of the outline callbacks, passed through FreeType's untyped user pointer. Each point adds
// two floats, x then y.
struct Decompose {
  Outline* out;
  void point(const FT_Vector* v) {
    out->points.push_back(static_cast<float>(v->x));
    out->points.push_back(static_cast<float>(v->y));
  }
};

// Like the other three callbacks, returns 0 to go on; a nonzero value would stop the walk. A Move
// starts each contour, and no verb marks its end.
int move_to(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->out->verbs.push_back(Outline::Verb::Move);
  d->point(to);
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->out->verbs.push_back(Outline::Verb::Line);
  d->point(to);
  return 0;
}
// The control point is stored before the end point, the order in which rasterize reads them back.
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->out->verbs.push_back(Outline::Verb::Quad);
  d->point(c);
  d->point(to);
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->out->verbs.push_back(Outline::Verb::Cubic);
  d->point(c1);
  d->point(c2);
  d->point(to);
  return 0;
}

}  // namespace

bool Face::outline(std::uint32_t glyph, Outline& out) const {
  // Cleared first so that nothing from an earlier glyph survives a failure.
  out = Outline{};
  std::lock_guard lock(mutex_);
  FT_Face face = impl_->face;
  // Unscaled loading makes the points independent of the size a previous render left on the face.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) return false;
  // The two trailing zeros are shift and delta, so the callbacks receive the coordinates
  // unchanged.
  FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
  Decompose d{&out};
  if (FT_Outline_Decompose(&slot->outline, &funcs, &d) != 0) return false;
  FT_BBox box;
  // The control box also encloses off-curve points, so it may exceed the ink but never cuts it.
  // rasterize sizes its bitmap from it.
  FT_Outline_Get_CBox(&slot->outline, &box);
  out.xmin = static_cast<float>(box.xMin);
  out.ymin = static_cast<float>(box.yMin);
  out.xmax = static_cast<float>(box.xMax);
  out.ymax = static_cast<float>(box.yMax);
  return !out.verbs.empty();
}

}  // namespace gfx::font
