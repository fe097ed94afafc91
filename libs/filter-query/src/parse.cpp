/*
 * Parses query text by recursive descent over one shared Parser, whose byte position moves forward
 * as text is consumed. parse_query calls parse_or, which calls parse_and, which calls parse_unary;
 * a parenthesis leads from there back to parse_or. A plain term goes on to parse_comparison_tail,
 * which looks for an operator and value and otherwise puts the position back. Errors are made by
 * fail at the current position and handed up unchanged, so a function must not move the position
 * before reporting what it found there.
 */
#include "filter-query/parse.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "fuzzy/text.hpp"

namespace filter_query {

namespace {

using fuzzy::text::decode;
using base::utf8::is_white_space;

bool at_end(const Parser& p) { return p.pos >= p.text.size(); }

bool at_char(const Parser& p, char c) { return !at_end(p) && p.text[p.pos] == c; }

// Needs pos to be at most text.size(), since substr throws beyond that; at the end the rest is
// empty and no symbol matches.
bool at_str(const Parser& p, std::string_view s) { return p.text.substr(p.pos).starts_with(s); }

// Byte length of the white-space character at i, or 0.
std::size_t white_len(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto d = decode(s, i);
  return is_white_space(d.cp) ? d.len : 0;
}

// Steps by whole decoded characters, so multi-byte white space such as U+3000 is never split. With
// no white space it does nothing, which lets callers repeat it freely.
void skip_white(Parser& p) {
  while (const std::size_t n = white_len(p.text, p.pos)) p.pos += n;
}

// Tells whether a keyword may end at i. A single | or & is enough here, while ends_bare wants the
// pair, and a comma is no boundary: in "(null,b)" the word null is not a keyword.
bool is_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return true;
  switch (s[i]) {
    case '"': case '!': case '\'': case '(': case ')': case ':':
    case '<': case '=': case '>': case '|': case '&':
      return true;
    default:
      return white_len(s, i) != 0;
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "and", "or", "not", "null", "true", "false": any mix of ASCII case.
bool at_keyword_ci(const Parser& p, std::string_view kw) {
  const std::string_view rest = p.text.substr(p.pos);
  if (rest.size() < kw.size()) return false;
  for (std::size_t i = 0; i < kw.size(); ++i) {
    if (ascii_lower(rest[i]) != kw[i]) return false;
  }
  return is_boundary(p.text, p.pos + kw.size());
}

// "NOT", "LIKE", "IN" between a field and its value: upper case only.
bool at_keyword_upper(const Parser& p, std::string_view kw) {
  return at_str(p, kw) && is_boundary(p.text, p.pos + kw.size());
}

// Quotes the whole character at the position, not one byte of it, for the error text. Ill-formed
// bytes are shown as U+FFFD so that the message stays valid UTF-8.
std::string found_at(const Parser& p) {
  if (at_end(p)) return "end of input";
  const auto d = decode(p.text, p.pos);
  if (d.cp >= fuzzy::text::kIllFormedBase) return "'\xEF\xBF\xBD'";
  return "'" + std::string(p.text.substr(p.pos, d.len)) + "'";
}

// The braces evaluate found_at before p.pos is read, but neither changes the parser; the error
// describes wherever it stands now.
std::unexpected<FilterParseError> fail(const Parser& p, std::string expected) {
  return std::unexpected(FilterParseError{std::move(expected), found_at(p), p.pos});
}

// Ends a bare word: white space, a double quote, ! ' ( ) < = >, "&&", "||";
// ":" unless it is a value; "," inside an IN list.
bool ends_bare(const Parser& p, std::size_t i, bool colon_ends, bool comma_ends) {
  const std::string_view s = p.text;
  switch (s[i]) {
    case '"': case '!': case '\'': case '(': case ')': case '<': case '=': case '>':
      return true;
    case ':':
      return colon_ends;
    case ',':
      return comma_ends;
    case '&': case '|':
      // Only a doubled sign ends the word: "a&b" is one word, while "a&&b" stops after a.
      return i + 1 < s.size() && s[i + 1] == s[i];
    default:
      return white_len(s, i) != 0;
  }
}

// May return an empty view when the position is already on an ending character; callers turn that
// into an error. The view points into the query text, so it must be copied to outlive it.
std::string_view read_bare(Parser& p, bool colon_ends, bool comma_ends) {
  const std::size_t start = p.pos;
  while (!at_end(p) && !ends_bare(p, p.pos, colon_ends, comma_ends)) {
    p.pos += decode(p.text, p.pos).len;
  }
  return p.text.substr(start, p.pos - start);
}

FilterExpr make_not(FilterExpr child) {
  return FilterExpr::Not{std::make_unique<FilterExpr>(std::move(child))};
}

// Opens one nesting level, or fails once the limit is reached.
std::expected<void, FilterParseError> enter(Parser& p) {
  // Checked before the caller consumes the opening sign, so the error points at the sign that went
  // too deep. A caller that succeeds here must lower depth again itself.
  if (p.depth >= kMaxNesting) return fail(p, "shallower nesting");
  ++p.depth;
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The second argument must already be lower case, as only the first is folded. Lengths must match,
// so "infinit" is not "infinity".
bool ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// A decimal floating-point word: sign, digits with an optional point (a digit
// on at least one side), optional exponent; or inf, infinity, nan.
std::optional<double> read_number(std::string_view w) {
  std::size_t i = 0;
  bool neg = false;
  // The sign is taken off by hand because std::from_chars accepts no leading plus; it is put back
  // on the result at the end.
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) neg = w[i++] == '-';
  const std::string_view body = w.substr(i);
  if (ieq(body, "inf") || ieq(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ieq(body, "nan")) {
    return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  const std::size_t int_start = i;
  while (i < w.size() && is_digit(w[i])) ++i;
  const std::size_t int_digits = i - int_start;
  std::size_t frac_digits = 0;
  if (i < w.size() && w[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < w.size() && is_digit(w[i])) ++i;
    frac_digits = i - frac_start;
  }
  // Rejects "." and "-", while "5." and ".5" pass with a digit on one side.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exp = 0;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) exp_neg = w[i++] == '-';
    const std::size_t exp_start = i;
    while (i < w.size() && is_digit(w[i])) {
      // Stops growing the exponent once it reaches 100000, so a long run of digits cannot
      // overflow; the largest result is 999999. The remaining digits are still stepped over.
      if (exp < 100000) exp = exp * 10 + (w[i] - '0');
      ++i;
    }
    // "1e" and "1e+" have no exponent digits, so they stay text.
    if (i == exp_start) return std::nullopt;
    if (exp_neg) exp = -exp;
  }
  if (i != w.size()) return std::nullopt;

  // Starts after the sign but keeps the point and the exponent, so from_chars sees the whole
  // unsigned number.
  const std::string_view digits = w.substr(int_start);
  double v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                                 std::chars_format::general);
  // On this error from_chars leaves v unchanged, so it cannot tell too large from too small.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the leading digit's place.
    long long place = 0;
    bool nonzero = false;
    std::size_t k = int_start;
    // Power of ten of the first mantissa digit: 2 for "123", -1 for ".5". Each leading zero lowers
    // it by one, so "0.01" ends at -2.
    long long int_place = static_cast<long long>(int_digits) - 1;
    for (; k < mantissa_end; ++k) {
      if (w[k] == '.') continue;
      if (w[k] != '0') {
        nonzero = true;
        break;
      }
      --int_place;
    }
    place = int_place + exp;
    // "1e400" has place 0 + 400 and becomes infinity; "1e-400" has place -400 and becomes zero.
    v = nonzero && place > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  // Negating last keeps the sign of zero, so "-0" and "-1e-400" both give -0.
  return neg ? -v : v;
}

// Called with the position on the opening parenthesis, and leaves it just past the closing one.
ParseResult<FilterExpr> parse_list(Parser& p, std::string field, FilterOp op) {
  ++p.pos;  // '('
  FilterValue::List list;
  for (;;) {
    skip_white(p);
    // Tested before each element, which admits both an empty list "()" and a trailing comma as in
    // "(a, b,)".
    if (at_char(p, ')')) {
      ++p.pos;
      break;
    }
    auto v = parse_value(p, true);
    if (!v) return std::unexpected(std::move(v.error()));
    list.items.push_back(std::move(*v));
    skip_white(p);
    if (at_char(p, ',')) {
      ++p.pos;
    } else if (!at_char(p, ')')) {
      return fail(p, "',' or ')'");
    }
  }
  return FilterExpr::Compare{std::move(field), op, FilterValue{std::move(list)}};
}

// After a term: an operator and a value make a comparison; anything else
// leaves the term as free text and rewinds to just after it.
ParseResult<FilterExpr> parse_comparison_tail(Parser& p, std::string term) {
  // Taken before the white space is skipped, as the point to return to when no comparison follows.
  const std::size_t after_term = p.pos;
  skip_white(p);

  // The first match wins, so two-character symbols must come before their one-character prefixes;
  // otherwise ">=" would be read as ">" with "=" left over.
  static constexpr std::pair<std::string_view, FilterOp> kSymbols[] = {
      {"==", FilterOp::Eq}, {"!=", FilterOp::Ne}, {">=", FilterOp::Ge}, {"<=", FilterOp::Le},
      {":", FilterOp::Colon}, {"<", FilterOp::Lt}, {"=", FilterOp::Eq}, {">", FilterOp::Gt},
  };
  std::optional<FilterOp> op;
  for (const auto& [sym, o] : kSymbols) {
    if (at_str(p, sym)) {
      p.pos += sym.size();
      op = o;
      break;
    }
  }
  if (!op) {
    bool negated = false;
    if (at_keyword_upper(p, "NOT")) {
      p.pos += 3;
      skip_white(p);
      negated = true;
    }
    if (at_keyword_upper(p, "LIKE")) {
      p.pos += 4;
      op = negated ? FilterOp::NotLike : FilterOp::Like;
    } else if (at_keyword_upper(p, "IN")) {
      p.pos += 2;
      skip_white(p);
      // IN counts as an operator only before a parenthesis. In "genre IN drama" op stays empty and
      // the code below makes genre free text.
      if (at_char(p, '(')) return parse_list(p, std::move(term), negated ? FilterOp::NotIn : FilterOp::In);
    }
    if (!op) {
      // Also gives back a NOT consumed above, so in "a NOT b" the next term is parsed as the
      // negation of b.
      p.pos = after_term;
      return FilterExpr::Text{std::move(term)};
    }
  }

  skip_white(p);
  if (at_end(p)) {
    // A word operator at the end is read as text again: "a LIKE" gives the terms a and LIKE,
    // whereas "rating >=" becomes Incomplete.
    if (*op == FilterOp::Like || *op == FilterOp::NotLike) {
      p.pos = after_term;
      return FilterExpr::Text{std::move(term)};
    }
    return FilterExpr::Incomplete{std::move(term), *op};
  }
  // Catches "a : OR b" here, since parse_value would take OR as a plain word. Quoted 'or' passes,
  // because the quote comes first.
  if (at_char(p, '(') || at_char(p, ')') || at_keyword_ci(p, "and") || at_keyword_ci(p, "or") ||
      at_keyword_ci(p, "not")) {
    return fail(p, "value after '" + std::string(canonical_text(*op)) + "'");
  }
  auto v = parse_value(p, false);
  if (!v) return std::unexpected(std::move(v.error()));
  return FilterExpr::Compare{std::move(term), *op, std::move(*v)};
}

}  // namespace

// Leading white space is skipped before start is taken, so the span begins at the expression
// itself.
ParseResult<SpannedExpr> parse_query(Parser& p) {
  skip_white(p);
  const std::size_t start = p.pos;
  if (at_end(p)) return fail(p, "expression");
  auto e = parse_or(p);
  if (!e) return std::unexpected(std::move(e.error()));
  const std::size_t end = p.pos;
  skip_white(p);
  // parse_or stops quietly at what it cannot continue with, such as the ")" in "a )" or the second
  // "=" in "a = b = c"; this turns the leftover into an error.
  if (!at_end(p)) return fail(p, "end of input");
  return SpannedExpr{std::move(*e), start, end};
}

// The loop folds each new operand into left, so "a or b or c" becomes Or(Or(a, b), c). Operands
// come from parse_and, which makes "and" bind tighter.
ParseResult<FilterExpr> parse_or(Parser& p) {
  auto left = parse_and(p);
  if (!left) return left;
  for (;;) {
    skip_white(p);
    if (at_str(p, "||")) {
      p.pos += 2;
    } else if (at_keyword_ci(p, "or")) {
      p.pos += 2;
    } else {
      return left;
    }
    skip_white(p);
    // Nothing follows the operator, so it is ignored and the expression so far stands.
    if (at_end(p)) return left;
    auto right = parse_and(p);
    if (!right) return right;
    // The old tree is moved into the new node's left child before left is assigned.
    left = FilterExpr::Or{std::make_unique<FilterExpr>(std::move(*left)),
                          std::make_unique<FilterExpr>(std::move(*right))};
  }
}

// Terms side by side are joined as if "and" stood between them: "a b c" becomes And(And(a, b), c).
// The tokens listed in the second branch end the chain and are left for the caller to accept or
// reject.
ParseResult<FilterExpr> parse_and(Parser& p) {
  auto left = parse_unary(p);
  if (!left) return left;
  for (;;) {
    skip_white(p);
    if (at_str(p, "&&") || at_keyword_ci(p, "and")) {
      p.pos += at_str(p, "&&") ? 2 : 3;
      skip_white(p);
      if (at_end(p)) return left;
    } else if (at_end(p) || at_keyword_ci(p, "or") || at_str(p, "||") || at_str(p, "!=") ||
               at_char(p, ')') || at_char(p, ':') || at_char(p, '<') || at_char(p, '=') ||
               at_char(p, '>')) {
      return left;
    }
    auto right = parse_unary(p);
    if (!right) return right;
    left = FilterExpr::And{std::make_unique<FilterExpr>(std::move(*left)),
                           std::make_unique<FilterExpr>(std::move(*right))};
  }
}

// Handles negation, a parenthesised group, or a term with its optional comparison. "!!a" nests
// through the recursive call, one level for each sign.
ParseResult<FilterExpr> parse_unary(Parser& p) {
  skip_white(p);
  const bool word_not = at_keyword_ci(p, "not");
  // "!=" is left alone so that it is not read as the negation of "=".
  if (word_not || (at_char(p, '!') && !at_str(p, "!="))) {
    if (auto ok = enter(p); !ok) return std::unexpected(std::move(ok.error()));
    p.pos += word_not ? 3 : 1;
    skip_white(p);
    auto child = parse_unary(p);
    // Given back on success and failure alike, before the result is looked at, so sibling groups
    // do not add up towards the limit.
    --p.depth;
    if (!child) return child;
    return make_not(std::move(*child));
  }
  if (at_end(p) || at_char(p, ')')) return fail(p, "expression");
  if (at_char(p, '(')) {
    if (auto ok = enter(p); !ok) return std::unexpected(std::move(ok.error()));
    ++p.pos;
    skip_white(p);
    auto inner = parse_or(p);
    --p.depth;
    if (!inner) return inner;
    skip_white(p);
    if (!at_char(p, ')')) return fail(p, "closing ')'");
    ++p.pos;
    return inner;
  }
  std::string term;
  if (at_char(p, '\'') || at_char(p, '"')) {
    term = parse_quoted(p);
  } else {
    const std::string_view bare = read_bare(p, true, false);
    // Also keeps parse_and from looping in place, since an operand that consumes nothing is an
    // error.
    if (bare.empty()) return fail(p, "identifier or text");
    term = std::string(bare);
  }
  return parse_comparison_tail(p, std::move(term));
}

// Keywords are tried before numbers, and whatever is left becomes text. Quoting forces text: '1'
// stays a string while 1 becomes a number.
ParseResult<FilterValue> parse_value(Parser& p, bool in_list) {
  skip_white(p);
  if (at_char(p, '\'') || at_char(p, '"')) return FilterValue{FilterValue::Text{parse_quoted(p)}};
  if (at_keyword_ci(p, "null")) {
    p.pos += 4;
    return FilterValue{FilterValue::Null{}};
  }
  if (at_keyword_ci(p, "true")) {
    p.pos += 4;
    return FilterValue{FilterValue::Bool{true}};
  }
  if (at_keyword_ci(p, "false")) {
    p.pos += 5;
    return FilterValue{FilterValue::Bool{false}};
  }
  // A colon does not end the word here, so the value in "t:12:30" is "12:30"; a comma ends it only
  // inside a list.
  const std::string_view word = read_bare(p, false, in_list);
  if (word.empty()) return fail(p, "value");
  if (word.find(':') == std::string_view::npos) {
    if (const auto n = read_number(word)) {
      FilterValue v;
      v.node.emplace<FilterValue::Number>(*n);
      return v;
    }
  }
  return FilterValue{FilterValue::Text{std::string(word)}};
}

// Copies byte by byte, which leaves multi-byte characters intact because the quote and the
// backslash are ASCII.
std::string parse_quoted(Parser& p) {
  const char quote = p.text[p.pos++];
  std::string out;
  while (!at_end(p)) {
    const char c = p.text[p.pos++];
    if (c == quote) return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at_end(p)) break;  // a trailing backslash is dropped
    const char e = p.text[p.pos++];
    out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
  }
  return out;
}

// Unlike parse, this reports blank text as an error, because parse_query expects an expression.
ParseResult<FilterExpr> parse_filter(std::string_view text) {
  Parser p{text, 0, 0};
  auto r = parse_query(p);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->expr);
}

}  // namespace filter_query
