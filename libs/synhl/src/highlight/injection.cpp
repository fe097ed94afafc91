/*
 * Paints embedded languages over the styled spans of a window of host lines. Injection regions
 * come from an injections query, are matched to a language and painted longest first, while fenced
 * blocks are found by scanning lines for fence markers. Both paths end the same way: fetch the
 * cached layer of the language, parse the region's text on its own, cut the captures into per-line
 * lists held in the layer, and rebuild the affected window lines. Those lists are overwritten by
 * the next parse with the same layer, so the busy flag must be held from fetching the layer until
 * the last line is rebuilt.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/highlight/spans.hpp"
#include "synhl/syntax_state.hpp"
#include "synhl/util.hpp"

namespace synhl {
namespace {

// Guards the injection-layer cache against overlapping use of one state.
class BusyGuard {
public:
  // Aborts on nested use instead of letting a second parse overwrite lists that the first user is
  // still reading. The flag is a plain bool, so it detects nesting and gives no ordering between
  // threads.
  explicit BusyGuard(bool& flag) : flag_(flag) {
    if (flag_) {
      std::fputs("SyntaxState: injection layers used while already in use\n", stderr);
      std::abort();
    }
    flag_ = true;
  }
  // Runs on the early returns as well, so a missing layer or a failed parse does not leave the
  // flag set.
  ~BusyGuard() { flag_ = false; }
  // A copy would clear the flag while the first guard still needs it.
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

private:
  bool& flag_;
};

struct FenceAlias {
  std::string_view name;
  Lang lang;
};
// Names must be lower case, because fence_language lowers the word before the exact comparison.
// The entry for jsonl gives Json, which has a spec and so a grammar, unlike JsonLines.
constexpr FenceAlias kFenceAliases[] = {
    {"rs", Lang::Rust},          {"rust", Lang::Rust},         {"py", Lang::Python},
    {"python", Lang::Python},    {"zig", Lang::Zig},           {"js", Lang::JavaScript},
    {"javascript", Lang::JavaScript}, {"ts", Lang::TypeScript}, {"typescript", Lang::TypeScript},
    {"json", Lang::Json},        {"jsonl", Lang::Json},        {"toml", Lang::Toml},
    {"md", Lang::Markdown},      {"markdown", Lang::Markdown}, {"css", Lang::Css},
    {"html", Lang::Html},        {"xml", Lang::Xml},           {"sh", Lang::Shell},
    {"bash", Lang::Shell},       {"shell", Lang::Shell},       {"nu", Lang::Nushell},
    {"nushell", Lang::Nushell},  {"lua", Lang::Lua},           {"sql", Lang::Sql},
    {"hcl", Lang::Hcl},          {"tf", Lang::Hcl},            {"go", Lang::Go},
    {"dockerfile", Lang::Dockerfile}, {"diff", Lang::Diff},    {"patch", Lang::Diff},
    {"c", Lang::C},              {"h", Lang::C},
};

// Indentation of any depth and text after the marker are accepted, so one test serves both opening
// and closing lines.
bool is_fence_line(std::string_view line) {
  const std::string_view t = util::trim_start(line);
  return t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"));
}

// Capture spans of every local line of `text` parsed with the layer, into
// the layer's lists; false when the parser gives no tree.
bool local_spans(InjectionLayer& layer, std::string_view text) {
  ts::Tree tree = ts::parse(layer.parser.get(), text);
  if (!tree) return false;
  std::vector<std::uint64_t>& starts = layer.starts;
  starts.clear();
  // One entry per line of the text: "a\nb" gives 0 and 2, and a trailing newline adds an empty
  // last line.
  starts.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  // Resizing keeps the lists of the previous parse along with their contents, so each one is
  // emptied here; its capacity is reused.
  layer.lines.resize(starts.size());
  for (auto& l : layer.lines) l.clear();
  // Styles hold finished colours, so a layer styled under the other palette has to be restyled
  // before use.
  if (layer.styles.empty() || layer.styles_dark != dark_palette()) {
    layer.styles_dark = dark_palette();
    layer.styles = capture_styles(layer.highlights->capture_names());
  }
  const CaptureStyles& styles = layer.styles;
  layer.highlights->for_each_match(layer.cursor.get(), ts_tree_root_node(tree.get()), text,
                                   [&](const TSQueryMatch& m) {
                                     for (std::uint16_t c = 0; c < m.capture_count; ++c) {
                                       // Relies on the styles being in capture-index order, as
                                       // capture_styles builds them from the query's capture
                                       // names.
                                       const auto& [prio, style] = styles[m.captures[c].index];
                                       // With first row 0 the lists are indexed by the row within
                                       // the text, and the columns are bytes from that row's
                                       // start.
                                       detail::cut_capture(m.captures[c].node, prio, style, starts,
                                                           text.size(), 0, starts.size() - 1,
                                                           layer.lines);
                                     }
                                   });
  return true;
}

// Cuts [0, m] at the kept spans and reports each piece with its winner.
template <class Emit>
void cut_pieces(std::uint64_t m, const std::vector<const CaptureSpan*>& kept, Emit&& emit) {
  // Scratch kept from one call to the next.
  thread_local std::vector<std::uint64_t> bounds;
  // With m = 10 and spans 2 to 5 and 4 to 8 the bounds become 0, 2, 4, 5, 8, 10. That gives five
  // pieces, the first and last without a winner. Spans must end at or before m, or pieces would
  // run past it. Since the scratch list is shared by calls on a thread, emit must not start
  // another cut with the same callback type.
  bounds.assign({0, m});
  for (const CaptureSpan* s : kept) {
    bounds.push_back(s->start);
    bounds.push_back(s->end);
  }
  std::sort(bounds.begin(), bounds.end());
  // Without this, spans that share an edge would yield empty pieces.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::uint64_t a = bounds[i], b = bounds[i + 1];
    const CaptureSpan* win = nullptr;
    for (const CaptureSpan* s : kept) {
      // Span ends are themselves bounds, so a span covers a piece whole or not at all. Comparing
      // with >= lets the later span win a tie, as in build_line_spans.
      if (s->start <= a && s->end >= b && (win == nullptr || s->priority >= win->priority)) win = s;
    }
    emit(a, b, win);
  }
}

// Appends the part of `spans` inside [from, to) to `out`.
void append_clipped(std::vector<HighlightSpan>& out, const std::vector<HighlightSpan>& spans,
                    std::uint64_t from, std::uint64_t to) {
  // Column where the current span begins. Spans carry no offsets, so this works only if they are
  // in order and cover the line from column 0 without gaps. For lengths 4 and 6, the range 3 to 7
  // takes one byte of the first span and three of the second.
  std::uint64_t c = 0;
  for (const HighlightSpan& s : spans) {
    if (c >= to) break;
    const std::uint64_t len = s.text.size();
    const std::uint64_t a = std::max(from, c), b = std::min(to, c + len);
    if (a < b) out.push_back({s.text.substr(a - c, b - a), s.style});
    c += len;
  }
}

// Overwrites every substitution below the node with spaces, so the embedded parser does not see
// host expressions. The length and the newlines stay, which keeps each row and column equal to the
// host's. The argument base is the source byte that text[0] stands for.
void blank_template_substitutions(TSNode node, std::uint64_t base, std::string& text) {
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode child = ts_node_child(node, i);
    if (std::string_view(ts_node_type(child)) == "template_substitution") {
      const std::uint64_t s = ts_node_start_byte(child), e = ts_node_end_byte(child);
      // Clamping both ends to the text keeps the loop in bounds even when a node reaches outside
      // the copied range.
      const std::uint64_t from = std::min<std::uint64_t>(s > base ? s - base : 0, text.size());
      const std::uint64_t to = std::min<std::uint64_t>(e > base ? e - base : 0, text.size());
      for (std::uint64_t k = from; k < to; ++k) {
        if (text[k] != '\n') text[k] = ' ';
      }
    } else {
      // Only other nodes are descended into; a substitution is blanked as a whole, together with
      // whatever is nested in it.
      blank_template_substitutions(child, base, text);
    }
  }
}

}  // namespace

// Reads the language from the first word after the marker, ignoring ASCII case and punctuation at
// either end. A word of "{.Python}" is stripped to "Python", lowered and found as Python, while
// "rust,ignore" keeps its inner comma and matches nothing.
std::optional<Lang> fence_language(std::string_view line) {
  std::string_view t = util::trim_start(line);
  if (!t.starts_with("```") && !t.starts_with("~~~")) return std::nullopt;
  // Only three marker characters are removed. In a longer fence the rest stay at the front of the
  // word and fall to the stripping below.
  t.remove_prefix(3);
  t = util::trim_start(t);
  // The first word: up to the next white space.
  std::size_t i = 0, word_end = 0;
  while (i < t.size()) {
    std::size_t j = i;
    // decode_at moves j past one character, and i follows only if that was not white space, so the
    // word ends on a character boundary.
    if (util::is_unicode_space(util::decode_at(t, j))) break;
    i = j;
    word_end = i;
  }
  std::string_view word = t.substr(0, word_end);
  if (word.empty()) return std::nullopt;
  auto keep = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  // Strip whole characters: a non-ASCII byte is never kept, so byte-wise stripping is the same.
  while (!word.empty() && !keep(word.front())) word.remove_prefix(1);
  while (!word.empty() && !keep(word.back())) word.remove_suffix(1);
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const FenceAlias& a : kFenceAliases) {
    if (a.name == lower) return a.lang;
  }
  return std::nullopt;
}

std::vector<HighlightSpan> clip_spans(const std::vector<HighlightSpan>& spans, std::uint64_t from,
                                      std::uint64_t to) {
  std::vector<HighlightSpan> out;
  append_clipped(out, spans, from, to);
  return out;
}

// Gives the cached layer for a language or builds it on first use. Null means the region keeps its
// present styling: the grammar is not loaded yet, it has no highlights query, or the parser or
// query could not be made. Failures are not cached, so a later call tries again, which is how a
// grammar requested here gets picked up once loaded.
InjectionLayer* SyntaxState::injection_layer(Lang lang) const {
  if (auto it = injection_layers_.find(lang); it != injection_layers_.end()) return it->second.get();
  auto g = grammar::loaded(lang);
  if (!g) {
    grammar::request_load(lang);
    return nullptr;
  }
  if (!g->text(grammar::QueryKind::highlights)) return nullptr;
  const std::string_view name = lang_name(lang);
  auto parser = grammar::make_parser(name, g->language());
  auto query = grammar::grammar_query(name, *g, grammar::QueryKind::highlights);
  if (!parser || !query) return nullptr;
  auto layer = std::make_unique<InjectionLayer>();
  layer->parser = std::move(*parser);
  layer->highlights = std::move(query);
  // The map owns the layer through a unique_ptr, so this pointer stays good when the map grows and
  // moves its entries.
  InjectionLayer* raw = layer.get();
  injection_layers_.emplace(lang, std::move(layer));
  return raw;
}

// Repaints the window lines that the region from start_byte up to end_byte touches. Row 0 of text
// must correspond to the host line holding start_byte, and later rows to the lines after it; text
// may differ from the source in content, since only its captures are used.
void SyntaxState::highlight_injection(Lang lang, std::uint64_t start_byte, std::uint64_t end_byte,
                                      std::string_view text, std::uint64_t first_line,
                                      std::vector<std::vector<HighlightSpan>>& window) const {
  if (start_byte >= end_byte) return;
  auto line_of = [&](std::uint64_t b) {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), b);
    return static_cast<std::uint64_t>(it - line_starts_.begin()) - 1;
  };
  const std::uint64_t sl = line_of(start_byte), sc = start_byte - line_starts_[sl];
  const std::uint64_t el = line_of(end_byte), ec = end_byte - line_starts_[el];
  const std::uint64_t n = window.size();
  // Has to precede the next line, where n - 1 would wrap for an empty window.
  if (n == 0) return;
  const std::uint64_t from = std::max(sl, first_line), to = std::min(el, first_line + n - 1);
  if (from > to) return;
  BusyGuard guard(*layers_busy_);
  InjectionLayer* layer = injection_layer(lang);
  if (layer == nullptr) return;
  if (!local_spans(*layer, text)) return;
  const std::vector<std::vector<CaptureSpan>>& lists = layer->lines;
  for (std::uint64_t host = from; host <= to; ++host) {
    std::vector<HighlightSpan>& h = window[host - first_line];
    const std::string_view hl = line(host);
    const std::uint64_t j = hl.size();
    // The region's columns on this host line. Only its first line is shifted, by sc, because local
    // column 0 is host column sc there and host column 0 on the lines after it.
    const std::uint64_t o = host == sl ? sc : 0;
    const std::uint64_t p = host == el ? ec : j;
    // Skips lines without a byte of the region, such as the last one when the region ends right
    // after a newline and ec is 0.
    if (!(o < p && o < j)) continue;
    const std::uint64_t mid_end = std::min(j, p);
    const std::uint64_t m = mid_end - o;
    const std::uint64_t local = host - sl;
    thread_local std::vector<const CaptureSpan*> kept;
    kept.clear();
    if (local < lists.size()) {
      for (const CaptureSpan& s : lists[local]) {
        // A span that overruns the region's part of the line is dropped, not trimmed. The pointers
        // refer to the layer's lists, so they hold only until the next parse.
        if (s.start < s.end && s.end <= m) kept.push_back(&s);
      }
    }
    std::vector<HighlightSpan> out;
    out.reserve(h.size() + 2 * kept.size() + 2);
    // The line is rebuilt left to right as host spans before the region, the region, and host
    // spans after it. It therefore still covers the full line, which append_clipped needs when a
    // nested region repaints it.
    append_clipped(out, h, 0, o);
    if (kept.empty()) {
      append_clipped(out, h, o, mid_end);
    } else {
      cut_pieces(m, kept, [&](std::uint64_t a, std::uint64_t b, const CaptureSpan* win) {
        if (win != nullptr) {
          // The text is taken from the host line and not from the parsed text, which can be a
          // temporary copy that is gone after the call.
          out.push_back({hl.substr(o + a, b - a), win->style});
        } else {
          // Pieces that no capture covers keep the host's styling.
          append_clipped(out, h, o + a, o + b);
        }
      });
    }
    append_clipped(out, h, mid_end, j);
    // Replaced only now, because the appends above still read the old spans.
    h = std::move(out);
  }
}

namespace detail {

// Keeps a reference to the query, so the query must outlive the matcher. Looking up the two
// capture indexes once spares a name search per match.
InjectionMatcher::InjectionMatcher(const ts::Query& query)
    : query_(query),
      lang_capture_(query.capture_index("injection.language")),
      content_capture_(query.capture_index("injection.content")) {}

// Resolves the language from the pattern's injection.language property if it has one, else from
// the captured text, then adds one injection per content capture. A match without a usable
// language or content adds nothing.
void InjectionMatcher::collect(const TSQueryMatch& m, std::string_view text, std::vector<Injection>& out) const {
  std::optional<std::string> name;
  bool from_property = false;
  for (const auto& [key, value] : query_.properties(m.pattern_index)) {
    if (key == "injection.language") {
      from_property = true;
      if (value) name = *value;
      break;
    }
  }
  // A property without a value ends the search; the capture is not used as a substitute.
  if (from_property && !name) return;
  if (!from_property && lang_capture_) {
    for (std::uint16_t c = 0; c < m.capture_count; ++c) {
      if (m.captures[c].index == *lang_capture_) {
        const std::string_view t = ts::node_text(m.captures[c].node, text);
        if (!util::valid_utf8(t)) return;
        name = std::string(t);
        break;
      }
    }
  }
  if (!name) return;
  std::optional<Lang> lang = lang_from_name(*name);
  // Spec names are tried exactly first. Building a fence line then reuses the alias table, so "JS"
  // becomes "js" and gives JavaScript.
  if (!lang) lang = fence_language("```" + *name);
  if (!lang || *lang == Lang::MarkdownInline) return;
  if (!content_capture_) return;
  for (std::uint16_t c = 0; c < m.capture_count; ++c) {
    if (m.captures[c].index == *content_capture_) out.push_back({*lang, m.captures[c].node});
  }
}

}  // namespace detail

// Needs the injections query and the tree to be present, as neither is tested here. The query runs
// over the whole tree, and apply_injections leaves out what lies beyond the window.
void SyntaxState::run_injection_pass(std::uint64_t first_line,
                                     std::vector<std::vector<HighlightSpan>>& window) const {
  const ts::Query& q = *injection_query();
  const detail::InjectionMatcher matcher(q);
  std::vector<Injection> injections;
  auto cursor = ts::make_cursor();
  q.for_each_match(cursor.get(), ts_tree_root_node(tree_.get()), source_,
                   [&](const TSQueryMatch& m) { matcher.collect(m, source_, injections); });
  apply_injections(std::move(injections), first_line, window);
}

void SyntaxState::apply_injections(std::vector<Injection> injections, std::uint64_t first_line,
                                   std::vector<std::vector<HighlightSpan>>& window) const {
  // Longest first, equal lengths in their order; each length read once.
  struct Sized {
    std::uint32_t length;
    Injection injection;
  };
  std::vector<Sized> sized;
  sized.reserve(injections.size());
  for (const Injection& inj : injections) {
    sized.push_back({ts_node_end_byte(inj.node) - ts_node_start_byte(inj.node), inj});
  }
  // A nested region is shorter than the one around it, so it is painted later and stays on top.
  // The stable sort lets the later of two equally long regions win.
  std::stable_sort(sized.begin(), sized.end(), [](const Sized& a, const Sized& b) { return a.length > b.length; });
  // A region meets the window's lines when it starts before the line after
  // the window and ends at or after the window's first line's start; one
  // that does not is left before its text is copied (its template
  // substitutions lie within it).
  const std::uint64_t n = window.size();
  const std::uint64_t window_start = first_line < line_starts_.size() ? line_starts_[first_line] : source_.size();
  // When the window reaches the last line there is no line after it, and the maximum value lets no
  // region be rejected on that side.
  const std::uint64_t after_window =
      n > 0 && first_line + n < line_starts_.size() ? line_starts_[first_line + n] : UINT64_MAX;
  for (const Sized& by_length : sized) {
    const Injection& inj = by_length.injection;
    const std::uint64_t s = ts_node_start_byte(inj.node), e = ts_node_end_byte(inj.node);
    if (n == 0 || s >= e || s >= after_window || e < window_start) continue;
    const bool is_template = std::string_view(ts_node_type(inj.node)) == "template_string";
    std::string copy;
    const std::string_view raw = ts::node_text(inj.node, source_);
    // Well-formed text is parsed where it lies, other text as a copy.
    std::string_view text = raw;
    if (is_template) {
      copy.assign(raw);
      // The backticks become spaces instead of being removed, so offsets in the copy still equal
      // offsets in the node.
      if (!copy.empty() && copy.front() == '`') copy.front() = ' ';
      if (!copy.empty() && copy.back() == '`') copy.back() = ' ';
      blank_template_substitutions(inj.node, s, copy);
      // An empty text yields no spans, so the template keeps the host's styling while its
      // substitutions are still handled below.
      if (!util::valid_utf8(copy)) copy.clear();
      text = copy;
    } else if (!base::utf8::valid(raw)) {
      copy = util::lossy_utf8(raw);
      text = copy;
    }
    highlight_injection(inj.lang, s, e, text, first_line, window);
    // Runs after the template itself, so the code inside each substitution is painted over the
    // blanked stretches.
    if (is_template) {
      const std::uint32_t count = ts_node_child_count(inj.node);
      for (std::uint32_t i = 0; i < count; ++i) {
        const TSNode child = ts_node_child(inj.node, i);
        if (std::string_view(ts_node_type(child)) != "template_substitution") continue;
        const std::uint64_t cs = ts_node_start_byte(child), ce = ts_node_end_byte(child);
        // Leaves out the two opening bytes and the closing one. A substitution from 10 to 14 has
        // one inner byte, at 12, while one of three bytes has nothing to parse.
        if (cs + 3 < ce) {
          const std::string inner(std::string_view(source_).substr(cs + 2, ce - 1 - (cs + 2)));
          highlight_injection(Lang::JavaScript, cs + 2, ce - 1, inner, first_line, window);
        }
      }
    }
  }
}

// Highlights the block's lines from from_line up to but not including to_line, as far as they lie
// in the window. Only those visible lines are joined and parsed, so row 0 is the first visible
// line and not always the first line of the block.
void SyntaxState::highlight_fenced_block(Lang lang, std::uint64_t from_line, std::uint64_t to_line,
                                         std::uint64_t first_line,
                                         std::vector<std::vector<HighlightSpan>>& window) const {
  const std::uint64_t n = window.size();
  const std::uint64_t from = std::max(from_line, first_line), to = std::min(to_line, first_line + n);
  if (from >= to) return;
  std::string joined;
  for (std::uint64_t l = from; l < to; ++l) {
    // Separators go only between lines, so there is exactly one row per host line.
    if (l > from) joined += '\n';
    joined += line(l);
  }
  BusyGuard guard(*layers_busy_);
  InjectionLayer* layer = injection_layer(lang);
  if (layer == nullptr) return;
  if (!local_spans(*layer, joined)) return;
  const std::vector<std::vector<CaptureSpan>>& lists = layer->lines;
  for (std::uint64_t l = from; l < to; ++l) {
    const std::string_view hl = line(l);
    const std::uint64_t local = l - from;
    std::vector<CaptureSpan> kept;
    if (local < lists.size()) {
      for (const CaptureSpan& s : lists[local]) {
        if (s.start < s.end && s.end <= hl.size()) kept.push_back(s);
      }
    }
    auto& out = window[l - first_line];
    if (kept.empty()) {
      // Unlike highlight_injection, this replaces the earlier spans of the line entirely, even
      // when the grammar captured nothing on it.
      out.assign(1, HighlightSpan{hl, {}});
    } else {
      out = build_line_spans(hl, kept);
    }
  }
}

// GCC 12 does not see that `block` holds a language whenever it is engaged.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void SyntaxState::highlight_fences(std::uint64_t first_line,
                                   std::vector<std::vector<HighlightSpan>>& window) const {
  const std::uint64_t n = window.size();
  std::optional<Lang> block;
  std::uint64_t content_start = 0;
  for (std::uint64_t l = std::min<std::uint64_t>(first_line, line_starts_.size()); l-- > 0;) {
    if (is_fence_line(line(l))) {
      block = fence_language(line(l));
      content_start = l + 1;
      break;
    }
  }
  for (std::uint64_t l = first_line; l < first_line + n; ++l) {
    if (!is_fence_line(line(l))) continue;
    if (!block) {
      block = fence_language(line(l));
      content_start = l + 1;
    } else {
      // Two adjacent fence lines enclose nothing, so no parser is run for them.
      if (content_start < l) highlight_fenced_block(*block, content_start, l, first_line, window);
      block.reset();
    }
  }
  // A block still open at the window's end is painted up to that end.
  if (block && content_start < first_line + n) {
    highlight_fenced_block(*block, content_start, first_line + n, first_line, window);
  }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

}  // namespace synhl
