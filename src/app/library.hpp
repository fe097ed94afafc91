#pragma once
// What the shell tells pages of the library: its lists, and where each title starts.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace app {

// The library's lists of movies and of shows, which their pages load and keep.
const Loadable<std::vector<api::MovieEntry>>& movie_list(const App& app);
const Loadable<std::vector<api::ShowEntry>>& show_list(const App& app);

// Where continue watching left the title of that media type ("movie", "episode"); 0 when it is not there.
std::int64_t saved_position(const App& app, std::string_view type, RecordId id);

}  // namespace app
