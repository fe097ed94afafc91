/*
 * Turns JSON text into Json trees and reads such trees without failing on absent or mistyped
 * parts. Parser is a recursive descent over one string view with a single cursor, pos_: its
 * methods start at the cursor, move it past what they consumed, and report errors with the byte
 * offset reached. The free readers can be chained because a failed lookup yields a shared null
 * value, which the next lookup accepts in turn. The pointers and references they give out lead
 * into the caller's tree, so that tree must outlive them.
 */
#include "innertube/json.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "base/utf8.hpp"

namespace innertube {
namespace {

class Parser {
public:
  explicit Parser(std::string_view text) : s_(text) {}

  base::Result<Json> document() {
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    // Text such as "1 2" stops here with the cursor on the 2.
    if (pos_ != s_.size()) return fail_at("trailing characters");
    return v;
  }

private:
  // Bounds the recursion of value() through array() and object(), so that hostile nesting cannot
  // exhaust the stack. The outermost value has depth 0, so 257 nested arrays still parse and a
  // 258th fails.
  static constexpr int max_depth = 256;

  std::unexpected<base::Error> fail_at(std::string_view what) const {
    return base::fail("{} at byte {}", what, pos_);
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Moves the cursor only on a match. It does not look at what follows the word: "nullx" gives a
  // null and leaves the x for the caller to refuse.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  base::Result<Json> value(int depth) {
    if (depth > max_depth) return fail_at("JSON nested too deeply");
    skip_ws();
    if (pos_ >= s_.size()) return fail_at("unexpected end of JSON");
    char c = s_[pos_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto t = string();
      if (!t) return std::unexpected(t.error());
      return Json(std::move(*t));
    }
    if (literal("true")) return Json(true);
    if (literal("false")) return Json(false);
    if (literal("null")) return Json(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail_at("unexpected character in JSON");
  }

  // Walks the JSON number grammar first and converts afterwards, so that spellings the library
  // would take but JSON forbids, such as "1." or "1e", are refused.
  base::Result<Json> number() {
    std::size_t start = pos_;
    bool integral = true;
    if (s_[pos_] == '-') ++pos_;
    std::size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return fail_at("invalid number");
    // "01" has two digits starting with zero and is refused; "0", "-0" and "0.5" have one digit
    // here and pass.
    if (s_[digits] == '0' && pos_ - digits > 1) return fail_at("invalid number");
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      std::size_t f = ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == f) return fail_at("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      std::size_t e = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == e) return fail_at("invalid number");
    }
    std::string_view text = s_.substr(start, pos_ - start);
    // An integer that overflows its 64-bit type fails from_chars and falls through to the double
    // below: 18446744073709551616 takes that way, while 18446744073709551615 stays exact.
    if (integral) {
      if (text[0] == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Json(v);
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
          // The unsigned kind is kept for values above INT64_MAX, so a given integer has just one
          // representation when trees are compared.
          if (v <= static_cast<std::uint64_t>(INT64_MAX)) return Json(static_cast<std::int64_t>(v));
          return Json(v);
        }
      }
    }
    // strtod needs a terminated string, which a view into the middle of the text is not.
    std::string copy(text);
    return Json(std::strtod(copy.c_str(), nullptr));
  }

  // Reads exactly four hex digits, shifting in four bits each. On a bad digit the cursor has
  // already moved, so a caller that goes on must restore it.
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Expects the cursor on the opening quote and leaves it after the closing one. Serves both
  // values and member names. Bytes from 0x20 up are copied as they are, without a check that they
  // form valid UTF-8.
  base::Result<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) return fail_at("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return out;
      // Without the cast, bytes above 0x7F would be negative where char is signed and would be
      // taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail_at("control character in string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return fail_at("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return fail_at("invalid escape");
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            std::size_t save = pos_;
            pos_ += 2;
            std::uint32_t lo = 0;
            if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          base::utf8::append(out, static_cast<char32_t>(cp));
          break;
        }
        default: return fail_at("invalid escape");
      }
    }
  }

  base::Result<Json> array(int depth) {
    ++pos_;
    Json::Array items;
    skip_ws();
    // The empty array is settled before the loop, because the loop demands a value after the
    // bracket and after each comma; that is why "[1,]" fails.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Json(std::move(items));
    }
    while (true) {
      auto v = value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return fail_at("unexpected end of JSON");
      char c = s_[pos_++];
      if (c == ']') return Json(std::move(items));
      if (c != ',') return fail_at("expected ',' or ']'");
    }
  }

  base::Result<Json> object(int depth) {
    ++pos_;
    Json::Object members;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Json(std::move(members));
    }
    while (true) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail_at("expected a member name");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail_at("expected ':'");
      ++pos_;
      auto v = value(depth + 1);
      if (!v) return v;
      // When a name is repeated, its last value wins.
      members.insert_or_assign(std::move(*key), std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return fail_at("unexpected end of JSON");
      char c = s_[pos_++];
      if (c == '}') return Json(std::move(members));
      if (c != ',') return fail_at("expected ',' or '}'");
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// One static object, so the reference stays valid after the call and may be returned from any
// failed lookup.
const Json& null_json() {
  static const Json n;
  return n;
}

// Appends in walk order. A matching value is taken whole, even when it is an object holding the
// same key again; other members are searched in the order the object iterates them.
void collect(const Json& v, std::string_view key, std::vector<const Json*>& out) {
  if (const auto* a = as_array(v)) {
    for (const Json& e : *a) collect(e, key, out);
  } else if (const auto* o = as_object(v)) {
    for (const auto& [k, m] : *o) {
      if (k == key) out.push_back(&m);
      else collect(m, key, out);
    }
  }
}

}  // namespace

base::Result<Json> parse_json(std::string_view text) { return Parser(text).document(); }

const Json& member(const Json& value, std::string_view key) {
  const auto* o = as_object(value);
  if (o == nullptr) return null_json();
  auto it = o->find(key);
  return it == o->end() ? null_json() : it->second;
}

const Json& element(const Json& value, std::size_t index) {
  const auto* a = as_array(value);
  if (a == nullptr || index >= a->size()) return null_json();
  return (*a)[index];
}

const std::string* as_text(const Json& value) { return std::get_if<std::string>(&value.value()); }
const Json::Array* as_array(const Json& value) { return std::get_if<Json::Array>(&value.value()); }
const Json::Object* as_object(const Json& value) { return std::get_if<Json::Object>(&value.value()); }

std::int64_t int_or_zero(const Json& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.value())) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&value.value())) {
    // The parser stores as unsigned only what exceeds INT64_MAX, so the range check matters for
    // trees built in code.
    return *u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(*u) : 0;
  }
  return 0;
}

std::string text_of(const Json& value) {
  const Json& runs = member(value, "runs");
  // Only the first run is considered. If it has no text, "simpleText" is tried, not the second
  // run.
  if (const auto* a = as_array(runs); a != nullptr && !a->empty()) {
    if (const auto* t = as_text(member((*a)[0], "text"))) return *t;
  }
  if (const auto* t = as_text(member(value, "simpleText"))) return *t;
  return {};
}

std::string runs_text(const Json& runs) {
  std::string out;
  if (const auto* a = as_array(runs)) {
    for (const Json& r : *a) {
      if (const auto* t = as_text(member(r, "text"))) out += *t;
    }
  }
  return out;
}

std::vector<const Json*> collect_key(const Json& tree, std::string_view key) {
  std::vector<const Json*> out;
  collect(tree, key, out);
  return out;
}

}  // namespace innertube
