#pragma once
// Failures as values (base/result.hpp) and the shorthands that format them:
// `base::fail`, the error's formatter and the text of an errno.
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/result.hpp"

namespace base {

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
