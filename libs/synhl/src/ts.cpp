/*
 * Sets up tree-sitter parsers, parses text, and turns query source into a Query that can judge its
 * own matches. Query::compile walks each pattern's predicate steps and stores the conditions under
 * the pattern's number; satisfies later finds them through the match's pattern_index. For regexes,
 * leading_class prepares a set of possible first bytes at compile time, so satisfies can settle
 * many texts without running RE2. An unsupported language, a bad query or a bad predicate comes
 * back as error text in std::expected.
 */
#include "synhl/ts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

namespace synhl::ts {

std::string language_error_text(std::uint32_t version) {
  return fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}", version,
                     TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION);
}

std::expected<Parser, std::string> new_parser(const TSLanguage* language) {
  Parser p(ts_parser_new());
  // Setting the language fails when its ABI version is outside the supported range; p then frees
  // the parser on return.
  if (!ts_parser_set_language(p.get(), language)) {
    return std::unexpected(language_error_text(ts_language_abi_version(language)));
  }
  return p;
}

namespace {

// Holds only a view, so the text must stay alive until the parse call returns.
struct ReadPayload {
  std::string_view text;
};

// Gives everything from `byte` to the end in one piece: for a 10-byte text and byte 4, that is 6
// bytes. A count of 0 tells tree-sitter that the input has ended.
const char* read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const auto* p = static_cast<const ReadPayload*>(payload);
  // Must come before the subtraction below, which would wrap around for an offset past the end.
  if (byte >= p->text.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(p->text.size() - byte);
  return p->text.data() + byte;
}

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '?' || c == '!';
}

// Finds the row and column by counting line breaks before the offset. For "(a)\n(bad)" and offset
// 5, the line starts at 4, the column is 1, the word is "bad" and the message says 2:2. Columns
// count bytes.
std::string query_error_text(std::string_view source, std::uint32_t offset, TSQueryError kind,
                             const TSLanguage* language) {
  // A version mismatch has no place in the source, so it is answered before any position is worked
  // out.
  if (kind == TSQueryErrorLanguage) return language_error_text(ts_language_abi_version(language));
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(source.size()));
  std::size_t line_start = 0;
  std::uint32_t row = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++row;
      line_start = i + 1;
    }
  }
  const std::size_t column = offset - line_start;
  std::size_t line_end = source.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = source.size();
  const std::string_view line = source.substr(line_start, line_end - line_start);
  std::string word;
  for (std::size_t i = offset; i < source.size() && is_ident_char(source[i]); ++i) word += source[i];
  const std::string caret = fmt::format("{}\n{}^", line, std::string(column, ' '));
  std::string msg;
  switch (kind) {
    case TSQueryErrorSyntax: msg = "Invalid syntax:\n" + caret; break;
    case TSQueryErrorNodeType: msg = "Invalid node type " + word; break;
    case TSQueryErrorField: msg = "Invalid field name " + word; break;
    case TSQueryErrorCapture: msg = "Invalid capture name " + word; break;
    case TSQueryErrorStructure: msg = "Impossible pattern:\n" + caret; break;
    default: msg = "Invalid syntax:\n" + caret; break;
  }
  return fmt::format("Query error at {}:{}. {}", row + 1, column + 1, msg);
}

// The first-byte set of a regex of the form "^[class]rest" (see TextPredicate).
bool leading_class(std::string_view re, std::array<std::uint64_t, 4>& bytes, bool& class_only) {
  // Each refusal below only costs speed, as the caller then runs the regex. Accepting a wrong form
  // would change which texts match.
  if (!re.starts_with("^[")) return false;
  const std::size_t close = re.find(']', 2);
  // A "]" right after the "[" is a literal member of the class, as in "[]a]", so that form is
  // refused.
  if (close == std::string_view::npos || close == 2) return false;
  const std::string_view cls = re.substr(2, close - 2);
  const std::string_view rest = re.substr(close + 1);
  // With an alternative, as in "^[a-c]x|y", a text can match without starting in the class.
  if (rest.find('|') != std::string_view::npos) return false;
  // These quantifiers can let the class match zero times, so the first byte would prove nothing. A
  // "+" needs at least one and may stay.
  if (!rest.empty() && (rest[0] == '?' || rest[0] == '*' || rest[0] == '{')) return false;
  // Also keeps out "^" (a negated class), backslash escapes and bytes beyond ASCII.
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::array<std::uint64_t, 4> set{};
  for (std::size_t i = 0; i < cls.size();) {
    const char a = cls[i];
    if (!plain(a)) return false;
    char b = a;
    // In "A-Z_" this takes A to Z as a range and moves on by 3, then "_" is taken alone.
    if (i + 2 < cls.size() && cls[i + 1] == '-') {
      b = cls[i + 2];
      if (!plain(b) || b < a) return false;
      i += 3;
    } else {
      i += 1;
    }
    for (int c = static_cast<unsigned char>(a); c <= static_cast<unsigned char>(b); ++c) {
      // One bit per byte value in four 64-bit words: "A" is 65, so it sets bit 1 of word 1.
      set[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
  bytes = set;
  class_only = rest.empty();
  return true;
}

std::string predicate_error(std::string_view source, std::string_view message) {
  (void)source;
  return fmt::format("Query error at 1:1. Invalid predicate: {}", message);
}

}  // namespace

// The payload can live on this stack frame because the reader is called only during the parse. An
// old tree must already have been adjusted with ts_tree_edit, or tree-sitter would reuse nodes at
// stale positions.
Tree parse(TSParser* parser, std::string_view text, const TSTree* old_tree) {
  ReadPayload payload{text};
  TSInput input{&payload, read_text, TSInputEncodingUTF8, nullptr};
  return Tree(ts_parser_parse(parser, old_tree, input));
}

std::expected<std::shared_ptr<Query>, std::string> Query::compile(const TSLanguage* language,
                                                                  std::string_view source) {
  std::uint32_t offset = 0;
  TSQueryError kind = TSQueryErrorNone;
  TSQuery* q = ts_query_new(language, source.data(), static_cast<std::uint32_t>(source.size()),
                            &offset, &kind);
  if (!q) return std::unexpected(query_error_text(source, offset, kind, language));
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<Query> out(new Query());
  // From here the destructor of out frees q. Error branches that delete q themselves therefore set
  // query_ to null, or it would be freed twice.
  out->query_ = q;
  const std::uint32_t ncap = ts_query_capture_count(q);
  for (std::uint32_t i = 0; i < ncap; ++i) {
    std::uint32_t len = 0;
    const char* n = ts_query_capture_name_for_id(q, i, &len);
    out->capture_names_.emplace_back(n, len);
  }
  const std::uint32_t npat = ts_query_pattern_count(q);
  // One entry per pattern, even without predicates, so satisfies can index by pattern number
  // without a check.
  out->patterns_.resize(npat);
  for (std::uint32_t p = 0; p < npat; ++p) {
    std::uint32_t nsteps = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(q, p, &nsteps);
    std::size_t i = 0;
    // The steps are one flat array, with a Done step closing each predicate. For #eq? @a "x" they
    // are string, capture, string, Done, so argc is 2.
    while (i < nsteps) {
      std::size_t j = i;
      while (j < nsteps && steps[j].type != TSQueryPredicateStepTypeDone) ++j;
      // steps[i..j) is one predicate; steps[i] names it.
      auto str = [&](const TSQueryPredicateStep& s) {
        std::uint32_t len = 0;
        const char* v = ts_query_string_value_for_id(q, s.value_id, &len);
        return std::string(v, len);
      };
      // j > i also keeps argc from wrapping around on an empty predicate.
      if (j > i && steps[i].type == TSQueryPredicateStepTypeString) {
        std::string name = str(steps[i]);
        const std::size_t argc = j - i - 1;
        const TSQueryPredicateStep* args = steps + i + 1;
        if (name == "set!") {
          if (argc >= 1 && args[0].type == TSQueryPredicateStepTypeString) {
            std::optional<std::string> value;
            if (argc >= 2 && args[1].type == TSQueryPredicateStepTypeString) value = str(args[1]);
            out->patterns_[p].properties.emplace_back(str(args[0]), value);
          }
        } else {
          TextPredicate pred{};
          bool known = true;
          std::string base = name;
          // The prefixes come off in this order, so "any-not-eq?" sets both flags and leaves
          // "eq?". "not-any-of?" loses only "not-", which is why both "any-of?" and "of?" are
          // accepted below.
          if (base.starts_with("any-")) {
            pred.any = true;
            base = base.substr(4);
          }
          if (base.starts_with("not-")) {
            pred.negate = true;
            base = base.substr(4);
          }
          if (base == "eq?") {
            pred.op = TextPredicate::Op::Eq;
          } else if (base == "match?") {
            pred.op = TextPredicate::Op::Match;
          } else if (base == "any-of?" || base == "of?") {
            // "any-of?" lost its "any-" above; the values need not all match.
            pred.op = TextPredicate::Op::AnyOf;
            pred.any = false;
          } else {
            known = false;  // #is?, #is-not? and others do not filter
          }
          if (known) {
            if (argc < 2 || args[0].type != TSQueryPredicateStepTypeCapture) {
              ts_query_delete(q);
              out->query_ = nullptr;
              return std::unexpected(
                  predicate_error(source, fmt::format("#{} needs a capture and a value", name)));
            }
            pred.capture = args[0].value_id;
            if (pred.op == TextPredicate::Op::AnyOf) {
              for (std::size_t k = 1; k < argc; ++k) pred.values.push_back(str(args[k]));
            } else if (args[1].type == TSQueryPredicateStepTypeCapture) {
              pred.other_capture = args[1].value_id;
            } else {
              pred.value = str(args[1]);
              if (pred.op == TextPredicate::Op::Match) {
                // RE2 matches in linear time without recursion, whatever the text.
                pred.regex = std::make_shared<re2::RE2>(pred.value, re2::RE2::Quiet);
                pred.has_first_bytes = leading_class(pred.value, pred.first_bytes, pred.class_only);
                if (!pred.regex->ok()) {
                  const std::string why = pred.regex->error();
                  ts_query_delete(q);
                  out->query_ = nullptr;
                  return std::unexpected(
                      predicate_error(source, fmt::format("bad regular expression {}: {}", pred.value, why)));
                }
              }
            }
            out->patterns_[p].predicates.push_back(std::move(pred));
          }
        }
      }
      i = j + 1;
    }
  }
  return out;
}

Query::~Query() {
  if (query_) ts_query_delete(query_);
}

std::optional<std::uint32_t> Query::capture_index(std::string_view name) const {
  for (std::uint32_t i = 0; i < capture_names_.size(); ++i) {
    if (capture_names_[i] == name) return i;
  }
  return std::nullopt;
}

// Every predicate of the pattern has to pass, and the first failure ends the check. The match must
// come from this query, since its pattern and capture numbers index this object's tables.
bool Query::satisfies(const TSQueryMatch& match, std::string_view text) const {
  const Pattern& pattern = patterns_[match.pattern_index];
  for (const TextPredicate& pred : pattern.predicates) {
    std::optional<bool> any_result;
    bool all = true;
    bool seen = false;
    for (std::uint16_t c = 0; c < match.capture_count; ++c) {
      if (match.captures[c].index != pred.capture) continue;
      seen = true;
      const std::string_view t = node_text(match.captures[c].node, text);
      bool ok = false;
      switch (pred.op) {
        case TextPredicate::Op::Eq:
          if (pred.other_capture) {
            // Stays empty when the match lacks the second capture, and takes only the first node
            // when there are several.
            std::string_view other;
            for (std::uint16_t d = 0; d < match.capture_count; ++d) {
              if (match.captures[d].index == *pred.other_capture) {
                other = node_text(match.captures[d].node, text);
                break;
              }
            }
            ok = t == other;
          } else {
            ok = t == pred.value;
          }
          break;
        case TextPredicate::Op::Match:
          if (pred.has_first_bytes) {
            const auto b = t.empty() ? 0u : static_cast<unsigned char>(t[0]);
            // The breaks here leave only the switch, so negation still applies: a wrong first byte
            // makes #not-match? succeed for this node.
            if (t.empty() || !((pred.first_bytes[b >> 6] >> (b & 63)) & 1)) {
              ok = false;
              break;
            }
            if (pred.class_only) {
              ok = true;
              break;
            }
          }
          // The match may start anywhere in the text, so a pattern that must cover the whole node
          // needs its own "^" and "$".
          ok = re2::RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), *pred.regex);
          break;
        case TextPredicate::Op::AnyOf:
          ok = std::find(pred.values.begin(), pred.values.end(), t) != pred.values.end();
          break;
      }
      if (pred.negate) ok = !ok;
      if (ok) any_result = true;
      if (!ok) all = false;
    }
    // A capture absent from the match, such as an optional one, doesn't fail the predicate, even
    // with any- or not-.
    if (!seen) continue;
    // For nodes "a" and "b" against "a", #eq? fails and #any-eq? passes; #not-eq? fails and
    // #any-not-eq? passes.
    const bool pass = pred.any ? any_result.value_or(false) : all;
    if (!pass) return false;
  }
  return true;
}

}  // namespace synhl::ts
