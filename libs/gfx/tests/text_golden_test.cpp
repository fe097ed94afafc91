// A text scene painted by the CPU band painter and compared with a stored
// picture. Set ZUVFE_UPDATE_GOLDEN=1 to write the picture anew (look at it
// before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "font_fixture.hpp"
#include "frame_fixture.hpp"
#include "gfx/font/font.hpp"
#include "gfx/font/services.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/band_sink.hpp"
#include "gfx/scene/resolve.hpp"
#include "gfx/scene/scene.hpp"
#include "png_io.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace text_golden_test {

using gfx::scene::Color;
using gfx::scene::Rect;
using gfx::scene::Scene;

// The prerequisite check and GFX_FALLBACK_FONT both use this path, so the file that is looked for
// is also the one the picture is painted with.
const char* kCjkFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Positions are in cells, with fractions allowed, and row 3 lies at pixel rows 48 to 64 when u is
// 4. Moving a line here means moving its ink box in the test as well and writing the stored
// picture anew.
Scene text_scene(gfx::font::FontId ui) {
  Scene s(Color{0.08f, 0.09f, 0.12f, 1});
  auto text = [&](std::string t, float x, float y, gfx::font::FontId font, Color c = Color{0.95f, 0.95f, 0.95f, 1}) {
    gfx::scene::node::Text n;
    n.text = std::move(t);
    n.x = x;
    n.y = y;
    n.font = font;
    n.color = c;
    s.nodes.push_back(n);
    // The pointer leads into s.nodes, and adding another node may move the elements. Callers
    // therefore set their extra fields before the next call of text.
    return &std::get<gfx::scene::node::Text>(s.nodes.back());
  };
  // Without a bold or italic face the line falls back to the regular one, so the scene keeps its
  // lines and a missing face shows up as a difference in the picture.
  const auto bold = gfx::font::bold_face(ui).value_or(ui);
  const auto italic = gfx::font::italic_face(ui).value_or(ui);
  text("Latin: The quick brown fox", 0.5f, 0, ui);
  text("Bold: jumps over", 0.5f, 1, bold, Color{1, 0.85f, 0.4f, 1});
  text("Italic: the lazy dog", 0.5f, 2, italic, Color{0.6f, 0.8f, 1, 1});
  text("Emoji \xF0\x9F\x98\x80 \xF0\x9F\x8E\xB5 \xE2\x98\x85 \xE2\x9D\xA4", 0.5f, 3, ui);
  text("\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",
       20.25f, 3, ui, Color{0.7f, 1, 0.7f, 1});
  // The four characters before the ideographs take one cell each, so the ideographs begin at
  // column 4.5, inside the ink box that starts at column 4.
  text("CJK \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 \xE6\xBC\xA2\xE5\xAD\x97", 0.5f, 4, 0);
  auto* mono = text("mono bold", 20, 4, 0, Color{1, 0.5f, 0.5f, 1});
  mono->bold = 1;
  auto* under = text("underlined, small", 0.5f, 5, ui);
  under->underline = 1;
  under->size = 0.75f;
  auto* cjk_prop = text("\xE4\xB8\xAD\xE6\x96\x87 proportional", 20.4f, 5, ui);
  cjk_prop->italic = 1;
  return s;
}

// A cell is 2u by 4u pixels: at u = 4, 40 columns and 6 rows give a frame of 320 x 96. Each band
// resolves the whole scene again with its own sink and mask cache, so no band relies on what
// another one left behind.
gfx_test::Frame paint(const Scene& s, std::uint32_t u, int cols, int rows, int bands) {
  gfx_test::Frame fr(cols * 2 * static_cast<int>(u), rows * 4 * static_cast<int>(u));
  // Rounding up keeps the number of bands within the one asked for. For 96 pixel rows and 7 bands
  // the step is 102 / 7 = 14, and the last band runs from 84 to 96. As 14 is no multiple of the
  // 16-pixel text row, the seams fall inside glyphs.
  const int step = (fr.h + bands - 1) / bands;
  for (int first = 0; first < fr.h; first += step) {
    auto band = fr.rows(first, std::min(fr.h, first + step));
    gfx::raster::MaskCache masks;
    gfx::scene::BandPainterSink sink(band, u, masks);
    gfx::scene::resolve(s, Rect{0, 0, static_cast<float>(cols), static_cast<float>(rows)}, 0.2f, sink);
  }
  return fr;
}

TEST(TextGolden, SceneMatchesTheStoredPicture) {
  if (!std::filesystem::exists(kCjkFont)) ZUVFE_MISSING_PREREQUISITE() << "fonts-wqy-microhei is not installed";
  const char* src = std::getenv("ZUVFE_SOURCE_DIR");
  const std::string golden = std::string(src ? src : ".") + "/libs/gfx/tests/data/text_scene.png";
  // The body reports through its returned string, which stays empty when every check passes. The
  // environment changes below belong to this process and do not reach the other tests.
  gfx_test::in_fresh_process([&]() -> std::string {
    // Only the built-in faces and the named CJK file: the picture must not
    // depend on what else the machine's font matcher knows.
    setenv("GFX_FALLBACK_FONT", kCjkFont, 1);
    setenv("PATH", "/nonexistent", 1);
    const auto ui = gfx_test::ui_font();
    // Any other id ends the run before a picture can be compared or stored.
    if (ui != 1) return "no interface font";
    gfx::font::install_text_services();
    const Scene s = text_scene(ui);
    const int cols = 40, rows = 6;
    const gfx_test::Frame fr = paint(s, 4, cols, rows, 1);
    // Bands cut through text rows paint the same pixels.
    if (paint(s, 4, cols, rows, 7).px != fr.px) return "banded painting differs";

    gfx_test::RgbImage img{static_cast<std::uint32_t>(fr.w), static_cast<std::uint32_t>(fr.h), {}};
    for (auto p : fr.px) {
      img.rgb.push_back(static_cast<std::uint8_t>(p >> 16));
      img.rgb.push_back(static_cast<std::uint8_t>(p >> 8));
      img.rgb.push_back(static_cast<std::uint8_t>(p));
    }
    // Every line carries ink, the fallback glyphs included.
    auto ink = [&](int x0, int y0, int x1, int y1) {
      // Counts pixels whose blue is above 128 in a box that excludes x1 and y1. The background's
      // blue of 0.12 is about 30 and never counts, while the Devanagari line's 0.7 is about 178
      // and does. A line coloured like the bold one, with blue 0.4 or about 102, could not be
      // checked this way.
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += (fr.at(x, y) & 0xFF) > 0x80;
      return n;
    };
    std::string why;
    // Boxes are columns times 8 and rows times 16, so this one covers columns 6 to 9 of row 3.
    // Messages add up in why, so one run names every script that lacks ink.
    if (ink(6 * 8, 48, 9 * 8, 64) < 20) why += "no emoji\n";
    if (ink(20 * 8, 48, 30 * 8, 64) < 40) why += "no Devanagari\n";
    if (ink(4 * 8, 64, 10 * 8, 80) < 60) why += "no CJK\n";
    // Updating skips the comparison, but an ink message gathered above is still returned with the
    // new picture written.
    if (std::getenv("ZUVFE_UPDATE_GOLDEN")) {
      if (!gfx_test::write_png(golden, img)) why += "could not write " + golden + "\n";
      return why;
    }
    gfx_test::RgbImage want;
    if (!gfx_test::read_png(golden, want)) return why + "cannot read " + golden;
    // The loop below indexes both pictures with the length of img, so the sizes have to agree
    // first.
    if (want.w != img.w || want.h != img.h) return why + "size differs";
    // Allow the rasteriser's rounding to move a few pixels slightly.
    int off = 0;
    for (std::size_t i = 0; i < img.rgb.size(); ++i) off += std::abs(img.rgb[i] - want.rgb[i]) > 8;
    // The picture has 320 x 96 x 3 = 92160 channel values, so up to 460 of them may be off by more
    // than 8.
    if (off > static_cast<int>(img.rgb.size() / 200)) why += fmt::format("{} channel values differ\n", off);
    return why;
  });
}

}  // namespace text_golden_test
