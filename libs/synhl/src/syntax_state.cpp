/*
 * Manages the life of a SyntaxState: choosing its language, installing the parser and queries, and
 * keeping source, line starts, tree and error message in step. create installs a grammar that is
 * already loaded, or requests the load so that try_install_grammar can finish the job later.
 * set_source parses from scratch, while edit patches the text and reuses the old tree. Line
 * lookups read the line starts, so each change to the source must rebuild them.
 */
#include "synhl/syntax_state.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "loglib/log.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/util.hpp"

namespace synhl {

using Clock = std::chrono::steady_clock;

// "ab\ncd\n" gives 0, 3 and 6: a final line break starts one more, empty line. Even empty text has
// the entry 0, so there is at least one line.
std::vector<std::uint64_t> build_line_starts(std::string_view text, std::size_t capacity_hint) {
  std::vector<std::uint64_t> out;
  out.reserve(capacity_hint > 0 ? capacity_hint : 1);
  out.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') out.push_back(i + 1);
  }
  return out;
}

SyntaxState SyntaxState::create(std::uint8_t lang) {
  SyntaxState s;
  // The byte is checked before the cast, so kNoLang (255) and other values past the last
  // enumerator become Plain. Wit is treated as Plain too.
  s.mode_ = lang > static_cast<std::uint8_t>(Lang::Plain) || lang == static_cast<std::uint8_t>(Lang::Wit)
                ? Lang::Plain
                : static_cast<Lang>(lang);
  if (!has_grammar(s.mode_)) return s;
  auto g = grammar::loaded(s.mode_);
  if (!g) {
    // The state is returned without a parser. It can already take text, and gets its parser from a
    // later try_install_grammar call.
    grammar::request_load(s.mode_);
    return s;
  }
  s.install_grammar(*g);
  return s;
}

void SyntaxState::install_grammar(const grammar::LoadedGrammar& grammar) {
  const std::string_view name = lang_name(mode_);
  auto parser = grammar::make_parser(name, grammar.language());
  // Nothing has been changed yet at this point, so a failed attempt leaves the state without a
  // parser and open to another try.
  if (!parser) return;
  parser_ = std::move(*parser);
  for (grammar::QueryKind k : grammar::kQueryKinds) {
    queries_[static_cast<std::size_t>(k)] = grammar::grammar_query(name, grammar, k);
  }
  highlights_with_injections_ = grammar.highlights_with_injections();
}

// True only when this call installed the parser. It doesn't parse: the tree appears with the next
// set_source or edit.
bool SyntaxState::try_install_grammar() {
  if (parser_) return false;
  if (!has_grammar(mode_)) return false;
  auto g = grammar::loaded(mode_);
  if (!g) return false;
  install_grammar(*g);
  return static_cast<bool>(parser_);
}

// A tree with errors is still kept and used; the message only records the fact. It must be
// refreshed after each parse.
void SyntaxState::update_parse_error() {
  if (tree_ && ts_node_has_error(ts_tree_root_node(tree_.get()))) {
    parse_error_ = "syntax tree contains errors";
  } else {
    parse_error_.reset();
  }
}

void SyntaxState::set_source(std::string_view text) {
  const auto start = Clock::now();
  if (!has_grammar(mode_)) {
    // Without a grammar the text isn't stored at all, so line() returns empty views for such a
    // language.
    clear();
    return;
  }
  source_.assign(text.data(), text.size());
  // Passing the old capacity lets a similar text be indexed without repeated growth.
  line_starts_ = build_line_starts(source_, line_starts_.capacity());
  bool parsed = false;
  // Without a parser the source and line starts are still stored, so later edits have a text to
  // apply to.
  if (parser_) {
    tree_ = ts::parse(parser_.get(), source_);
    update_parse_error();
    parsed = true;
  }
  highlight::log_slow_parse(mode_, source_.size(), line_starts_.size(), Clock::now() - start, parsed);
}

void SyntaxState::edit(const TSInputEdit& e, std::string_view new_text) {
  if (!has_grammar(mode_)) return;
  if (source_.empty() && !tree_) return;
  const std::uint64_t s = e.start_byte, oe = e.old_end_byte;
  auto boundary = [&](std::uint64_t i) {
    // UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9), an offset at A9 is refused,
    // since A9 & C0 is 80. The end of the text is accepted without reading a byte.
    return i == source_.size() || (static_cast<unsigned char>(source_[i]) & 0xC0) != 0x80;
  };
  // The range tests come first, so boundary isn't called with an offset past the end.
  if (s > oe || oe > source_.size() || !boundary(s) || !boundary(oe)) {
    std::fputs("SyntaxState::edit: range outside the text or not on character boundaries\n", stderr);
    std::abort();
  }
  source_.replace(s, oe - s, new_text);
  line_starts_ = build_line_starts(source_, line_starts_.capacity());
  if (!parser_) return;
  ts::Tree old = std::move(tree_);
  // Shifts the old tree's positions to fit the new text, so the parser can reuse its unchanged
  // parts. `e` must describe the same replacement as `new_text`; otherwise reused nodes would sit
  // at wrong offsets.
  if (old) ts_tree_edit(old.get(), &e);
  tree_ = ts::parse(parser_.get(), source_, old.get());
  update_parse_error();
}

void SyntaxState::clear() {
  tree_.reset();
  source_.clear();
  // Restores the single entry that empty text has. The parser and queries stay installed.
  line_starts_.assign(1, 0);
  parse_error_.reset();
}

std::pair<std::uint64_t, std::uint64_t> SyntaxState::line_range(std::uint64_t i) const {
  const std::uint64_t s = line_starts_[i];
  std::uint64_t e = i + 1 < line_starts_.size() ? line_starts_[i + 1] - 1 : source_.size();
  if (e > source_.size()) e = source_.size();
  if (e < s) e = s;
  return {s, e};
}

// The view points into source_ and is invalid after the next change to the text. An index past the
// end looks the same as an empty line.
std::string_view SyntaxState::line(std::uint64_t index) const {
  if (index >= line_starts_.size()) return {};
  const auto [s, e] = line_range(index);
  return std::string_view(source_).substr(s, e - s);
}

std::ostream& operator<<(std::ostream& os, const SyntaxState& s) {
  os << "SyntaxState { mode: " << lang_debug_name(s.mode_) << ", has_parser: " << (s.parser_ ? "true" : "false")
     << ", has_tree: " << (s.tree_ ? "true" : "false");
  // The labels must follow the order of QueryKind's values, which index queries_.
  static constexpr const char* kNames[] = {"has_highlight_query", "has_textobject_query",
                                           "has_symbol_query",    "has_locals_query",
                                           "has_injection_query", "has_indent_query"};
  for (int k = 0; k < 6; ++k) os << ", " << kNames[k] << ": " << (s.queries_[k] ? "true" : "false");
  os << ", source_len: " << s.source_.size() << ", parse_error: ";
  if (s.parse_error_) {
    os << "Some(\"" << *s.parse_error_ << "\")";
  } else {
    os << "None";
  }
  return os << " }";
}

namespace highlight {

void log_slow_parse(Lang mode, std::uint64_t bytes, std::uint64_t lines,
                    std::chrono::nanoseconds elapsed, bool parsed_tree) {
  // Faster runs return before any string is built.
  if (elapsed < std::chrono::milliseconds(100)) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  LOGLIB_LOG_IN(loglib::LogLevel::warn, "synhl::highlight", "synhl::highlight::log_slow_parse",
                "slow syntax parse", loglib::entry("mode.name", std::string(lang_name(mode))),
                loglib::entry("bytes", fmt::format("{}", bytes)),
                loglib::entry("lines", fmt::format("{}", lines)),
                loglib::entry("elapsed", fmt::format("{}ms", ms)),
                loglib::entry("parsed_tree", std::string(parsed_tree ? "true" : "false")));
}

void log_slow_highlight(Lang mode, std::uint64_t first_line, std::uint64_t height,
                        std::chrono::nanoseconds elapsed, bool tree_sitter) {
  if (elapsed < std::chrono::milliseconds(10)) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // first_line is logged counting from 1, so index 0 shows as 1. The time is cut to whole
  // milliseconds: 12.9 ms is logged as 12ms.
  LOGLIB_LOG_IN(loglib::LogLevel::warn, "synhl::highlight", "synhl::highlight::log_slow_highlight",
                "slow syntax highlight", loglib::entry("mode.name", std::string(lang_name(mode))),
                loglib::entry("first_line", fmt::format("{}", first_line + 1)),
                loglib::entry("height", fmt::format("{}", height)),
                loglib::entry("elapsed", fmt::format("{}ms", ms)),
                loglib::entry("tree_sitter", std::string(tree_sitter ? "true" : "false")));
}

}  // namespace highlight
}  // namespace synhl
