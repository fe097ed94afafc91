/*
 * Checks the display text of the alternatives a MediaError can hold, and that an error sent
 * through a Result keeps its type and fields. One table pairs errors with their exact texts, and a
 * loop holds text(), the fmt formatter and to_error() to it. The rows must stand in the order of
 * the MediaError::Kind variant, because a row's position is compared with the index of its
 * alternative.
 */
#include "media/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace media {
namespace error_test {

TEST(MediaErrorTest, EveryVariantHasItsDisplayText) {
  using E = MediaError;
  struct Case {
    MediaError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {E::UnsupportedFormat{}, "unknown or unsupported media format"},
      {E::DimensionsTooLarge{20000, 1080, 16384}, "dimensions 20000x1080 exceed the 16384x16384 limit"},
      {E::DecodedTooLarge{70000000, 67108864}, "decoded size 70000000 bytes exceeds the 67108864 byte limit"},
      {E::Malformed{"zero-sized image"}, "malformed zero-sized image"},
      {E::Io{"/tmp/x.mkv", std::error_code(ENOENT, std::generic_category())},
       "io error on /tmp/x.mkv: No such file or directory"},
      {E::Png{"IHDR: CRC error"}, "png decode failed: IHDR: CRC error"},
      {E::Jpeg{"Not a JPEG file"}, "jpeg decode failed: Not a JPEG file"},
      {E::Gif{"wrong record type"}, "gif decode failed: wrong record type"},
      {E::Demux{"spawn failed: Resource temporarily unavailable"},
       "container demux failed: spawn failed: Resource temporarily unavailable"},
      {E::NoAv1Track{}, "no AV1 video track found (only AV1 video is supported)"},
      {E::Av1Decode{"unexpected EAGAIN"}, "av1 decode failed: unexpected EAGAIN"},
      {E::UnsupportedPixelFormat{"layout 4"}, "unsupported pixel format: layout 4"},
      {E::AudioDecode{"x"}, "audio decode failed: x"},
      {E::NoAudioTrack{}, "no decodable audio track found"},
      {E::AudioOutput{"x"}, "audio output failed: x"},
      {E::Av1Encode{"x"}, "av1 encode failed: x"},
      {E::Transcode{"x"}, "transcode failed: x"},
      {E::TooManyPixels{16384, 16384, 40000000}, "image of 16384x16384 (268435456 pixels) exceeds the 40000000-pixel limit"},
  };
  // Together with the index check in the loop this proves full coverage: as many rows as
  // alternatives, and row i holding alternative i. A new alternative without a row fails here.
  ASSERT_EQ(cases.size(), std::variant_size_v<MediaError::Kind>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].error.kind.index(), i);
    EXPECT_EQ(cases[i].error.text(), cases[i].text);
    EXPECT_EQ(fmt::format("{}", cases[i].error), cases[i].text);
    EXPECT_EQ(cases[i].error.to_error().text(), cases[i].text);
  }
}

TEST(MediaErrorTest, TravelsInResults) {
  // The lambda states its return type so that the value made by fail() converts into a Result.
  auto f = []() -> Result<int> { return fail(MediaError::Malformed{"gif with no frames"}); };
  auto r = f();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<MediaError::Malformed>());
  // get returns a pointer to the alternative, which may be followed here because the type was
  // checked just before.
  EXPECT_EQ(r.error().get<MediaError::Malformed>()->text, "gif with no frames");
}

}  // namespace error_test
}  // namespace media
