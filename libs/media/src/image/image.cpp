/*
 * Recognises an image by its leading bytes and decodes it to 8-bit RGBA through libpng, libjpeg,
 * giflib or the AVIF decoder. The PNG and JPEG codecs report errors by longjmp, so each has a raw
 * function that holds the setjmp and returns a small code, and a wrapper that owns the buffers and
 * turns the code into a MediaError. GIF frames are painted one after another on a shared canvas,
 * and each output frame is a full copy of it. Side and pixel limits are tested on the header
 * before pixels are allocated.
 */
#include "media/image/image.hpp"

#include <csetjmp>
#include <cstring>
#include <string>

#include <gif_lib.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include "media/video/avif.hpp"

namespace media::image {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

MediaError zero_sized() { return MediaError::Malformed{"zero-sized image"}; }

// --- PNG -----------------------------------------------------------------------

struct PngIo {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::string error;
};

// Keeps io->at at or below the size, so the subtraction cannot wrap. png_error does not return, so
// the copy runs only when all n bytes are there.
void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (n > io->bytes.size() - io->at) png_error(png, "read past the end of the data");
  std::memcpy(out, io->bytes.data() + io->at, n);
  io->at += n;
}

// libpng requires that an error handler never returns. The message is saved in PngIo first,
// because the jump lands in png_decode_raw, which returns 1 and leaves the text to decode_png.
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  io->error = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

struct PngOut {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  int color_type = 0;
  std::size_t frame_bytes = 0;
};

// 0: decoded; 1: codec error (io.error); 2: a side too large; 3: zero side;
// 4: size overflow; 5: more pixels than allowed. No C++ object with a
// destructor lives across setjmp.
int png_decode_raw(PngIo& io, PngOut& out, std::uint64_t max_pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, png_error_fn, png_warning_fn);
  if (!png) {
    io.error = "out of memory";
    return 1;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep>* volatile rows = nullptr;  // read again after a longjmp
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    io.error = "out of memory";
    return 1;
  }
  volatile int result = 0;
  // Every libpng call below can jump back here. The block frees what may exist at that moment;
  // rows is still null if the failure came before its allocation, and deleting null does nothing.
  if (setjmp(png_jmpbuf(png))) {
    delete rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
  }
  png_set_read_fn(png, &io, png_read_fn);
  // Lifts libpng's own side limits to the largest PNG value, so that an oversized header gets as
  // far as the checks below and is reported with its width and height.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, codec_memory_limit);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  out.width = w;
  out.height = h;
  if (w == 0 || h == 0) {
    result = 3;
  } else if (w > max_side || h > max_side) {
    result = 2;
  } else if (std::uint64_t{w} * h > max_pixels) {
    result = 5;
  } else {
    // Palette, low-depth gray and tRNS transparency are expanded to 8-bit channels, 16-bit samples
    // are cut to 8, and images without alpha get an opaque one. Only gray+alpha or RGBA can
    // result. These requests must come before png_read_update_info, which makes rowbytes and the
    // color type describe the converted rows.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    std::size_t total = 0;
    if (__builtin_mul_overflow(rowbytes, std::size_t{h}, &total)) {
      result = 4;
    } else {
      out.color_type = png_get_color_type(png, info);
      out.frame_bytes = total;
      out.pixels.assign(total, 0);
      // Held through a raw pointer because a longjmp skips destructors. Both the error branch and
      // the normal exit delete it.
      rows = new std::vector<png_bytep>(h);
      // The row pointers lead straight into out.pixels, so that vector must not be resized until
      // png_read_image is done. Given all rows at once, libpng also runs the interlace passes
      // itself.
      for (png_uint_32 r = 0; r < h; ++r) (*rows)[r] = out.pixels.data() + std::size_t{r} * rowbytes;
      png_read_image(png, rows->data());
    }
  }
  delete rows;
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

MediaError too_many_pixels(std::uint32_t w, std::uint32_t h, std::uint64_t limit) {
  return MediaError::TooManyPixels{w, h, limit};
}

// The offsets follow the PNG layout: 8 signature bytes and a 4-byte chunk length put the type at
// 12, the width at 16 and the height at 20, hence the minimum of 24 bytes.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  // The header's sides are looked at before the codec, which refuses zero.
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0 &&
      (be32(bytes.data() + 16) == 0 || be32(bytes.data() + 20) == 0))
    return fail(zero_sized());
  PngIo io{bytes, 0, {}};
  PngOut out;
  switch (png_decode_raw(io, out, max_pixels)) {
    case 1: return fail(MediaError::Png{io.error});
    case 2: return fail(MediaError::DimensionsTooLarge{out.width, out.height, max_side});
    case 3: return fail(zero_sized());
    case 4: return fail(MediaError::Malformed{"png output size overflow"});
    case 5: return fail(too_many_pixels(out.width, out.height, max_pixels));
    default: break;
  }
  out.pixels.resize(out.frame_bytes);
  if (out.color_type == PNG_COLOR_TYPE_RGBA) return DecodedImage{std::move(out.pixels), out.width, out.height};
  // Gray+alpha has two bytes per pixel and is widened to four, to meet the layout DecodedImage
  // promises.
  if (out.color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    return DecodedImage{gray_alpha_to_rgba(out.pixels), out.width, out.height};
  return fail(MediaError::Malformed{"unexpected png output color type"});
}

// --- JPEG ----------------------------------------------------------------------

struct JpegErr {
  // Must stay the first member: jpeg_error_exit casts the jpeg_error_mgr pointer back to the
  // enclosing JpegErr.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg expects error_exit not to return. The message is formatted before the jump, while cinfo
// is still intact.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// 0: decoded; 1: codec error (err.text); 2: more pixels than allowed (w and h
// set from the header). Sides are checked while decoding.
int jpeg_decode_raw(std::span<const std::uint8_t> bytes, JpegErr& err, std::vector<std::uint8_t>& pixels,
                    std::uint32_t& w, std::uint32_t& h, std::uint64_t max_pixels) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_quiet;
  // Set before the decompressor is created, since creation itself can raise an error and would
  // otherwise jump through an unset buffer.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Checked between reading the header and starting decompression, so that an oversized image
  // costs no pixel memory. The failure leaves as code 1 with its own text, like a codec error.
  if (cinfo.image_width > max_side || cinfo.image_height > max_side) {
    std::snprintf(err.text, sizeof err.text, "image of %ux%u exceeds the largest size %ux%u", cinfo.image_width,
                  cinfo.image_height, max_side, max_side);
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  if (std::uint64_t{cinfo.image_width} * cinfo.image_height > max_pixels) {
    w = cinfo.image_width;
    h = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return 2;
  }
  // An extension of libjpeg-turbo: rows come out as four bytes per pixel with alpha set to 255, so
  // no conversion pass is needed. It must be chosen before jpeg_start_decompress.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  w = cinfo.output_width;
  h = cinfo.output_height;
  pixels.assign(std::size_t{w} * h * 4, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the target row is worked out anew on each
    // turn.
    JSAMPROW row = pixels.data() + std::size_t{cinfo.output_scanline} * w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  JpegErr err{};
  std::vector<std::uint8_t> pixels;
  std::uint32_t w = 0, h = 0;
  switch (jpeg_decode_raw(bytes, err, pixels, w, h, max_pixels)) {
    case 0: break;
    case 2: return fail(too_many_pixels(w, h, max_pixels));
    default: return fail(MediaError::Jpeg{err.text});
  }
  if (w == 0 || h == 0) return fail(zero_sized());
  if (w > max_side || h > max_side) return fail(MediaError::DimensionsTooLarge{w, h, max_side});
  return DecodedImage{std::move(pixels), w, h};
}

// --- GIF -----------------------------------------------------------------------

struct GifIo {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// Hands over fewer than n bytes at the end of the data; giflib takes a short count as a read
// error.
int gif_read_fn(GifFileType* gif, GifByteType* out, int n) {
  auto* io = static_cast<GifIo*>(gif->UserData);
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), io->bytes.size() - io->at);
  std::memcpy(out, io->bytes.data() + io->at, k);
  io->at += k;
  return static_cast<int>(k);
}

MediaError gif_error(int code) {
  const char* s = GifErrorString(code);
  return MediaError::Gif{s ? s : "unknown error"};
}

// Closes the decoder on each return path of decode_gif_frames, including the many error returns.
struct GifCloser {
  GifFileType* g;
  ~GifCloser() {
    int e = 0;
    if (g) DGifCloseFile(g, &e);
  }
};

}  // namespace

// Each comparison is preceded by a length test that covers the bytes it reads. Fewer than 3 bytes
// match nothing.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 3) return std::nullopt;
  if (b.size() >= 8 && std::memcmp(b.data(), png_sig, 8) == 0) return ImageFormat::Png;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
    return ImageFormat::Gif;
  if (has_avif_brand(b)) return ImageFormat::Avif;
  return std::nullopt;
}

// Reads the 4-byte words from offset 8 up to the declared box size or the end of the data,
// whichever is smaller. With a box size of 24 the words at 8, 12, 16 and 20 are compared.
bool has_avif_brand(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
  const std::size_t end = std::min<std::size_t>(b.size(), be32(b.data()));
  for (std::size_t at = 8; at + 4 <= end; at += 4) {
    const char* w = reinterpret_cast<const char*>(b.data() + at);
    if (std::memcmp(w, "mif1", 4) == 0 || std::memcmp(w, "avif", 4) == 0 || std::memcmp(w, "avis", 4) == 0) return true;
  }
  return false;
}

// A lone byte at the end is ignored, so 5 input bytes give two pixels.
std::vector<std::uint8_t> gray_alpha_to_rgba(std::span<const std::uint8_t> ga) {
  std::vector<std::uint8_t> out;
  out.reserve(ga.size() / 2 * 4);
  for (std::size_t i = 0; i + 1 < ga.size(); i += 2) {
    out.push_back(ga[i]);
    out.push_back(ga[i]);
    out.push_back(ga[i]);
    out.push_back(ga[i + 1]);
  }
  return out;
}

// Reads records until the terminator or max_frames. An error in a later record fails the whole
// call, and frames already decoded are dropped. With max_frames of 0 nothing is read and the
// result is the "no frames" error.
Result<std::vector<AnimationFrame>> decode_gif_frames(std::span<const std::uint8_t> bytes, std::size_t max_frames,
                                                      std::uint64_t max_pixels) {
  GifIo io{bytes};
  int err = 0;
  GifFileType* gif = DGifOpen(&io, gif_read_fn, &err);
  if (!gif) return fail(gif_error(err));
  GifCloser closer{gif};
  const std::uint32_t W = static_cast<std::uint16_t>(gif->SWidth), H = static_cast<std::uint16_t>(gif->SHeight);
  if (W == 0 || H == 0) return fail(zero_sized());
  if (W > max_side || H > max_side) return fail(MediaError::DimensionsTooLarge{W, H, max_side});
  if (std::uint64_t{W} * H > max_pixels) return fail(too_many_pixels(W, H, max_pixels));
  std::vector<std::uint8_t> canvas(std::size_t{W} * H * 4, 0);
  std::vector<AnimationFrame> frames;
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::vector<GifByteType> line;
  while (max_frames > 0 && frames.size() < max_frames) {
    GifRecordType rt;
    if (DGifGetRecordType(gif, &rt) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (rt == TERMINATE_RECORD_TYPE) break;
    if (rt == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      // ext[0] is the length of the sub-block and the payload starts at ext + 1; a graphics
      // control payload needs 4 bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      // The remaining sub-blocks must be read until giflib returns null, or the next record would
      // start in the middle of this extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail(gif_error(gif->Error));
      }
      continue;
    }
    if (rt != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
    const GifImageDesc& d = gif->Image;
    const std::uint32_t left = static_cast<std::uint16_t>(d.Left), top = static_cast<std::uint16_t>(d.Top);
    const std::uint32_t fw = static_cast<std::uint16_t>(d.Width), fh = static_cast<std::uint16_t>(d.Height);
    // A frame's rectangle is independent of the canvas and can be larger, so its index buffer gets
    // its own limits before it is allocated.
    if (std::uint64_t{fw} * fh * 4 > codec_memory_limit) return fail(MediaError::Gif{"memory limit exceeded"});
    if (std::uint64_t{fw} * fh > max_pixels) return fail(too_many_pixels(fw, fh, max_pixels));
    const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : gif->SColorMap;
    // Indices of the frame, rows in display order.
    std::vector<GifByteType> idx(std::size_t{fw} * fh, 0);
    line.resize(fw);
    auto read_row = [&](std::uint32_t r) -> bool {
      if (fw == 0) return true;
      if (DGifGetLine(gif, idx.data() + std::size_t{r} * fw, static_cast<int>(fw)) == GIF_ERROR) return false;
      return true;
    };
    bool ok = true;
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 the order is 0 8, then 4, then 2
      // 6, then 1 3 5 7 9.
      static constexpr std::uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass)
        for (std::uint32_t r = start[pass]; r < fh && ok; r += step[pass]) ok = read_row(r);
    } else {
      for (std::uint32_t r = 0; r < fh && ok; ++r) ok = read_row(r);
    }
    if (!ok) return fail(gif_error(gif->Error));
    std::vector<std::uint8_t> saved;
    // The copy has to be taken before this frame is drawn, as it is what the canvas returns to
    // afterwards.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    // Parts of the frame outside the canvas are clipped here, which keeps the write below inside
    // the buffer.
    for (std::uint32_t r = 0; r < fh && top + r < H; ++r) {
      for (std::uint32_t c = 0; c < fw && left + c < W; ++c) {
        const int i = idx[std::size_t{r} * fw + c];
        // A transparent index leaves the earlier pixel showing. NO_TRANSPARENT_COLOR is -1, which
        // no index equals.
        if (i == gcb.TransparentColor) continue;
        std::uint8_t* o = canvas.data() + ((std::size_t{top + r} * W) + left + c) * 4;
        if (cmap && i < cmap->ColorCount) {
          o[0] = cmap->Colors[i].Red;
          o[1] = cmap->Colors[i].Green;
          o[2] = cmap->Colors[i].Blue;
        } else {
          o[0] = o[1] = o[2] = 0;
        }
        o[3] = 255;
      }
    }
    const std::uint32_t delay = static_cast<std::uint16_t>(gcb.DelayTime);
    // The delay counts hundredths of a second: 250 becomes 2 s plus 50 * 10 = 500 ms.
    frames.push_back({canvas, W, H, std::chrono::seconds(delay / 100) + std::chrono::milliseconds((delay % 100) * 10)});
    // Disposal runs after the frame has been stored, so it affects only later frames. Background
    // disposal clears the clipped rectangle to transparent, not to the screen's background color.
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (std::uint32_t r = top; r < std::min(H, top + fh); ++r)
        if (left < W)
          std::memset(canvas.data() + (std::size_t{r} * W + left) * 4, 0, std::size_t{std::min(W, left + fw) - left} * 4);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = std::move(saved);
    }
    // A graphics control block applies only to the image that follows it, so delay, transparency
    // and disposal go back to defaults.
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  if (frames.empty()) return fail(MediaError::Malformed{"gif with no frames"});
  return frames;
}

Result<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
  const auto fmt = sniff_format(bytes);
  if (!fmt) return fail(MediaError::UnsupportedFormat{});
  switch (*fmt) {
    case ImageFormat::Png: return decode_png(bytes, max_pixels);
    case ImageFormat::Jpeg: return decode_jpeg(bytes, max_pixels);
    // One frame is enough for a still, so reading stops after the first image and later records
    // are never parsed.
    case ImageFormat::Gif: {
      auto frames = decode_gif_frames(bytes, 1, max_pixels);
      if (!frames) return fail(std::move(frames.error()));
      if (frames->empty()) return fail(MediaError::Malformed{"gif with no frames"});
      auto& f = frames->front();
      return DecodedImage{std::move(f.rgba), f.width, f.height};
    }
    case ImageFormat::Avif: return video::avif::decode_avif(bytes, max_pixels);
  }
  return fail(MediaError::UnsupportedFormat{});
}

// Formats other than GIF go through decode and come back as a single frame with zero delay.
Result<std::vector<AnimationFrame>> decode_frames(std::span<const std::uint8_t> bytes, std::size_t max_frames) {
  const auto fmt = sniff_format(bytes);
  if (!fmt) return fail(MediaError::UnsupportedFormat{});
  if (*fmt == ImageFormat::Gif) return decode_gif_frames(bytes, max_frames);
  auto img = decode(bytes);
  if (!img) return fail(std::move(img.error()));
  std::vector<AnimationFrame> out;
  out.push_back({std::move(img->rgba), img->width, img->height, {}});
  return out;
}

}  // namespace media::image
