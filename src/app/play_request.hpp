#pragma once
// What a page asks Playback to play (app/effects.hpp): a movie or an
// episode in the video player, or tracks in the music queue.
#include <cstdint>
#include <optional>
#include <string>

#include "api/records/library.hpp"

namespace app {

enum class PlayKind : std::uint8_t { movie = 0, episode = 1 };

struct PlayRequest {
  PlayKind kind = PlayKind::movie;
  std::uint64_t media_id = 0;
  std::uint64_t show_id = 0;
  std::optional<std::uint64_t> duration_ms;
  std::string title;
  std::string media_path;
  std::optional<std::string> subtitles_path;
  std::int64_t subtitle_delay_ms = 0;
  std::int64_t resume_ms = 0;
};

// Episode: "<title> S01E03", "shows/<folder path>/<video>", no duration.
PlayRequest episode_play_request(const api::EpisodeEntry& episode, std::int64_t start_ms);

// A track of the music queue.
struct QueueEntry {
  api::RecordId id = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::uint64_t> duration_ms;
  std::string media_path;
};

}  // namespace app
