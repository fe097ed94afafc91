/*
 * Keeps one source text together with its line starts, parse tree and compiled queries, and
 * answers highlighting, selection, symbol and local-variable requests about it. Outside code gets
 * a state from create, since the default constructor is private, changes it through set_source,
 * edit and clear, and reads it through const methods. Layers for embedded languages sit in a
 * mutable map, so a const highlighting call can still change the object. Injection passes write
 * into a window of per-line span lists passed in by reference.
 */
#pragma once
// One text in one language: its line index, parser, tree, compiled queries and
// parse-error text, with highlighting and structure queries over it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "synhl/grammar/types.hpp"
#include "synhl/highlight/style.hpp"
#include "synhl/lang.hpp"
#include "synhl/ts.hpp"

namespace synhl {

// What it takes to highlight embedded text in one language, kept together so that a later region
// can reuse the parser and buffers. It can be moved but not copied, since the parser and cursor
// are unique_ptrs; the compiled query is shared and may have other owners.
struct InjectionLayer {
  ts::Parser parser;
  std::shared_ptr<ts::Query> highlights;
  // The highlights' capture styles, made once per palette.
  CaptureStyles styles;
  // Has to change together with styles. It is false before styles is filled, so false alone
  // doesn't prove that styles is ready.
  bool styles_dark = false;
  // Reused from one region to the next: the cursor, the region's line
  // starts and the capture spans of its lines.
  ts::QueryCursor cursor = ts::make_cursor();
  std::vector<std::uint64_t> starts;
  std::vector<std::vector<CaptureSpan>> lines;
};

enum class NodeCategory : std::uint8_t { Expression = 0, Statement = 1, Definition = 2 };

// Equality compares all four fields, so one name at two positions makes two different symbols. Row
// and column default to 0, which is also a real position, so 0 can't stand for a missing one.
struct Symbol {
  std::string name;
  std::string kind;
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

// Carries no name, because the lookups that return it are given the name by the caller.
struct LocalSite {
  std::string kind;
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const LocalSite&, const LocalSite&) = default;
};

using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// An injection as the injection pass collects it: the language and the node
// whose text is injected.
struct Injection {
  Lang lang;
  // A TSNode only borrows from its tree, so a collected injection must be used before that tree is
  // deleted.
  TSNode node;
};

class SyntaxState {
public:
  // 255 (or any id without a language) gives Plain.
  static SyntaxState create(std::uint8_t lang);
  static SyntaxState create(Lang lang) { return create(static_cast<std::uint8_t>(lang)); }

  // The unique_ptr members rule out copying, so a state can only be moved. A moved-from state has
  // a null layers_busy_ and no line starts, not even the first 0: assign to it or destroy it, but
  // don't query it.
  SyntaxState(SyntaxState&&) noexcept = default;
  SyntaxState& operator=(SyntaxState&&) noexcept = default;

  bool try_install_grammar();
  void set_source(std::string_view text);
  void edit(const TSInputEdit& edit, std::string_view new_text);
  void clear();
  [[nodiscard]] std::string_view line(std::uint64_t index) const;

  [[nodiscard]] Lang mode() const { return mode_; }
  [[nodiscard]] const std::string& source() const { return source_; }
  [[nodiscard]] const std::vector<std::uint64_t>& line_starts() const { return line_starts_; }
  // Null while there is no tree. The state keeps ownership, so callers must not delete it.
  [[nodiscard]] const TSTree* tree() const { return tree_.get(); }
  [[nodiscard]] bool has_parser() const { return static_cast<bool>(parser_); }
  // This and the next five getters return a reference to the member itself, null while its slot is
  // empty. Copy the shared_ptr to keep a query after the state changes.
  [[nodiscard]] const std::shared_ptr<ts::Query>& highlight_query() const { return queries_[0]; }
  [[nodiscard]] const std::shared_ptr<ts::Query>& textobject_query() const { return queries_[1]; }
  [[nodiscard]] const std::shared_ptr<ts::Query>& symbol_query() const { return queries_[2]; }
  [[nodiscard]] const std::shared_ptr<ts::Query>& locals_query() const { return queries_[3]; }
  [[nodiscard]] const std::shared_ptr<ts::Query>& injection_query() const { return queries_[4]; }
  [[nodiscard]] const std::shared_ptr<ts::Query>& indent_query() const { return queries_[5]; }
  [[nodiscard]] const std::optional<std::string>& parse_error() const { return parse_error_; }
  [[nodiscard]] std::size_t injection_layer_count() const { return injection_layers_.size(); }

  // Highlighting: one list of pieces per window line.
  [[nodiscard]] std::vector<std::vector<HighlightSpan>> highlight(std::uint64_t first_line,
                                                                  std::uint64_t line_count) const;

  // Structure queries.
  [[nodiscard]] std::optional<ByteRange> expand_selection(std::uint64_t start, std::uint64_t end) const;
  [[nodiscard]] std::optional<ByteRange> shrink_selection(std::uint64_t start, std::uint64_t end,
                                                          std::uint64_t cursor) const;
  [[nodiscard]] std::optional<ByteRange> sibling_selection(std::uint64_t start, std::uint64_t end,
                                                           bool forward) const;
  [[nodiscard]] std::optional<ByteRange> enclosing_node(std::uint64_t offset,
                                                        NodeCategory category) const;
  [[nodiscard]] std::optional<std::pair<ByteRange, ByteRange>> swap_ranges(std::uint64_t start,
                                                                           std::uint64_t end,
                                                                           bool forward) const;
  [[nodiscard]] std::optional<std::uint64_t> matching_bracket(
      std::uint64_t offset, const std::vector<std::pair<char32_t, char32_t>>& pairs,
      bool enclosing) const;
  [[nodiscard]] bool in_string_or_comment(std::uint64_t offset) const;
  [[nodiscard]] std::optional<ByteRange> textobject_range(std::string_view text, std::uint64_t offset,
                                                          const std::vector<std::string>& names) const;
  [[nodiscard]] std::optional<std::uint64_t> indent_level(std::uint64_t offset) const;

  // Symbols and locals.
  [[nodiscard]] std::vector<Symbol> symbols(const std::vector<std::string_view>& lines) const;
  [[nodiscard]] std::vector<Symbol> local_definitions() const;
  [[nodiscard]] std::vector<LocalSite> definitions_of(std::string_view name) const;
  [[nodiscard]] std::vector<LocalSite> references_of(std::string_view name) const;
  [[nodiscard]] std::optional<LocalSite> variable_definition_before(std::string_view name,
                                                                    std::uint64_t row,
                                                                    std::uint64_t column) const;

  // Injection support (used while highlighting).
  InjectionLayer* injection_layer(Lang lang) const;
  void highlight_injection(Lang lang, std::uint64_t start_byte, std::uint64_t end_byte,
                           std::string_view text, std::uint64_t first_line,
                           std::vector<std::vector<HighlightSpan>>& window) const;
  void highlight_fenced_block(Lang lang, std::uint64_t from_line, std::uint64_t to_line,
                              std::uint64_t first_line,
                              std::vector<std::vector<HighlightSpan>>& window) const;
  void highlight_fences(std::uint64_t first_line,
                        std::vector<std::vector<HighlightSpan>>& window) const;

  friend std::ostream& operator<<(std::ostream& os, const SyntaxState& s);

private:
  SyntaxState() = default;
  void install_grammar(const grammar::LoadedGrammar& grammar);
  void update_parse_error();
  [[nodiscard]] std::uint64_t line_count_() const { return line_starts_.size(); }
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> line_range(std::uint64_t i) const;
  void run_injection_pass(std::uint64_t first_line,
                          std::vector<std::vector<HighlightSpan>>& window) const;
  void apply_injections(std::vector<Injection> injections, std::uint64_t first_line,
                        std::vector<std::vector<HighlightSpan>>& window) const;

  Lang mode_ = Lang::Plain;
  ts::Parser parser_;
  ts::Tree tree_;
  // The slots are, in order, highlight, textobject, symbol, locals, injection and indent; the
  // getters above rely on these numbers.
  std::shared_ptr<ts::Query> queries_[6];
  // The grammar's highlights and injections compiled as one, when it has it.
  std::shared_ptr<ts::Query> highlights_with_injections_;
  // The state's own copy of the text; a view into it is good only until the text changes or the
  // state is moved.
  std::string source_;
  // Byte offsets in rising order, starting with 0 even for an empty text, so there is at least one
  // line. For "a\nb\n" the starts are 0, 2 and 4, the last being an empty line.
  std::vector<std::uint64_t> line_starts_{0};
  std::optional<std::string> parse_error_;
  // Layers sit behind unique_ptrs, so a pointer to one stays good when the map rehashes or the
  // state is moved, until that entry is removed or replaced.
  mutable std::unordered_map<Lang, std::unique_ptr<InjectionLayer>> injection_layers_;
  // Held on the heap, so the flag's address survives a move of the state.
  mutable std::unique_ptr<bool> layers_busy_ = std::make_unique<bool>(false);
};

// Line index of `text`: 0 and one entry past every line break.
std::vector<std::uint64_t> build_line_starts(std::string_view text, std::size_t capacity_hint = 0);

// Which language a fence line names, or none.
std::optional<Lang> fence_language(std::string_view line);

// Part of `spans` (covering a line from byte 0) inside [from, to).
std::vector<HighlightSpan> clip_spans(const std::vector<HighlightSpan>& spans, std::uint64_t from,
                                      std::uint64_t to);

std::vector<ByteRange> top_level_node_line_ranges(const SyntaxState& state, std::string_view kind);

namespace highlight {
void log_slow_parse(Lang mode, std::uint64_t bytes, std::uint64_t lines,
                    std::chrono::nanoseconds elapsed, bool parsed_tree);
void log_slow_highlight(Lang mode, std::uint64_t first_line, std::uint64_t height,
                        std::chrono::nanoseconds elapsed, bool tree_sitter);
}  // namespace highlight

}  // namespace synhl
