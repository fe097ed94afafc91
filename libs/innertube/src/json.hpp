#pragma once
// The site's replies are loosely typed JSON trees; these readers never fail on
// a missing member or a value of the wrong kind.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "loglib/json.hpp"

namespace innertube {

using Json = loglib::Json;

// Parses one JSON value (surrounding white space allowed). Integers that fit
// 64 bits stay integers; everything else with a fraction or exponent is a double.
base::Result<Json> parse_json(std::string_view text);

// Member by key; null when the key is missing or the value is not an object.
const Json& member(const Json& value, std::string_view key);
// Element by position with the same rule for arrays.
const Json& element(const Json& value, std::size_t index);

const std::string* as_text(const Json& value);
const Json::Array* as_array(const Json& value);
const Json::Object* as_object(const Json& value);
// A signed 64-bit integer; floats, out-of-range values and non-numbers give 0.
std::int64_t int_or_zero(const Json& value);

// The first run's text, else "simpleText", else empty.
std::string text_of(const Json& value);
// Every run's text joined; runs without a text are skipped.
std::string runs_text(const Json& runs);
// Every value stored under `key`, depth first; a collected value is not searched further.
std::vector<const Json*> collect_key(const Json& tree, std::string_view key);

}  // namespace innertube
