#pragma once
// The play requests the library pages hand to the player, and where each title starts.
#include <cstdint>
#include <string_view>

#include "app/app.hpp"

namespace app {

// Where continue watching left the title of that media type ("movie", "episode"); 0 when it is not there.
std::int64_t saved_position(const App& app, std::string_view type, RecordId id);

}  // namespace app
