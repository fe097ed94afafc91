#pragma once
// A small JSON value for log payloads. Objects keep their keys in ascending
// byte order and a key set twice keeps the later value.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace loglib {

class Json {
public:
  using Array = std::vector<Json>;
  using Object = std::map<std::string, Json, std::less<>>;
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                             std::string, Array, Object>;

  Json() : value_(nullptr) {}
  Json(std::nullptr_t) : value_(nullptr) {}
  Json(bool b) : value_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Json(I i) : value_(std::conditional_t<std::is_signed_v<I>, std::int64_t, std::uint64_t>(i)) {}
  template <std::floating_point F>
  Json(F f) : value_(static_cast<double>(f)) {}
  template <class P>
    requires std::same_as<std::remove_cv_t<P>, char>
  Json(P* s) : value_(std::string(s)) {}
  // No silent pointer-to-bool or char-to-bool conversions.
  template <class P>
    requires(!std::same_as<std::remove_cv_t<P>, char>)
  Json(P*) = delete;
  Json(char) = delete;
  Json(std::string_view s) : value_(std::string(s)) {}
  Json(std::string s) : value_(std::move(s)) {}
  Json(Array a) : value_(std::move(a)) {}
  Json(Object o) : value_(std::move(o)) {}

  static Json object() { return Json(Object{}); }
  static Json array() { return Json(Array{}); }

  // Sets a member, turning a non-object into an empty object first.
  Json& set(std::string_view key, Json value);
  // Appends an element, turning a non-array into an empty array first.
  Json& push(Json value);

  [[nodiscard]] const Value& value() const noexcept { return value_; }
  [[nodiscard]] bool is_object() const noexcept { return std::holds_alternative<Object>(value_); }

  // Compact form: no spaces, no newline.
  [[nodiscard]] std::string dump() const;
  void dump_to(std::string& out) const;

  friend bool operator==(const Json&, const Json&) = default;

private:
  Value value_;
};

// Appends `text` as a JSON string: quotation mark, reverse solidus and
// controls below U+0020 escaped, everything else as UTF-8 (an invalid byte
// sequence becomes U+FFFD so that the line stays valid UTF-8).
void append_json_string(std::string& out, std::string_view text);

}  // namespace loglib
