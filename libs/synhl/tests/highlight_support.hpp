#pragma once
// Renders highlight results as readable tables: each piece as its text and a
// class made of the palette colour name and the attributes.
#include <string>
#include <vector>

#include "support.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/highlight/style.hpp"
#include "synhl/syntax_state.hpp"

namespace synhl::testing {

// A test home with the prebuilt libraries of `grammars`, loaded.
struct Loaded {
  TempHome home;
  explicit Loaded(const std::vector<std::string>& grammars) {
    install_prebuilt(home, grammars);
    for (const auto& g : grammars) {
      const auto lang = lang_from_name(g);
      EXPECT_TRUE(lang && grammar::ensure_for_test(*lang)) << g;
    }
  }
};

inline std::string style_class(const TextStyle& s) {
  static const std::pair<PaletteColor, const char*> names[] = {
      {PaletteColor::Text, "text"},     {PaletteColor::Red, "red"},       {PaletteColor::Orange, "orange"},
      {PaletteColor::Yellow, "yellow"}, {PaletteColor::Green, "green"},   {PaletteColor::Cyan, "cyan"},
      {PaletteColor::Blue, "blue"},     {PaletteColor::Purple, "purple"}, {PaletteColor::Comment, "grey"},
  };
  std::string out;
  if (s.fg) {
    for (const auto& [c, n] : names) {
      if (palette_color(c) == *s.fg) {
        out = n;
        break;
      }
    }
  }
  if (out.empty()) out = "-";
  if (s.bg) out += s.bg == palette_color(PaletteColor::CodeBlockBg) ? "/block" : "/inline";
  if (s.bold) out += "+b";
  if (s.italic) out += "+i";
  if (s.underline) out += "+u";
  return out;
}

using Piece = std::pair<std::string, std::string>;
using LinePieces = std::vector<Piece>;

inline std::vector<LinePieces> render(const std::vector<std::vector<HighlightSpan>>& lines) {
  std::vector<LinePieces> out;
  for (const auto& l : lines) {
    LinePieces p;
    for (const auto& s : l) p.emplace_back(std::string(s.text), style_class(s.style));
    out.push_back(std::move(p));
  }
  return out;
}

// One line per piece list, for failure messages and for writing expectations.
inline std::string dump(const std::vector<LinePieces>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += "  {";
    for (const auto& [t, c] : l) {
      std::string esc;
      for (char ch : t) {
        if (ch == '"' || ch == '\\') esc += '\\';
        esc += ch;
      }
      out += "{\"" + esc + "\", \"" + c + "\"}, ";
    }
    out += "},\n";
  }
  return out;
}

// Pieces of each line joined back must give the line.
inline bool covers(const SyntaxState& s, const std::vector<std::vector<HighlightSpan>>& lines,
                   std::uint64_t first) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string joined;
    for (const auto& sp : lines[i]) joined += sp.text;
    if (joined != s.line(first + i)) return false;
  }
  return true;
}

}  // namespace synhl::testing
