#pragma once
// Small text transforms: hexadecimal, HTML escaping, and the MIME type of a
// file extension.
#include <string>
#include <string_view>

namespace encoding {

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string hex_encode(std::string_view bytes);

// Replaces & < > " ' with "&amp;", "&lt;", "&gt;", "&quot;" and "&#039;".
std::string escape_html(std::string_view text);

// The MIME type for the text after the last "." of a file name, path or bare
// extension (any letter case); "application/octet-stream" when unknown.
std::string_view mime_type_for_extension(std::string_view name);

// True for still-image extensions: jpg, jpeg, png, gif, bmp, svg, tif, tiff,
// webp, heic and heif.
bool is_image_extension(std::string_view name);

}  // namespace encoding
