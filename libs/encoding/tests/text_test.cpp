#include "encoding/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace encoding {
namespace {

TEST(HexEncode, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(hex_encode("é"), "c3a9");
}

TEST(EscapeHtml, FiveSpecialCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a<b&c>d", "a&lt;b&amp;c&gt;d"},
      {"'", "&#039;"},
      {"\"", "&quot;"},
      {"plain text é", "plain text é"},
      {"", ""},
      {"&amp;", "&amp;amp;"},  // no double-escape protection: text is text
      {"<a href=\"x\" title='y'>", "&lt;a href=&quot;x&quot; title=&#039;y&#039;&gt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;
}

TEST(MimeType, LastExtensionAnyCase) {
  struct Case {
    const char* in;
    const char* type;
  };
  const Case cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"png", "image/png"},
      {"archive.tar.gz", "application/octet-stream"},
      {"notes.", "application/octet-stream"},
      {"site.manifest", "application/json"},
      {"README", "application/octet-stream"},
      {"old.dir/readme", "application/octet-stream"},
      {"/media/film.MKV", "video/x-matroska"},
      {"film.m\u212Av", "video/x-matroska"},  // the Kelvin sign lower-cases to k
      {"a.c", "text/plain"},
      {"a.Rs", "text/plain"},
      {"index.htm", "text/html"},
      {"app.cjs", "application/javascript"},
      {"song.opus", "audio/ogg"},
      {"voice.m4a", "audio/mp4"},
      {"sub.vtt", "text/vtt"},
      {"x.avif", "image/avif"},
      {"x.ico", "image/x-icon"},
      {"x.jpé", "application/octet-stream"},
      {"x.JSONX", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type_for_extension(c.in), c.type) << c.in;
}

TEST(MimeType, EveryTableEntry) {
  struct Case {
    const char* type;
    std::initializer_list<const char*> extensions;
  };
  const Case table[] = {
      {"text/html", {"htm", "html"}},
      {"text/css", {"css"}},
      {"application/javascript", {"js", "mjs", "cjs"}},
      {"application/json", {"json", "manifest"}},
      {"application/pdf", {"pdf"}},
      {"application/wasm", {"wasm"}},
      {"text/plain", {"txt", "log", "md", "c", "rs", "py", "go", "zig", "typ"}},
      {"text/vtt", {"vtt"}},
      {"image/png", {"png"}},
      {"image/jpeg", {"jpg", "jpeg"}},
      {"image/gif", {"gif"}},
      {"image/bmp", {"bmp"}},
      {"image/svg+xml", {"svg"}},
      {"image/x-icon", {"ico"}},
      {"image/tiff", {"tif", "tiff"}},
      {"image/webp", {"webp"}},
      {"image/heic", {"heic"}},
      {"image/heif", {"heif"}},
      {"image/avif", {"avif"}},
      {"video/mp4", {"mp4"}},
      {"video/x-matroska", {"mkv"}},
      {"video/quicktime", {"mov"}},
      {"video/webm", {"webm"}},
      {"audio/mpeg", {"mp3"}},
      {"audio/wav", {"wav"}},
      {"audio/ogg", {"ogg", "opus"}},
      {"audio/mp4", {"m4a"}},
      {"audio/flac", {"flac"}},
  };
  for (const Case& c : table) {
    for (const char* ext : c.extensions) {
      EXPECT_EQ(mime_type_for_extension(ext), c.type) << ext;
      EXPECT_EQ(mime_type_for_extension(std::string("file.") + ext), c.type) << ext;
    }
  }
}

TEST(ImageExtension, StillImagesOnly) {
  struct Case {
    const char* in;
    bool image;
  };
  const Case cases[] = {
      {"a.HEIC", true}, {"gif", true},     {"a.jpg", true},  {"a.jpeg", true}, {"a.png", true},
      {"a.bmp", true},  {"a.svg", true},   {"a.tif", true},  {"a.TIFF", true}, {"a.webp", true},
      {"a.heif", true}, {"a.avif", false}, {"a.ico", false}, {"a.mp4", false}, {"a.", false},
      {"README", false}, {"pics.png/readme", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_image_extension(c.in), c.image) << c.in;
}

}  // namespace
}  // namespace encoding
