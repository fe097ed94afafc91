#pragma once
// Token-level JSON reading over one complete text. Every failure is recorded
// once with the byte offset where reading stopped; callers unwind by returning
// false. Typed reading (records, lists, field types) is built on top of this in
// "api/json/codec.hpp".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json/error.hpp"
#include "api/json/value.hpp"

namespace api::json {

// One scalar, or the kind of container that starts at the cursor (not consumed).
struct Scalar {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;  // valid until the next string is read
};

// "null", "integer `5`", "string \"x\"", "sequence", ... as error texts print what was found.
std::string describe(const Scalar& s);
std::string describe(const JsonValue& v);
// Shortest text that reads back as the same double, always with a dot or an exponent.
std::string format_float(double v);

class Reader {
public:
  static constexpr int max_depth = 127;

  explicit Reader(std::string_view text) : text_(text) {}

  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }
  [[nodiscard]] bool eof() const { return pos_ >= text_.size(); }
  [[nodiscard]] char peek() const { return text_[pos_]; }
  [[nodiscard]] std::size_t pos() const { return pos_; }

  // Records an error at the cursor and returns false.
  bool fail(std::string message) { return fail_at(pos_, std::move(message)); }
  // Records an error just after the character at the cursor (the offending
  // character of malformed text), or at the end of the text.
  bool fail_after_char(std::string message) {
    return fail_at(pos_ < text_.size() ? pos_ + 1 : pos_, std::move(message));
  }
  bool fail_at(std::size_t at, std::string message);
  // "invalid type: <found>, expected <expectation>" at the cursor.
  bool invalid_type(const Scalar& found, std::string_view expectation);
  // Reads whatever value stands at the cursor only to report it as the wrong type.
  bool mismatch(std::string_view expectation);

  [[nodiscard]] JsonReadError error() const;
  // Back to `at` with no failure recorded: a value that failed to read as one
  // type, read again from its start in another way.
  void retreat(std::size_t at) {
    pos_ = at;
    error_.reset();
  }

  // After skip_ws: reads one scalar; for '[' or '{' reports the container kind
  // without consuming it. Fails on malformed text and at the end of the text.
  bool scalar(Scalar& out, bool classify_numbers = true);
  // The cursor stands on a double quote; reads the whole string.
  bool string(std::string_view& out);

  // Opens an array or object at the cursor, counting nesting depth.
  bool enter() {
    if (++depth_ > max_depth) return fail_after_char("recursion limit exceeded");
    ++pos_;
    return true;
  }
  void leave() { --depth_; }

  // Element stepping inside an array opened with enter(): 1 = an element
  // follows, 0 = the array closed (bracket consumed), -1 = failure.
  int next_element(bool& first);
  // Member stepping inside an object opened with enter(): 1 = a member
  // follows and `key` holds its key (the cursor after the key's closing
  // quote), 0 = the object closed, -1 = failure.
  int next_member(bool& first, std::string_view& key);
  // The colon after a key.
  bool colon();
  // After the last element that a fixed-length array form takes.
  bool close_fixed_array();

  // Checks the syntax of any value and discards it; does not count depth.
  bool skip_value();
  // Reads any value as a tree, counting depth.
  bool value(JsonValue& out);

private:
  bool number(Scalar& out, bool classify);
  bool ident(std::string_view word);
  bool hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string scratch_;
  std::vector<char> skip_stack_;
  std::optional<JsonReadError> error_;
  std::size_t error_at_ = 0;
};

}  // namespace api::json
