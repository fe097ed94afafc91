// Still images against ImageMagick's and libavif's decodes of the same
// files, GIFs written with giflib, and AVIF containers built around real AV1
// pictures.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>

#include "media/image/image.hpp"
#include "media/video/av1.hpp"
#include "media/video/avif.hpp"
#include "media/video/yuv.hpp"
#include "support/ebml.hpp"
#include "support/tools.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace media::image {
namespace image_test {

using namespace media::testing;

// ImageMagick's RGBA decode of a file.
Bytes reference_rgba(const std::filesystem::path& p) {
  // The output is raw, without a header and with four bytes per pixel in row order, so it compares
  // directly with the decoder's rgba buffer.
  return run({"/usr/bin/convert", p.string(), "-depth", "8", "rgba:-"}).out;
}

// Gives the largest difference between two bytes at the same place. Buffers of different length
// give 1000, above the 255 that two bytes can differ by, so a size mismatch exceeds the tolerances
// used in these tests.
int max_diff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 1000;
  int m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

std::string error_text(const Result<DecodedImage>& r) { return r ? "decoded" : r.error().text(); }

TEST(SniffTest, Formats) {
  struct Case {
    Bytes bytes;
    std::optional<ImageFormat> format;
  };
  // Builds a file type box: size, "ftyp", then the words, which are major brand, minor version and
  // compatible brands in that order. A size of 0 stands for the true length; another value is
  // declared as given, even if it is wrong.
  auto ftyp = [](std::initializer_list<const char*> words, std::uint32_t size = 0) {
    Bytes b = {0, 0, 0, 0, 'f', 't', 'y', 'p'};
    // Copies four bytes by count rather than up to a terminator, so a minor version of four zero
    // bytes goes in whole.
    for (const char* w : words) b.insert(b.end(), w, w + 4);
    const std::uint32_t s = size ? size : static_cast<std::uint32_t>(b.size());
    // Box sizes are big-endian; storing into a byte keeps the low eight bits of each shifted
    // value.
    b[0] = s >> 24, b[1] = s >> 16, b[2] = s >> 8, b[3] = s;
    return b;
  };
  // Two bytes of the PNG signature and five of the GIF one are not enough to name a format. The
  // row with declared size 16 is really 8 + 3 * 4 = 20 bytes long, so its last word starts exactly
  // where the declared box ends.
  const std::vector<Case> cases = {
      {{0x89, 'P'}, std::nullopt},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ImageFormat::Png},
      {{0xFF, 0xD8, 0xFF}, ImageFormat::Jpeg},
      {{'G', 'I', 'F', '8', '9'}, std::nullopt},
      {{'G', 'I', 'F', '8', '7', 'a'}, ImageFormat::Gif},
      {ftyp({"isom", "\0\0\0\0", "avif"}), ImageFormat::Avif},
      {ftyp({"heic", "isom"}), std::nullopt},
      {ftyp({"isom", "avif"}), ImageFormat::Avif},                 // in the minor-version slot
      {ftyp({"isom", "\0\0\0\0", "mif1"}, 16), std::nullopt},     // brand beyond the declared size
      {ftyp({"avis"}), ImageFormat::Avif},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sniff_format(cases[i].bytes), cases[i].format) << i;
  EXPECT_EQ(error_text(decode(Bytes{1, 2})), "unknown or unsupported media format");
  // Three bytes are enough to be taken for a JPEG, so the failure now comes from the codec. Its
  // own wording follows the prefix and is left out of the comparison.
  EXPECT_EQ(error_text(decode(Bytes{0xFF, 0xD8, 0xFF})).rfind("jpeg decode failed: ", 0), 0u);
}

class ConvertTest : public ::testing::Test {
protected:
  TempDir dir;
  // Runs convert with the program name put in front of the arguments and the output path behind
  // them. Returns an empty path if the command fails, so callers must check for that before
  // reading the file.
  std::filesystem::path make(const std::string& name, std::vector<std::string> args) {
    const auto out = dir.path / name;
    args.insert(args.begin(), "/usr/bin/convert");
    args.push_back(out.string());
    if (run(args).status != 0) return {};
    return out;
  }
};

TEST_F(ConvertTest, PngVariantsMatchImageMagick) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int tolerance;
  };
  // The decodes must agree exactly, except for the 16-bit picture, where bringing 16 bits down to
  // 8 may round differently by one step.
  const std::vector<Case> cases = {
      {"rgba.png", {"-size", "37x21", "gradient:#ff000080-#00ff00ff", "-depth", "8", "PNG32:"}, 0},
      {"gray.png", {"-size", "16x9", "gradient:white-black", "-colorspace", "Gray", "-depth", "8", "PNG8:"}, 0},
      {"rgb16.png", {"-size", "20x10", "gradient:#102030-#f0e0d0", "-depth", "16", "PNG48:"}, 1},
      {"palette.png", {"-size", "8x8", "pattern:checkerboard", "-transparent", "white", "PNG8:"}, 0},
      {"gray-alpha.png", {"-size", "5x5", "gradient:#000000ff-#ffffff00", "-colorspace", "Gray", "-type", "GrayscaleAlpha", "PNG:"}, 0},
      {"interlaced.png", {"-size", "19x13", "plasma:fractal", "-seed", "3", "-interlace", "PNG", "PNG24:"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    // PNG32: etc. prefix the output path.
    const std::string prefix = args.back();
    // The prefix has to be joined to the path in one argument, as in PNG32:/dir/rgba.png, so it is
    // taken off the list here and put back in front of the path below.
    args.pop_back();
    const auto path = dir.path / c.name;
    args.insert(args.begin(), "/usr/bin/convert");
    args.push_back(prefix + path.string());
    ASSERT_EQ(run(args).status, 0);
    auto img = decode(read_file(path));
    ASSERT_TRUE(img.has_value()) << img.error().text();
    const Bytes ref = reference_rgba(path);
    // Ties the buffer to the reported sides, which the comparison with the reference cannot do, as
    // that looks at bytes alone.
    ASSERT_EQ(img->rgba.size(), std::size_t(img->width) * img->height * 4);
    EXPECT_LE(max_diff(img->rgba, ref), c.tolerance);
  }
}

// A red RGB PNG written with libpng (ImageMagick's policy stops at 16000 pixels).
Bytes red_png(std::uint32_t w, std::uint32_t h) {
  png_image image{};
  // libpng's simplified interface requires the version to be set and the rest of the structure to
  // start at zero, which the empty braces above take care of.
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  Bytes pixels(std::size_t(w) * h * 3, 0);
  // Sets the first byte of each three-byte pixel, leaving green and blue at 0.
  for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 255;
  png_alloc_size_t size = 0;
  // With no output buffer this call just computes the size needed, which then sets the length of
  // the buffer for the real write.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  // The second call stores the number of bytes really written in size, so the buffer is brought to
  // that length.
  out.resize(size);
  return out;
}

TEST_F(ConvertTest, PngSideLimits) {
  // 16384 is the longest side allowed and 16385 the first one refused, so the pair pins the limit
  // from both sides.
  const Bytes ok = red_png(16384, 1);
  const Bytes big = red_png(16385, 1);
  ASSERT_FALSE(ok.empty());
  auto img = decode(ok);
  ASSERT_TRUE(img.has_value()) << img.error().text();
  EXPECT_EQ(img->width, 16384u);
  // The alpha byte of the last pixel: the file is RGB, so the decoder has to supply an opaque
  // alpha itself.
  EXPECT_EQ(img->rgba[16383 * 4 + 3], 255);
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(error_text(decode(big)), "dimensions 16385x1 exceed the 16384x16384 limit");
  // A header declaring a zero side; a file cut inside its pixel data.
  Bytes zero = ok;
  // The width starts at byte 16, after the 8-byte signature and the length and type of the IHDR
  // chunk, 4 bytes each. The chunk's checksum is left as it was, yet the expected error is the one
  // about the size.
  zero[16] = zero[17] = zero[18] = zero[19] = 0;
  EXPECT_EQ(error_text(decode(zero)), "malformed zero-sized image");
  Bytes cut = ok;
  // 30 bytes reach past the 12 bytes of the closing IEND chunk and the 4-byte checksum before it,
  // and so into the compressed pixels.
  cut.resize(cut.size() - 30);
  EXPECT_EQ(error_text(decode(cut)).rfind("png decode failed: ", 0), 0u) << error_text(decode(cut));
}

TEST_F(ConvertTest, JpegMatchesImageMagickAndKeepsStoredOrientation) {
  const auto color = make("c.jpg", {"-size", "33x17", "plasma:fractal", "-seed", "7", "-quality", "90"});
  const auto gray = make("g.jpg", {"-size", "24x8", "gradient:white-black", "-colorspace", "Gray"});
  // The orientation tag is not applied: pixels come out as stored.
  const auto rotated = make("r.jpg", {"-size", "30x10", "gradient:red-blue", "-orient", "RightTop"});
  for (const auto& p : {color, gray, rotated}) {
    ASSERT_FALSE(p.empty());
    SCOPED_TRACE(p.filename().string());
    auto img = decode(read_file(p));
    ASSERT_TRUE(img.has_value()) << img.error().text();
    // JPEG decoders may round the inverse transform and the colour conversion differently, hence a
    // tolerance of 2 instead of an exact match.
    EXPECT_LE(max_diff(img->rgba, reference_rgba(p)), 2);
    for (std::size_t i = 3; i < img->rgba.size(); i += 4) ASSERT_EQ(img->rgba[i], 255);
  }
  auto r = decode(read_file(rotated));
  ASSERT_TRUE(r.has_value());
  // RightTop means a quarter turn for display. Applying it would swap the sides to 10x30, so 30x10
  // shows that the tag was left alone.
  EXPECT_EQ(r->width, 30u);
  EXPECT_EQ(r->height, 10u);
  // CMYK is beyond the codec's RGBA output: a codec error.
  const auto cmyk = make("k.jpg", {"-size", "8x8", "xc:red", "-colorspace", "CMYK"});
  ASSERT_FALSE(cmyk.empty());
  EXPECT_EQ(error_text(decode(read_file(cmyk))).rfind("jpeg decode failed: ", 0), 0u);
}

// --- GIF written with giflib --------------------------------------------------

struct GifFrame {
  int left, top, w, h;
  // Palette indices row by row. There must be w * h of them, since make_gif reads that many
  // through a bare pointer.
  std::vector<GifByteType> idx;
  int delay;         // hundredths
  int disposal;      // DISPOSAL_*
  int transparent;   // index or NO_TRANSPARENT_COLOR
};

// Output callback for giflib. UserData is the pointer given to EGifOpen, here the Bytes being
// filled. The return value is the count written; anything less than n would be taken as a write
// error.
int gif_write(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// Palette: 0 black, 1 red, 2 green, 3 blue.
Bytes make_gif(int W, int H, const std::vector<GifFrame>& frames) {
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &err);
  // giflib accepts colour maps whose size is a power of two, and four entries meet that.
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* cmap = GifMakeMapObject(4, colors);
  // Asks for the 89a version, the one that defines the graphics control extension written for
  // every frame below.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, W, H, 2, 0, cmap);
  for (const auto& f : frames) {
    GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    // The control extension applies to the image that follows it, so it must be written before the
    // image descriptor.
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    EGifPutImageDesc(g, f.left, f.top, f.w, f.h, false, nullptr);
    // giflib takes the row through a non-const pointer, hence the cast. Rows go out from top to
    // bottom, each starting w indices after the last.
    for (int r = 0; r < f.h; ++r) EGifPutLine(g, const_cast<GifByteType*>(f.idx.data() + r * f.w), f.w);
  }
  // Closing writes the trailer and frees g, so the bytes are complete after this call and g must
  // not be used again. The colour map is a separate object of the caller and is freed on its own.
  EGifCloseFile(g, &err);
  GifFreeMapObject(cmap);
  return out;
}

// Reads one pixel. W must be the width of the whole screen rather than of a frame, because decoded
// frames are compared as full screens. Nothing checks the range of x and y.
std::array<std::uint8_t, 4> px(const Bytes& rgba, int W, int x, int y) {
  const std::size_t i = (std::size_t(y) * W + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

TEST(GifTest, FramesComposeOnTheScreenWithDelaysAndDisposal) {
  const std::array<std::uint8_t, 4> clear = {0, 0, 0, 0}, red = {255, 0, 0, 255}, green = {0, 255, 0, 255},
                                    blue = {0, 0, 255, 255};
  // Frame 1: 2x2 at (0,0), one transparent pixel, restore to background afterwards.
  // Frame 2: 4x4 at (2,2), reaching past the 4x4 screen: clipped.
  // Frame 3: 1x1 blue at (3,0), restore to previous.
  // Frame 4: 1x1 green at (0,3).
  const Bytes gif = make_gif(4, 4, {{0, 0, 2, 2, {1, 1, 0, 1}, 7, DISPOSE_BACKGROUND, 0},
                                    {2, 2, 4, 4, std::vector<GifByteType>(16, 2), 250, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR},
                                    {3, 0, 1, 1, {3}, 0, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR},
                                    {0, 3, 1, 1, {2}, 1, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR}});
  // The count of 10 is above the four frames in the file, so it does not cut the list.
  auto frames = decode_gif_frames(gif, 10);
  ASSERT_TRUE(frames.has_value()) << frames.error().text();
  ASSERT_EQ(frames->size(), 4u);
  const auto& f = *frames;
  // Delays are stored in hundredths of a second: 7 becomes 70 ms and 250 becomes 2500 ms.
  EXPECT_EQ(f[0].delay, std::chrono::milliseconds(70));
  EXPECT_EQ(f[1].delay, std::chrono::milliseconds(2500));
  EXPECT_EQ(px(f[0].rgba, 4, 0, 0), red);
  EXPECT_EQ(px(f[0].rgba, 4, 0, 1), clear);  // transparent pixel left at 0
  EXPECT_EQ(px(f[0].rgba, 4, 3, 3), clear);
  EXPECT_EQ(px(f[1].rgba, 4, 0, 0), clear);  // frame 1 restored to background
  // Frame 2 covers x and y from 2 to 5, and the screen ends at 3, so the corner pixel (3,3) lies
  // in the part that remains after clipping.
  EXPECT_EQ(px(f[1].rgba, 4, 3, 3), green);
  EXPECT_EQ(px(f[1].rgba, 4, 1, 1), clear);
  EXPECT_EQ(px(f[2].rgba, 4, 3, 0), blue);
  EXPECT_EQ(px(f[3].rgba, 4, 3, 0), clear);  // frame 3 restored to previous
  EXPECT_EQ(px(f[3].rgba, 4, 0, 3), green);
  // Frame 2 is left in place by its disposal, so its green must still be there two frames later.
  EXPECT_EQ(px(f[3].rgba, 4, 2, 2), green);

  // decode gives the first frame only; decode_frames honours the count.
  auto first = decode(gif);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->rgba, f[0].rgba);
  auto two = decode_frames(gif, 2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);
}

TEST(GifTest, Failures) {
  EXPECT_EQ(error_text(decode(make_gif(4, 4, {}))), "malformed gif with no frames");
  // This file has no frames either, but the zero side is the fault that gets reported, so the
  // screen is checked before the frames are counted.
  EXPECT_EQ(error_text(decode(make_gif(0, 4, {}))), "malformed zero-sized image");
  Bytes cut = make_gif(4, 4, {{0, 0, 4, 4, std::vector<GifByteType>(16, 1), 0, 0, NO_TRANSPARENT_COLOR}});
  // Takes off the trailer and the end of the compressed pixels, so the one frame cannot be
  // completed.
  cut.resize(cut.size() - 8);
  EXPECT_EQ(error_text(decode(cut)).rfind("gif decode failed: ", 0), 0u) << error_text(decode(cut));
  EXPECT_EQ(error_text(decode(Bytes{'G', 'I', 'F', '8', '9', 'a'})).rfind("gif decode failed: ", 0), 0u);
}

// A PNG that is only its header: the signature, IHDR (8-bit RGB) and an IDAT
// that holds nothing to decode.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
  // A chunk is the data length, the type, the data and a checksum. The checksum covers type and
  // data but not the length, which is why those two are joined first.
  auto chunk = [](const char* type, const Bytes& data) {
    Bytes body = cat({Bytes(type, type + 4), data});
    return cat({be32(static_cast<std::uint32_t>(data.size())), body,
                be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))))});
  };
  return cat({Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, chunk("IHDR", cat({be32(w), be32(h), Bytes{8, 2, 0, 0, 0}})),
              chunk("IDAT", Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), chunk("IEND", {})});
}

// A GIF of a 4x4 screen whose one frame declares w x h, cut after its descriptor.
Bytes gif_frame_header(std::uint16_t w, std::uint16_t h) {
  // GIF stores its numbers low byte first: a side of 8000 becomes 64 and 31, as 31 * 256 + 64 =
  // 8000. The screen stays at 4x4, so a refusal must come from the frame's own size.
  return {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
          ',', 0, 0, 0, 0, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
          static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), 0, 2, 0, ';'};
}

// Pictures for display are held to a number of pixels: a small file whose
// header asks for more fails there, before a pixel buffer is made.
TEST_F(ConvertTest, APixelLimitStopsAnImageAtItsHeader) {
  const auto small_jpeg = make("s.jpg", {"-size", "16x16", "xc:red"});
  ASSERT_FALSE(small_jpeg.empty());
  Bytes big_jpeg = read_file(small_jpeg);
  // Looks for the frame header marker, FF C0 for baseline or FF C2 for progressive. After it come
  // two length bytes and one for the precision, which puts the height at i + 5 and the width at i
  // + 7. The loop bound keeps i + 8 inside the file.
  for (std::size_t i = 2; i + 9 < big_jpeg.size(); ++i)
    if (big_jpeg[i] == 0xFF && (big_jpeg[i + 1] == 0xC0 || big_jpeg[i + 1] == 0xC2)) {
      // 10000 is split high byte first into 39 and 16, as 39 * 256 + 16 = 10000.
      big_jpeg[i + 5] = 10000 >> 8, big_jpeg[i + 6] = 10000 & 0xFF;  // height
      big_jpeg[i + 7] = 10000 >> 8, big_jpeg[i + 8] = 10000 & 0xFF;  // width
      break;
    }
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  // Sides of 16384 still pass the side limit, so it is the pixel count that refuses them. The GIF
  // screen row has a frame of a single pixel, which shows that the screen size counts as well as
  // the frame size.
  const std::vector<Case> cases = {
      {"PNG", png_header(16384, 16384), "image of 16384x16384 (268435456 pixels) exceeds the 40000000-pixel limit"},
      {"JPEG", big_jpeg, "image of 10000x10000 (100000000 pixels) exceeds the 40000000-pixel limit"},
      {"GIF screen", make_gif(16384, 16384, {{0, 0, 1, 1, {1}, 0, 0, NO_TRANSPARENT_COLOR}}),
       "image of 16384x16384 (268435456 pixels) exceeds the 40000000-pixel limit"},
      {"GIF frame", gif_frame_header(8000, 8000), "image of 8000x8000 (64000000 pixels) exceeds the 40000000-pixel limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(decode(c.bytes, 40'000'000)), c.text);
  }
  // 16 * 16 = 256 pixels: a limit equal to the count lets the image through, and one less refuses
  // it.
  auto within = decode(read_file(small_jpeg), 256);
  ASSERT_TRUE(within) << within.error().text();
  EXPECT_EQ(error_text(decode(read_file(small_jpeg), 255)), "image of 16x16 (256 pixels) exceeds the 255-pixel limit");
}

TEST(GrayAlphaTest, PairsBecomePixels) {
  // The grey value is copied to the three colours and the second byte becomes alpha: 10, 20 gives
  // 10, 10, 10, 20. The odd byte 99 at the end has no partner and is dropped.
  EXPECT_EQ(gray_alpha_to_rgba(Bytes{10, 20, 30, 40, 99}), (Bytes{10, 10, 10, 20, 30, 30, 30, 40}));
}

// --- AVIF -----------------------------------------------------------------------

// One AV1 still as a low-overhead OBU stream, made by ffmpeg.
Bytes av1_still(int w, int h, const char* source = "testsrc2") {
  TempDir dir;
  const auto out = dir.path / "still.obu";
  // A source that already has options continues them with a colon, a bare one starts them with
  // "=". The source is made with an even width and cropped in 4:4:4, where an odd width is
  // possible: 16385 is generated as 16386 and cut by one column.
  std::string src = std::string(source) + (std::string(source).find('=') == std::string::npos ? "=s=" : ":s=") + std::to_string(w + w % 2) + "x" + std::to_string(h) +
                    ",format=yuv444p,crop=w=" + std::to_string(w) + ":h=" + std::to_string(h) + ":x=0:y=0:exact=1";
  // A failed run gives an empty result, which callers check before they use the still.
  if (run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", src, "-frames:v",
           "1", "-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p", "-f", "obu", out.string()})
          .status != 0)
    return {};
  return read_file(out);
}

struct IlocItem {
  std::uint32_t id;
  // Method 0 places the extents in the file itself, method 1 in an idat box. It is written from
  // box version 1 on.
  std::uint16_t method;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extents;  // offset, length (4 bytes each)
};

Bytes iloc_box(std::uint8_t version, const std::vector<IlocItem>& items, std::uint8_t offset_size = 4) {
  // The fifth byte holds two sizes, offsets in the high half and lengths in the low half, so the
  // usual value is 0x44. The 0 after it says that there are no base offsets, which is why none are
  // written for the items.
  Bytes p = {version, 0, 0, 0, static_cast<std::uint8_t>(offset_size << 4 | 4), 0};
  p = cat({p, be16(static_cast<std::uint16_t>(items.size()))});
  for (const auto& it : items) {
    p = cat({p, be16(static_cast<std::uint16_t>(it.id))});
    // Version 0 has no field for the method, so the item's value is silently left out there.
    if (version >= 1) p = cat({p, be16(it.method)});
    p = cat({p, be16(0), be16(static_cast<std::uint16_t>(it.extents.size()))});
    // Just a size of 2 switches to 16-bit offsets; any other value is declared in the header but
    // still written as 32 bits.
    for (const auto& [o, l] : it.extents) p = cat({p, offset_size == 2 ? be16(static_cast<std::uint16_t>(o)) : be32(o), be32(l)});
  }
  return box("iloc", p);
}

// ftyp, meta (pitm, iloc, iprp/ipco/av1C), then mdat holding the data at a known offset.
struct AvifParts {
  // By default this is version 0 with the 16-bit id 1, so an iloc made for it needs an item 1 to
  // be found.
  Bytes pitm = box("pitm", cat({Bytes{0, 0, 0, 0}, be16(1)}));
  // A function rather than finished bytes, because the offsets it writes depend on the length of
  // the meta box that contains it.
  std::function<Bytes(std::uint32_t data_at)> iloc;
  Bytes av1c = box("av1C", {0x81, 0x00, 0x0C, 0x00});
  Bytes ispe;  // the declared extents, when wanted
  Bytes data;
};
Bytes avif_file(const AvifParts& a) {
  const Bytes ftyp = box("ftyp", cat({Bytes{'a', 'v', 'i', 'f'}, be32(0), Bytes{'m', 'i', 'f', '1'}}));
  auto meta_with = [&](std::uint32_t at) {
    return box("meta", cat({Bytes{0, 0, 0, 0}, a.pitm, a.iloc(at), box("iprp", box("ipco", cat({a.ispe, a.av1c})))}));
  };
  // The meta box is built twice, first with offset 0 just to measure it. This works as long as the
  // iloc function returns the same length for any offset, which fixed-width fields ensure.
  const auto meta_len = static_cast<std::uint32_t>(meta_with(0).size());
  // The 8 is the header of the mdat box, so the offset names the first byte of the data itself.
  const std::uint32_t data_at = static_cast<std::uint32_t>(ftyp.size()) + meta_len + 8;
  return cat({ftyp, meta_with(data_at), box("mdat", a.data)});
}

class AvifTest : public ::testing::Test {
protected:
  void SetUp() override {
    still = av1_still(64, 48);
    if (still.empty()) ZUVFE_MISSING_PREREQUISITE() << "ffmpeg could not make the still";
    auto dec = video::av1::Av1Decoder::open(true);
    ASSERT_TRUE(dec.has_value());
    auto f = dec->send_packet(still, {});
    ASSERT_TRUE(f.has_value());
    // A decoder may hold a picture back until it is told that no more input comes, so the frames
    // from draining are added to those from the packet.
    auto rest = dec->drain();
    ASSERT_TRUE(rest.has_value());
    f->insert(f->end(), rest->begin(), rest->end());
    ASSERT_FALSE(f->empty());
    // The reference comes from the same AV1 decoder the tests exercise, so an exact match below
    // checks the container handling and not the decoding.
    expected = *f->front().to_rgba();
  }
  Bytes still;
  Bytes expected;
};

TEST_F(AvifTest, LayoutsThatDecode) {
  const auto n = static_cast<std::uint32_t>(still.size());
  const std::uint32_t half = n / 2;
  struct Case {
    const char* name;
    AvifParts parts;
  };
  std::vector<Case> cases;
  {
    AvifParts a;
    a.iloc = [n](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, n}}}}); };
    a.data = still;
    cases.push_back({"iloc v0, one extent, bare av1C", a});
  }
  {
    // pitm version 1 names item 2 with 32 bits; item 1 before it uses idat.
    AvifParts a;
    // Version 1 stores the id in 32 bits; read as 16 bits, the value 2 would come out as 0.
    a.pitm = box("pitm", cat({Bytes{1, 0, 0, 0}, be32(2)}));
    // Item 1 uses the method that ContainerFaults shows to be refused for the primary item. Here
    // it is not the primary one, so it must not stop the decode.
    a.iloc = [n](std::uint32_t at) { return iloc_box(1, {{1, 1, {{0, 4}}}, {2, 0, {{at, n}}}}); };
    a.data = still;
    cases.push_back({"pitm v1, other item with method 1", a});
  }
  {
    // The second half of the payload is stored first: extents join in order.
    AvifParts a;
    // With n = 101, half is 50: the file holds the last 51 bytes first and the leading 50 at at +
    // 51. The extents name the leading part first, so joining them in list order, not file order,
    // restores the stream.
    a.iloc = [n, half](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at + (n - half), half}, {at, n - half}}}}); };
    a.data = cat({Bytes(still.begin() + half, still.end()), Bytes(still.begin(), still.begin() + half)});
    cases.push_back({"two extents", a});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode(avif_file(c.parts));
    ASSERT_TRUE(img.has_value()) << img.error().text();
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 48u);
    EXPECT_EQ(img->rgba, expected);
  }
}

TEST_F(AvifTest, ContainerFaults) {
  const auto n = static_cast<std::uint32_t>(still.size());
  auto with_iloc = [&](std::function<Bytes(std::uint32_t)> iloc, Bytes data) {
    AvifParts a;
    a.iloc = std::move(iloc);
    a.data = std::move(data);
    return avif_file(a);
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string text;
  };
  AvifParts no_pitm;
  // Another box in place of pitm keeps the meta box well formed, so the missing box is the sole
  // fault.
  no_pitm.pitm = box("free", {});
  no_pitm.iloc = [n](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, n}}}}); };
  no_pitm.data = still;
  AvifParts short_pitm = no_pitm;
  // Four bytes of version and flags and then one byte, where a 16-bit id needs two.
  short_pitm.pitm = box("pitm", {0, 0, 0, 0, 0});
  // A first box of size 0 reaches to the end of the file, so no meta box can follow it. The mdat
  // box comes last, so an extent of n + 1 bytes ends one past the file. The cut entry declares one
  // item but has a single byte for it, and 0x10, 0x01 declares 4097 items.
  const std::vector<Case> cases = {
      {"size 0 first box", cat({Bytes{0, 0, 0, 0, 'f', 't', 'y', 'p'}, Bytes(40, 0)}), "malformed avif: no meta box"},
      {"no pitm", avif_file(no_pitm), "malformed avif: no pitm box"},
      {"short pitm", avif_file(short_pitm), "malformed avif: short pitm"},
      {"offset size 2", with_iloc([n](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, n}}}}, 2); }, still),
       "malformed avif: bad iloc field size"},
      {"idat primary", with_iloc([n](std::uint32_t at) { return iloc_box(1, {{1, 1, {{at, n}}}}); }, still),
       "malformed avif: unsupported iloc construction method"},
      {"primary missing", with_iloc([n](std::uint32_t at) { return iloc_box(0, {{7, 0, {{at, n}}}}); }, still),
       "malformed avif: primary item not in iloc"},
      {"extent out of range", with_iloc([n](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, n + 1}}}}); }, still),
       "malformed avif: extent out of range"},
      // Each extent lies in the file, but joined they would outgrow it.
      {"overlapping extents",
       with_iloc([n](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, n}, {at, n}, {at, n}, {at, n}}}}); }, still),
       "malformed avif: extent out of range"},
      {"empty item", with_iloc([](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, 0}}}}); }, still),
       "malformed avif: empty item data"},
      {"short iloc", with_iloc([](std::uint32_t) { return box("iloc", {0, 0, 0, 0, 0x44}); }, still),
       "malformed avif: short iloc"},
      {"cut entry", with_iloc([](std::uint32_t) { return box("iloc", {0, 0, 0, 0, 0x44, 0, 0, 1, 0}); }, still),
       "malformed avif: short iloc"},
      {"too many items", with_iloc([](std::uint32_t) { return box("iloc", {0, 0, 0, 0, 0x44, 0, 0x10, 0x01}); }, still),
       "malformed avif: too many iloc items"},
      {"garbage payload", with_iloc([](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, 8}}}}); }, Bytes(8, 0x11)),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the AVIF decoder directly: the first file carries no avif brand, so decode would turn
    // it away as an unknown format before this code ran.
    const std::string t = error_text(video::avif::decode_avif(c.file));
    // An empty text means that the wording is left open, as the decoder finds this fault; the file
    // just must not decode.
    if (c.text.empty())
      EXPECT_NE(t, "decoded");
    else
      EXPECT_EQ(t, c.text);
  }
}

// No extents are declared here, so the width is not known from the container and the limit has to
// be applied to the decoded picture.
TEST_F(AvifTest, TooWideAfterDecoding) {
  const Bytes wide = av1_still(16385, 16, "color=c=red");
  ASSERT_FALSE(wide.empty());
  const auto n = static_cast<std::uint32_t>(wide.size());
  AvifParts a;
  a.iloc = [n](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, n}}}}); };
  a.data = wide;
  EXPECT_EQ(error_text(decode(avif_file(a))), "dimensions 16385x16 exceed the 16384x16384 limit");
}

// The declared extents are held to the limit before decoding; extents that
// understate the picture still meet the decoder's own hold on the frame.
TEST_F(AvifTest, APixelLimitStopsAStillAtItsExtents) {
  const auto n = static_cast<std::uint32_t>(still.size());
  auto with_extents = [&](std::uint32_t w, std::uint32_t h) {
    AvifParts a;
    a.iloc = [n](std::uint32_t at) { return iloc_box(0, {{1, 0, {{at, n}}}}); };
    // The first four bytes are version and flags, then come width and height. The sides are
    // written as given and need not match the 64x48 still.
    if (w != 0) a.ispe = box("ispe", cat({be32(0), be32(w), be32(h)}));
    a.data = still;
    return avif_file(a);
  };
  EXPECT_EQ(error_text(decode(with_extents(10000, 10000), 40'000'000)),
            "image of 10000x10000 (100000000 pixels) exceeds the 40000000-pixel limit");
  // 64 * 48 = 3072 pixels, which is 72 over this limit and exactly the limit of the last case,
  // where it passes.
  EXPECT_EQ(error_text(decode(with_extents(64, 48), 3000)), "image of 64x48 (3072 pixels) exceeds the 3000-pixel limit");
  // 8x8 is 64 pixels and passes the check on the extents. The real picture has 3072, so the
  // decoder stops it, and the error is of the AV1 kind.
  EXPECT_EQ(error_text(decode(with_extents(8, 8), 3000)).rfind("av1 decode failed: ", 0), 0u);
  auto fits = decode(with_extents(64, 48), 3072);
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(fits->rgba, expected);
}

TEST(AvifFileTest, PostersMatchLibavifWithinRounding) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  // Posters that do not exist are skipped without a failure; the file generated below makes sure
  // that at least one is compared.
  for (const char* rel : {"movies/Harbor Lights (2019)/poster.avif", "shows/Night Shift/S01E01/thumb.avif"})
    if (std::filesystem::exists(demo_media() / rel)) files.push_back(demo_media() / rel);
  // With an alpha plane, which is ignored.
  const auto png = dir.path / "a.png";
  const auto with_alpha = dir.path / "a.avif";
  ASSERT_EQ(run({"/usr/bin/convert", "-size", "48x32", "gradient:#ff000020-#00ffffff", "PNG32:" + png.string()}).status, 0);
  ASSERT_EQ(run({"avifenc", "-s", "10", "-y", "420", "-r", "limited", "--cicp", "1/1/1", png.string(), with_alpha.string()}).status, 0);
  files.push_back(with_alpha);
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    const auto bytes = read_file(f);
    EXPECT_TRUE(video::avif::is_avif(bytes));
    auto img = decode(bytes);
    ASSERT_TRUE(img.has_value()) << img.error().text();
    const auto ref_png = dir.path / "ref.png";
    // Ignoring the ICC profile and repeating chroma samples instead of interpolating them keeps
    // both out of the reference, so that what differs is mostly rounding.
    ASSERT_EQ(run({"avifdec", "--ignore-icc", "-d", "8", "-u", "nearest", f.string(), ref_png.string()}).status, 0);
    auto ref = decode(read_file(ref_png));
    ASSERT_TRUE(ref.has_value());
    ASSERT_EQ(img->width, ref->width);
    ASSERT_EQ(img->height, ref->height);
    Bytes ref_rgb = ref->rgba, ours = img->rgba;
    // Alpha must be opaque in our result, while the reference still has the file's alpha plane.
    // Once checked, both are set to 0 so that the comparison covers the colours alone.
    for (std::size_t i = 3; i < ours.size(); i += 4) {
      ASSERT_EQ(ours[i], 255);
      ref_rgb[i] = ours[i] = 0;
    }
    EXPECT_LE(max_diff(ours, ref_rgb), 3);
  }
}

// --- downscaling ------------------------------------------------------------------

DecodedImage solid(std::uint32_t w, std::uint32_t h) {
  DecodedImage img{Bytes(std::size_t(w) * h * 4), w, h};
  // The bytes run through multiples of 7 modulo 256, so neighbouring pixels differ and a shifted
  // or averaged copy would not pass for the original.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 7);
  return img;
}

TEST(DownscaleTest, Sizes) {
  struct Case {
    std::uint32_t w, h, limit, nw, nh;
  };
  // 1000x1500 is held by its height: 1000 * 384 / 1500 = 256. For 20000x1 the height would scale
  // to about 0.02 and is raised to 1. A limit of 0 also ends at one pixel rather than at an empty
  // image.
  for (const Case c : {Case{1000, 1500, 384, 256, 384}, Case{384, 200, 384, 384, 200}, Case{20000, 1, 384, 384, 1},
                       Case{5, 3, 0, 1, 1}, Case{1, 1, 0, 1, 1}}) {
    const auto img = solid(c.w, c.h);
    const auto out = downscale_to_fit(img, c.limit);
    EXPECT_EQ(out.width, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.nh);
    EXPECT_EQ(out.rgba.size(), std::size_t(c.nw) * c.nh * 4);
    // An image that already fits must come back byte for byte, without passing through the
    // averaging.
    if (c.w == c.nw && c.h == c.nh) {
      EXPECT_EQ(out.rgba, img.rgba);
    }
  }
}

TEST(DownscaleTest, BoxAverages) {
  // 4x4 to 2x2: disjoint 2x2 blocks.
  DecodedImage a{Bytes(64), 4, 4};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      for (int k = 0; k < 4; ++k) a.rgba[(y * 4 + x) * 4 + k] = static_cast<std::uint8_t>(10 * x + 40 * y + k);
  const auto a2 = downscale_to_fit(a, 2);
  // Block (0,0): x 0..1, y 0..1 -> mean of 0,10,40,50 = 25.
  EXPECT_EQ(a2.rgba[0], 25);
  // Channel k adds k to every pixel, so the mean of channel 3 is 25 + 3 = 28.
  EXPECT_EQ(a2.rgba[3], 28);
  EXPECT_EQ(a2.rgba[4], 45);   // block (1,0): 20,30,60,70
  EXPECT_EQ(a2.rgba[8], 105);  // block (0,1): 80,90,120,130
  // 3x1 to 2x1: columns 0 and 1, then 1 and 2; a transparent pixel counts like any other.
  DecodedImage b{{0, 0, 0, 0, 100, 50, 10, 255, 201, 0, 3, 255}, 3, 1};
  const auto b2 = downscale_to_fit(b, 2);
  // The middle column counts in both results because the boxes overlap. Means are cut, not
  // rounded: 255 / 2 gives 127, and (100 + 201) / 2 gives 150.
  EXPECT_EQ(b2.rgba, (Bytes{50, 25, 5, 127, 150, 25, 6, 255}));
  // A limit of 0: the average of everything.
  const auto c = downscale_to_fit(b, 0);
  // Each channel is its sum over three, cut to a whole number: 301 / 3 = 100, 50 / 3 = 16, 13 / 3
  // = 4 and 510 / 3 = 170.
  EXPECT_EQ(c.rgba, (Bytes{100, 16, 4, 170}));
  Bytes out;
  extend_averages(out, std::vector<std::uint64_t>{10, 1000}, 3);
  // The quotient is stored without clamping: 1000 / 3 = 333 keeps its low eight bits, 333 - 256 =
  // 77. Sums of bytes divided by their own count cannot get that large.
  EXPECT_EQ(out, (Bytes{3, static_cast<std::uint8_t>(333)}));
}

}  // namespace image_test
}  // namespace media::image
