/*
 * Measures text and breaks it into lines, either by counting whole grid cells or by using the
 * advances of a font face. uses_cells picks the mode, and the font is reached through the one
 * FontMetrics held in current. Results sit in per-thread caches keyed by digests, and one cached
 * computation can fill another: wrapping asks for widths and prefixes, prefixes search boundary
 * lists, and those sum character advances. Replacing the metrics empties the calling thread's
 * caches, because their values came from the old functions.
 */
#include "ui/layout/text.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gfx/font/font.hpp"
#include "ui/element/id.hpp"

namespace ui::layout::text {
namespace {

FontMetrics& current() {
  static FontMetrics m = font_module_metrics();
  return m;
}

std::atomic<bool> g_cells{false};

bool uses_cells(FontId font) { return font == 0 || g_cells.load(std::memory_order_relaxed); }

std::uint32_t cells_of(std::string_view s) {
  std::uint32_t n = 0;
  const auto cw = current().cell_width;
  for (std::size_t i = 0; i < s.size();) n += cw(base::utf8::next(s, i));
  return n;
}

// A per-thread cache: stamps, a tick, eviction of entries unused in the last
// 2048 lookups once it holds 4096 or more.
template <class V>
struct MeasureCache {
  struct Entry {
    std::uint64_t stamp;
    V value;
  };
  std::unordered_map<std::uint64_t, Entry> map;
  std::uint64_t tick = 0;

  // A hit refreshes the stamp. A miss runs compute before inserting, and compute may fill the
  // other caches on the way.
  template <class F>
  V get(std::uint64_t key, F&& compute) {
    ++tick;
    if (auto it = map.find(key); it != map.end()) {
      it->second.stamp = tick;
      return it->second.value;
    }
    if (map.size() > 4095) {
      // At tick 5000 the floor is 2952 and older stamps go. Each lookup stamps at most one entry,
      // so no more than 2048 survive.
      const std::uint64_t floor = tick >= 2048 ? tick - 2048 : 0;
      std::erase_if(map, [&](const auto& kv) { return kv.second.stamp < floor; });
    }
    V v = compute();
    map.emplace(key, Entry{tick, v});
    return v;
  }
};

struct Caches {
  MeasureCache<float> width;
  MeasureCache<float> advance;
  MeasureCache<Boundaries> bounds;
  MeasureCache<Lines> lines;
  MeasureCache<CharRanges> ranges;
};

Caches& caches() {
  thread_local Caches c;
  return c;
}

// Hashing the bit pattern lets any float, NaN included, be part of a key; 0.0 and -0.0 give
// different keys.
std::uint32_t f32_bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace

FontMetrics font_module_metrics() {
  return FontMetrics{gfx::font::cell_width, gfx::font::char_width, gfx::font::text_width, gfx::font::bold_face,
                     gfx::font::italic_face};
}

void set_metrics(const FontMetrics& m) {
  current() = m;
  clear_caches();
}
const FontMetrics& metrics() { return current(); }

void use_cell_metrics() { g_cells.store(true, std::memory_order_relaxed); }
bool cell_metrics_on() noexcept { return g_cells.load(std::memory_order_relaxed); }
void set_cell_metrics_for_test(bool on) { g_cells.store(on, std::memory_order_relaxed); }

std::uint64_t text_key(std::string_view text, float w, FontId font) {
  element::SipHasher13 h;
  h.write(text);
  // The byte 0xFF never occurs in valid UTF-8, so it marks where the text ends and the width
  // begins.
  h.write_u8(0xFF);
  h.write_u32(f32_bits(w));
  h.write_u16(font);
  return h.finish();
}

std::uint64_t chars_key(std::span<const char32_t> chars, float w, FontId font) {
  element::SipHasher13 h;
  // The count comes first so that characters cannot be confused with the width and font after
  // them.
  h.write_u64(chars.size());
  for (char32_t c : chars) h.write_u32(static_cast<std::uint32_t>(c));
  h.write_u32(f32_bits(w));
  h.write_u16(font);
  return h.finish();
}

float width(std::string_view text, FontId font) {
  if (text.empty()) return 0;
  if (uses_cells(font)) return static_cast<float>(cells_of(text));
  return caches().width.get(text_key(text, 0.0f, font), [&] { return current().text_width(text, font); });
}

// Asks the font even when cell metrics are on; char_width is the one that chooses between the
// modes.
float char_advance(char32_t ch, FontId font) {
  element::SipHasher13 h;
  h.write_u32(static_cast<std::uint32_t>(ch));
  h.write_u16(font);
  return caches().advance.get(h.finish(), [&] { return current().char_width(ch, font); });
}

float char_width(char32_t ch, FontId font) {
  if (uses_cells(font)) return static_cast<float>(current().cell_width(ch));
  return char_advance(ch, font);
}

// Empty text counts as one line of width 0, and a trailing line feed adds a line: "ab\n" gives 2.
// The scale applies to the width alone.
std::pair<float, float> measure(std::string_view text, FontId font, float scale) {
  float widest = 0;
  float lines = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const float w = width(line, font);
    if (w > widest) widest = w;  // a NaN width never wins
    lines += 1;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {scale * widest, lines};
}

// Each entry holds the byte offset just past a character and the running width up to there. With
// one-column advances "aé" gives (1, 1) and (3, 2), since é takes two bytes.
Boundaries boundaries(std::string_view text, FontId font) {
  return caches().bounds.get(text_key(text, 0.0f, font), [&] {
    auto out = std::make_shared<std::vector<Boundary>>();
    float x = 0;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = base::utf8::next(text, i);
      x += char_width(c, font);
      out->push_back(Boundary{static_cast<std::uint32_t>(i), x});
    }
    return Boundaries(std::move(out));
  });
}

namespace {

// A character that would cross the limit is left out whole: with x = 3.5 the limit is 3 cells, so
// of two 2-cell characters only the first fits.
std::size_t fit_cells(std::string_view text, float x) {
  const float lim = x < 0 ? 0.0f : x;
  const auto limit = base::saturate_cast<std::uint64_t>(std::floor(lim));
  std::uint64_t sum = 0;
  const auto cw = current().cell_width;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t before = i;
    sum += cw(base::utf8::next(text, i));
    if (sum > limit) return before;
  }
  return text.size();
}

}  // namespace

std::size_t fit_prefix(std::string_view text, float x, FontId font) {
  if (uses_cells(font)) return fit_cells(text, x);
  // The small slack keeps rounding in summed advances from rejecting text that fits exactly.
  const float lim = x + 0.001f;
  // Boundary offsets are 32 bits wide, so longer texts are scanned directly instead of through the
  // list.
  if (text.size() >= (std::size_t{1} << 32)) {
    float acc = 0;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t before = i;
      acc += char_width(base::utf8::next(text, i), font);
      if (!(acc <= lim)) return before;
    }
    return text.size();
  }
  const Boundaries b = boundaries(text, font);
  // k counts the characters that end at or before the limit. With ends 1, 2, 3 and x = 2 it is 2,
  // and the second entry's byte_end is the answer. The search relies on x_end not decreasing.
  const auto k = static_cast<std::size_t>(
      std::upper_bound(b->begin(), b->end(), lim, [](float v, const Boundary& e) { return v < e.x_end; }) -
      b->begin());
  if (k == b->size()) return text.size();
  if (k == 0) return 0;
  return (*b)[k - 1].byte_end;
}

namespace {

// limit is what line widths are compared with and, for font faces, already includes the slack.
// fit_prefix adds that slack itself, so it is given base instead; fit_cells is given limit.
struct WrapMode {
  bool cells;
  float limit;
  float base;  // max(width, 1)
  float space;
  FontId font;

  [[nodiscard]] float piece_width(std::string_view s) const {
    return cells ? static_cast<float>(cells_of(s)) : text::width(s, font);
  }
  [[nodiscard]] std::size_t prefix(std::string_view s, float r) const {
    return cells ? fit_cells(s, r) : fit_prefix(s, r, font);
  }
};

// Appends at least one line, an empty one for an empty paragraph. cur is the line being built and
// c its width. At limit 5 in cells, "ab cd ef" gives "ab cd" (2 + 1 + 2 = 5) and "ef" (5 + 1 + 2 =
// 8 is too wide).
void wrap_paragraph(std::string_view para, const WrapMode& m, std::vector<std::string>& out) {
  std::size_t indent = 0;
  while (indent < para.size() && para[indent] == ' ') ++indent;
  std::string_view lead = para.substr(0, indent);
  const std::string_view rest = para.substr(indent);
  std::string cur;
  float c = 0;
  if (!lead.empty()) {
    // An indent wider than the line is cut into full lines of spaces; what remains starts the
    // first line with words.
    while (m.piece_width(lead) > m.limit) {
      const std::size_t p = m.prefix(lead, m.cells ? m.limit : m.base);
      // Not even one character fits, so cutting would never advance; the piece stays whole and
      // overflows.
      if (p == 0) break;
      out.emplace_back(lead.substr(0, p));
      lead = lead.substr(p);
    }
    cur.assign(lead);
    c = m.piece_width(lead);
  }
  if (!rest.empty()) {
    std::size_t start = 0;
    bool first = true;
    while (true) {
      const std::size_t sp = rest.find(' ', start);
      std::string_view word = rest.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
      float w = m.piece_width(word);
      if (c > 0) {
        // The first word follows the indent directly. Later words bring back the space that find
        // split on, which is dropped when the line breaks there.
        const float sep = first ? 0.0f : m.space;
        if (c + sep + w > m.limit) {
          out.push_back(std::move(cur));
          cur.clear();
          c = 0;
        } else {
          if (!first) cur += ' ';
          c += sep;
        }
      }
      // A word that did not fit beside earlier text is on a fresh line by now, so this cuts words
      // wider than a whole line. At limit 4 in cells, "abcdefghij" gives "abcd" and "efgh", and
      // "ij" stays in cur for the next words to join.
      if (c + w > m.limit) {
        const std::size_t p = m.prefix(word, m.cells ? m.limit - c : m.base - c);
        if (p > 0) {
          cur.append(word.substr(0, p));
          out.push_back(std::move(cur));
          cur.clear();
          c = 0;
          word = word.substr(p);
          while (m.piece_width(word) > m.limit) {
            const std::size_t q = m.prefix(word, m.cells ? m.limit : m.base);
            if (q == 0) break;
            out.emplace_back(word.substr(0, q));
            word = word.substr(q);
          }
          w = m.piece_width(word);
        }
      }
      cur.append(word);
      c += w;
      first = false;
      if (sp == std::string_view::npos) break;
      start = sp + 1;
    }
  }
  out.push_back(std::move(cur));
}

}  // namespace

Lines wrap_lines(std::string_view text, float w, FontId font) {
  return caches().lines.get(text_key(text, w, font), [&] {
    WrapMode m;
    m.cells = uses_cells(font);
    m.base = std::max(w, 1.0f);
    // std::max returns its first argument when that is NaN, so NaN needs its own fallback.
    if (w != w) m.base = 1.0f;
    // Cells are whole, so a width of 7.9 allows 7 of them.
    m.limit = m.cells ? std::floor(m.base) : m.base + 0.001f;
    m.space = m.cells ? 1.0f : current().char_width(U' ', font);
    m.font = font;
    auto out = std::make_shared<std::vector<std::string>>();
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = text.find('\n', start);
      wrap_paragraph(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), m,
                     *out);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return Lines(std::move(out));
  });
}

// Yields half-open ranges of character indices, not bytes. a is the start of the line, g the start
// of the word, e its end and c the width so far.
CharRanges wrap_chars(std::span<const char32_t> chars, float w, FontId font) {
  return caches().ranges.get(chars_key(chars, w, font), [&] {
    auto out = std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();
    const float s = char_width(U' ', font);
    float base = std::max(w, 1.0f);
    if (w != w) base = 1.0f;
    const float limit = base + 0.001f;
    const auto n = static_cast<std::uint32_t>(chars.size());
    std::uint32_t a = 0;
    float c = 0;
    std::uint32_t g = 0;
    while (true) {
      std::uint32_t e = g;
      while (e < n && chars[e] != U' ') ++e;
      float ww = 0;
      for (std::uint32_t i = g; i < e; ++i) ww += char_width(chars[i], font);
      if (c > 0 && s + c + ww > limit) {
        // Ending at g - 1 leaves the space before the word out of both lines: "ab cd ef" at width
        // 5 gives (0, 5) and (6, 8).
        out->emplace_back(a, g - 1);
        a = g;
        c = 0;
      }
      if (c > 0) c += s;
      while (g < e && c + ww > limit) {
        std::uint32_t k = 0;
        float sum = 0;
        while (g + k < e) {
          const float cw = char_width(chars[g + k], font);
          if (!(c + sum + cw <= limit)) break;
          sum += cw;
          ++k;
        }
        // One character is wider than the line; leaving the loop lets it overflow instead of
        // repeating forever.
        if (k == 0) break;
        // Ten one-column letters at width 4 give (0, 4) and (4, 8) here, and the final range is
        // (8, 10).
        out->emplace_back(a, g + k);
        g += k;
        a = g;
        c = 0;
        ww = 0;
        for (std::uint32_t i = g; i < e; ++i) ww += char_width(chars[i], font);
      }
      c += ww;
      if (e >= n) break;
      g = e + 1;
    }
    // The last line is added even when empty, so no characters give the single range (0, 0).
    out->emplace_back(a, n);
    return CharRanges(std::move(out));
  });
}

// A real bold face comes back with the flag off. Without one, or with cell metrics on, the same
// face is kept and the flag asks for a synthesised style.
std::pair<FontId, bool> resolve_bold(FontId font, bool bold) {
  if (!bold) return {font, false};
  if (cell_metrics_on()) return {font, true};
  if (auto v = current().bold_face(font)) return {*v, false};
  return {font, true};
}

std::pair<FontId, bool> resolve_italic(FontId font, bool italic) {
  if (!italic) return {font, false};
  if (cell_metrics_on()) return {font, true};
  if (auto v = current().italic_face(font)) return {*v, false};
  return {font, true};
}

std::array<std::size_t, 5> cache_sizes() {
  auto& c = caches();
  return {c.width.map.size(), c.advance.map.size(), c.bounds.map.size(), c.lines.map.size(), c.ranges.map.size()};
}

// Ticks restart along with the maps. Lists that callers still hold stay valid through their shared
// pointers.
void clear_caches() {
  auto& c = caches();
  c = Caches{};
}

}  // namespace ui::layout::text
