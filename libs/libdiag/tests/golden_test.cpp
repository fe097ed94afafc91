// Every tests/golden/<name>.diag is drawn as text and compared with <name>.txt.
// A first line "# size W H" (a comment to the parser) sets the graph bounds.
// ZUVFE_UPDATE_GOLDEN=1 rewrites the .txt files instead; review them before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "libdiag/diagram.hpp"

namespace golden_test {

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

fs::path golden_dir() {
  const char* root = std::getenv("ZUVFE_SOURCE_DIR");
  return fs::path(root ? root : ".") / "libs/libdiag/tests/golden";
}

TEST(Golden, TextDrawingsMatchStoredFiles) {
  const auto dir = golden_dir();
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  const bool update = std::getenv("ZUVFE_UPDATE_GOLDEN") != nullptr;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".diag") continue;
    ++seen;
    const auto source = slurp(entry.path());
    std::uint64_t w = 200, h = 200;
    if (source.starts_with("# size ")) std::istringstream(source.substr(7)) >> w >> h;
    const auto text = libdiag::diagram_to_text(source, w, h);
    ASSERT_TRUE(text) << entry.path() << ": " << text.error().text();
    auto want_path = entry.path();
    want_path.replace_extension(".txt");
    if (update) {
      std::ofstream(want_path, std::ios::binary) << *text << "\n";
      continue;
    }
    ASSERT_TRUE(fs::exists(want_path)) << want_path;
    auto want = slurp(want_path);
    // Stored files end with one line feed for editors; the drawing has none.
    if (want.ends_with('\n')) want.pop_back();
    EXPECT_EQ(*text, want) << entry.path().filename() << "\n" << *text;
  }
  EXPECT_GE(seen, 20);
}

}  // namespace

}  // namespace golden_test
