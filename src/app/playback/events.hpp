#pragma once
// The video player's worker events, which the shell hands to Playback
// (AppEvent gathers them, app/events.hpp).
#include <cstdint>
#include <vector>

#include "api/session/media_open.hpp"
#include "app/event_list.hpp"
#include "state/music.hpp"

namespace app {

using api::OpenedVideo;

struct PlayerEvents {
  struct VideoOpened {
    Outcome<OpenedVideo> outcome;
    std::uint64_t epoch = 0;
  };
  struct VideoOpenStage {
    std::uint64_t epoch = 0;
    std::uint8_t stage = 0;
  };
  struct Subtitles {
    Outcome<std::vector<state::music::SubtitleCue>> outcome;
    std::uint64_t epoch = 0;
  };
  using List = EventList<VideoOpened, VideoOpenStage, Subtitles>;
};

}  // namespace app
