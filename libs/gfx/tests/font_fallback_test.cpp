/*
 * Exercises the search for a font that covers a code point. Loaded faces are asked first, then an
 * external matcher program, then the pending files in order, and the outcome is cached. Most tests
 * build their own state around a shell script that plays the matcher and logs its arguments, so
 * they can tell both what was found and whether the program ran. The last tests cover the
 * process-wide lookup and glyph rasterising.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "font_fixture.hpp"
#include "gfx/font/embedded.hpp"
#include "gfx/font/fallback.hpp"
#include "gfx/font/font.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace font_fallback_test {

namespace f = gfx::font;
namespace fb = gfx::font::fallback;
namespace fs = std::filesystem;

const char* kDevanagari = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";

// Gives each test its own temporary folder for fonts, script and call log. The debug variable
// belongs to the whole process, so it is cleared before and after each test to keep one test from
// affecting the next.
class Fallback : public testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvfe-fallback-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    unsetenv("GFX_DEBUG_FALLBACK");
  }
  void TearDown() override {
    unsetenv("GFX_DEBUG_FALLBACK");
    fs::remove_all(dir_);
  }

  // A font file in the temporary folder.
  std::string font_file(const std::string& name, f::embedded::Bytes bytes) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // A stand-in matcher: records its arguments and runs `body`.
  std::string matcher(const std::string& body) {
    const std::string path = dir_ + "/matcher.sh";
    // The shell reuses the printf format for each argument, so a run with three arguments logs
    // "a|b|c|" and the echo ends the line: one line per run. Logging comes before the body, so a
    // run that fails or is cut short is still recorded.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" >> " << dir_ << "/calls\necho >> " << dir_
                        << "/calls\n" << body << "\n";
    // A file made by ofstream has no execute permission, and the matcher is run as a program.
    chmod(path.c_str(), 0755);
    return path;
  }
  // If the matcher has not run there is no log file, and the result is an empty string.
  std::string calls() {
    std::ifstream in(dir_ + "/calls");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

TEST_F(Fallback, RegisteredFacesAnswerAndNotFoundIsCachedUntilTheNextRegistration) {
  fb::FallbackState st({}, matcher("exit 1"));
  ASSERT_TRUE(st.register_bytes(f::embedded::noto_emoji()));
  EXPECT_EQ(st.face_key(0), "<registered>");
  const f::Face* emoji = st.find(0x1F600);
  ASSERT_NE(emoji, nullptr);
  EXPECT_EQ(emoji->family(), "Noto Emoji");
  EXPECT_EQ(calls(), "");  // a loaded face had it: no program run

  // The first miss runs the matcher; the second is answered from the cache, so the log below holds
  // one line.
  EXPECT_EQ(st.find(0x0915), nullptr);
  EXPECT_EQ(st.find(0x0915), nullptr);
  EXPECT_EQ(calls(), "-f|%{file}|:charset=915|\n");  // searched once

  // Registering a face has to drop the cached miss for U+0915, or the next lookup would still
  // return null.
  ASSERT_TRUE(st.register_bytes(f::embedded::noto_sans_devanagari()));
  const f::Face* ka = st.find(0x0915);
  ASSERT_NE(ka, nullptr);
  EXPECT_EQ(ka->family(), "Noto Sans Devanagari");
  // Compares pointers: adding a face must not move or reload those already handed out.
  EXPECT_EQ(st.find(0x1F600), emoji);  // found entries stay
}

TEST_F(Fallback, RegistrationErrors) {
  fb::FallbackState st({}, "");
  const std::uint8_t junk[] = {0, 1, 0, 0, 9};
  auto bad = st.register_bytes(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "fallback font parse");
  // Registered bytes are not compared with each other: eight copies of one font take eight slots.
  // The failed junk took none.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(st.register_bytes(f::embedded::dm_sans_regular()));
  auto ninth = st.register_bytes(f::embedded::dm_sans_regular());
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().text(), "at most 8 fallback fonts can be loaded");
  EXPECT_EQ(st.face_count(), 8u);
}

TEST_F(Fallback, MatcherOutputIsTrimmedAndTheSameFileLoadsOnce) {
  const std::string deva = font_file("deva.ttf", f::embedded::noto_sans_devanagari());
  // The script prints two spaces, the path and two newlines. Untrimmed, that text would not name
  // the file.
  fb::FallbackState st({deva}, matcher("printf '  " + deva + "\\n\\n'"));
  const f::Face* ka = st.find(0x0915);
  ASSERT_NE(ka, nullptr);
  EXPECT_EQ(st.face_count(), 1u);
  // Files are keyed by canonical path, which is how the matcher's answer and the pending entry are
  // recognised as the same file.
  EXPECT_EQ(st.face_key(0), fs::canonical(deva).string());
  // The pending list still holds the same file; loading it again finds it.
  EXPECT_EQ(st.pending_count(), 1u);
  EXPECT_EQ(st.find(0x1F600), nullptr);  // the pending copy is consumed, not loaded twice
  EXPECT_EQ(st.pending_count(), 0u);
  EXPECT_EQ(st.face_count(), 1u);
}

TEST_F(Fallback, LastResortStemsAreIgnored) {
  struct Case {
    const char* path;
    bool ignored;
  } cases[] = {
      {"/x/LastResort.ttf", true}, {"/x/lastresort.otf", true}, {"/x/LASTRESORT", true},
      {"/x/LastResortX.ttf", false}, {"/x/LastResor.ttf", false}, {"/x/lastresort.d/a.ttf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::is_last_resort(c.path), c.ignored) << c.path;

  // Both files hold the same usable font, so only the name can explain the different results
  // below.
  const std::string last = font_file("LastResort.ttf", f::embedded::noto_sans_devanagari());
  const std::string longer = font_file("LastResortX.ttf", f::embedded::noto_sans_devanagari());
  {
    fb::FallbackState st({}, matcher("echo " + last));
    EXPECT_EQ(st.find(0x0915), nullptr);
    EXPECT_EQ(st.face_count(), 0u);
  }
  {
    fb::FallbackState st({}, matcher("echo " + longer));
    EXPECT_NE(st.find(0x0915), nullptr);
  }
}

TEST_F(Fallback, FailingSlowOrOversizedMatcherOutputFallsThroughToPendingFiles) {
  const std::string deva = font_file("deva.ttf", f::embedded::noto_sans_devanagari());
  const std::string emoji = font_file("emoji.ttf", f::embedded::noto_emoji());
  struct Case {
    const char* what;
    // Several bodies print the path of a font that does cover U+0915. Were such output accepted,
    // that face would be loaded first and the pending files left alone, which the checks on counts
    // and key would show.
    std::string body;
  } cases[] = {
      {"exit status 1", "echo " + deva + "; exit 1"},
      {"too slow", "sleep 5; echo " + deva},
      {"invalid UTF-8", "printf '" + deva + "\\377'"},
      {"blank", "echo '   '"},
      // A path longer than 4,096 bytes is cut, so it names no file.
      {"too long", "printf '" + deva + "'; head -c 5000 /dev/zero | tr '\\0' a"},
      {"missing file", "echo " + dir_ + "/none.ttf"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ + "/calls");
    // The matcher gets 300 ms. The slow script sleeps for 5 s, so finishing within 4 s shows that
    // the search did not wait for it.
    fb::FallbackState st({dir_ + "/absent.ttf", emoji, deva}, matcher(c.body), std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const f::Face* face = st.find(0x0915);
    ASSERT_NE(face, nullptr) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.what;
    // Both earlier pending files were consumed; the emoji face stays loaded.
    EXPECT_EQ(st.pending_count(), 0u) << c.what;
    EXPECT_EQ(st.face_count(), 2u) << c.what;
    // Pending files are tried in order: the absent one adds no face, the emoji font becomes face 0
    // although it lacks U+0915, and the Devanagari font follows.
    EXPECT_EQ(st.face_key(0), fs::canonical(emoji).string()) << c.what;
  }
}

TEST_F(Fallback, NoMatcherProgramMeansPendingFilesOneAtATime) {
  const std::string deva = font_file("deva.ttf", f::embedded::noto_sans_devanagari());
  const std::string emoji = font_file("emoji.ttf", f::embedded::noto_emoji());
  fb::FallbackState st({emoji, deva}, dir_ + "/no-such-program");
  ASSERT_NE(st.find(0x1F600), nullptr);
  EXPECT_EQ(st.face_count(), 1u);  // the Devanagari file is not opened for an emoji
  EXPECT_EQ(st.pending_count(), 1u);
  ASSERT_NE(st.find(0x0915), nullptr);
  EXPECT_EQ(st.face_count(), 2u);
}

TEST_F(Fallback, AtTheCacheCapOnlyLoadedFacesAreAsked) {
  const std::string deva = font_file("deva.ttf", f::embedded::noto_sans_devanagari());
  fb::FallbackState st({deva}, matcher("exit 1"));
  ASSERT_TRUE(st.register_bytes(f::embedded::noto_emoji()));
  // Fills the cache with 4096 entries, none for the code points looked up below. The size is still
  // 4096 at the end, so at the cap neither a hit nor a miss is stored.
  st.fill_cache_for_test(0xE000, 4096);
  EXPECT_NE(st.find(0x1F600), nullptr);  // covered by a loaded face
  EXPECT_EQ(st.find(0x0915), nullptr);   // would need the pending file: not searched
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(st.pending_count(), 1u);
  EXPECT_EQ(st.cache_size(), 4096u);
}

TEST_F(Fallback, NinthFileIsNeverLoaded) {
  std::vector<std::string> files;
  // Same bytes under nine paths: files are told apart by path, not content. None covers U+0915, so
  // the search goes through the whole list.
  for (int i = 0; i < 9; ++i) files.push_back(font_file(fmt::format("f{}.ttf", i), f::embedded::dm_sans_regular()));
  fb::FallbackState st(files, "");
  EXPECT_EQ(st.find(0x0915), nullptr);
  EXPECT_EQ(st.face_count(), 8u);
  // The ninth file leaves the list even though there was no slot for it.
  EXPECT_EQ(st.pending_count(), 0u);
  EXPECT_FALSE(st.load_font_file(files[8]).first);
  // A file that is already loaded is still found when all slots are taken, and its index is
  // returned.
  EXPECT_EQ(st.load_font_file(files[3]), std::make_pair(true, std::size_t{3}));
}

TEST_F(Fallback, MappingLineOnlyWithTheDebugVariableAndOnlyAtFirstLoad) {
  const std::string deva = font_file("deva.ttf", f::embedded::noto_sans_devanagari());
  // 23.5 MiB that do not parse: the line comes before the parse.
  const std::string big = dir_ + "/big.ttf";
  {
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    // ftruncate sets the size without writing data. 24641536 bytes are 23.5 MiB, reported below as
    // 23 because the fraction is dropped.
    ASSERT_EQ(ftruncate(fd, 24641536), 0);
    close(fd);
  }
  // Over 64 MiB: refused before mapping.
  const std::string huge = dir_ + "/huge.ttf";
  {
    const int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    // One byte more than 64 * 1024 * 1024.
    ASSERT_EQ(ftruncate(fd, 67108865), 0);
    close(fd);
  }
  fb::FallbackState st({}, "");
  testing::internal::CaptureStderr();
  st.load_font_file(deva);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A new state is needed because the first has already loaded the file and would not map it
  // again. It is built before the variable is set and still prints, so the variable is not read at
  // construction.
  fb::FallbackState st2({}, "");
  setenv("GFX_DEBUG_FALLBACK", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(st2.load_font_file(deva).first);
  EXPECT_TRUE(st2.load_font_file(deva).first);
  EXPECT_FALSE(st2.load_font_file(big).first);
  EXPECT_FALSE(st2.load_font_file(huge).first);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fallback: mapping " + fs::canonical(deva).string() + " (0 MB)\nfallback: mapping " +
                fs::canonical(big).string() + " (23 MB)\n");
  // Set but not valid Unicode: as if unset.
  setenv("GFX_DEBUG_FALLBACK", "\xff", 1);
  fb::FallbackState st3({}, "");
  testing::internal::CaptureStderr();
  st3.load_font_file(deva);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Fallback, SystemMatcherFindsDevanagari) {
  if (system("command -v fc-match >/dev/null 2>&1") != 0) ZUVFE_MISSING_PREREQUISITE() << "fc-match is not installed";
  if (!fs::exists(kDevanagari)) ZUVFE_MISSING_PREREQUISITE() << "fonts-noto-core is not installed";
  fb::FallbackState st({}, "fc-match");
  const f::Face* face = st.find(0x0915);
  ASSERT_NE(face, nullptr);
  // Glyph 0 is the font's missing-glyph entry, so a nonzero index shows real coverage.
  EXPECT_NE(face->glyph_index(0x0915), 0u);
  EXPECT_NE(st.face_key(0).find("Devanagari"), std::string::npos) << st.face_key(0);
}

TEST(FallbackSearch, EnvironmentFontIsTriedFirst) {
  // Uses the process-wide state, which earlier lookups could have filled, so it runs in a process
  // of its own. Both variables are set before the first lookup, and failures are gathered as text
  // and returned.
  gfx_test::in_fresh_process([] {
    const std::string deva = "/tmp/zuvfe-fallback-env-" + std::to_string(getpid()) + ".ttf";
    const auto bytes = f::embedded::noto_sans_devanagari();
    std::ofstream(deva, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    setenv("GFX_FALLBACK_FONT", deva.c_str(), 1);
    setenv("PATH", "/nonexistent", 1);  // no fc-match: straight to the pending list
    std::string why;
    if (!fb::find_fallback_font(0x0915)) why += "the file named by GFX_FALLBACK_FONT was not used\n";
    if (fb::init_state().face_key(0) != fs::canonical(deva).string()) why += "first face is " + fb::init_state().face_key(0);
    // The fixed candidates do not exist here and are skipped silently.
    if (fb::find_fallback_font(0x1F600)) why += "found an emoji face\n";
    if (fb::init_state().pending_count() != 0) why += "pending files left\n";
    fs::remove(deva);
    return why;
  });
}

// Rasterising from outlines: a space is empty, a glyph matches the font
// parser's own rendering of the same glyph closely.
TEST(FallbackRaster, SpaceIsEmptyAndGlyphsMatchTheParsersRendering) {
  auto face = f::Face::parse(f::embedded::noto_sans_devanagari());
  ASSERT_TRUE(face);
  const f::Face& fc = **face;
  const auto space = fb::rasterize(fc, U' ', 40.0f);
  EXPECT_EQ(space.width, 0u);
  EXPECT_EQ(space.height, 0u);
  // The scale is pixels over 1304 font units, not over units per em: at 40 px, one unit is about
  // 0.0307 px.
  EXPECT_FLOAT_EQ(space.advance, fc.advance_units(fc.glyph_index(U' ')) * 40.0f / (896.0f + 408.0f));

  for (char32_t ch : {U'\u0915', U'\u0905', U'o', U'@'}) {
    const float px = 48.0f;
    const auto ours = fb::rasterize(fc, ch, px);
    // The same scale as a pixels-per-em size for the parser.
    const auto theirs = fc.render(fc.glyph_index(ch), px * fc.units_per_em() / (896.0f + 408.0f));
    // Without this, two empty bitmaps would agree in every check below.
    ASSERT_GT(ours.width, 0u);
    EXPECT_NEAR(static_cast<float>(ours.width), static_cast<float>(theirs.width), 1.0f);
    EXPECT_NEAR(static_cast<float>(ours.height), static_cast<float>(theirs.height), 1.0f);
    EXPECT_NEAR(ours.xmin, theirs.xmin, 1);
    EXPECT_NEAR(ours.ymin, theirs.ymin, 1);
    // Total ink within 2 %.
    double a = 0, b = 0;
    for (auto v : ours.coverage) a += v;
    for (auto v : theirs.coverage) b += v;
    // Compares summed coverage, which catches wrong filling that the size and offset checks would
    // miss.
    EXPECT_NEAR(a, b, b * 0.02) << static_cast<std::uint32_t>(ch);
  }
}

}  // namespace font_fallback_test
