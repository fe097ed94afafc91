/*
 * Checks the hexadecimal, HTML and file extension helpers against small tables of inputs and
 * expected results. The MIME types are also compared with the system's own table, in both
 * directions: the listed extensions must agree with it, and whatever else it contains must not get
 * a type of its own unnoticed. Failures print the input or extension concerned, which identifies
 * the row.
 */
#include "encoding/text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "zuvfe_test/prerequisite.hpp"

namespace encoding {
namespace {

TEST(HexEncode, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex_encode(""), "");
  // The explicit length of 4 is needed because the text starts with a zero byte, where a plain C
  // string would end. Four bytes give eight digits.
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

// Only the text after the last dot counts, so "archive.tar.gz" is looked up as "gz", which is
// unknown. A name ending in a dot has an empty extension and gets the default type.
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

// The extensions the client recognises, checked against an independent table:
// the system's /etc/mime.types. Where the client deliberately answers
// otherwise (source and log files shown as plain text, the common web names),
// or the system table has no entry, the answer is given here.
std::map<std::string, std::string> system_mime_types() {
  std::map<std::string, std::string> out;
  // If the file cannot be opened, the first getline fails and the map stays empty, which the
  // caller takes as a missing table.
  std::ifstream in("/etc/mime.types");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, ext;
    // The first word of a line is the type and the words after it are its extensions. A type
    // without extensions adds nothing, and emplace keeps the first type when an extension turns up
    // again.
    words >> type;
    while (words >> ext)
      if (ext.find('.') == std::string::npos) out.emplace(ext, type);  // "cwl.json" is a name, not an extension
  }
  return out;
}

TEST(MimeType, AgreesWithTheSystemTable) {
  const auto system = system_mime_types();
  if (system.empty()) ZUVFE_MISSING_PREREQUISITE() << "/etc/mime.types is missing (package media-types)";
  // Extensions whose expected type is fixed here. They are left out of the comparison with the
  // system table further down, so the two may differ.
  const std::map<std::string, std::string> own = {
      {"js", "application/javascript"}, {"mjs", "application/javascript"}, {"cjs", "application/javascript"},
      {"manifest", "application/json"}, {"ico", "image/x-icon"},           {"wav", "audio/wav"},
      {"log", "text/plain"},            {"md", "text/plain"},               {"c", "text/plain"},
      {"rs", "text/plain"},             {"py", "text/plain"},               {"go", "text/plain"},
      {"zig", "text/plain"},            {"typ", "text/plain"},
  };
  const char* recognised[] = {"htm",  "html", "css",  "json", "pdf",  "wasm", "txt", "vtt",  "png",
                              "jpg",  "jpeg", "gif",  "bmp",  "svg",  "tif",  "tiff", "webp", "heic",
                              "heif", "avif", "mp4",  "mkv",  "mov",  "webm", "mp3", "ogg",  "opus",
                              "m4a",  "flac"};
  for (const char* ext : recognised) {
    // An assertion rather than an expectation, because at() on the next line would throw for an
    // extension the system table lacks.
    ASSERT_TRUE(system.contains(ext)) << ext << " is not in /etc/mime.types";
    EXPECT_EQ(mime_type_for_extension(ext), system.at(ext)) << ext;
    EXPECT_EQ(mime_type_for_extension(std::string("file.") + ext), system.at(ext)) << ext;
  }
  for (const auto& [ext, type] : own) {
    EXPECT_EQ(mime_type_for_extension(ext), type) << ext;
    EXPECT_EQ(mime_type_for_extension("file." + ext), type) << ext;
  }
  // Nothing else answers with a type of its own, and where the system table
  // knows an extension that the client also knows, they agree.
  int known = 0;
  for (const auto& [ext, type] : system) {
    const std::string_view got = mime_type_for_extension(ext);
    // The default type cannot be told apart from an unknown extension, so such entries are passed
    // over instead of compared.
    if (got == "application/octet-stream" || own.contains(ext)) continue;
    ++known;
    EXPECT_EQ(got, type) << ext;
  }
  // Guards against additions that nobody listed. The table in text.cpp has 43 entries, 14 of them
  // in own, which leaves the 29 in recognised. A new entry that the system table also knows makes
  // the count 30 and fails here until it is added to one of the lists.
  EXPECT_EQ(known, static_cast<int>(std::size(recognised)));
}

// "avif" and "ico" are refused although their MIME types begin with "image/". In "pics.png/readme"
// the dot belongs to the directory, so the extension reads "png/readme" and does not match.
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
