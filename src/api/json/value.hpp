#pragma once
// Any JSON value, for replies whose shape the client does not fix.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace api {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members ordered by key bytes; a repeated key keeps its last value.
using JsonObject = std::map<std::string, JsonValue>;

// GCC 12 takes the inactive alternatives of a moved value for uninitialized.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
struct JsonValue {
  // Non-negative integers are unsigned, negative integers signed, every other number a double.
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> v;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

}  // namespace api
