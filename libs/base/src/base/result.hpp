#pragma once
// Failures travel as values: std::expected<T, base::Error>. An error is a
// lower-case phrase, optionally followed by ": " and the cause that led to it,
// so that nested failures read "upload failed: connection refused". This is
// the value alone; base/error.hpp adds the formatting shorthands.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error {
public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // "phrase: cause"
  static Error with_cause(std::string_view phrase, std::string_view cause);
  // Prefixes this error with a phrase of the caller: "phrase: <this>".
  [[nodiscard]] Error context(std::string_view phrase) const;

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] const char* c_str() const noexcept { return text_.c_str(); }

  friend bool operator==(const Error&, const Error&) = default;

private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace base
