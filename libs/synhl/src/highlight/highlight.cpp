/*
 * Produces styled pieces for a window of lines. Tree captures are cut at line ends into one flat
 * list, markdown inline captures are added behind them, and the list is then grouped by line and
 * flattened into pieces that do not overlap. Injections are applied to the finished pieces, and
 * markdown fences come last. Without a tree or a highlight query, the lines come back plain,
 * though fences are still handled.
 */
#include <algorithm>

#include "synhl/grammar/registry.hpp"
#include "synhl/highlight/spans.hpp"
#include "synhl/syntax_state.hpp"

namespace synhl {

using Clock = std::chrono::steady_clock;

namespace detail {

// The caller must size lists to hold an entry for each row from first to last, since the row is
// turned into an index without a check.
void cut_capture(TSNode node, std::uint8_t priority, const TextStyle& style,
                 const std::vector<std::uint64_t>& starts, std::uint64_t text_len,
                 std::uint64_t first, std::uint64_t last, std::vector<std::vector<CaptureSpan>>& lists) {
  for_each_line_part(node, starts, text_len, first, last, [&](std::uint64_t r, std::uint64_t sc, std::uint64_t ec) {
    lists[r - first].push_back({sc, ec, priority, style});
  });
}

}  // namespace detail

namespace {

// A capture's part on one window line, in the line's bytes, with the index of
// its priority and style. The window's captures are kept in one list and
// grouped by line afterwards, instead of in a list per line.
struct LineCapture {
  std::uint32_t line;
  std::uint32_t start;
  std::uint32_t end;
  // Index into the CaptureStyles list of the current call, so it means nothing without that list.
  std::uint32_t style;
};

// cut_capture into the window's list.
void cut_into(TSNode node, std::uint32_t style, const std::vector<std::uint64_t>& starts, std::uint64_t text_len,
              std::uint64_t first, std::uint64_t last, std::vector<LineCapture>& out) {
  detail::for_each_line_part(node, starts, text_len, first, last,
                             [&](std::uint64_t r, std::uint64_t sc, std::uint64_t ec) {
                               out.push_back({static_cast<std::uint32_t>(r - first), static_cast<std::uint32_t>(sc),
                                              static_cast<std::uint32_t>(ec), style});
                             });
}

// build_line_spans over one line's captures, in the order they were found.
std::vector<HighlightSpan> line_pieces(std::string_view line, const LineCapture* begin, const LineCapture* end,
                                       const CaptureStyles& styles) {
  std::vector<HighlightSpan> out;
  const std::uint64_t len = line.size();
  if (len == 0) return out;
  // Kept between calls so that its memory is reused from line to line; each thread has its own, so
  // concurrent highlighting does not share it.
  thread_local std::vector<std::uint32_t> bounds;
  bounds.clear();
  bounds.push_back(0);
  bounds.push_back(static_cast<std::uint32_t>(len));
  // Empty captures and those reaching past the line are ignored. The same test is needed again
  // below, because a dropped capture has no edges in bounds.
  auto kept = [len](const LineCapture& c) { return c.start < c.end && c.end <= len; };
  for (const LineCapture* c = begin; c != end; ++c) {
    if (!kept(*c)) continue;
    bounds.push_back(c->start);
    bounds.push_back(c->end);
  }
  // The sorted distinct edges split the line so that a kept capture covers a piece wholly or not
  // at all. With captures 0..7 and 4..7 on a 7-byte line, the bounds become 0, 4, 7 and give two
  // pieces.
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  out.reserve(bounds.size() - 1);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::uint32_t a = bounds[i], b = bounds[i + 1];
    const LineCapture* win = nullptr;
    std::uint8_t win_priority = 0;
    for (const LineCapture* c = begin; c != end; ++c) {
      if (c->start <= a && c->end >= b && kept(*c)) {
        const std::uint8_t p = styles[c->style].first;
        // On equal priority the later capture wins, so the order of the list matters. In the
        // example above, with equal priorities, the second capture styles 4..7 and the first keeps
        // 0..4.
        if (win == nullptr || p >= win_priority) {
          win = c;
          win_priority = p;
        }
      }
    }
    out.push_back({line.substr(a, b - a), win ? styles[win->style].second : TextStyle{}});
  }
  return out;
}

}  // namespace

// Returns one entry per line that exists in the window, so the result may be shorter than
// line_count; an empty source gives an empty result.
std::vector<std::vector<HighlightSpan>> SyntaxState::highlight(std::uint64_t first_line,
                                                               std::uint64_t line_count) const {
  const auto start = Clock::now();
  std::vector<std::vector<HighlightSpan>> result;
  if (source_.empty()) return result;
  const std::uint64_t nlines = line_starts_.size();
  // Window lines first_line .. end - 1; computed without overflow for any arguments.
  const std::uint64_t n = first_line < nlines ? std::min(line_count, nlines - first_line) : 0;
  // One past the last window line. With 10 lines, first_line 8 and line_count 5 give n = 2 and end
  // = 10; first_line 12 gives n = 0 and end = 10.
  const std::uint64_t end = n > 0 ? first_line + n : std::min(first_line, nlines);
  result.resize(n);
  const std::shared_ptr<ts::Query>& hq = highlight_query();
  if (!tree_ || !hq) {
    for (std::uint64_t i = 0; i < n; ++i) result[i].push_back({line(first_line + i), {}});
    if (mode_ == Lang::Markdown) highlight_fences(first_line, result);
    highlight::log_slow_highlight(mode_, first_line, line_count, Clock::now() - start, false);
    return result;
  }
  if (n > 0) {
    std::vector<LineCapture> captures;
    auto cursor = ts::make_cursor();
    const std::uint64_t range_start = first_line < nlines ? line_starts_[first_line] : 0;
    std::uint64_t range_end = end < nlines ? line_starts_[end] : source_.size();
    if (range_end < range_start) range_end = range_start;
    ts_query_cursor_set_byte_range(cursor.get(), static_cast<std::uint32_t>(range_start),
                                   static_cast<std::uint32_t>(range_end));
    // A window over all of the text's bytes (a final empty line aside) walks
    // the tree once for the captures and the injections. The byte range
    // leaves out only nodes that start at the text's end, empty ones, whose
    // captures and injections change nothing.
    const std::shared_ptr<ts::Query>& iq = injection_query();
    // The combined query is usable only if its pattern count is the sum of the two, because
    // matches are told apart by pattern index. With 40 highlight and 5 injection patterns, indexes
    // 0 to 39 are highlights and 40 to 44 injections.
    const ts::Query* both = highlights_with_injections_.get();
    if (range_start != 0 || range_end != source_.size() || !iq || !both ||
        both->pattern_count() != hq->pattern_count() + iq->pattern_count()) {
      both = nullptr;
    }
    const ts::Query& walked = both ? *both : *hq;
    const std::uint32_t highlight_patterns = hq->pattern_count();
    std::optional<detail::InjectionMatcher> matcher;
    if (both) matcher.emplace(*both);
    std::vector<Injection> injections;
    // Styles and priorities per capture index, made once per call (the
    // markdown inline pass adds its own after them).
    CaptureStyles styles = capture_styles(walked.capture_names());
    walked.for_each_match(cursor.get(), ts_tree_root_node(tree_.get()), source_,
                          [&](const TSQueryMatch& m) {
                            // Reached only with the combined query, as the highlight query alone
                            // has no such index; that is why matcher can be dereferenced.
                            if (m.pattern_index >= highlight_patterns) {
                              matcher->collect(m, source_, injections);
                              return;
                            }
                            for (std::uint16_t c = 0; c < m.capture_count; ++c) {
                              // A node may begin before the window or end after it, so it is cut
                              // to the window's rows. The last row is inclusive, and end - 1
                              // cannot wrap because n > 0.
                              cut_into(m.captures[c].node, m.captures[c].index, line_starts_, source_.size(),
                                       first_line, end - 1, captures);
                            }
                          });
    if (mode_ == Lang::Markdown) {
      if (auto inl = grammar::loaded(Lang::MarkdownInline); !inl) {
        // This call goes on without inline captures; a later call uses the grammar once it is
        // loaded.
        grammar::request_load(Lang::MarkdownInline);
      } else if (const auto& text = inl->text(grammar::QueryKind::highlights)) {
        // The shared compiled query; compiled here, without a record, only
        // when the load left none.
        std::shared_ptr<ts::Query> q = inl->query(grammar::QueryKind::highlights);
        if (!q) q = ts::Query::compile(inl->language(), *text).value_or(nullptr);
        auto parser = q ? grammar::make_parser("markdown_inline", inl->language()) : std::nullopt;
        if (q && parser) {
          // Inline capture indexes start again at 0, so they are shifted past the styles already
          // present: with 30 block styles, inline capture 2 becomes style 32.
          const auto inline_base = static_cast<std::uint32_t>(styles.size());
          const CaptureStyles istyles = capture_styles(q->capture_names());
          styles.insert(styles.end(), istyles.begin(), istyles.end());
          auto icursor = ts::make_cursor();
          for (std::uint64_t i = 0; i < n; ++i) {
            const std::string_view lt = line(first_line + i);
            // Each line is parsed on its own, so node offsets are already line offsets, and an
            // inline construct that spans two lines is not seen as one.
            ts::Tree t = ts::parse(parser->get(), lt);
            if (!t) continue;
            q->for_each_match(icursor.get(), ts_tree_root_node(t.get()), lt, [&](const TSQueryMatch& m) {
              for (std::uint16_t c = 0; c < m.capture_count; ++c) {
                const TSNode nd = m.captures[c].node;
                const std::uint64_t s = ts_node_start_byte(nd);
                const std::uint64_t e = ts_node_end_byte(nd);
                if (s < e && e <= lt.size()) {
                  captures.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(s),
                                      static_cast<std::uint32_t>(e), inline_base + m.captures[c].index});
                }
              }
            });
          }
        }
      }
    }
    // Grouped by line, each line's captures in the order they were found.
    std::vector<std::uint32_t> offsets(n + 1, 0);
    for (const LineCapture& c : captures) ++offsets[c.line + 1];
    for (std::uint64_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
    std::vector<LineCapture> by_line(captures.size());
    {
      // A copy serves as the write positions, because offsets must stay intact for the slices
      // below. Filling in list order keeps ties resolved in favour of later captures, including
      // the inline ones.
      std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
      for (const LineCapture& c : captures) by_line[next[c.line]++] = c;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      result[i] = line_pieces(line(first_line + i), by_line.data() + offsets[i], by_line.data() + offsets[i + 1],
                              styles);
    }
    // Runs after the pieces exist, since injections change result in place. Those gathered in the
    // shared walk are used up here; otherwise a separate pass finds them.
    if (both) {
      apply_injections(std::move(injections), first_line, result);
    } else if (iq) {
      run_injection_pass(first_line, result);
    }
    if (mode_ == Lang::Markdown) highlight_fences(first_line, result);
  }
  highlight::log_slow_highlight(mode_, first_line, line_count, Clock::now() - start, true);
  return result;
}

}  // namespace synhl
