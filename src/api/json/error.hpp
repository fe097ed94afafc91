#pragma once
// The one error of every JSON read: what went wrong and where reading stopped.
#include <cstddef>
#include <expected>
#include <string>

#include "base/error.hpp"

namespace api {

struct JsonReadError {
  std::string message;
  std::size_t line = 1;
  std::size_t column = 0;

  // "<message> at line <l> column <c>"
  [[nodiscard]] std::string display() const;
  [[nodiscard]] base::Error to_error() const { return base::Error(display()); }

  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;

}  // namespace api
