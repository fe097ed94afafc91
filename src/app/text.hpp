#pragma once
// Small rules of the shell that several message and event handlers share.
#include <string_view>

#include "api/text.hpp"

namespace app {

inline std::string_view trim_unicode(std::string_view s) { return api::trim_white_space(s); }

}  // namespace app
