#pragma once
// Percent-encoding of URL components and its inverse. The encoders work on
// the UTF-8 bytes: a character outside ASCII becomes two to four escapes.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace encoding::url {

// Form encoding of a query value: unreserved bytes (A-Z a-z 0-9 - . _ ~) are
// kept, a space becomes "+", every other byte "%XX" with upper-case digits.
std::string encode_query_component(std::string_view text);

// The same, except that a space becomes "%20".
std::string percent_encode(std::string_view text);

// "+" becomes a space and "%XX" (either case) the byte XX; the result must be
// valid UTF-8. Fails with "Invalid percent encoding" for a "%" without two
// hexadecimal digits, or with the UTF-8 error of the decoded bytes.
base::Result<std::string> percent_decode(std::string_view text);

// True when the text, without surrounding white space, is "<scheme>://<rest>"
// with a valid scheme and a non-empty rest free of white space.
bool is_url(std::string_view text);

}  // namespace encoding::url
