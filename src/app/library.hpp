#pragma once
// The play requests the library pages hand to the player.
#include <cstdint>

#include "app/app.hpp"

namespace app {

// Movie: "movies/<folder>/<video>", the first subtitle name ending ".vtt" in the same folder.
PlayRequest movie_play_request(const api::MovieEntry& movie, std::int64_t start_ms);
// Episode: "<title> S01E03", "shows/<folder path>/<video>", no duration.
PlayRequest episode_play_request(const api::EpisodeEntry& episode, std::int64_t start_ms);

}  // namespace app
