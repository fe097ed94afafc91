#pragma once
// UTF-8 checks shared by the decoders of this library.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace encoding::detail {

// Where a byte sequence stops being valid UTF-8. `length` is the size of the
// invalid sequence (1 to 3 bytes) or empty when the input ends inside a
// sequence that could still have been completed.
struct Utf8Error {
  std::size_t index;
  std::optional<std::size_t> length;
};

std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string describe(const Utf8Error& error);

}  // namespace encoding::detail
