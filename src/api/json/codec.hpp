/*
 * Converts between JSON text and C++ values through a Codec specialisation chosen at compile time.
 * read() pulls tokens from a Reader, from_value() takes an already parsed JsonValue, and write()
 * appends to a Writer; lists, optionals and records recurse into the Codec of what they hold. For
 * booleans, integers and floats both input paths meet in from_scalar(), so their checks and
 * messages agree. A failure is a false return with the message kept in the Reader, and the target
 * may then be half filled; callers pass it straight up, except for object-only record fields.
 * read_whole() and write_whole() handle one complete text.
 */
#pragma once
// Typed reading and writing over the field tables of "api/json/fields.hpp".
// One Codec per field type: strings, booleans, the integer types, f32,
// lists, optionals, any JSON value and every record with a field table.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/json/fields.hpp"
#include "api/json/reader.hpp"
#include "api/json/value.hpp"

namespace api::json {

// Pretty output: two spaces per level, one member or element per line.
struct Writer {
  std::string out;
  // Depth of the container being written. Writers raise it before their items and lower it before
  // the closing bracket, so it is back at its old value when they return.
  int level = 0;

  void newline_indent(int l) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(l) * 2, ' ');
  }
  void string(std::string_view s);
};

Scalar to_scalar(const JsonValue& v);

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string expectation(std::string_view = {}) { return "a string"; }
  static bool read(Reader& r, std::string& out, std::string_view = {}) {
    r.skip_ws();
    if (!r.eof() && r.peek() == '"') {
      std::string_view s;
      if (!r.string(s)) return false;
      // The text is copied because s may view the Reader's scratch buffer, which the next escaped
      // string overwrites.
      out.assign(s);
      return true;
    }
    return r.mismatch("a string");
  }
  static bool from_value(Reader& r, const JsonValue& v, std::string& out, std::string_view = {}) {
    if (auto* s = std::get_if<std::string>(&v.v)) {
      out = *s;
      return true;
    }
    return r.invalid_type(to_scalar(v), "a string");
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static std::string expectation(std::string_view = {}) { return "a boolean"; }
  // Accepts a JSON boolean alone; 0, 1 and "true" are type errors.
  static bool from_scalar(Reader& r, const Scalar& s, bool& out, std::string_view = {}) {
    if (s.kind != Scalar::Kind::Bool) return r.invalid_type(s, "a boolean");
    out = s.boolean;
    return true;
  }
  static bool read(Reader& r, bool& out, std::string_view tn = {}) {
    r.skip_ws();
    Scalar s;
    return r.scalar(s) && from_scalar(r, s, out, tn);
  }
  static bool from_value(Reader& r, const JsonValue& v, bool& out, std::string_view tn = {}) {
    return from_scalar(r, to_scalar(v), out, tn);
  }
  static void write(Writer& w, bool v) { w.out += v ? "true" : "false"; }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else static_assert(sizeof(I) == 0, "integer type without a JSON name");
}

template <class I>
  requires(std::integral<I> && !std::same_as<I, bool>)
struct Codec<I> {
  // tn is the field's type_name and replaces the C++ type's name in messages when it is not empty.
  // It changes the wording only; the range still comes from I.
  static std::string expectation(std::string_view tn = {}) {
    return std::string(tn.empty() ? integer_name<I>() : tn);
  }
  static bool from_scalar(Reader& r, const Scalar& s, I& out, std::string_view tn = {}) {
    using K = Scalar::Kind;
    const std::string_view name = tn.empty() ? integer_name<I>() : tn;
    if (s.kind == K::Unsigned) {
      // The comparison is made in 64 bits before the cast, so nothing is truncated first. For u16,
      // 65535 passes and 70000 fails with "invalid value: integer `70000`, expected u16".
      if (s.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(s.u);
        return true;
      }
      return r.fail(fmt::format("invalid value: integer `{}`, expected {}", s.u, name));
    }
    if (s.kind == K::Signed) {
      // number() gives the Signed kind only to values below zero, so an unsigned target has no
      // case to accept and goes straight to the range error. For i32, -3000000000 fails the lower
      // bound here.
      if constexpr (std::is_signed_v<I>) {
        if (s.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          out = static_cast<I>(s.i);
          return true;
        }
      }
      return r.fail(fmt::format("invalid value: integer `{}`, expected {}", s.i, name));
    }
    // Floating point input lands here even when its value is whole: 1.0 and 1e3 are type errors
    // for an integer field.
    return r.invalid_type(s, name);
  }
  static bool read(Reader& r, I& out, std::string_view tn = {}) {
    r.skip_ws();
    Scalar s;
    return r.scalar(s) && from_scalar(r, s, out, tn);
  }
  static bool from_value(Reader& r, const JsonValue& v, I& out, std::string_view tn = {}) {
    return from_scalar(r, to_scalar(v), out, tn);
  }
  static void write(Writer& w, I v) { w.out += fmt::format_int(v).c_str(); }
};

// Nearest 32-bit float; magnitudes past the float range become infinity.
float narrow_to_f32(double d);

template <>
struct Codec<float> {
  static std::string expectation(std::string_view = {}) { return "f32"; }
  static bool from_scalar(Reader& r, const Scalar& s, float& out, std::string_view = {}) {
    using K = Scalar::Kind;
    switch (s.kind) {
      // Integers are accepted for a float and may lose precision: 16777217 becomes 16777216. Even
      // the largest 64-bit value is far below the float limit, so no range check is needed.
      case K::Unsigned: out = static_cast<float>(s.u); return true;
      case K::Signed: out = static_cast<float>(s.i); return true;
      case K::Float: out = narrow_to_f32(s.f); return true;
      default: return r.invalid_type(s, "f32");
    }
  }
  static bool read(Reader& r, float& out, std::string_view tn = {}) {
    r.skip_ws();
    Scalar s;
    return r.scalar(s) && from_scalar(r, s, out, tn);
  }
  static bool from_value(Reader& r, const JsonValue& v, float& out, std::string_view tn = {}) {
    return from_scalar(r, to_scalar(v), out, tn);
  }
};

template <>
struct Codec<JsonValue> {
  static bool read(Reader& r, JsonValue& out, std::string_view = {}) { return r.value(out); }
  static bool from_value(Reader&, const JsonValue& v, JsonValue& out, std::string_view = {}) {
    out = v;
    return true;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expectation(std::string_view = {}) { return "a sequence"; }
  static bool read(Reader& r, std::vector<T>& out, std::string_view tn = {}) {
    r.skip_ws();
    if (r.eof() || r.peek() != '[') return r.mismatch("a sequence");
    if (!r.enter()) return false;
    // Old contents are dropped only once the opening bracket is accepted, so a value of the wrong
    // type leaves out as it was.
    out.clear();
    bool first = true;
    while (true) {
      const int step = r.next_element(first);
      if (step < 0) return false;
      if (step == 0) return true;
      // The element is created first and filled in place. If its read fails, that unfinished
      // element stays in out. tn is handed down, so a type name set on a list field names its
      // integers.
      if (!Codec<T>::read(r, out.emplace_back(), tn)) return false;
    }
  }
  static bool from_value(Reader& r, const JsonValue& v, std::vector<T>& out, std::string_view tn = {}) {
    const auto* items = std::get_if<JsonArray>(&v.v);
    if (!items) return r.invalid_type(to_scalar(v), "a sequence");
    out.clear();
    for (const JsonValue& item : *items) {
      if (!Codec<T>::from_value(r, item, out.emplace_back(), tn)) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    if (v.empty()) {
      w.out += "[]";
      return;
    }
    w.out.push_back('[');
    ++w.level;
    bool first = true;
    for (const T& item : v) {
      // The comma goes before each item but the first, which avoids a trailing one. At level 0,
      // the list 1, 2 gives `[`, then `  1,` and `  2` on their own lines, then `]`.
      if (!first) w.out.push_back(',');
      first = false;
      w.newline_indent(w.level);
      Codec<T>::write(w, item);
    }
    --w.level;
    w.newline_indent(w.level);
    w.out.push_back(']');
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expectation(std::string_view tn = {}) { return Codec<T>::expectation(tn); }
  static bool read(Reader& r, std::optional<T>& out, std::string_view tn = {}) {
    r.skip_ws();
    // Among JSON values only null starts with n, so one character decides. scalar() still checks
    // the whole word, and `nope` fails instead of reading as no value.
    if (!r.eof() && r.peek() == 'n') {
      Scalar s;
      if (!r.scalar(s)) return false;
      out.reset();
      return true;
    }
    // Anything but null goes to the inner codec, end of input included, so the error texts name
    // the inner type.
    return Codec<T>::read(r, out.emplace(), tn);
  }
  static bool from_value(Reader& r, const JsonValue& v, std::optional<T>& out, std::string_view tn = {}) {
    if (std::holds_alternative<std::nullptr_t>(v.v)) {
      out.reset();
      return true;
    }
    return Codec<T>::from_value(r, v, out.emplace(), tn);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.out += "null";
    }
  }
};

// ---- records -------------------------------------------------------------

template <class T, class Fn, std::size_t... I>
bool visit_field_impl(std::size_t index, Fn&& fn, std::index_sequence<I...>) {
  // The fields have different types, so the runtime index is compared with each compile-time
  // position and fn is called on the match. The comma expression yields true to end the search
  // there, while ok carries fn's own result. An index outside the table calls nothing and returns
  // true.
  bool ok = true;
  (void)((I == index ? (ok = fn(std::get<I>(Fields<T>::list), I), true) : false) || ...);
  return ok;
}

// Calls fn(field, position) for the field at a runtime position.
template <class T, class Fn>
bool visit_field(std::size_t index, Fn&& fn) {
  return visit_field_impl<T>(index, std::forward<Fn>(fn), std::make_index_sequence<field_count<T>>{});
}

// Calls fn(field, position) for every field in declaration order until one returns false.
template <class T, class Fn>
bool each_field(Fn&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (fn(std::get<I>(Fields<T>::list), I) && ...);
  }(std::make_index_sequence<field_count<T>>{});
}

template <class T>
int find_field(std::string_view key) {
  // Linear search over the table with an exact, case-sensitive comparison. It returns the position
  // of the first match, or -1 for an undeclared key.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    int found = -1;
    (void)((std::get<I>(Fields<T>::list).key == key ? (found = static_cast<int>(I), true) : false) || ...);
    return found;
  }(std::make_index_sequence<field_count<T>>{});
}

template <Record T>
struct Codec<T> {
  // read_object() marks seen fields in one 64-bit mask, one bit per position.
  static_assert(field_count<T> <= 64);
  static constexpr std::size_t count = field_count<T>;
  // The array form holds the fields before the object-only ones.
  static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    // The two conditions must differ at every position. With three fields, the last one
    // object-only, the array count is 2: positions 0 and 1 give true against false, position 2
    // false against true. Moving the object-only field to position 1 gives true against true and
    // stops the build.
    return (((I < array_field_count<T>) != std::get<I>(Fields<T>::list).object_only) && ...);
  }(std::make_index_sequence<count>{}));

  static std::string expectation(std::string_view = {}) { return fmt::format("struct {}", Fields<T>::name); }

  // A record can come as an object with keys or as an array with values in table order; the first
  // character chooses.
  static bool read(Reader& r, T& out, std::string_view = {}) {
    r.skip_ws();
    if (!r.eof()) {
      if (r.peek() == '{') return read_object(r, out);
      if (r.peek() == '[') return read_array(r, out);
    }
    return r.mismatch(expectation());
  }

  static bool read_object(Reader& r, T& out) {
    if (!r.enter()) return false;
    std::uint64_t seen = 0;
    bool first = true;
    while (true) {
      std::string_view key;
      const int step = r.next_member(first, key);
      if (step < 0) return false;
      if (step == 0) break;
      // key may view the Reader's scratch buffer, so both the lookup and the duplicate message use
      // it before the value is read.
      const int index = find_field<T>(key);
      if (index < 0) {
        // Undeclared keys are ignored, repeated ones too, but their values must still be
        // well-formed JSON.
        if (!r.colon() || !r.skip_value()) return false;
        continue;
      }
      // The index is below 64 by the assertion above, which keeps the shift defined. Index 3 gives
      // the mask 8.
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) return r.fail(fmt::format("duplicate field `{}`", key));
      seen |= bit;
      if (!r.colon()) return false;
      const bool ok = visit_field<T>(static_cast<std::size_t>(index), [&](const auto& f, std::size_t) {
        using M = typename std::remove_cvref_t<decltype(f)>::member_type;
        // Whitespace goes first so that `at` marks the value's first character, where a second
        // pass has to start.
        r.skip_ws();
        const std::size_t at = r.pos();
        if (Codec<M>::read(r, out.*f.member, f.type_name)) return true;
        if (!f.object_only) return false;
        // A key added after the record's form was settled is a hint, not data:
        // one of another type (a hand edit) costs only itself, not the record.
        r.retreat(at);
        // The failed read may have left a partly filled value behind, so the member is emptied
        // before the value is skipped. Malformed JSON still fails the record, since skip_value()
        // checks the syntax again.
        out.*f.member = M{};
        return r.skip_value();
      });
      if (!ok) return false;
    }
    return absent_fields(r, out, [&](std::size_t i) { return (seen >> i & 1) != 0; });
  }

  // Gives absent fields their value for absence, or fails on the first required one.
  template <class Seen>
  static bool absent_fields(Reader& r, T& out, Seen&& seen) {
    // The walk follows table order, so with several required keys absent the message names the one
    // declared first. A key that was present with null counts as seen and never gets here.
    return each_field<T>([&](const auto& f, std::size_t i) {
      if (seen(i)) return true;
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      if (f.optional || f.default_when_absent) {
        out.*f.member = M{};
        return true;
      }
      return r.fail(fmt::format("missing field `{}`", f.key));
    });
  }

  static bool read_array(Reader& r, T& out) {
    if (!r.enter()) return false;
    bool first = true;
    // Set once next_element() has consumed the closing bracket. From then on it must not be called
    // again, because it would read into whatever follows the array.
    bool ended = false;
    const bool ok = each_field<T>([&](const auto& f, std::size_t i) {
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      if (f.object_only) {
        out.*f.member = M{};
        return true;
      }
      if (!ended) {
        const int step = r.next_element(first);
        if (step < 0) return false;
        ended = step == 0;
      }
      if (ended) {
        // With a required field followed by two tail fields, `[1]` fills the first, meets the end
        // at the second and gives both tail fields their empty value. A field that is not a tail
        // fails instead, with its own position as the length.
        if (f.tail) {
          out.*f.member = M{};
          return true;
        }
        return r.fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, Fields<T>::name,
                                  array_field_count<T>));
      }
      return Codec<M>::read(r, out.*f.member, f.type_name);
    });
    if (!ok) return false;
    // If the end was met early, the bracket is already gone. Otherwise the fields ran out first,
    // and close_fixed_array() must find the bracket and reject extra elements.
    return ended || r.close_fixed_array();
  }

  static void write(Writer& w, const T& v) {
    w.out.push_back('{');
    ++w.level;
    bool any = false;
    each_field<T>([&](const auto& f, std::size_t) {
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      // The emptiness test compiles only for optional members, hence the compile-time branch. An
      // empty optional without the omit flag is written as null.
      if constexpr (is_optional<M>::value) {
        if (f.omit_when_none && !(v.*f.member)) return true;
      }
      w.out += any ? "," : "";
      any = true;
      w.newline_indent(w.level);
      w.string(f.key);
      w.out += ": ";
      Codec<M>::write(w, v.*f.member);
      return true;
    });
    --w.level;
    // With no member written, the closing brace follows directly and gives `{}`.
    if (any) w.newline_indent(w.level);
    w.out.push_back('}');
  }
};

// Reads one whole text as T: one value, then nothing but whitespace.
template <class T>
JsonResult<T> read_whole(std::string_view text) {
  Reader r(text);
  T value{};
  if (!Codec<T>::read(r, value)) return std::unexpected(r.error());
  // A codec stops right after its value, so the rest of the text is checked here: `1 2` fails as
  // an integer although 1 was read.
  r.skip_ws();
  if (!r.eof()) {
    r.fail_after_char("trailing characters");
    return std::unexpected(r.error());
  }
  return value;
}

template <class T>
std::string write_whole(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  // The move is spelled out because w.out is a member, which a plain return would copy.
  return std::move(w.out);
}

}  // namespace api::json
