/*
 * Scans JSON text by hand, with pos_ as the cursor over text_. scalar() looks at one character and
 * hands over to string(), number() or ident(); for `[` and `{` it reports the kind and leaves the
 * bracket for enter(). After enter(), next_element() or next_member() with colon() steps through a
 * container until the closing bracket returns 0. value() builds a JsonValue tree this way, while
 * skip_value() checks syntax and keeps nothing. The first failure is stored with its byte offset,
 * which error() turns into a line and column.
 */
#include "api/json/reader.hpp"

#include "api/json/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include "base/utf8.hpp"

namespace api {

std::string JsonReadError::display() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace api

namespace api::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  base::utf8::append(out, static_cast<char32_t>(cp));
}

// Quotes a string for an error text: quotes, backslashes and control characters escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          // c is below 0x20 here, so the cast cannot produce a large number from a negative char.
          // Backspace and form feed also take this four-digit form, unlike in Writer::string().
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Decimal exponent of the first significant digit of a number text, for
// telling an overflow from an underflow; nullopt when every digit is zero.
std::optional<long> leading_exponent(std::string_view t) {
  std::size_t i = t.starts_with('-') ? 1 : 0;
  long int_len = 0;
  long index = 0;  // among all mantissa digits
  std::optional<long> first_sig;
  bool after_dot = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      after_dot = true;
      continue;
    }
    if (!after_dot) ++int_len;
    if (!first_sig && t[i] != '0') first_sig = index;
    ++index;
  }
  if (!first_sig) return std::nullopt;
  // Worked example: in 0.001e400 the integer part has one digit and the first nonzero digit has
  // index 3, so this gives 1 - 1 - 3 = -3, and adding the written exponent gives 397.
  long exp10 = int_len - 1 - *first_sig;
  if (i < t.size()) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    long e = 0;
    for (; i < t.size(); ++i) e = std::min<long>(e * 10 + (t[i] - '0'), 1'000'000'000L);
    exp10 += neg ? -e : e;
  }
  return exp10;
}

}  // namespace

// Prints the shortest digits that read back as the same double, laid out as a plain decimal for
// moderate sizes and with an exponent otherwise. A whole number in plain form keeps `.0`, so
// messages show it as floating point.
std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool neg = sci.starts_with('-');
  if (neg) sci.remove_prefix(1);
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is left
  // for it to parse.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // kk: position of the decimal point relative to the start of the digits.
  const int len = static_cast<int>(digits.size());
  const int kk = exp + 1;
  std::string out = neg ? "-" : "";
  // Whole numbers, padded with zeros: 1.5e10 has digits 15 and kk 11, so nine zeros follow and the
  // result is 15000000000.0.
  if (len <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - len), '0');
    // The point falls inside the digits: 123.45 has digits 12345 and kk 3.
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // The remaining sizes keep one digit before the point: 1e16 has kk 17 and prints as 1e16, and
    // 0.0000015 prints as 1.5e-6.
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string describe(const Scalar& s) {
  using K = Scalar::Kind;
  switch (s.kind) {
    case K::Null: return "null";
    case K::Bool: return s.boolean ? "boolean `true`" : "boolean `false`";
    case K::Unsigned: return fmt::format("integer `{}`", s.u);
    case K::Signed: return fmt::format("integer `{}`", s.i);
    case K::Float: return fmt::format("floating point `{}`", format_float(s.f));
    case K::String: return "string " + quote(s.s);
    case K::Array: return "sequence";
    case K::Object: return "map";
  }
  return {};
}

std::string describe(const JsonValue& v) { return describe(to_scalar(v)); }

bool Reader::fail_at(std::size_t at, std::string message) {
  // Only the first error is kept, so an outer caller that also fails cannot replace the more exact
  // inner message. The offset is clamped so that error() never counts past the text.
  if (!error_) {
    error_ = JsonReadError{std::move(message), 1, 0};
    error_at_ = std::min(at, text_.size());
  }
  return false;
}

JsonReadError Reader::error() const {
  JsonReadError e = error_.value_or(JsonReadError{"unknown error", 1, 0});
  const std::string_view before = text_.substr(0, error_at_);
  e.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lf = before.rfind('\n');
  e.column = lf == std::string_view::npos ? error_at_ : error_at_ - lf - 1;
  return e;
}

bool Reader::invalid_type(const Scalar& found, std::string_view expectation) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), expectation));
}

bool Reader::mismatch(std::string_view expectation) {
  Scalar s;
  // The token is scanned before the type is judged, so a malformed one such as `nul` is reported
  // as a syntax error. For a scalar the cursor has then moved past it.
  if (!scalar(s)) return false;
  return invalid_type(s, expectation);
}

// Matches from the word's first letter, which scalar() has only peeked at. What follows the word
// is not checked here: in `nullx` the x is left for the caller's next step to reject.
bool Reader::ident(std::string_view word) {
  for (const char want : word) {
    if (eof()) return fail("EOF while parsing a value");
    if (text_[pos_] != want) return fail_after_char("expected ident");
    ++pos_;
  }
  return true;
}

// Callers skip whitespace first. A string result is a view with the same short life as the one
// string() gives. With classify_numbers false a number is only checked for syntax, and out gets no
// kind or value for it.
bool Reader::scalar(Scalar& out, bool classify_numbers) {
  using K = Scalar::Kind;
  if (eof()) return fail("EOF while parsing a value");
  const char c = peek();
  switch (c) {
    case '"':
      out.kind = K::String;
      return string(out.s);
    case 'n':
      out.kind = K::Null;
      return ident("null");
    case 't':
      out.kind = K::Bool;
      out.boolean = true;
      return ident("true");
    case 'f':
      out.kind = K::Bool;
      out.boolean = false;
      return ident("false");
    case '[':
      out.kind = K::Array;
      return true;
    case '{':
      out.kind = K::Object;
      return true;
    default:
      if (c == '-' || is_digit(c)) return number(out, classify_numbers);
      return fail_after_char("expected value");
  }
}

bool Reader::number(Scalar& out, bool classify) {
  using K = Scalar::Kind;
  const std::size_t start = pos_;
  const bool neg = peek() == '-';
  if (neg) ++pos_;
  if (eof() || !is_digit(peek())) return fail_after_char("invalid number");
  std::uint64_t mant = 0;
  bool overflow = false;
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone before the fraction or exponent: 0.5 is accepted, 01 is not.
    if (!eof() && is_digit(peek())) return fail_after_char("invalid number");
  } else {
    while (!eof() && is_digit(peek())) {
      const auto d = static_cast<std::uint64_t>(peek() - '0');
      // Tests whether mant * 10 + d would pass the 64-bit maximum without computing it. At
      // 1844674407370955161 a next digit 5 still fits and a 6 does not. The flag stays set, so the
      // wrapped mant is not used afterwards.
      if (mant > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      mant = mant * 10 + d;
      ++pos_;
    }
  }
  bool is_float = false;
  if (!eof() && peek() == '.') {
    is_float = true;
    ++pos_;
    if (eof() || !is_digit(peek())) return fail_after_char("invalid number");
    while (!eof() && is_digit(peek())) ++pos_;
  }
  if (!eof() && (peek() == 'e' || peek() == 'E')) {
    is_float = true;
    ++pos_;
    if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
    if (eof() || !is_digit(peek())) return fail_after_char("invalid number");
    while (!eof() && is_digit(peek())) ++pos_;
  }
  // Skipped numbers end here, so an undeclared key may hold 1e999 without a range error.
  if (!classify) return true;
  if (!is_float && !overflow) {
    if (!neg) {
      out.kind = K::Unsigned;
      out.u = mant;
      return true;
    }
    constexpr std::uint64_t min_mag = std::uint64_t{1} << 63;
    // Minus zero is left out because an integer cannot keep its sign; it goes on as the float
    // -0.0. Integers too large for 64 bits also become floats.
    if (mant != 0 && mant <= min_mag) {
      out.kind = K::Signed;
      // The magnitude 2^63 has no positive int64 counterpart, so the minimum is given directly
      // instead of being negated.
      out.i = mant == min_mag ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mant);
      return true;
    }
  }
  out.kind = K::Float;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  double v = 0;
  const auto r = std::from_chars(first, last, v);
  // from_chars reports too large and too small alike. The leading exponent separates them: 1e400
  // gives 400 and fails, 1e-400 gives -400 and becomes a zero with the written sign.
  if (r.ec == std::errc::result_out_of_range) {
    const auto e = leading_exponent(std::string_view(first, static_cast<std::size_t>(last - first)));
    if (e && *e > 0) return fail("number out of range");
    v = neg ? -0.0 : 0.0;
  }
  out.f = v;
  return true;
}

// Reads exactly four hex digits, in either case, most significant first: 00e9 gives 233. On a bad
// digit the cursor stays on it.
bool Reader::hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (eof()) return fail("EOF while parsing a string");
    const int h = hex_value(peek());
    if (h < 0) return fail_after_char("invalid escape");
    out = out * 16 + static_cast<std::uint32_t>(h);
    ++pos_;
  }
  return true;
}

// Expects the cursor on the opening quote. The result views either the input or scratch_; the
// second kind lasts only until the next string with an escape, so callers copy it or finish with
// it before reading on.
bool Reader::string(std::string_view& out) {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  // Fast path: no escapes, the string is a view into the text.
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail_after_char("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
  }
  if (eof()) return fail("EOF while parsing a string");
  // The first backslash ends the fast path. What was scanned so far is copied, and the loop below
  // continues from that backslash.
  scratch_.assign(text_.substr(start, pos_ - start));
  while (true) {
    if (eof()) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      out = scratch_;
      return true;
    }
    if (c < 0x20) return fail_after_char("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    ++pos_;
    if (eof()) return fail("EOF while parsing a string");
    const char e = peek();
    ++pos_;
    switch (e) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (eof()) return fail("EOF while parsing a string");
          if (peek() != '\\') return fail_after_char("unexpected end of hex escape");
          ++pos_;
          if (eof()) return fail("EOF while parsing a string");
          if (peek() != 'u') return fail_after_char("unexpected end of hex escape");
          ++pos_;
          std::uint32_t lo = 0;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
          // Joins the two halves of a surrogate pair, ten bits from each. For D83D and DE00:
          // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        // Steps back onto the unknown escape letter, so that the error position refers to it and
        // not to the character behind it.
        --pos_;
        return fail_after_char("invalid escape");
    }
  }
}

// Returns 1 with the cursor before an element, 0 once the closing bracket is consumed, and -1 on
// failure. The caller has called enter(), starts with first set to true, and must consume the
// element before the next call.
int Reader::next_element(bool& first) {
  skip_ws();
  // fail() returns false, which would read as 0, the normal end; the comma operator drops it and
  // returns -1.
  if (eof()) return fail("EOF while parsing a list"), -1;
  const char c = peek();
  if (c == ']') {
    ++pos_;
    leave();
    return 0;
  }
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return fail_after_char("expected `,` or `]`"), -1;
  ++pos_;
  skip_ws();
  if (!eof() && peek() == ']') return fail_after_char("trailing comma"), -1;
  return 1;
}

// Same results as next_element(), but 1 means the key has been read and the colon has not. The
// caller goes on with colon() and then the value.
int Reader::next_member(bool& first, std::string_view& key) {
  skip_ws();
  if (eof()) return fail("EOF while parsing an object"), -1;
  char c = peek();
  if (c == '}') {
    ++pos_;
    leave();
    return 0;
  }
  if (!first) {
    if (c != ',') return fail_after_char("expected `,` or `}`"), -1;
    ++pos_;
    skip_ws();
    if (eof()) return fail("EOF while parsing an object"), -1;
    c = peek();
    if (c == '}') return fail_after_char("trailing comma"), -1;
  }
  first = false;
  if (c != '"') return fail_after_char("key must be a string"), -1;
  return string(key) ? 1 : -1;
}

bool Reader::colon() {
  skip_ws();
  if (eof()) return fail("EOF while parsing an object");
  if (peek() != ':') return fail_after_char("expected `:`");
  ++pos_;
  return true;
}

// Ends an array whose expected elements have all been read. A further element gives "trailing
// characters", while a comma directly before the bracket gives "trailing comma".
bool Reader::close_fixed_array() {
  skip_ws();
  if (eof()) return fail("EOF while parsing a list");
  const char c = peek();
  if (c == ']') {
    ++pos_;
    leave();
    return true;
  }
  if (c != ',') return fail_after_char("expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (eof()) return fail("EOF while parsing a list");
  if (peek() == ']') return fail_after_char("trailing comma");
  return fail_after_char("trailing characters");
}

bool Reader::skip_value() {
  // Iterative, so that a deep undeclared value cannot exhaust the stack.
  skip_stack_.clear();
  // Value expects any value, Key a member name with its colon, After whatever may follow a
  // finished value. In `{"a":[1]}` the brace leads to Key, the colon to Value, the bracket to
  // Value again, and 1 to After, where both brackets are popped and the empty stack ends the loop.
  enum class Next { Value, Key, After } next = Next::Value;
  Scalar s;
  while (true) {
    switch (next) {
      case Next::Value: {
        skip_ws();
        if (eof()) return fail("EOF while parsing a value");
        const char c = peek();
        if (c == '[' || c == '{') {
          ++pos_;
          skip_ws();
          if (eof()) return fail(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
          // Empty containers are closed here without a push. A non-empty one can then start
          // straight with Value or Key, and a closing bracket found there is an error.
          if (peek() == (c == '[' ? ']' : '}')) {
            ++pos_;
            next = Next::After;
          } else {
            skip_stack_.push_back(c);
            next = c == '[' ? Next::Value : Next::Key;
          }
          break;
        }
        if (!scalar(s, false)) return false;
        next = Next::After;
        break;
      }
      case Next::Key: {
        skip_ws();
        if (eof()) return fail("EOF while parsing an object");
        if (peek() != '"') return fail_after_char("key must be a string");
        std::string_view k;
        if (!string(k) || !colon()) return false;
        next = Next::Value;
        break;
      }
      case Next::After: {
        if (skip_stack_.empty()) return true;
        const bool in_array = skip_stack_.back() == '[';
        skip_ws();
        if (eof()) return fail(in_array ? "EOF while parsing a list" : "EOF while parsing an object");
        const char c = peek();
        if (c == (in_array ? ']' : '}')) {
          ++pos_;
          skip_stack_.pop_back();
          // next stays After, because the container just closed is itself a finished value of the
          // one around it.
          break;
        }
        if (c != ',') return fail_after_char(in_array ? "expected `,` or `]`" : "expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (in_array) {
          // End of input after the comma is left to the Value state, which reports it as a missing
          // value.
          if (!eof() && peek() == ']') return fail_after_char("trailing comma");
          next = Next::Value;
        } else {
          if (eof()) return fail("EOF while parsing an object");
          if (peek() == '}') return fail_after_char("trailing comma");
          next = Next::Key;
        }
        break;
      }
    }
  }
}

// Recurses once per nesting level, and enter() can refuse to go deeper. out is assigned only when
// the whole value has been read, so a failed array or object leaves it unchanged.
bool Reader::value(JsonValue& out) {
  skip_ws();
  Scalar s;
  if (!scalar(s)) return false;
  using K = Scalar::Kind;
  switch (s.kind) {
    case K::Null: out.v = nullptr; return true;
    case K::Bool: out.v = s.boolean; return true;
    case K::Unsigned: out.v = s.u; return true;
    case K::Signed: out.v = s.i; return true;
    case K::Float: out.v = s.f; return true;
    case K::String: out.v = std::string(s.s); return true;
    case K::Array: {
      if (!enter()) return false;
      JsonArray items;
      bool first = true;
      while (true) {
        const int r = next_element(first);
        if (r < 0) return false;
        if (r == 0) break;
        JsonValue item;
        if (!value(item)) return false;
        items.push_back(std::move(item));
      }
      out.v = std::move(items);
      return true;
    }
    case K::Object: {
      if (!enter()) return false;
      JsonObject members;
      bool first = true;
      while (true) {
        std::string_view key;
        const int r = next_member(first, key);
        if (r < 0) return false;
        if (r == 0) break;
        // The key is copied before its value is read, because strings inside the value may
        // overwrite the buffer it views.
        std::string k(key);
        if (!colon()) return false;
        JsonValue item;
        if (!value(item)) return false;
        // A repeated key replaces the earlier value, so `{"a":1,"a":2}` keeps 2. Records differ:
        // read_object() fails on a declared key that comes twice.
        members.insert_or_assign(std::move(k), std::move(item));
      }
      out.v = std::move(members);
      return true;
    }
  }
  return false;
}

}  // namespace api::json
