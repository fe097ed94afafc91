#pragma once
// The video player overlay and its building blocks.
#include <string>
#include <string_view>

#include "app/player.hpp"
#include "views/shared.hpp"

namespace views::player {

El overlay(FrameArena& arena, const Theme& theme, const app::PlayerScreen& screen, float width, float height,
           float now);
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
