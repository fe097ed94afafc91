#pragma once
// What the server said of the signed-in user's rights: the header shows the
// administration tab and the pages their administrator's buttons only on yes.
#include <cstdint>

namespace app {

enum class IsAdmin : std::uint8_t { no = 0, yes = 1, unknown = 2 };

}  // namespace app
