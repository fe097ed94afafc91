/*
 * Writes bytes as hexadecimal digits, escapes text for HTML, and classifies file names by
 * extension. Both extension queries go through lowered_extension and then scan a constant table
 * for an exact match. The two tables are independent: "ico" and "avif" have image types but are
 * not listed as still images. The returned types view string literals, so a caller may keep them
 * for as long as it likes.
 */
#include "encoding/text.hpp"

#include <array>
#include <utility>

namespace encoding {

std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned conversion a byte such as 0xAB could be negative where char is signed,
    // and the shifted value would index outside digits. As unsigned it gives 10 and 11, hence
    // "ab".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 0xF];
  }
  return out;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Each input character is looked at once and the output is never rescanned, so "<" becomes
    // "&lt;" and not "&amp;lt;". An "&" in the input is escaped even when it already begins an
    // entity.
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#039;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

constexpr std::string_view k_default_type = "application/octet-stream";

// Keys must be lower-case and without a dot, because they are compared as they stand with the
// lowered extension.
constexpr std::pair<std::string_view, std::string_view> k_types[] = {
    {"htm", "text/html"},
    {"html", "text/html"},
    {"css", "text/css"},
    {"js", "application/javascript"},
    {"mjs", "application/javascript"},
    {"cjs", "application/javascript"},
    {"json", "application/json"},
    {"manifest", "application/json"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"c", "text/plain"},
    {"rs", "text/plain"},
    {"py", "text/plain"},
    {"go", "text/plain"},
    {"zig", "text/plain"},
    {"typ", "text/plain"},
    {"vtt", "text/vtt"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
    {"mp4", "video/mp4"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"flac", "audio/flac"},
};

constexpr std::string_view k_still_images[] = {"jpg",  "jpeg", "png",  "gif",  "bmp", "svg",
                                               "tif",  "tiff", "webp", "heic", "heif"};

// The extension lower-cased for comparison with the tables, or empty when it
// cannot match any of them. Every table entry is ASCII, and the only
// character outside ASCII whose lower-case form is ASCII is the Kelvin sign
// (U+212A, lower-cased to "k"); any other such character rules a match out.
std::string lowered_extension(std::string_view name) {
  // Without a dot the whole name is taken, which lets a bare "png" match. Slashes are not special:
  // "old.dir/readme" gives "dir/readme", which matches nothing.
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string out;
  out.reserve(ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const auto b = static_cast<unsigned char>(ext[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      // The Kelvin sign takes three bytes; the loop's own increment skips the third.
      i += 2;
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace

std::string_view mime_type_for_extension(std::string_view name) {
  const std::string ext = lowered_extension(name);
  if (ext.empty()) return k_default_type;
  for (const auto& [e, type] : k_types) {
    if (e == ext) return type;
  }
  return k_default_type;
}

bool is_image_extension(std::string_view name) {
  const std::string ext = lowered_extension(name);
  // An empty extension needs no check of its own, since no entry is empty.
  for (const std::string_view e : k_still_images) {
    if (e == ext) return true;
  }
  return false;
}

}  // namespace encoding
