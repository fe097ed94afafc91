#pragma once
// A decompression bomb in the shape of a poster: a PNG of about 800 KB whose
// header asks for 16384 x 16384 pixels (a gigabyte once decoded), and the
// stand-in server's library with it in place of every poster and thumbnail.
#include <string>

#include "base/error.hpp"

namespace api::testkit {

// A valid 8-bit RGB PNG of side x side black pixels.
std::string png_bomb(unsigned side = 16384);

// Writes `bytes` over every "poster.avif" and "thumb.avif" under the
// server's media folder; returns how many files it replaced.
base::Result<int> replace_posters(const std::string& data_dir, const std::string& bytes);

}  // namespace api::testkit
