/*
 * Turns fenced code into coloured spans and remembers the results. A request resolves the fence to
 * a language, asks for the grammar if it is not ready, and then looks in the cache before running
 * the highlighter. The highlighter's spans are copied into owned text, so a cached result does not
 * depend on the source string. Wrapping works on a single finished line and does not touch the
 * cache.
 */
#include "ui-components/markdown/highlight.hpp"

#include <mutex>
#include <unordered_map>

#include "base/utf8.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/grammar/types.hpp"
#include "synhl/lang.hpp"
#include "synhl/syntax_state.hpp"
#include "ui/element/id.hpp"

namespace ui::markdown::highlight {

namespace {

// The lock guards the map only. The values are shared pointers to constant data, so a result
// handed out stays valid after its entry is cleared.
struct Cache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, HighlightedCode> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

// A final newline does not open another line: "a\nb" and "a\nb\n" both count 2, and empty code
// counts 0.
std::size_t line_count(std::string_view code) {
  std::size_t n = 0;
  for (char c : code) n += c == '\n';
  const std::size_t last = code.rfind('\n');
  const std::string_view tail = last == std::string_view::npos ? code : code.substr(last + 1);
  return n + (tail.empty() ? 0 : 1);
}

}  // namespace

// Tries the fence as a language name, then as a file extension by asking for the path "x." plus
// the fence.
std::uint8_t resolve_fence(std::string_view fence) {
  if (fence.empty()) return 255;
  std::uint8_t lang = synhl::lang_from_name_byte(fence);
  if (lang == 255) lang = synhl::lang_from_path_byte("x." + std::string(fence));
  return lang;
}

// An empty result means either an unknown language or a grammar that is not ready. Neither is
// cached, so a later call with the same code can succeed.
std::optional<HighlightedCode> highlight_code(std::string_view code, std::string_view fence, std::uint8_t theme) {
  const std::uint8_t lang_byte = resolve_fence(fence);
  if (lang_byte == 255) return std::nullopt;
  const auto lang = static_cast<synhl::Lang>(lang_byte);
  static std::once_flag init;
  // Nobody here waits for the loader's events: a small bounded channel that
  // drops them once full.
  std::call_once(init, [] { synhl::grammar::init(std::make_shared<synhl::grammar::GrammarEventChannel>(16)); });
  if (!synhl::grammar::is_ready(lang)) {
    synhl::grammar::request_load(lang);
    return std::nullopt;
  }
  // The palette is set apart from the highlight call, so it has to be chosen before spans are
  // produced.
  synhl::set_dark_palette(theme == 1);
  element::SipHasher13 hasher;
  hasher.write(code);
  // The byte 0xFF cannot occur in UTF-8, so it marks where the code ends and the fence begins;
  // otherwise "ab" with "c" would hash like "a" with "bc". The theme is included because results
  // hold final colours.
  hasher.write_u8(0xFF);
  hasher.write(fence);
  hasher.write_u8(0xFF);
  hasher.write_u8(theme);
  const std::uint64_t key = hasher.finish();
  {
    std::lock_guard g(cache().lock);
    if (auto it = cache().entries.find(key); it != cache().entries.end()) return it->second;
  }
  // Runs without the lock, so slow highlighting does not block other lookups. Two threads may
  // compute the same entry; the later one replaces the earlier.
  auto state = synhl::SyntaxState::create(lang);
  state.set_source(code);
  auto spans = state.highlight(0, line_count(code));
  auto result = std::make_shared<const std::vector<CodeLine>>(code_spans(spans));
  std::lock_guard g(cache().lock);
  // A full cache is emptied as a whole, which keeps it at 128 entries or fewer without tracking
  // use.
  if (cache().entries.size() >= cache_capacity) cache().entries.clear();
  cache().entries.insert_or_assign(key, result);
  return result;
}

// Keeps one output line per input line, empty ones included. Colour bytes are scaled from 0–255 to
// 0–1 with full opacity; a span without a foreground keeps no colour.
std::vector<CodeLine> code_spans(const std::vector<std::vector<synhl::HighlightSpan>>& lines) {
  std::vector<CodeLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    CodeLine l;
    for (const auto& s : line) {
      CodeSpan c;
      c.text = std::string(s.text);
      if (s.style.fg)
        c.colour = element::Color{static_cast<float>(s.style.fg->r) / 255.0f, static_cast<float>(s.style.fg->g) / 255.0f,
                                  static_cast<float>(s.style.fg->b) / 255.0f, 1.0f};
      c.bold = s.style.bold;
      c.italic = s.style.italic;
      c.underline = s.style.underline;
      l.push_back(std::move(c));
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Splits spans at the width and repeats their style on each piece. At width 4, "abc" and "defg"
// become "abc", "d" on one line and "efg" on the next.
std::vector<CodeLine> wrap_spans(const CodeLine& line, std::uint64_t width) {
  const std::uint64_t w = width == 0 ? 1 : width;
  std::vector<CodeLine> out;
  CodeLine current;
  std::uint64_t used = 0;
  for (const auto& span : line) {
    std::string_view rest = span.text;
    while (!rest.empty()) {
      // The break waits until more text arrives, so a line that is exactly full is not followed by
      // an empty one.
      if (used == w) {
        out.push_back(std::move(current));
        current.clear();
        used = 0;
      }
      // Take up to w − used characters.
      std::size_t take = 0;
      std::uint64_t n = 0;
      while (take < rest.size() && n < w - used) {
        take = base::utf8::next_boundary(rest, take);
        ++n;
      }
      CodeSpan piece = span;
      piece.text = std::string(rest.substr(0, take));
      current.push_back(std::move(piece));
      used += n;
      rest.remove_prefix(take);
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::size_t cache_size() {
  std::lock_guard g(cache().lock);
  return cache().entries.size();
}

void clear_cache() {
  std::lock_guard g(cache().lock);
  cache().entries.clear();
}

}  // namespace ui::markdown::highlight
