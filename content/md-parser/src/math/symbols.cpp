/*
 * Maps names and operator spellings of the math language to Unicode text. A constant table sorted
 * by name length is indexed at compile time, so symbol_for_name compares just the entries as long
 * as its input. operator_symbol handles punctuation operators and the words "and" and "or" itself
 * and sends other letter words to that table. Text that matches nothing comes back unchanged, as a
 * view of the caller's own bytes.
 */
#include "md-parser/math/symbols.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace md_parser::math {
namespace {

// Both views point at string literals, so a text returned from the table stays valid for the whole
// run.
struct Symbol {
  std::string_view name;
  std::string_view text;
};

// Ordered by name length so that a lookup only compares names of its own length.
constexpr std::array<Symbol, 148> kSymbols{{
    {"mu", "\u03BC"},
    {"nu", "\u03BD"},
    {"xi", "\u03BE"},
    {"pi", "\u03C0"},
    {"Mu", "\u039C"},
    {"Nu", "\u039D"},
    {"Xi", "\u039E"},
    {"Pi", "\u03A0"},
    {"wp", "\u2118"},
    {"Re", "\u211C"},
    {"Im", "\u2111"},
    {"in", "\u2208"},
    {"ni", "\u220B"},
    {"ll", "\u226A"},
    {"gg", "\u226B"},
    {"->", "\u2192"},
    {"pm", "\u00B1"},
    {"mp", "\u2213"},
    {"eta", "\u03B7"},
    {"rho", "\u03C1"},
    {"tau", "\u03C4"},
    {"phi", "\u03C6"},
    {"chi", "\u03C7"},
    {"psi", "\u03C8"},
    {"Eta", "\u0397"},
    {"Rho", "\u03A1"},
    {"Tau", "\u03A4"},
    {"Phi", "\u03A6"},
    {"Chi", "\u03A7"},
    {"Psi", "\u03A8"},
    {"sum", "\u2211"},
    {"int", "\u222B"},
    {"ell", "\u2113"},
    {"top", "\u22A4"},
    {"bot", "\u22A5"},
    {"leq", "\u2264"},
    {"geq", "\u2265"},
    {"neq", "\u2260"},
    {"sim", "\u223C"},
    {"mid", "\u2223"},
    {"div", "\u00F7"},
    {"ast", "\u2217"},
    {"cup", "\u222A"},
    {"cap", "\u2229"},
    {"vee", "\u2228"},
    {"beta", "\u03B2"},
    {"zeta", "\u03B6"},
    {"iota", "\u03B9"},
    {"Beta", "\u0392"},
    {"Zeta", "\u0396"},
    {"Iota", "\u0399"},
    {"prod", "\u220F"},
    {"iint", "\u222C"},
    {"oint", "\u222E"},
    {"hbar", "\u210F"},
    {"cong", "\u2245"},
    {"perp", "\u22A5"},
    {"cdot", "\u22C5"},
    {"star", "\u22C6"},
    {"circ", "\u2218"},
    {"odot", "\u2299"},
    {"alpha", "\u03B1"},
    {"gamma", "\u03B3"},
    {"delta", "\u03B4"},
    {"theta", "\u03B8"},
    {"kappa", "\u03BA"},
    {"varpi", "\u03D6"},
    {"sigma", "\u03C3"},
    {"omega", "\u03C9"},
    {"Alpha", "\u0391"},
    {"Gamma", "\u0393"},
    {"Delta", "\u0394"},
    {"Theta", "\u0398"},
    {"Kappa", "\u039A"},
    {"Sigma", "\u03A3"},
    {"Omega", "\u03A9"},
    {"iiint", "\u222D"},
    {"nabla", "\u2207"},
    {"infty", "\u221E"},
    {"aleph", "\u2135"},
    {"empty", "\u2205"},
    {"notin", "\u2209"},
    {"notni", "\u220C"},
    {"equiv", "\u2261"},
    {"simeq", "\u2243"},
    {"times", "\u00D7"},
    {"oplus", "\u2295"},
    {"amalg", "\u2A3F"},
    {"sqcup", "\u2294"},
    {"sqcap", "\u2293"},
    {"uplus", "\u228E"},
    {"wedge", "\u2227"},
    {"lambda", "\u03BB"},
    {"varrho", "\u03F1"},
    {"varphi", "\u03D5"},
    {"Lambda", "\u039B"},
    {"coprod", "\u2210"},
    {"forall", "\u2200"},
    {"exists", "\u2203"},
    {"subset", "\u2282"},
    {"supset", "\u2283"},
    {"approx", "\u2248"},
    {"propto", "\u221D"},
    {"models", "\u22A8"},
    {"mapsto", "\u21A6"},
    {"bullet", "\u2022"},
    {"ominus", "\u2296"},
    {"otimes", "\u2297"},
    {"oslash", "\u2298"},
    {"dagger", "\u2020"},
    {"epsilon", "\u03B5"},
    {"omicron", "\u03BF"},
    {"upsilon", "\u03C5"},
    {"Epsilon", "\u0395"},
    {"Omicron", "\u039F"},
    {"Upsilon", "\u03A5"},
    {"partial", "\u2202"},
    {"nexists", "\u2204"},
    {"uparrow", "\u2191"},
    {"Uparrow", "\u21D1"},
    {"nearrow", "\u2197"},
    {"searrow", "\u2198"},
    {"swarrow", "\u2199"},
    {"nwarrow", "\u2196"},
    {"diamond", "\u22C4"},
    {"bigcirc", "\u25EF"},
    {"ddagger", "\u2021"},
    {"vartheta", "\u03D1"},
    {"varsigma", "\u03C2"},
    {"emptyset", "\u2205"},
    {"subseteq", "\u2286"},
    {"supseteq", "\u2287"},
    {"parallel", "\u2225"},
    {"setminus", "\u2216"},
    {"nsubseteq", "\u2288"},
    {"nsupseteq", "\u2289"},
    {"leftarrow", "\u2190"},
    {"downarrow", "\u2193"},
    {"Leftarrow", "\u21D0"},
    {"Downarrow", "\u21D3"},
    {"varepsilon", "\u03B5"},
    {"rightarrow", "\u2192"},
    {"Rightarrow", "\u21D2"},
    {"longmapsto", "\u27FC"},
    {"updownarrow", "\u2195"},
    {"Updownarrow", "\u21D5"},
    {"leftrightarrow", "\u2194"},
    {"Leftrightarrow", "\u21D4"},
}};

// Byte length of the longest names, such as "leftrightarrow"; it sizes kFirst and bounds the
// lookup.
constexpr std::size_t kMaxName = 14;

// first[n] .. first[n + 1]: the entries whose name is n bytes long.
constexpr std::array<std::size_t, kMaxName + 2> kFirst = [] {
  // Two extra slots: lengths start at 0, and length 14 needs first[15] as its end, which is 148,
  // the table size.
  std::array<std::size_t, kMaxName + 2> first{};
  for (std::size_t n = 0; n <= kMaxName + 1; ++n) {
    // Counts the entries before the first name of at least n bytes: first[3] is 18 and first[4] is
    // 45, so three-byte names sit at 18 to 44. Lengths without names get an empty range, as
    // first[12] and first[13] are both 146. A name placed after a longer one would land outside
    // its range and not be found.
    std::size_t i = 0;
    while (i < kSymbols.size() && kSymbols[i].name.size() < n) ++i;
    first[n] = i;
  }
  return first;
}();

// Stops the build when a longer name is appended without raising kMaxName, or when the declared
// array size exceeds the entries and leaves empty names at the end.
static_assert(kSymbols.back().name.size() == kMaxName);

}  // namespace

std::string_view symbol_for_name(std::string_view name) {
  const std::size_t n = name.size();
  // A longer name would read past the end of kFirst.
  if (n == 0 || n > kMaxName) return name;
  for (std::size_t i = kFirst[n]; i < kFirst[n + 1]; ++i) {
    if (kSymbols[i].name == name) return kSymbols[i].text;
  }
  return name;
}

std::string_view operator_symbol(std::string_view op) {
  if (op == "==") return "\u2261";
  if (op == "!=") return "\u2260";
  // Listed here although the table has it, because the letter test below keeps "->" from the
  // lookup.
  if (op == "->") return "\u2192";
  if (op == "<=") return "\u2264";
  if (op == ">=") return "\u2265";
  if (op == "&&" || op == "and") return "\u2227";
  if (op == "||" || op == "or") return "\u2228";
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // all_of is true for an empty range, hence the separate test. "in" gives its symbol, "mod" is
  // not in the table and stays "mod", and "+" fails the letter test.
  return !op.empty() && std::all_of(op.begin(), op.end(), letter) ? symbol_for_name(op) : op;
}

}  // namespace md_parser::math
