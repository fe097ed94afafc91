#pragma once
// Failures travel as values: std::expected<T, base::Error>. An error is a
// lower-case phrase, optionally followed by ": " and the cause that led to it,
// so that nested failures read "upload failed: connection refused".
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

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

// Shorthand for returning an error: `return base::fail("bad number at char {}", n);`
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// errno text in the form the system prints it ("No such file or directory").
std::string errno_text(int err);

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
