// Whole sample files and broken variants of them (cut short, lines left out)
// highlighted whole and in windows; every line's pieces must keep the digest
// recorded in tests/data/highlight-samples/pieces.txt. The samples hold what
// injections and error recovery meet: macro bodies of every shape, doc
// comments as markdown, format strings, templates with interpolations, fenced
// code. ZUVFE_UPDATE_GOLDEN=1 rewrites the record instead; review the change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "highlight_support.hpp"
#include "support.hpp"
#include "synhl/syntax_state.hpp"

namespace synhl::highlight_samples_test {
namespace {

using namespace synhl::testing;

fs::path samples_dir() { return env_dir("ZUVFE_SOURCE_DIR") / "libs/synhl/tests/data/highlight-samples"; }

// 32 bits of FNV-1a over the pieces: enough to tell a change.
std::string digest(const LinePieces& pieces) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view s) {
    for (const char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  for (const auto& [text, cls] : pieces) {
    mix(text);
    mix("\x1f");
    mix(cls);
    mix("\x1e");
  }
  return fmt::format("{:08x}", static_cast<std::uint32_t>(h ^ (h >> 32)));
}

// The text cut after `bytes`, backed off to a character boundary.
std::string cut(const std::string& text, std::size_t bytes) {
  while (bytes > 0 && bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// One highlight: each line's text and pieces.
struct Window {
  std::uint64_t first = 0;
  std::vector<std::string> texts;
  std::vector<LinePieces> pieces;
};

// Keyed "<sample> <variant> <first>+<count>".
void highlight_into(std::map<std::string, Window>& out, const std::string& sample, const std::string& variant,
                    Lang lang, const std::string& text) {
  auto st = SyntaxState::create(lang);
  st.set_source(text);
  const std::uint64_t lines = st.line_starts().size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> windows{{0, lines}};
  if (variant == "whole") {
    for (std::uint64_t first = 0; first < lines; first += 37) windows.emplace_back(first, 30);
  }
  for (const auto& [first, count] : windows) {
    const auto got = st.highlight(first, count);
    EXPECT_TRUE(covers(st, got, first)) << sample << " " << variant << " " << first;
    Window& w = out[fmt::format("{} {} {}+{}", sample, variant, first, count)];
    w.first = first;
    w.pieces = render(got);
    for (std::size_t i = 0; i < got.size(); ++i) w.texts.emplace_back(st.line(first + i));
  }
}

TEST(Highlight, SamplesKeepTheirRecordedPieces) {
  Loaded l({"rust", "markdown", "markdown_inline", "javascript", "css", "json"});
  const std::pair<const char*, Lang> samples[] = {
      {"macros.rs", Lang::Rust}, {"templates.js", Lang::JavaScript}, {"notes.md", Lang::Markdown}};
  std::map<std::string, Window> got;
  for (const auto& [name, lang] : samples) {
    const std::string text = read_text(samples_dir() / name);
    ASSERT_FALSE(text.empty()) << name;
    highlight_into(got, name, "whole", lang, text);
    for (int k = 1; k <= 8; ++k) {
      highlight_into(got, name, fmt::format("cut{}", k), lang, cut(text, text.size() * k / 9));
    }
    for (std::size_t first = 0; first < 3; ++first) {
      highlight_into(got, name, fmt::format("gaps{}", first), lang, without_lines(text, first, 7));
    }
  }
  const fs::path record = samples_dir() / "pieces.txt";
  // A line per window: its key, then the digest of each of its lines.
  auto digests = [](const Window& w) {
    std::vector<std::string> out;
    for (const auto& p : w.pieces) out.push_back(digest(p));
    return out;
  };
  if (std::getenv("ZUVFE_UPDATE_GOLDEN")) {
    std::ofstream f(record, std::ios::binary | std::ios::trunc);
    for (const auto& [key, w] : got) f << key << " " << fmt::format("{}", fmt::join(digests(w), " ")) << "\n";
    return;
  }
  std::map<std::string, std::vector<std::string>> want;
  for (const std::string& l : lines_of(read_text(record))) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < l.size();) {
      const std::size_t e = std::min(l.find(' ', i), l.size());
      words.push_back(l.substr(i, e - i));
      i = e + 1;
    }
    if (words.size() < 3) continue;
    want[words[0] + " " + words[1] + " " + words[2]].assign(words.begin() + 3, words.end());
  }
  ASSERT_EQ(got.size(), want.size());
  int differing = 0;
  for (const auto& [key, w] : got) {
    const auto it = want.find(key);
    ASSERT_NE(it, want.end()) << key;
    const auto d = digests(w);
    ASSERT_EQ(d.size(), it->second.size()) << key;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] == it->second[i]) continue;
      if (++differing <= 10) {
        ADD_FAILURE() << key << ", line " << w.first + i << ": \"" << w.texts[i] << "\"\n" << dump({w.pieces[i]});
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace synhl::highlight_samples_test
