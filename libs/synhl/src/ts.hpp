#pragma once
// Owning wrappers over the tree-sitter runtime, and compiled queries whose
// text predicates (#eq?, #match?, #any-of? and their negations) and #set!
// properties are evaluated here, since the C runtime leaves them to callers.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

namespace re2 {
class RE2;
}

namespace synhl::ts {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct CursorDeleter {
  void operator()(TSQueryCursor* c) const { ts_query_cursor_delete(c); }
};
using Parser = std::unique_ptr<TSParser, ParserDeleter>;
using Tree = std::unique_ptr<TSTree, TreeDeleter>;
using QueryCursor = std::unique_ptr<TSQueryCursor, CursorDeleter>;

inline QueryCursor make_cursor() { return QueryCursor(ts_query_cursor_new()); }

// "Incompatible language version <n>. Expected minimum 13, maximum 15"
std::string language_error_text(std::uint32_t version);

// A new parser set to `language`, or the language error text.
std::expected<Parser, std::string> new_parser(const TSLanguage* language);

// Parses `text` whole (the read callback hands out the rest of the text).
Tree parse(TSParser* parser, std::string_view text, const TSTree* old_tree = nullptr);

class Query {
public:
  // Compiles; the error is the query error text ("Query error at r:c. ...").
  static std::expected<std::shared_ptr<Query>, std::string> compile(const TSLanguage* language,
                                                                    std::string_view source);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  [[nodiscard]] TSQuery* raw() const { return query_; }
  [[nodiscard]] std::uint32_t pattern_count() const { return ts_query_pattern_count(query_); }
  [[nodiscard]] std::string_view capture_name(std::uint32_t index) const {
    return capture_names_[index];
  }
  [[nodiscard]] const std::vector<std::string>& capture_names() const { return capture_names_; }
  [[nodiscard]] std::optional<std::uint32_t> capture_index(std::string_view name) const;

  // The #set! properties of a pattern, in order: (key, optional value).
  [[nodiscard]] const std::vector<std::pair<std::string, std::optional<std::string>>>& properties(
      std::uint32_t pattern) const {
    return patterns_[pattern].properties;
  }

  // Whether the match passes its pattern's text predicates against `text`.
  [[nodiscard]] bool satisfies(const TSQueryMatch& match, std::string_view text) const;

  // Runs the query on `node` and calls `fn` for every match that passes its
  // predicates, in the order tree-sitter yields them.
  template <class Fn>
  void for_each_match(TSQueryCursor* cursor, TSNode node, std::string_view text, Fn&& fn) const {
    ts_query_cursor_exec(cursor, query_, node);
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
      if (satisfies(match, text)) fn(std::as_const(match));
    }
  }

private:
  Query() = default;

  struct TextPredicate {
    enum class Op : std::uint8_t { Eq, Match, AnyOf };
    Op op;
    bool negate = false;
    bool any = false;  // any-: one node of a quantified capture suffices
    std::uint32_t capture = 0;
    std::optional<std::uint32_t> other_capture;  // #eq? @a @b
    std::string value;
    std::vector<std::string> values;  // any-of
    std::shared_ptr<re2::RE2> regex;
    // A regex that starts "^[class]" with plain ASCII letters, digits, "_"
    // and ranges in the class, and no "|" after it, matches only a text whose
    // first byte is in the class; when nothing follows the class, every such
    // text. Most highlights regexes are so, and most texts fail at once.
    std::array<std::uint64_t, 4> first_bytes{};
    bool has_first_bytes = false;
    bool class_only = false;
  };
  struct Pattern {
    std::vector<TextPredicate> predicates;
    std::vector<std::pair<std::string, std::optional<std::string>>> properties;
  };

  TSQuery* query_ = nullptr;
  std::vector<std::string> capture_names_;
  std::vector<Pattern> patterns_;
};

// The text of a node's bytes within `text`, cut at its end.
inline std::string_view node_text(TSNode node, std::string_view text) {
  const std::uint32_t s = ts_node_start_byte(node);
  const std::uint32_t e = ts_node_end_byte(node);
  if (s >= text.size() || e <= s) return {};
  return text.substr(s, std::min<std::size_t>(e, text.size()) - s);
}

}  // namespace synhl::ts
