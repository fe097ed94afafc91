#pragma once
// The video player: the request a page opens it with, the session state
// (opening, playing, failed), the screen model the overlay is built from,
// and the overlay. Playback holds the open player (playback.hpp); its
// messages, its results and its share of the tick are in player.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/records/library.hpp"
#include "app/msg.hpp"
#include "app/play_request.hpp"
#include "base/instant.hpp"
#include "gfx/bitmap.hpp"
#include "state/music.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace app {

class VideoPlayer;

struct VideoOpening {
  std::uint8_t stage = 0;
};
struct VideoPlaying {
  std::shared_ptr<VideoPlayer> player;
};
struct VideoFailed {
  std::string text;
};
struct VideoState {
  using Opening = VideoOpening;
  using Playing = VideoPlaying;
  using Failed = VideoFailed;
  std::variant<Opening, Playing, Failed> v;
};

// The request it was opened with, and the session's state.
struct PlayerState : PlayRequest {
  std::optional<std::int64_t> seek_indicator_ms;
  base::Instant seek_indicator_at{};
  VideoState video;
  std::vector<state::music::SubtitleCue> cues;
  std::optional<bool> last_tap_side;
  base::Instant last_tap_at{};
  std::uint64_t epoch = 0;
  std::optional<std::string> decoder_name;
  base::Instant last_activity_at{};
  base::Instant opened_at{};
  bool chrome_visible = true;
  bool subtitles_on = true;

  [[nodiscard]] VideoPlayer* playing() const;
  // The subtitle text to show now.
  [[nodiscard]] std::optional<std::string> current_cue() const;
  [[nodiscard]] PlayRequest request() const;
};

// The screen the overlay draws.
struct ScreenOpening {
  std::string title;
  std::string stage_text;
  float elapsed = 0;
};
struct ScreenPlaying {
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::int64_t> seek_indicator_ms;
  base::Instant seek_indicator_at{};
  std::string title;
  std::optional<gfx::bitmap::Bitmap> bitmap;
  std::uint64_t position_ms = 0;
  std::optional<std::string> status_line;
  std::optional<std::string> cue;
  base::Instant last_activity_at{};
  bool paused = false;
  bool seeking = false;
  bool chrome_visible = true;
  bool has_next = false;
};
struct ScreenFailed {
  std::string title;
  std::string message;
  bool retry = false;
};
struct PlayerScreen {
  using Opening = ScreenOpening;
  using Playing = ScreenPlaying;
  using Failed = ScreenFailed;
  std::variant<Opening, Playing, Failed> v;
};

namespace player {

// "connecting to server…", "probing video stream…", "opening audio…".
std::string stage_text(std::uint8_t stage);
// The explanation that replaces a raw failure text.
PlayerScreen::Failed failure_screen(const std::string& text);

}  // namespace player

}  // namespace app

namespace views::player {

using El = ui::Element<app::Msg>;
using ui::FrameArena;
using Theme = ui::runtime::Theme;

El overlay(FrameArena& arena, const Theme& theme, const app::PlayerScreen& screen, float width, float height,
           base::Instant now);
// Height of the seek bar and control row at the bottom of the playing chrome.
float bottom_chrome_height(float width);
// Height of the subtitle cue and the room under it, from the bottom; 0 without a cue.
float subtitle_height(const app::PlayerScreen::Playing& s, float width);
El back_button(FrameArena& arena, const Theme& theme, std::string_view id);
El with_top_bar(FrameArena& arena, const Theme& theme, El content);
El text_icon_button(FrameArena& arena, const Theme& theme, std::string_view id, std::string_view label,
                    std::string_view path, app::PlayerMsg msg);
El key_bindings(El element);
El center_toggle(FrameArena& arena, const Theme& theme);
El seek_bar(FrameArena& arena, const Theme& theme, float width, float fraction);
El transport_button(FrameArena& arena, const Theme& theme, std::string_view id, std::string_view path,
                    app::PlayerMsg msg, float height);

}  // namespace views::player
