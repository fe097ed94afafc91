/*
 * Turns a media error into the sentence shown to the user. The error's variant is visited with one
 * overload for each alternative, which adds the stored details to a fixed phrase.
 */
#include "media/error.hpp"

namespace media {
namespace {

// There is no catch-all overload, so adding an alternative to the variant without a text here
// fails to compile.
struct Display {
  std::string operator()(const MediaError::UnsupportedFormat&) const { return "unknown or unsupported media format"; }
  std::string operator()(const MediaError::DimensionsTooLarge& e) const {
    // The limit is printed twice because one value bounds both sides, as in "dimensions 9000x100
    // exceed the 8192x8192 limit".
    return fmt::format("dimensions {}x{} exceed the {}x{} limit", e.width, e.height, e.limit, e.limit);
  }
  std::string operator()(const MediaError::DecodedTooLarge& e) const {
    return fmt::format("decoded size {} bytes exceeds the {} byte limit", e.size, e.limit);
  }
  // The stored text names the broken thing and completes the phrase: "zero-sized image" gives
  // "malformed zero-sized image".
  std::string operator()(const MediaError::Malformed& e) const { return "malformed " + e.text; }
  std::string operator()(const MediaError::Io& e) const {
    return fmt::format("io error on {}: {}", e.path.string(), e.source.message());
  }
  std::string operator()(const MediaError::Png& e) const { return "png decode failed: " + e.error; }
  std::string operator()(const MediaError::Jpeg& e) const { return "jpeg decode failed: " + e.text; }
  std::string operator()(const MediaError::Gif& e) const { return "gif decode failed: " + e.error; }
  std::string operator()(const MediaError::Demux& e) const { return "container demux failed: " + e.text; }
  std::string operator()(const MediaError::NoAv1Track&) const {
    return "no AV1 video track found (only AV1 video is supported)";
  }
  std::string operator()(const MediaError::Av1Decode& e) const { return "av1 decode failed: " + e.text; }
  std::string operator()(const MediaError::UnsupportedPixelFormat& e) const {
    return "unsupported pixel format: " + e.text;
  }
  std::string operator()(const MediaError::AudioDecode& e) const { return "audio decode failed: " + e.text; }
  std::string operator()(const MediaError::NoAudioTrack&) const { return "no decodable audio track found"; }
  std::string operator()(const MediaError::AudioOutput& e) const { return "audio output failed: " + e.text; }
  std::string operator()(const MediaError::Av1Encode& e) const { return "av1 encode failed: " + e.text; }
  std::string operator()(const MediaError::Transcode& e) const { return "transcode failed: " + e.text; }
  std::string operator()(const MediaError::TooManyPixels& e) const {
    // Widened before multiplying: 100000 by 50000 is 5000000000 pixels, which would wrap to
    // 705032704 in 32 bits.
    return fmt::format("image of {}x{} ({} pixels) exceeds the {}-pixel limit", e.width, e.height,
                       std::uint64_t{e.width} * e.height, e.limit);
  }
};

}  // namespace

// A default-constructed error holds the variant's first alternative, so it reads as an unknown or
// unsupported format.
std::string MediaError::text() const { return std::visit(Display{}, kind); }

}  // namespace media
