#pragma once
// Bencode values and the strict decoder used for info dictionaries and HTTP
// tracker replies. Keys keep their input order; repeated keys stay, and a
// lookup finds the first one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "torrent/types.hpp"

namespace torrent::bencode {

struct Value {
  using Int = std::int64_t;
  using Bytes = torrent::Bytes;
  using List = std::vector<Value>;
  using Dict = std::vector<std::pair<torrent::Bytes, Value>>;

  std::variant<Int, Bytes, List, Dict> v;

  Value() : v(Int{0}) {}
  Value(Int i) : v(i) {}  // NOLINT(google-explicit-constructor)
  Value(Bytes b) : v(std::move(b)) {}  // NOLINT
  Value(List l) : v(std::move(l)) {}  // NOLINT
  Value(Dict d) : v(std::move(d)) {}  // NOLINT

  [[nodiscard]] const Int* as_int() const { return std::get_if<Int>(&v); }
  [[nodiscard]] const Bytes* as_bytes() const { return std::get_if<Bytes>(&v); }
  [[nodiscard]] const List* as_list() const { return std::get_if<List>(&v); }
  [[nodiscard]] const Dict* as_dict() const { return std::get_if<Dict>(&v); }

  // First entry with this key of a dictionary; nothing for other kinds.
  [[nodiscard]] const Value* get(ByteView key) const;
  [[nodiscard]] const Value* get(std::string_view key) const { return get(torrent::as_bytes(key)); }
  // The bytes as text when they are valid UTF-8.
  [[nodiscard]] std::optional<std::string_view> as_str() const;

  friend bool operator==(const Value&, const Value&) = default;
};

struct Decoded {
  Value value;
  std::size_t end = 0;  // position just after the value
};

inline constexpr std::size_t max_depth = 32;

// Decodes the one value at `pos`; `depth` is its nesting level (0 outermost).
base::Result<Decoded> decode(ByteView input, std::size_t pos, std::size_t depth);
base::Result<Decoded> decode_prefix(ByteView input);
// The whole input must be one value.
base::Result<Value> decode_all(ByteView input);
torrent::Bytes encode(const Value& value);

bool is_valid_utf8(ByteView bytes);

}  // namespace torrent::bencode

namespace torrent {
// Bytes to text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(ByteView bytes);

// The UTF-8 sequence that starts at bytes[at]: the length its lead byte
// announces (0 when that byte cannot lead one) and how many of its bytes are
// present and well formed, at least 1. Overlong forms, surrogates and values
// past U+10FFFF fail at their second byte.
struct Utf8Sequence {
  std::size_t length = 0;
  std::size_t valid = 1;
  [[nodiscard]] bool whole() const { return length != 0 && valid == length; }
};
Utf8Sequence utf8_sequence(ByteView bytes, std::size_t at);
}  // namespace torrent
