/*
 * Turns capture names into colours, font traits and priorities, and cuts a line into styled pieces
 * by those priorities. A name is looked up whole first and then by the part before its first dot.
 * The colours come from whichever palette is active at the time of the call, so a stored style
 * does not follow a later palette change and its holder has to build it anew.
 */
#include "synhl/highlight/style.hpp"

#include <algorithm>
#include <atomic>

namespace synhl {
namespace {

// Atomic so that one thread may switch the palette while others read it. Dark is the starting
// value.
std::atomic<bool> g_dark{true};

// Both tables follow the order of PaletteColor, whose value is the index. A new colour needs an
// entry at the same place in each.
constexpr Rgb kDark[] = {{0xC0, 0xCA, 0xF5}, {0xF7, 0x76, 0x8E}, {0xFF, 0x9E, 0x64},
                         {0xE0, 0xAF, 0x68}, {0x9E, 0xCE, 0x6A}, {0x7D, 0xCF, 0xFF},
                         {0x7A, 0xA2, 0xF7}, {0xBB, 0x9A, 0xF7}, {0x4A, 0x52, 0x70},
                         {0x0B, 0x0E, 0x16}, {0x10, 0x13, 0x1D}};
constexpr Rgb kLight[] = {{0x34, 0x3B, 0x58}, {0xF5, 0x2A, 0x65}, {0xB1, 0x5C, 0x00},
                          {0x8C, 0x6C, 0x3E}, {0x58, 0x75, 0x39}, {0x00, 0x71, 0x97},
                          {0x2E, 0x7D, 0xE9}, {0x98, 0x54, 0xF1}, {0x96, 0x99, 0xA3},
                          {0xE1, 0xE2, 0xE7}, {0xE1, 0xE2, 0xE7}};

using PC = PaletteColor;

// An absent fg or bg leaves that colour unset in the style, so text.strong, for instance, only
// adds bold.
struct Rule {
  std::string_view name;
  std::optional<PC> fg;
  std::optional<PC> bg;
  bool bold, italic, underline;
  std::uint8_t priority;
};

constexpr std::optional<PC> kNo = std::nullopt;

// Compared with the full capture name, so "text.title" matches but "text.title.1" does not, and
// finds nothing in the next table either.
constexpr Rule kWhole[] = {
    {"diff.plus", PC::Green, kNo, false, false, false, 95},
    {"diff.minus", PC::Red, kNo, false, false, false, 95},
    {"text.title", PC::Yellow, kNo, true, false, false, 90},
    {"text.literal", PC::Orange, kNo, false, false, false, 80},
    {"text.emphasis", kNo, kNo, false, true, false, 80},
    {"text.strong", kNo, kNo, true, false, false, 80},
    {"text.uri", PC::Blue, kNo, false, false, true, 80},
    {"text.reference", PC::Blue, kNo, false, false, false, 80},
    {"markup.raw.inline", PC::Orange, PC::InlineCodeBg, false, false, false, 85},
    {"markup.raw.block", PC::Cyan, PC::CodeBlockBg, false, false, false, 85},
    {"none", kNo, kNo, false, false, false, 0},
};

// Compared with the part before the first dot: "function.builtin" uses the function rule, blue
// with priority 90.
constexpr Rule kFirst[] = {
    {"attribute", PC::Yellow, kNo, false, false, false, 70},
    {"boolean", PC::Orange, kNo, false, false, false, 80},
    {"comment", PC::Comment, kNo, false, true, false, 100},
    {"constant", PC::Orange, kNo, false, false, false, 80},
    {"number", PC::Orange, kNo, false, false, false, 80},
    {"float", PC::Orange, kNo, false, false, false, 80},
    {"constructor", PC::Cyan, kNo, false, false, false, 90},
    {"function", PC::Blue, kNo, false, false, false, 90},
    {"method", PC::Blue, kNo, false, false, false, 90},
    {"keyword", PC::Purple, kNo, false, false, false, 90},
    {"operator", PC::Cyan, kNo, false, false, false, 60},
    {"label", PC::Purple, kNo, false, false, false, 20},
    {"module", PC::Blue, kNo, false, false, false, 20},
    {"namespace", PC::Blue, kNo, false, false, false, 20},
    {"punctuation", PC::Comment, kNo, false, false, false, 60},
    {"property", PC::Cyan, kNo, false, false, false, 70},
    {"field", PC::Cyan, kNo, false, false, false, 70},
    {"special", PC::Blue, kNo, false, false, false, 60},
    {"string", PC::Green, kNo, false, false, false, 100},
    {"tag", PC::Red, kNo, false, false, false, 70},
    {"type", PC::Yellow, kNo, false, false, false, 90},
    {"variable", PC::Text, kNo, false, false, false, 10},
};

const Rule* find_rule(std::string_view name) {
  for (const Rule& r : kWhole) {
    if (r.name == name) return &r;
  }
  // Without a dot, find gives npos and substr keeps the whole name.
  const std::string_view first = name.substr(0, name.find('.'));
  for (const Rule& r : kFirst) {
    if (r.name == first) return &r;
  }
  return nullptr;
}

}  // namespace

// Relaxed order is enough because the flag publishes no other data.
void set_dark_palette(bool dark) { g_dark.store(dark, std::memory_order_relaxed); }
bool dark_palette() { return g_dark.load(std::memory_order_relaxed); }

// The index is not checked, so c must be a declared enumerator.
Rgb palette_color(PaletteColor c) {
  const auto i = static_cast<std::size_t>(c);
  return dark_palette() ? kDark[i] : kLight[i];
}

TextStyle capture_style(std::string_view name) {
  const Rule* r = find_rule(name);
  if (r == nullptr) return {};
  TextStyle s;
  if (r->fg) s.fg = palette_color(*r->fg);
  if (r->bg) s.bg = palette_color(*r->bg);
  s.bold = r->bold;
  s.italic = r->italic;
  s.underline = r->underline;
  return s;
}

std::uint8_t capture_priority(std::string_view name) {
  const Rule* r = find_rule(name);
  // A name without a rule has no colours but still ranks above variable, at 10, and can hide its
  // colour. The rule named none has priority 0 and loses to either.
  return r == nullptr ? 20 : r->priority;
}

CaptureStyles capture_styles(const std::vector<std::string>& names) {
  CaptureStyles out;
  out.reserve(names.size());
  // Keeps the order of the names, so a capture index can be used directly on the result.
  for (const std::string& name : names) out.emplace_back(capture_priority(name), capture_style(name));
  return out;
}

bool is_variable_capture(std::string_view name) {
  return name == "variable" || name.starts_with("variable.");
}

// Cuts the line at each span edge and picks a winner per piece. On a 10-byte line, a string span 2
// to 8 at 100 and a variable span 3 to 5 at 10 give five pieces; the middle three all take the
// string style and are not merged. The pieces are views into line, which must outlive them.
std::vector<HighlightSpan> build_line_spans(std::string_view line,
                                            const std::vector<CaptureSpan>& spans) {
  std::vector<HighlightSpan> out;
  const std::uint64_t len = line.size();
  if (len == 0) return out;
  // Scratch lists kept from one line to the next.
  thread_local std::vector<const CaptureSpan*> kept;
  thread_local std::vector<std::uint64_t> bounds;
  // The pointers left from the last call may refer to a list that is gone, so they are cleared
  // before use.
  kept.clear();
  bounds.assign({0, len});
  for (const CaptureSpan& s : spans) {
    // Empty spans and spans past the line's end are dropped whole; an end beyond len would create
    // a piece outside the line.
    if (s.start < s.end && s.end <= len) {
      kept.push_back(&s);
      bounds.push_back(s.start);
      bounds.push_back(s.end);
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // The bounds hold at least 0 and len, which differ here, so the subtraction cannot wrap.
  out.reserve(bounds.size() - 1);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::uint64_t a = bounds[i], b = bounds[i + 1];
    const CaptureSpan* win = nullptr;
    for (const CaptureSpan* s : kept) {
      if (s->start <= a && s->end >= b && (win == nullptr || s->priority >= win->priority)) win = s;
    }
    out.push_back({line.substr(a, b - a), win ? win->style : TextStyle{}});
  }
  return out;
}

}  // namespace synhl
